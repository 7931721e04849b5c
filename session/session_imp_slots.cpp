// The session's host face: the ISession slots. Those whose work belongs to the text,
// service and voice paths do the least they may until those paths are attached; the channel
// information slots are with the channel information (session_imp_info.cpp).
#include <mutex>
#include <set>

#include "frame/text_helpers.h"
#include "lists/member_list.h"
#include "lists/microphone_list.h"
#include "media/video_manager.h"
#include "protocol/notify_session.h"
#include "protocol/session_channel.h"
#include "protocol/user_switch_packets.h"
#include "session/packets/channel_prop_packets.h"
#include "session/ruler_checker.h"
#include "session/session_imp.h"
#include "transport/p2p_rtt_manager.h"

namespace protocol::session {

// ---------------------------------------------------------------------------------------------
// ISession

ItemId SessionImp::getTopChannelId() {
  return {sid_, kItemSubChannel};
}

// The id follows curSubSid_, which both changeMyFolder and switchSubChannel set.
ItemId SessionImp::getCurChannelId() {
  return {curSubSid_, kItemSubChannel};
}

ISessionMemberList* SessionImp::getMemberList() {
  return memberList_;
}

IMicrophoneList* SessionImp::getMicrophoneList() {
  return microphoneList_;
}

void SessionImp::syncTopQueue() {
  videoManager_->syncTopQueue();
}

IRulerChecker* SessionImp::getRulerChecker() {
  return rulerChecker_;
}

// Option 1 has its own field and any other number means the private chat target. Just the id is
// kept; the type in the key is lost, and getOption puts one back.
void SessionImp::setOption(const ItemId& key, int32_t which) {
  if (which == 1)
    optionValue_ = key.id;
  else
    privateChatTarget_ = key.id;
}

ItemId SessionImp::getOption(int32_t which) {
  if (which == 1)
    return {optionValue_, kItemUser};
  // An unset target is returned with the number type, so a caller can tell it from a user by the
  // type alone.
  if (privateChatTarget_ == kNoTarget)
    return {kNoTarget, kItemNumber};
  return {privateChatTarget_, kItemUser};
}

void SessionImp::addMediaListener(IMediaListener* listener) {
  // The lock is recursive, so a thread that already holds it can add or remove a listener without
  // blocking itself.
  std::lock_guard<std::recursive_mutex> lock(listenerLock_);
  listeners_.insert(listener);
}

void SessionImp::removeMediaListener(IMediaListener* listener) {
  std::lock_guard<std::recursive_mutex> lock(listenerLock_);
  listeners_.erase(listener);
}

uint32_t SessionImp::getMediaRtt() {
  // A result of 0 may also mean that there is no channel to measure.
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

std::vector<std::u16string> SessionImp::getProxyNames() {
  std::vector<std::u16string> names;
  if (channel_ == nullptr)
    return names;
  // The set drops duplicates and sorts by bytes, so the names come out in that order and not in
  // the order of the connections.
  std::set<std::string> raw;
  channel_->getProxyNames(raw);
  for (const std::string& name : raw)
    names.push_back(StringToWString(name, kCodePageUtf8));
  return names;
}

std::u16string SessionImp::getSessionChannelName() {
  if (channel_ == nullptr)
    return u"Unknown";
  // The name given is the address of the media proxy. The word returned above stands in while
  // there is no channel.
  return StringToWString(channel_->getMediaProxyIp(), kCodePageUtf8);
}

bool SessionImp::isDoubleMedia() {
  return channel_ != nullptr && channel_->isUdpMedia();
}

void SessionImp::changePersonalInfo(const std::string& nick, int32_t attribute,
                                    const std::string& sign) {
  PChangePInfo request;
  request.nick = nick;
  request.sign = sign;
  // Only the low eight bits are sent: an attribute of 257 goes out as 1.
  request.attrByte = static_cast<uint8_t>(attribute);
  // A nick or sign too long for its short string is logged by send and not sent.
  send(PChangePInfo::uri, request);
}

std::u16string SessionImp::getProxyStatistics() {
  // Stays empty without a channel, so the caller gets an empty text and no error.
  std::u16string text;
  if (channel_ != nullptr)
    channel_->getProxyStatistics(text);
  return text;
}

uint32_t SessionImp::getVoiceSentCount() {
  return channel_ != nullptr ? channel_->getVoiceSentCount() : 0;
}

uint32_t SessionImp::getVoicePlayedCount() {
  return channel_ != nullptr ? channel_->getVoicePlayedCount() : 0;
}

// Sets the current sub-channel if the session store knows it, and returns whether it did. Unlike
// changeMyFolder it tells no watcher, bridge or media part of the change, and an unknown id leaves
// the current channel as it was.
bool SessionImp::switchSubChannel(uint32_t channelId) {
  // A store that does not exist yet counts as one that does not know the channel.
  const bool known = sessionStore_ && sessionStore_->hasChannel(channelId);
  if (known)
    curSubSid_ = channelId;
  return known;
}

// Slots 68 to 70 may be called by the host with packets it decoded itself; a null packet is
// ignored.
void SessionImp::onNotifySession(PNotifySession* packet, uint16_t resCode) {
  // The null test covers a direct call by the host. An answer with any code but 200 is dropped
  // without telling the watchers.
  if (packet == nullptr || resCode != 200)
    return;
  forEach(&ISessionWatcher::onNotify, static_cast<int32_t>(packet->id),
          StringToWString(packet->text, kCodePageUtf8));
}

void SessionImp::onDisableVoice(PDisableVoice* packet, uint16_t resCode) {
  if (packet == nullptr || resCode != 200)
    return;
  memberList_->setUserVoiceDisabled(packet->uid, !packet->disabled);
  // The member list is updated for whichever user the packet names, but watchers hear of it only
  // if the local user gave the order or is the one it concerns. If he is both, they are still told
  // once.
  if (uid_ == packet->actorUid || uid_ == packet->uid)
    forEach(&ISessionWatcher::onVoiceDisabled, formatItemKey(packet->actorUid, kItemUser),
            formatItemKey(packet->uid, kItemUser), packet->disabled);
}

void SessionImp::onDisableText(PDisableText* packet, uint16_t resCode) {
  if (packet == nullptr || resCode != 200)
    return;
  memberList_->setUserTextDisabled(packet->uid, packet->subSid, !packet->disabled);
  // The same rule as for voice: watchers are told only when the local user is the actor or the
  // user concerned. The sub-channel goes to the member list but is not part of what the watchers
  // get.
  if (uid_ == packet->actorUid || uid_ == packet->uid)
    forEach(&ISessionWatcher::onTextDisabled, formatItemKey(packet->actorUid, kItemUser),
            formatItemKey(packet->uid, kItemUser), packet->disabled);
}

}  // namespace protocol::session
