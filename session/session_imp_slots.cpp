// The session's host face: the ISession slots. Those whose work belongs to the channel
// information, text, permission, service and voice paths do the least they may until those paths
// are attached.
#include <cstdlib>
#include <mutex>
#include <set>

#include "frame/text_helpers.h"
#include "protocol/session_channel.h"
#include "session/session_imp.h"
#include "transport/p2p_rtt_manager.h"

namespace protocol::session {

namespace {

// Channel property keys the slots read.
constexpr uint16_t kProp273 = 273;
constexpr uint16_t kPropMicQueueMode = 275;
constexpr uint16_t kProp314 = 314;
constexpr uint16_t kProp315 = 315;
constexpr uint16_t kProp316 = 316;
constexpr uint16_t kProp317 = 317;
constexpr uint16_t kProp393 = 393;
// Property 316 takes the values 0 to 2; any other reads as 0.
constexpr int32_t kProp316Max = 2;

}  // namespace

// ---------------------------------------------------------------------------------------------
// Channel properties read by the slots

int32_t SessionImp::channelNumber(uint32_t channelId, uint16_t key, int32_t absent) const {
  if (!sessionStore_)
    return absent;
  Userstore::comptr<Userstore::IProperty> value;
  sessionStore_->getValue(value.out(), channelId, key);
  if (!value)
    return absent;
  // A number beyond 32 bits keeps its low 32 bits.
  return static_cast<int32_t>(
      std::strtoll(WStringToString(value->value(), kCodePageUtf8).c_str(), nullptr, 10));
}

// ---------------------------------------------------------------------------------------------
// ISession

ItemId SessionImp::getTopChannelId() {
  return {sid_, kItemSubChannel};
}

ItemId SessionImp::getCurChannelId() {
  return {curSubSid_, kItemSubChannel};
}

ISessionMemberList* SessionImp::getMemberList() {
  return nullptr;  // the member list has no host face yet
}

ISessionInfo* SessionImp::getChannelInfo(const ItemId&) {
  return nullptr;
}

IMicrophoneList* SessionImp::getMicrophoneList() {
  return nullptr;
}

IRulerChecker* SessionImp::getRulerChecker() {
  return nullptr;
}

void SessionImp::setMicQueueMode(int32_t) {}

int32_t SessionImp::getMicQueueMode() {
  return channelNumber(curSubSid_, kPropMicQueueMode, 0);
}

void SessionImp::createSubChannel(const SubChannelRecord&) {}

void SessionImp::dismissSubChannel(const ItemId&) {}

void SessionImp::broadcastImageUrl(const std::string&) {}

bool SessionImp::sendText(const TextRecord&) {
  return true;  // refused: nothing is sent
}

void SessionImp::setOption(const ItemId& key, int32_t which) {
  if (which == 1)
    optionValue_ = key.id;
  else
    privateChatTarget_ = key.id;
}

ItemId SessionImp::getOption(int32_t which) {
  if (which == 1)
    return {optionValue_, kItemUser};
  if (privateChatTarget_ == kNoTarget)
    return {kNoTarget, kItemNumber};
  return {privateChatTarget_, kItemUser};
}

void SessionImp::addMediaListener(IMediaListener* listener) {
  std::lock_guard<std::recursive_mutex> lock(listenerLock_);
  listeners_.insert(listener);
}

void SessionImp::removeMediaListener(IMediaListener* listener) {
  std::lock_guard<std::recursive_mutex> lock(listenerLock_);
  listeners_.erase(listener);
}

uint32_t SessionImp::getMediaRtt() {
  return channel_ != nullptr ? channel_->getMediaRtt() : 0;
}

uint32_t SessionImp::getP2pRtt() {
  return p2pRttManager_->getP2pRtt();
}

uint32_t SessionImp::getMaxPathRtt() {
  return p2pRttManager_->getMaxPathRtt();
}

uint32_t SessionImp::getMinPathRtt() {
  return p2pRttManager_->getMinPathRtt();
}

int32_t SessionImp::refreshP2pInterfaces() {
  return p2pRttManager_->notifyInterfaces();
}

uint32_t SessionImp::getAvgP2pRtt() {
  return p2pRttManager_->getAvgP2pRtt();
}

uint32_t SessionImp::getRelayPathCount() {
  return p2pRttManager_->getPathCount();
}

void SessionImp::getRelayRttTable(TextPairs& out) {
  p2pRttManager_->getHopCountStats(out);
}

void SessionImp::getActiveRelayPath(TextPairs& out) {
  p2pRttManager_->getRelayHopStats(out);
}

int32_t SessionImp::getOwnChannelProperty273() {
  return channelNumber(sid_, kProp273, 0);
}

int32_t SessionImp::getOwnChannelProperty314() {
  return channelNumber(sid_, kProp314, 0);
}

int32_t SessionImp::getOwnChannelProperty315() {
  return channelNumber(sid_, kProp315, 0);
}

int32_t SessionImp::getOwnChannelProperty316() {
  const int32_t value = channelNumber(sid_, kProp316, 0);
  return value >= 0 && value <= kProp316Max ? value : 0;
}

int32_t SessionImp::getOwnChannelProperty317() {
  return channelNumber(sid_, kProp317, 0);
}

void SessionImp::checkChannelPassword(const std::string&) {}

std::vector<std::u16string> SessionImp::getProxyNames() {
  std::vector<std::u16string> names;
  if (channel_ == nullptr)
    return names;
  std::set<std::string> raw;
  channel_->getProxyNames(raw);
  for (const std::string& name : raw)
    names.push_back(StringToWString(name, kCodePageUtf8));
  return names;
}

std::u16string SessionImp::getSessionChannelName() {
  if (channel_ == nullptr)
    return u"Unknown";
  return StringToWString(channel_->getMediaProxyIp(), kCodePageUtf8);
}

bool SessionImp::isDoubleMedia() {
  return channel_ != nullptr && channel_->isUdpMedia();
}

bool SessionImp::requestService(uint32_t, const std::string&) {
  return false;
}

void SessionImp::changePersonalInfo(const std::string& info1, int32_t infoInt,
                                    const std::string& info2) {
  calls.push_back("changePersonalInfo " + info1 + " " + std::to_string(infoInt) + " " + info2);
}

bool SessionImp::sendCustomMessage(const std::u16string&, const std::string&) {
  return false;
}

std::u16string SessionImp::getProxyStatistics() {
  std::u16string text;
  if (channel_ != nullptr)
    channel_->getProxyStatistics(text);
  return text;
}

void SessionImp::inviteToCmdCommunication(uint32_t, uint32_t, const std::vector<uint32_t>&) {}

void SessionImp::notifyLeaveCmdCommunication(uint32_t, uint32_t, const std::vector<uint32_t>&) {}

void SessionImp::echoInOtherCmdCommunication(uint32_t, uint32_t) {}

void SessionImp::startBroadcastVoice(const std::vector<uint32_t>&) {}

void SessionImp::stopBroadcastVoice() {}

void SessionImp::broadcastText(const TextRecord&, const std::u16string&, int32_t,
                               const std::vector<uint32_t>&) {}

void SessionImp::inviteUserToMyChannel(const std::u16string&) {}

bool SessionImp::getOwnChannelFlag393() {
  return channelNumber(sid_, kProp393, 1) != 0;
}

uint32_t SessionImp::getVoiceSentCount() {
  return channel_ != nullptr ? channel_->getVoiceSentCount() : 0;
}

uint32_t SessionImp::getVoicePlayedCount() {
  return channel_ != nullptr ? channel_->getVoicePlayedCount() : 0;
}

bool SessionImp::switchSubChannel(uint32_t channelId) {
  const bool known = sessionStore_ && sessionStore_->hasChannel(channelId);
  if (known)
    curSubSid_ = channelId;
  return known;
}

void SessionImp::onNotifySession(PNotifySession*, uint16_t) {}

void SessionImp::onDisableVoice(PDisableVoice*, uint16_t) {}

void SessionImp::onDisableText(PDisableText*, uint16_t) {}

int32_t SessionImp::getMicQueueModeOf(uint32_t channelId) {
  return channelNumber(channelId, kPropMicQueueMode, 0);
}

}  // namespace protocol::session
