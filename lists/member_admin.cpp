// The member list's administration: the host's requests (moves, kicks and bans, text and voice
// switches, key users, the reception sub-channel, text modes, the guild) and the servers'
// answers and pushes that keep the text and voice rules, the reception sub-channel and the
// users' points. Everything runs on the user-interface thread.
#include <algorithm>
#include <limits>

#include "frame/text_helpers.h"
#include "lists/member_list.h"
#include "lists/microphone_list.h"
#include "session/session_imp.h"

namespace protocol::session {

namespace {

constexpr uint32_t kSecondsPerMinute = 60;
// With any other result code the handlers below leave the member list's state as it was.
constexpr uint16_t kResOk = 200;
// Kind of a refused drag for the operation watchers.
constexpr int32_t kOpDrag = 2;
// Text modes of a sub-channel.
constexpr uint32_t kTextForAll = 1;
constexpr uint32_t kTextOff = 2;
constexpr uint32_t kTextMode3 = 3;

// The seconds of a kick of minutes; a ban too long for 32 bits lasts as long as they can say,
// instead of wrapping to a short one.
uint32_t kickSeconds(uint32_t minutes) {
  // Multiplied in 64 bits so that the cap sees the true product: 71582789 minutes are 4294967340
  // seconds, which 32 bits would turn into 44.
  const uint64_t seconds = static_cast<uint64_t>(minutes) * kSecondsPerMinute;
  return static_cast<uint32_t>(std::min<uint64_t>(seconds, std::numeric_limits<uint32_t>::max()));
}

// The length limit of a short string therefore counts UTF-8 bytes, not characters: a text of
// three-byte characters reaches it at a third of the length.
std::string utf8(const std::u16string& text) {
  return WStringToString(text, kCodePageUtf8);
}

std::u16string userKey(uint32_t uid) {
  return formatItemKey(uid, kItemUser);
}

std::u16string channelKey(uint32_t channel) {
  return formatItemKey(channel, kItemSubChannel);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Requests. A text too long for its short string is logged by SessionImp::send and not sent.

void SessionMemberListImp::changeFolder(const uint32_t& from, const uint32_t& to,
                                        const std::u16string& text) {
  // A move to the same or to an unknown sub-channel is dropped silently. Only the target is looked
  // up; from is sent as given.
  if (from == to || !findChannel(to))
    return;
  PChangeFolder p;
  p.from = from;
  p.to = to;
  p.text = utf8(text);
  session_->send(PChangeFolder::uri, p);
}

void SessionMemberListImp::changeCurrentFolder(const uint32_t& to, const std::u16string& text) {
  // The checks of changeFolder apply here too, so naming the sub-channel the user is already in
  // sends nothing.
  changeFolder(session_->getSubSid(), to, text);
}

void SessionMemberListImp::setMemberRole(const uint32_t& uid, int32_t role,
                                         const uint32_t& channel) {
  session_->updateChannelMember(uid, role, channel);
}

void SessionMemberListImp::kickOff(const uint32_t& channel, const uint32_t& uid,
                                   const std::u16string& reason, uint32_t minutes) {
  // Neither the channel nor the uid is looked up first, and 0 minutes goes out as 0 seconds.
  PSessKickOff p;
  p.uid = uid;
  p.channelId = channel;
  p.reason = utf8(reason);
  p.seconds = kickSeconds(minutes);
  session_->send(PSessKickOff::uri, p);
}

// The channel argument is ignored: this kick names the top channel, where kickOff names the
// channel it is given.
void SessionMemberListImp::directKickOff(const uint32_t&, const uint32_t& uid,
                                         const std::u16string& reason, uint32_t minutes) {
  PDirectKickOff p;
  p.uid = uid;
  p.topSid = session_->getSid();
  p.reason = utf8(reason);
  p.seconds = kickSeconds(minutes);
  session_->send(PDirectKickOff::uri, p);
}

void SessionMemberListImp::tuoRen(const uint32_t& a, const uint32_t& b, const uint32_t& c) {
  PTuoRen p;
  p.a = a;
  p.b = b;
  p.c = c;
  session_->send(PTuoRen::uri, p);
}

void SessionMemberListImp::tuoRenQueue(const uint32_t& uid) {
  session_->getMicrophoneListImp()->tuoRenQueue(uid);
}

// Fills the body shared by the text and voice switches. The uri comes separately because p is seen
// here only as that common body. The packet says what is disabled, so the flag is inverted: enable
// true sends disabled false.
void SessionMemberListImp::sendUserSwitch(uint32_t uri, UserSwitchBody& p, uint32_t uid,
                                          bool enable) {
  p.uid = uid;
  p.disabled = !enable;
  p.subSid = getUserSubChannel(uid);
  p.actorUid = session_->getUid();
  session_->send(uri, p);
}

// The flag tells whether the user may write: true lifts the switch, false sets it.
void SessionMemberListImp::disableText(const uint32_t& uid, bool enable) {
  PDisableText p;
  sendUserSwitch(PDisableText::uri, p, uid, enable);
}

void SessionMemberListImp::disableVoice(const uint32_t& uid, bool enable) {
  PDisableVoice p;
  sendUserSwitch(PDisableVoice::uri, p, uid, enable);
}

void SessionMemberListImp::setKeyActive(const uint32_t& uid) {
  PSetKeyActive p;
  p.uid = uid;
  // The servers get the sub-channel the list has for this user at the time of the call, not the
  // local user's own.
  p.subSid = getUserSubChannel(uid);
  session_->send(PSetKeyActive::uri, p);
}

void SessionMemberListImp::setRoomKeyActive(const uint32_t& channel) {
  // The channel goes in the first word; the second stays 0.
  PSetRoomKeyActive p;
  p.uid = channel;
  session_->send(PSetRoomKeyActive::uri, p);
}

// Only asks: allTextDisabled_ and textMode3_ change when the servers' push reaches
// onEnableAllText, so a refused request leaves nothing to undo.
void SessionMemberListImp::enableAllText(const uint32_t& channel, bool enable) {
  PEnableAllText p;
  p.channel = channel;
  p.actorUid = session_->getUid();
  p.enable = enable ? 1 : 0;
  session_->send(PEnableAllText::uri, p);
}

void SessionMemberListImp::setChannelText(const uint32_t& channel, const uint32_t& type) {
  // The range test relies on the modes being consecutive, 1 to 3; 0 or 4 sends nothing. As with
  // enableAllText, the local sets wait for the push, here onSetChannelText.
  if (type < kTextForAll || type > kTextMode3 || !findChannel(channel))
    return;
  PSetChannelText p;
  p.channel = channel;
  p.actorUid = session_->getUid();
  p.type = type;
  session_->send(PSetChannelText::uri, p);
}

void SessionMemberListImp::banId(const uint32_t& uid, const std::u16string& reason) {
  // The ban field keeps its default of 1 in all three ban requests, so none of them can lift a
  // ban.
  PUpdateBanID2 p;
  p.uid = uid;
  p.reason = utf8(reason);
  session_->send(PUpdateBanID2::uri, p);
}

void SessionMemberListImp::banIp(const uint32_t& uid) {
  PUpdateBanIp p;
  p.uid = uid;
  session_->send(PUpdateBanIp::uri, p);
}

void SessionMemberListImp::banPc(const uint32_t& uid, const std::u16string& reason) {
  PUpdateBanPC2 p;
  p.uid = uid;
  p.reason = utf8(reason);
  session_->send(PUpdateBanPC2::uri, p);
}

void SessionMemberListImp::leaveGuild() {
  PLeaveGuild p;
  p.topSid = session_->getSid();
  p.uid = session_->getUid();
  session_->send(PLeaveGuild::uri, p);
}

void SessionMemberListImp::settleGuild(uint32_t value) {
  PSettleGuild p;
  p.value = value;
  p.uid = session_->getUid();
  session_->send(PSettleGuild::uri, p);
}

void SessionMemberListImp::clientSetJiedai(const uint32_t& channel, bool flag) {
  // The sub-channel must be known even when the flag asks for the end of its reception role. The
  // pending sub-channel changes only with the answer, in onClientSetJiedaiRes.
  if (!findChannel(channel))
    return;
  PClientSetJiedai p;
  p.flag = flag ? 1 : 0;
  p.channel = channel;
  session_->send(PClientSetJiedai::uri, p);
}

// ---------------------------------------------------------------------------------------------
// The reception sub-channel

bool SessionMemberListImp::isJiedaiChannel(const uint32_t& channel) {
  return channel == session_->getPendingSubChannel();
}

// True for the reception sub-channel and for its parent, but not for sub-channels below it. With
// reception sub-channel 9 under 7, both 9 and 7 match. The top channel is ruled out before
// anything is compared.
bool SessionMemberListImp::isInJiedai(const uint32_t& channel) {
  if (channel == session_->getSid())
    return false;
  const uint32_t pending = session_->getPendingSubChannel();
  if (channel == pending)
    return true;
  // A sub-channel under the top channel has no parent of its own.
  const uint32_t parent = getChannelParent(pending);
  return parent != kNoParent && channel == parent;
}

void SessionMemberListImp::onJiedaiInfo(PJiedaiInfo* packet) {
  // receptionUpdate takes no argument, so the new id has to be stored before the call.
  receptionSubSid_ = packet->channel;
  receptionUpdate();
}

void SessionMemberListImp::onClientSetJiedaiRes(PClientSetJiedaiRes* packet, uint16_t resCode) {
  // The old value is kept because setPendingSubChannel overwrites it below, while the old
  // sub-channel must still be announced as ended.
  const uint32_t pending = session_->getPendingSubChannel();
  // An answer naming the sub-channel already set is dropped, so the watchers don't hear the same
  // change twice.
  if (resCode != kResOk || packet->channel == pending)
    return;
  const std::u16string actor = userKey(packet->actorUid);
  // The top channel stands for no reception sub-channel. The pending one is cleared before anyone
  // is notified, so a watcher that calls isJiedaiChannel from its callback gets the new state.
  if (packet->channel == session_->getSid()) {
    session_->setPendingSubChannel(0);
    if (findChannel(pending)) {
      notifyChannelChanged(pending);
      session_->forEach(&ISessionWatcher::onReceptionAnswer, actor, channelKey(pending), 0u);
    }
    return;
  }
  const bool known = static_cast<bool>(findChannel(packet->channel));
  if (known)
    session_->setPendingSubChannel(packet->channel);
  // The end of the old sub-channel (0) is reported before the start of the new one (1): a change
  // from 7 to 9, both known, gives 7 with 0, then 9 with 1. With no known old sub-channel there is
  // only the second report.
  if (pending != session_->getSid() && findChannel(pending)) {
    notifyChannelChanged(pending);
    session_->forEach(&ISessionWatcher::onReceptionAnswer, actor, channelKey(pending), 0u);
  }
  if (known) {
    notifyChannelChanged(packet->channel);
    session_->forEach(&ISessionWatcher::onReceptionAnswer, actor, channelKey(packet->channel), 1u);
  }
}

// ---------------------------------------------------------------------------------------------
// Pushes and answers

void SessionMemberListImp::onTuoren(POnTuoren* packet, uint16_t resCode) {
  // A refusal goes to the operation watchers with its code, whoever was to be dragged.
  if (resCode != kResOk) {
    session_->notifyOperationFailed(kOpDrag, resCode);
    return;
  }
  // Success is reported only when the local user was the one dragged; the list itself isn't
  // changed here. The channels go out as plain number texts, not as the item keys used for users.
  if (packet->uid == session_->getUid()) {
    session_->forEach(&ISessionWatcher::onUserDragged, userKey(packet->uid2),
                      UIntToWString(packet->channel1), UIntToWString(packet->channel2));
  }
}

void SessionMemberListImp::onEnableAllText(PEnableAllText* packet, uint16_t resCode) {
  if (resCode != kResOk)
    return;
  const uint32_t channel = packet->channel;
  const bool enable = packet->enable != 0;
  // Being in neither set is what onSetChannelText uses for mode 1, so switching text on also ends
  // mode 3.
  if (enable) {
    allTextDisabled_.erase(channel);
    textMode3_.erase(channel);
  } else {
    allTextDisabled_.insert(channel);
  }
  // Watchers hear only of the sub-channel the local user is in, and their flag means disabled,
  // hence the inversion. The channel notice below goes out for every sub-channel.
  if (channel == session_->getSubSid()) {
    session_->forEach(&ISessionWatcher::onAllTextDisabled, userKey(packet->actorUid),
                      UIntToWString(channel), !enable);
  }
  notifyChannelChanged(channel);
}

void SessionMemberListImp::onEnableAllVoice(PEnableAllVoice* packet, uint16_t resCode) {
  if (resCode != kResOk)
    return;
  // Only the set is updated: unlike the text switch, this tells neither watchers nor the channel.
  if (packet->enable != 0)
    allVoiceDisabled_.erase(packet->channel);
  else
    allVoiceDisabled_.insert(packet->channel);
}

void SessionMemberListImp::onSetChannelText(PSetChannelText* packet, uint16_t resCode) {
  if (resCode != kResOk)
    return;
  const uint32_t channel = packet->channel;
  // The two sets encode the mode: neither for 1, allTextDisabled_ for 2, textMode3_ for 3. Each
  // case writes both, so a sub-channel never ends up in the two at once. An unknown type leaves
  // them alone but is still passed on below.
  switch (packet->type) {
    case kTextForAll:
      allTextDisabled_.erase(channel);
      textMode3_.erase(channel);
      break;
    case kTextOff:
      allTextDisabled_.insert(channel);
      textMode3_.erase(channel);
      break;
    case kTextMode3:
      allTextDisabled_.erase(channel);
      textMode3_.insert(channel);
      break;
    default:
      break;
  }
  // The actor must be a known user, since the watchers get the change under that user's key. The
  // sets above are already updated by then, whether or not the watchers are told.
  if (tracker_->isKnown(packet->actorUid) && findChannel(channel) &&
      channel == session_->getSubSid()) {
    session_->forEach(&ISessionWatcher::onChannelText, userKey(packet->actorUid),
                      channelKey(channel), packet->type);
  }
  notifyChannelChanged(channel);
}

void SessionMemberListImp::onChannelTextInfo(PChannelTextInfo* packet) {
  // The packet carries the whole list, so it replaces the set instead of adding to it.
  textMode3_.clear();
  for (uint32_t channel : packet->channels) {
    // Ids of unknown sub-channels are dropped, not kept for when they appear.
    if (!hasChannel(channel))
      continue;
    textMode3_.insert(channel);
    notifyChannelChanged(channel);
  }
}

void SessionMemberListImp::onUpdateSessionJifen(POnUpdateSessionJifen* packet) {
  // Both do nothing for a user without an info.
  setUserAttr8(packet->uid, packet->points);
  // Notified after the points are stored, so that whoever reads them in response gets the new
  // value.
  notifyUserChanged(packet->uid);
}

}  // namespace protocol::session
