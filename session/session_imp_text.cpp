// The session's messaging: chat text to the current sub-channel or to one user, text and voice
// broadcasts, image urls, custom messages, guild applications, the command communication of
// managers, sub-channel creation and removal, the channel password check, and what the servers
// deliver of each. Every packet goes out through the session's gate (SessionImp::send).
#include <algorithm>
#include <mutex>

#include "frame/log.h"
#include "frame/text_helpers.h"
#include "lists/member_list.h"
#include "platform/os/clock.h"
#include "protocol/imedia_listener.h"
#include "protocol/isession_watcher.h"
#include "protocol/sub_channel_record.h"
#include "session/channel_keys.h"
#include "session/packets/channel_prop_packets.h"
#include "session/roler_table.h"
#include "session/session_imp.h"
#include "session/single_session_manager.h"
#include "utilkit/ustring.h"
#include "wire/packet.h"

namespace protocol::session {

namespace {

// A chat text may pack into at most this many bytes; a text broadcast into fewer.
constexpr size_t kMaxChatTextBytes = 5120;
// The message ids remembered per kind of message that may arrive twice.
constexpr size_t kRecentIdsPerKind = 10;
// Guild applications remembered while their second copy is awaited; the oldest goes first.
constexpr size_t kMaxGuildApplications = 1024;
// A user message travels in the signal proxies' wrapper as a short string: the whole packet
// must stay below this size.
constexpr size_t kMaxUserMessageBytes = 65536;

// Broadcast permission flags and the roles they admit.
constexpr uint8_t kBroadcastToAll = 0x01;
constexpr uint8_t kBroadcastToManagers = 0x02;  // role 150 and up
constexpr uint8_t kBroadcastToRole100 = 0x04;
constexpr uint8_t kBroadcastToRoles88And66 = 0x08;
constexpr uint8_t kBroadcastToGuests = 0x10;  // role 25 and below

// Roles of the command communication: who may invite, and whom.
constexpr int32_t kInviterRoles[] = {175, 200, 230, 255};
constexpr int32_t kInviteeRoles[] = {150, 175, 200, 230};
// The role from which a guild application of the current sub-channel is shown.
constexpr int32_t kGuildApplicationRole = 200;

// The uid a custom message is for. Empty text means everybody (0). Otherwise the text must
// start with a digit and its leading digits must fit 32 bits; false for any other text.
bool parseTargetUid(const std::u16string& text, uint32_t& uid) {
  uid = 0;
  if (text.empty())
    return true;
  if (text[0] < u'0' || text[0] > u'9')
    return false;
  uid = Utilkit::ustring::StringUid2DigitalUid(text);
  if (uid != 0)
    return true;
  // 0 is also the answer for a number too large: only zeros mean the number 0.
  const size_t digits =
      std::find_if(text.begin(), text.end(), [](char16_t c) { return c < u'0' || c > u'9'; }) -
      text.begin();
  return text.find_first_not_of(u'0') >= digits;
}

template <size_t N>
bool isOneOf(int32_t role, const int32_t (&roles)[N]) {
  return std::find(std::begin(roles), std::end(roles), role) != std::end(roles);
}

// A command-communication packet, framed whole, for the targets, from the local user in its
// sub-channel.
void sendCommandBroadcast(SessionImp& session, const std::vector<uint32_t>& targets, uint32_t uri,
                          const sox::Marshallable& inner) {
  PCommandBroadcast wrapper;
  wrapper.senderUid = session.getUid();
  wrapper.senderSubSid = session.getMemberListImp()->getUserSubChannel(session.getUid());
  wrapper.targets = targets;
  wrapper.innerPacket = wholePacket(uri, inner);
  session.send(PCommandBroadcast::uri, wrapper);
}

uint64_t newMessageId(uint32_t uid) {
  return makeMessageId(uid, os::timeGetTime());
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Chat text

bool SessionImp::sendText(const TextChat& text) {
  std::string packed = packTextChat(text);
  if (packed.size() > kMaxChatTextBytes) {
    WriteLog(kLogInfo, "refuse chat text of %u bytes", static_cast<uint32_t>(packed.size()));
    return true;
  }
  if (privateChatTarget_ == kNoTarget) {
    PChatText chat;
    chat.uid = uid_;
    chat.subSid = curSubSid_;
    chat.packedText = std::move(packed);
    send(PChatText::uri, chat);
  } else {
    POneChatText chat;
    chat.fromUid = uid_;
    chat.toUid = privateChatTarget_;
    chat.packedText = std::move(packed);
    send(POneChatText::uri, chat);
  }
  return false;
}

void SessionImp::broadcastText(const TextChat& record, const std::u16string& channelText,
                               int32_t value, const std::vector<uint32_t>& uids) {
  std::string packed = packTextChat(record);
  if (packed.size() >= kMaxChatTextBytes) {
    WriteLog(kLogInfo, "refuse broadcast text of %u bytes", static_cast<uint32_t>(packed.size()));
    return;
  }
  PBroadcastText3 broadcast;
  broadcast.uid = uid_;
  broadcast.subSid = parseWideDecimal(channelText, true);
  broadcast.packedText = std::move(packed);
  broadcast.value = static_cast<uint32_t>(value);
  broadcast.targets = uids;
  send(PBroadcastText3::uri, broadcast);
}

void SessionImp::onChatText(PChatText* packet, uint16_t resCode) {
  if (resCode != core::RES_SUCCESS || isTextIgnored(packet->uid))
    return;
  dispatchTextChat(formatUserKey(packet->uid), formatChannelKey(packet->subSid),
                   packet->packedText);
}

void SessionImp::onBroadcastText(PBroadcastText2* packet, uint16_t resCode) {
  if (resCode != core::RES_SUCCESS || isTextIgnored(packet->uid) ||
      !isBroadcastAllowed(static_cast<uint8_t>(packet->value)))
    return;
  dispatchTextChat(formatUserKey(packet->uid), formatChannelKey(packet->subSid),
                   packet->packedText);
}

void SessionImp::onOneChatText(POneChatText* packet, uint16_t resCode) {
  if (resCode != core::RES_SUCCESS || isTextIgnored(packet->fromUid))
    return;
  dispatchTextChat(formatUserKey(packet->fromUid), formatUserKey(packet->toUid),
                   packet->packedText);
}

void SessionImp::dispatchTextChat(const std::u16string& senderKey, const std::u16string& placeKey,
                                  const std::string& packedText) {
  const TextChat chat = unpackTextChat(packedText);
  std::vector<IMediaListener*> listeners;
  {
    std::lock_guard<std::recursive_mutex> lock(listenerLock_);
    listeners.assign(listeners_.begin(), listeners_.end());
  }
  // A listener may add or remove listeners from its call: each is called only while it is
  // still in the set, and without the lock.
  for (IMediaListener* listener : listeners) {
    {
      std::lock_guard<std::recursive_mutex> lock(listenerLock_);
      if (listeners_.count(listener) == 0)
        continue;
    }
    listener->onText(senderKey, placeKey, chat);
  }
}

void SessionImp::setIgnoreText(uint32_t uid, bool add) {
  if (add)
    ignoreText_.insert(uid);
  else
    ignoreText_.erase(uid);
}

bool SessionImp::isBroadcastAllowed(uint8_t flags) const {
  if (isTopRole400(uid_))
    return true;
  const int32_t role = getUserRole(uid_, curSubSid_);
  return (flags & kBroadcastToAll) != 0 || ((flags & kBroadcastToGuests) != 0 && role <= 25) ||
         ((flags & kBroadcastToRoles88And66) != 0 && (role == 88 || role == 66)) ||
         ((flags & kBroadcastToRole100) != 0 && role == 100) ||
         ((flags & kBroadcastToManagers) != 0 && role >= 150);
}

// ---------------------------------------------------------------------------------------------
// Voice broadcast: at most one start per kBroadcastStartMs; of the starts made meanwhile only
// the last target list goes out, when the timer fires.

void SessionImp::startBroadcastVoice(const std::vector<uint32_t>& targets) {
  if (broadcastStartPending_) {
    pendingBroadcastTargets_ = targets;
    broadcastRestartPending_ = true;
    return;
  }
  WriteLog(kLogInfo, "start broadcast voice, sid %u", sid_);
  broadcastStartPending_ = true;
  broadcasting_ = true;
  broadcastRestartPending_ = false;
  PStartBroadcastVoice start;
  start.uid = uid_;
  start.sid = sid_;
  start.targetSids = targets;
  send(PStartBroadcastVoice::uri, start);
  broadcastStartTimer_.start(kBroadcastStartMs);
}

void SessionImp::onBroadcastStartTimer() {
  broadcastStartTimer_.stop();
  if (!broadcastStartPending_)
    return;
  broadcastStartPending_ = false;
  if (broadcastRestartPending_) {
    const std::vector<uint32_t> targets = std::move(pendingBroadcastTargets_);
    pendingBroadcastTargets_.clear();
    startBroadcastVoice(targets);
  }
}

void SessionImp::stopBroadcastVoice() {
  if (broadcasting_) {
    WriteLog(kLogInfo, "stop broadcast voice");
    broadcasting_ = false;
    PStopBroadcastVoice stop;
    stop.uid = uid_;
    send(PStopBroadcastVoice::uri, stop);
  }
  broadcastRestartPending_ = false;
}

// ---------------------------------------------------------------------------------------------
// Custom messages and image urls

bool SessionImp::sendCustomMessage(const std::u16string& uidText, const std::string& payload) {
  PCustomMessage message;
  if (!parseTargetUid(uidText, message.toUid)) {
    WriteLog(kLogWarn, "drop custom message: the target is no uid");
    return false;
  }
  message.fromUid = uid_;
  message.text = payload;
  return sendUserMessage(PCustomMessage::uri, message);
}

void SessionImp::onCustomMessage(PCustomMessage* packet, uint16_t resCode) {
  if (resCode != core::RES_SUCCESS || (packet->toUid != 0 && packet->toUid != uid_))
    return;
  forEach(&ISessionWatcher::onCustomMessage, packet->fromUid, packet->text);
}

void SessionImp::broadcastImageUrl(const std::string& url) {
  PBroadcastImageUrl image;
  image.uid = uid_;
  image.subSid = memberList_->getUserSubChannel(uid_);
  image.messageId = newMessageId(uid_);
  image.url = url;
  send(PBroadcastImageUrl::uri, image);
}

void SessionImp::onBroadcastImageUrl(PBroadcastImageUrl* packet) {
  if (isRecentDuplicate(kDuplicateImageUrl, packet->messageId))
    return;
  forEach(&ISessionWatcher::onImageUrl, StringToWString(packet->url, kCodePageUtf8), packet->uid);
}

bool SessionImp::isRecentDuplicate(uint32_t kind, uint64_t messageId) {
  std::deque<uint64_t>& ids = recentMessageIds_[kind];
  if (std::find(ids.begin(), ids.end(), messageId) != ids.end())
    return true;
  if (ids.size() >= kRecentIdsPerKind)
    ids.pop_front();
  ids.push_back(messageId);
  return false;
}

// ---------------------------------------------------------------------------------------------
// Command communication

bool SessionImp::isHigherRole(uint32_t a, uint32_t b) const {
  const int32_t roleA = getUserRole(a, memberList_->getUserSubChannel(a));
  const int32_t roleB = getUserRole(b, memberList_->getUserSubChannel(b));
  return isOneOf(roleA, kInviterRoles) && isOneOf(roleB, kInviteeRoles) && roleA >= roleB;
}

void SessionImp::inviteToCmdCommunication(uint32_t inviterUid, uint32_t value,
                                          const std::vector<uint32_t>& uids) {
  std::vector<uint32_t> kept;
  for (uint32_t uid : uids) {
    if (isHigherRole(inviterUid, uid))
      kept.push_back(uid);
  }
  if (kept.empty())
    return;
  PInvite2CmdCommunication invite;
  invite.uid = inviterUid;
  invite.value = value;
  invite.messageId = newMessageId(inviterUid);
  sendCommandBroadcast(*this, kept, PInvite2CmdCommunication::uri, invite);
}

void SessionImp::notifyLeaveCmdCommunication(uint32_t uid, uint32_t /*unused*/,
                                             const std::vector<uint32_t>& uids) {
  PNotifyLeaveCmdCommunication leave;
  leave.messageId = newMessageId(uid);
  sendCommandBroadcast(*this, uids, PNotifyLeaveCmdCommunication::uri, leave);
}

void SessionImp::echoInOtherCmdCommunication(uint32_t uid, uint32_t targetUid) {
  PEchoInOtherCmdCommunication echo;
  echo.uid = uid;
  echo.messageId = newMessageId(uid);
  sendCommandBroadcast(*this, {targetUid}, PEchoInOtherCmdCommunication::uri, echo);
}

void SessionImp::onInvite2CmdCommunication(PInvite2CmdCommunication* packet) {
  if (isRecentDuplicate(kDuplicateInvite, packet->messageId) || !isHigherRole(packet->uid, uid_))
    return;
  forEach(&ISessionWatcher::onInviteCmdCommunication, packet->uid, packet->value);
}

void SessionImp::onNotifyLeaveCmdCommunication(PNotifyLeaveCmdCommunication* packet) {
  if (isRecentDuplicate(kDuplicateLeave, packet->messageId))
    return;
  forEach(&ISessionWatcher::onLeaveCmdCommunication);
}

void SessionImp::onEchoInOtherCmdCommunication(PEchoInOtherCmdCommunication* packet) {
  if (isRecentDuplicate(kDuplicateEcho, packet->messageId))
    return;
  forEach(&ISessionWatcher::onEchoInOtherCmdCommunication, packet->uid);
}

// ---------------------------------------------------------------------------------------------
// Guild applications

// Host message 1012.
void SessionImp::applyGuild() {
  PBroadcastApplyGuild apply;
  apply.uid = uid_;
  apply.subSid = curSubSid_;
  PClientBroadcast wrapper;
  wrapper.uid = uid_;
  wrapper.sid = sid_;
  wrapper.flag = false;
  wrapper.subSids = {curSubSid_};
  wrapper.innerPacket = wholePacket(PBroadcastApplyGuild::uri, apply);
  send(PClientBroadcast::uri, wrapper);
}

// Every application reaches a client twice: the second copy is dropped and forgotten.
void SessionImp::onBroadcastApplyGuild(PBroadcastApplyGuild* packet, uint16_t resCode) {
  if (resCode != core::RES_SUCCESS)
    return;
  const std::pair<uint32_t, uint32_t> application{packet->uid, packet->subSid};
  if (guildApplications_.erase(application) != 0) {
    guildApplicationOrder_.erase(
        std::find(guildApplicationOrder_.begin(), guildApplicationOrder_.end(), application));
    return;
  }
  if (guildApplicationOrder_.size() >= kMaxGuildApplications) {
    guildApplications_.erase(guildApplicationOrder_.front());
    guildApplicationOrder_.pop_front();
  }
  guildApplications_.insert(application);
  guildApplicationOrder_.push_back(application);
  if (getUserRole(uid_, packet->subSid) >= kGuildApplicationRole && packet->subSid == curSubSid_ &&
      getOwnChannelFlag321())
    forEach(&ISessionWatcher::onApplyGuild, formatUserKey(packet->uid));
}

// ---------------------------------------------------------------------------------------------
// Sub-channels, the channel password, session broadcasts

void SessionImp::createSubChannel(const SubChannelRecord& record) {
  PCreateSubChannel create;
  create.name = WStringToString(record.name, kCodePageUtf8);
  create.flagA = record.flagA != 0;
  create.flagB = record.flagB != 0;
  create.password = WStringToString(record.password, kCodePageUtf8);
  create.text3 = record.text3;
  create.parentId = parseChannelKey(record.parentKey);
  send(PCreateSubChannel::uri, create);
}

void SessionImp::dismissSubChannel(const ItemId& id) {
  PDismissSubChannel dismiss;
  dismiss.subSid = id.id;
  send(PDismissSubChannel::uri, dismiss);
}

void SessionImp::checkChannelPassword(const std::string& password) {
  PcheckChannelPasswd check;
  check.password = password;
  send(PcheckChannelPasswd::uri, check);
}

void SessionImp::onCheckChannelPasswdRes(PCheckChannelPasswdRes* packet, uint16_t resCode) {
  if (resCode != core::RES_SUCCESS)
    return;
  forEach(&ISessionWatcher::onChannelPasswordChecked, static_cast<uint32_t>(packet->ok));
}

// Each packet of the list goes to the intake as if a link had delivered it, in list order; the
// intake's nesting limit holds for packets that carry further session broadcasts.
void SessionImp::onSessionBroadcast(PSessionBroadcast* packet) {
  if (owner_ == nullptr)
    return;
  for (const std::string& whole : packet->packets)
    owner_->feedData(whole.data(), whole.size());
}

// ---------------------------------------------------------------------------------------------
// User messages

bool SessionImp::sendUserMessage(uint32_t uri, const sox::Marshallable& packet) {
  std::unique_ptr<core::OutPacket> inner = core::makeOutPacket(uri, packet);
  if (!inner)
    return false;
  inner->packHeader();
  PUserMessage outer;
  outer.innerPacket.assign(inner->data(), inner->packetSize());
  std::unique_ptr<core::OutPacket> out = core::makeOutPacket(PUserMessage::uri, outer);
  if (!out)
    return false;
  if (out->packetSize() >= kMaxUserMessageBytes) {
    WriteLog(kLogWarn, "drop user message of %u bytes, uri: %u - %u", out->packetSize(),
             core::uriNumber(uri), core::uriService(uri));
    return false;
  }
  return sendRequest(*out);
}

}  // namespace protocol::session
