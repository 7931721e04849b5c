#include "session/single_session_manager.h"

#include <string>

#include "frame/log.h"
#include "protocol/isession_event.h"
#include "wire/byte_order.h"
#include "wire/packet.h"

namespace protocol::session {

namespace {

int g_liveInstances = 0;

std::string number(uint32_t v) {
  return std::to_string(v);
}

}  // namespace

SessionImp::SessionImp(uint32_t sid, uint32_t uid, ISessionEvent* sink,
                       Userstore::comptr<Userstore::IChannelData> channelData)
    : sid_(sid), uid_(uid), sink_(sink), channelData_(std::move(channelData)) {}

SessionImp::~SessionImp() = default;

void SessionImp::setSids(uint32_t sid, uint32_t asid) {
  sid_ = sid;
  asid_ = asid;
  calls.push_back("setSids " + number(sid) + " " + number(asid));
}

void SessionImp::setTargetSubSid(uint32_t subSid) {
  calls.push_back("setTargetSubSid " + number(subSid));
}

void SessionImp::setAppsRequestValue(uint32_t value) {
  appsRequestValue_ = value;
  calls.push_back("setAppsRequestValue " + number(value));
}

void SessionImp::setRedirectAsid(uint32_t asid) {
  calls.push_back("setRedirectAsid " + number(asid));
}

void SessionImp::setFrozen(uint32_t value) {
  calls.push_back("setFrozen " + number(value));
}

void SessionImp::setLocked(uint32_t value) {
  calls.push_back("setLocked " + number(value));
}

void SessionImp::unpackServiceProxyAddr(const std::string& text) {
  calls.push_back("unpackServiceProxyAddr " + text);
}

void SessionImp::onAppsInfo(const PAppsInfoRes& answer) {
  (void)answer;
  calls.push_back("onAppsInfo");
}

void SessionImp::changePersonalInfo(const std::string& info1, int32_t infoInt,
                                    const std::string& info2) {
  calls.push_back("changePersonalInfo " + info1 + " " + std::to_string(infoInt) + " " + info2);
}

void SessionImp::onHostServiceMsg(ModuleExchangeMsg* inner) {
  (void)inner;
  calls.push_back("onHostServiceMsg");
}

void SessionImp::applyGuild() {
  calls.push_back("applyGuild");
}

void SessionImp::syncUserRole() {
  calls.push_back("syncUserRole");
}

void SessionImp::setSettle(uint32_t sid, uint8_t flag) {
  calls.push_back("setSettle " + number(sid) + " " + number(flag));
}

void SessionImp::reportNetworkStatus() {
  calls.push_back("reportNetworkStatus");
}

void SessionImp::onGetProxyAddrInfo(SingleSessionManager& owner) {
  owner.setProxyAnswerSeen(true);
  calls.push_back("onGetProxyAddrInfo");
  if (!rejectProxyAnswer)
    owner.setProxyApplied(true);
}

SingleSessionManager::SingleSessionManager(WinEventHandler* eventHandler, SessionManager* manager)
    : eventHandler_(eventHandler), manager_(manager) {
  ++g_liveInstances;
}

SingleSessionManager::~SingleSessionManager() {
  note("delete");
  delete session_;
  --g_liveInstances;
}

void SingleSessionManager::setUserStore(Userstore::comptr<Userstore::IChannelData> channelData) {
  channelData_ = std::move(channelData);
}

SessionImp* SingleSessionManager::join(uint32_t sid, uint32_t uid, uint32_t subSid,
                                       SessionManager* manager, ISessionEvent* sink) {
  WriteLog(kLogInfo, "User %u join session %u", uid, sid);
  manager_ = manager;
  session_ = new SessionImp(sid, uid, sink, channelData_);
  targetSubSid_ = subSid;
  keySid_ = sid;
  waiting_ = true;
  return session_;
}

void SingleSessionManager::startBigReconnect() {
  note("bigReconnect");
}

void SingleSessionManager::stopTimers() {
  note("stopTimers");
}

void SingleSessionManager::stopRecvPacketWithSeq() {
  note("stopRecv");
}

void SingleSessionManager::feedData(const char* data, size_t length) {
  journal().push_back("feed " + number(keySid_) + " " + std::to_string(length));
  // The intake reads the header and hands a whole proxy answer to the session; anything else
  // does not reach it.
  if (session_ == nullptr || length < core::kHeaderSize)
    return;
  const uint32_t declared = sox::loadLe32(data);
  const uint32_t uri = sox::loadLe32(data + 4);
  if (declared != length || uri != kProxyAnswerUri)
    return;
  session_->onGetProxyAddrInfo(*this);
}

void SingleSessionManager::deleteSession() {
  delete session_;
  session_ = nullptr;
}

void SingleSessionManager::shutdown() {
  note("shutdown");
  deleteSession();
  stopChannel();
}

void SingleSessionManager::stopChannel() {
  note("stopChannel");
}

std::vector<std::string>& SingleSessionManager::journal() {
  static std::vector<std::string> entries;
  return entries;
}

int SingleSessionManager::liveCount() {
  return g_liveInstances;
}

void SingleSessionManager::note(const char* what) {
  journal().push_back(std::string(what) + " " + number(keySid_));
}

}  // namespace protocol::session
