/*
 * Builds the first service request of a channel from the session's present ids, timing and proxy
 * address, and posts it through the session manager.
 */
#include "session/service_bridge.h"

#include <memory>

#include "frame/local_uinfo.h"
#include "protocol/service_common_msg.h"
#include "session/session_imp.h"
#include "session/session_manager.h"

namespace protocol::session {

void SessionServiceBridge::sendInitService() {
  // Cleared before the manager check, so old bulletins go even when no request can be posted.
  bulletins_.clear();
  SessionManager* manager = session_->getManager();
  if (manager == nullptr)
    return;
  auto inner = std::make_unique<ServiceMsg_initService>();
  inner->sid = session_->getSid();
  inner->uid = session_->getUid();
  inner->subSid = session_->getSubSid();
  inner->channelInfoMs = session_->getChannelInfoElapsed();
  const uinfo::ModuleLocalUInfo* user = session_->localUser();
  // Without a local user the request still goes out, with 0 here.
  inner->loginInt1 = user != nullptr ? user->getLoginInt1() : 0;
  inner->signalProxy = session_->getSignalProxyAddress();
  manager->postMsgToProtocolMgr(
      ServiceMsg_CommonMsg::kChannel,
      new ServiceMsg_CommonMsg(static_cast<int32_t>(session_->getSid()), std::move(inner)));
}

}  // namespace protocol::session
