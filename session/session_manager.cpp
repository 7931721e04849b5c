#include "session/session_manager.h"

#include "frame/local_uinfo.h"
#include "frame/log.h"
#include "protocol/module_msgs.h"

namespace protocol::session {

SessionManager::SessionManager(WinEventHandler* eventHandler) : eventHandler_(eventHandler) {}

SessionManager::~SessionManager() = default;

void SessionManager::setLocalUInfo(uinfo::ModuleLocalUInfo* info) {
  localUInfo_ = info;
  if (localUInfo_ != nullptr)
    localUInfo_->watch(this);
}

void SessionManager::setLocalUid(uint32_t uid) {
  if (localUInfo_ != nullptr)
    localUInfo_->setUid(uid);
}

void SessionManager::detachLocalUInfo() {
  if (localUInfo_ != nullptr)
    localUInfo_->revoke(this);
}

void SessionManager::setHostVersion(uint32_t versionKey, uint32_t extra) {
  (void)extra;
  versionKey_ = versionKey;
}

void SessionManager::onServiceAnswer(int32_t uri, int32_t resCode, const void* answer) {
  (void)uri;
  (void)resCode;
  (void)answer;
}

void SessionManager::setIgnoreSid(uint32_t sid) {
  WriteLog(kLogInfo, "set ignore sid for dynamic session");
  ignoreSids_.insert(sid);
}

void SessionManager::dispatchServiceMsg(uint32_t sid, ModuleExchangeMsg* inner) {
  (void)sid;
  (void)inner;
}

void SessionManager::onSetSettle(uint32_t sid, uint8_t flag) {
  // No session of sid: the request goes back to the host.
  auto* msg = new SessMsg_SetSettle();
  msg->sid = static_cast<int32_t>(sid);
  msg->flag = flag;
  postMsgToProtocolMgr(SessMsg_SetSettle::kChannel, msg);
}

void SessionManager::relogin(uint32_t sid, uint8_t flag) {
  (void)sid;
  (void)flag;
}

void SessionManager::applyGuild(uint32_t sid) {
  (void)sid;
}

void SessionManager::syncUserRole(uint32_t sid) {
  (void)sid;
}

void SessionManager::onUInfoChanged() {}

}  // namespace protocol::session
