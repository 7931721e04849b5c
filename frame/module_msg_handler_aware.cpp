/*
 * Forwards messages and the disable switch to the attached handler.
 */
#include "frame/module_msg_handler_aware.h"

#include "frame/perf_scope.h"
#include "protocol/module_exchange_msg.h"
#include "protocol/module_msg_handler.h"

namespace protocol {

void ModuleMsgHandlerAware::postMsgToProtocolMgr(int32_t channel, ModuleExchangeMsg* msg) {
  static const PerfFuncIds ids("protocol::ModuleMsgHandlerAware::postMsgToProtocolMgr");
  PerfScope scope(1, ids);
  if (handler_ == nullptr) {
    // The caller has given msg up, so without this it would leak.
    delete msg;
    return;
  }
  handler_->postMsg(channel, msg);
}

void ModuleMsgHandlerAware::setMsgDisabled(bool disabled) {
  // The flag lives in the handler, so a call made while none is attached leaves no trace.
  if (handler_ != nullptr)
    handler_->setDisabled(disabled);
}

}  // namespace protocol
