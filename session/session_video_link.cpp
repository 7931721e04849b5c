/*
 * Answers the video side's IVideoSession calls by forwarding them to the SessionImp the link was
 * built with. Control passes straight through and results come straight back, so the link keeps no
 * state besides that pointer. The pointer is used without a check, which means the session must be
 * alive for as long as the video code may call.
 */
#include "session/session_video_link.h"

#include "frame/local_uinfo.h"
#include "media/video_link_packets.h"
#include "protocol/session_channel.h"
#include "session/session_imp.h"
#include "session/session_manager.h"

namespace protocol::session {

uint32_t SessionVideoLink::getUid() const {
  return session_->getUid();
}

uint32_t SessionVideoLink::getSid() const {
  return session_->getSid();
}

uint32_t SessionVideoLink::getSubSid() const {
  return session_->getSubSid();
}

// Both outputs are overwritten on each call: with no manager, or while the host has no user record
// attached, they become empty strings instead of keeping old contents.
void SessionVideoLink::getLoginStrings(std::string& third, std::string& first) const {
  SessionManager* manager = session_->getManager();
  uinfo::ModuleLocalUInfo* user = manager != nullptr ? manager->getLocalUInfo() : nullptr;
  third = user != nullptr ? user->getLoginStr3() : std::string();
  first = user != nullptr ? user->getLoginStr1() : std::string();
}

uint32_t SessionVideoLink::getQueueTopUid() const {
  // -1 (nobody heads the queue) reads as kNoQueueTop.
  return static_cast<uint32_t>(session_->getQueueTopUid());
}

std::optional<uint32_t> SessionVideoLink::getAudioDelay(uint32_t value) {
  // The session already answers the default delay without a sink or out of range.
  return session_->getAudioDelay(value);
}

bool SessionVideoLink::send(uint32_t uri, const sox::Marshallable& packet) {
  return session_->send(uri, packet);
}

bool SessionVideoLink::sendToLoginChannel(uint32_t uri, const sox::Marshallable& packet) {
  return session_->sendToLoginChannel(uri, packet);
}

void SessionVideoLink::notifyAppData(uint32_t appId, const std::string& data) {
  session_->notifyAppData(appId, data);
}

void SessionVideoLink::injectVoiceData(const std::string& bytes) {
  session_->injectVoiceData(bytes);
}

// A session that has no channel at the moment drops the report without a log line.
void SessionVideoLink::onVoiceFromConn(int32_t connId, uint32_t uid, uint32_t seq) {
  if (channel::ISessionChannel* channel = session_->getChannel())
    channel->onVoiceFromConn(connId, uid, seq);
}

void SessionVideoLink::requestResend(uint32_t uid, uint32_t seq) {
  session_->requestResend(uid, seq);
}

void SessionVideoLink::requestResend2(uint32_t uid, uint32_t seq) {
  session_->requestResend2(uid, seq);
}

// Calls a static function, so the result depends on the list alone and not on this session; the
// list is edited in place.
void SessionVideoLink::pruneProxyList(std::vector<IpInfo>& list) const {
  SessionImp::pruneProxyList(list);
}

}  // namespace protocol::session
