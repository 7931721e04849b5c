/*
 * Passes a message to the host under the module's id, or deletes it when sending is disabled or no
 * host is set.
 */
#include "protocol/module_msg_handler.h"

#include "protocol/iprotocol_mgr.h"
#include "protocol/module_exchange_msg.h"

namespace protocol {

void ModuleMsgHandler::postMsg(int32_t channel, ModuleExchangeMsg* msg) {
  if (msg == nullptr)
    return;
  if (disabled_ || protocolMgr_ == nullptr) {
    delete msg;
    return;
  }
  protocolMgr_->onModuleMsg(moduleId_, channel, msg);
}

}  // namespace protocol
