/*
 * Plays the server's part for admin requests in the simulated channel: kicks, drags, moves, mutes,
 * text modes, roles and nicknames. onRequest decodes a body, checks that the users and channels it
 * depends on exist, and has judge compare roles where the action needs rank. An accepted request
 * changes the roster, the stored roles or the text mutes, and queues frames for those present.
 * Nothing is sent from here: frames, notes, moves and bans are collected in AdminEffects for the
 * caller to carry out, in the order they were added.
 */
#include "sim/admin_rules.h"

#include <algorithm>

#include "lists/member_admin_packets.h"
#include "lists/member_list_packets.h"
#include "protocol/user_switch_packets.h"
#include "session/packets/channel_prop_packets.h"
#include "session/packets/role_packets.h"
#include "session/packets/session_control_packets.h"
#include "sim/sim_packets.h"

namespace proxysim {

using namespace protocol::session;

namespace {

// The kick notice's value: the code the hosts are told.
constexpr uint32_t kKickNoticeValue = 1;
// The text modes a channel may be given.
constexpr uint32_t kFirstTextMode = 1;
// Both ends are allowed: modes 1, 2 and 3 pass, while 0 and 4 are turned down.
constexpr uint32_t kLastTextMode = 3;

std::string uidText(uint32_t uid) {
  return "uid " + std::to_string(uid);
}

template <class T>
T decode(const std::string& body) {
  T t;
  sox::Unpack up(body.data(), body.size());
  t.unmarshal(up);
  return t;
}

}  // namespace

// Keep this list in step with the branches of onRequest: a uri accepted here without a branch
// there would be swallowed with no answer and no note.
bool AdminRules::handles(uint32_t uri) {
  switch (uri) {
    case PSessKickOff::uri:
    case PDirectKickOff::uri:
    case PTuoRen::uri:
    case PChangeFolder::uri:
    case PDisableVoice::uri:
    case PDisableText::uri:
    case PEnableAllText::uri:
    case PSetChannelText::uri:
    case PUpdateChanelMember::uri:
    case PChangePInfo::uri:
      return true;
    default:
      return false;
  }
}

// Role statements are searched from the newest back, so a later one overrides an earlier one, and
// both override the managers list. With no entry at all, a user counts as a plain member of the
// main channel and as 0 in a sub-channel.
uint16_t AdminRules::roleOf(uint32_t uid, uint32_t channel) const {
  for (auto it = channel_.roles.rbegin(); it != channel_.roles.rend(); ++it) {
    if (it->uid == uid && it->channel == channel)
      return it->role;
  }
  for (const Manager& m : channel_.managers) {
    if (m.uid == uid && m.channel == channel)
      return m.role;
  }
  return channel == channel_.sid ? kMemberRole : 0;
}

// A main-channel role also counts in each sub-channel, so a sub-channel entry can raise a user's
// rank there but not lower it.
uint16_t AdminRules::highest(uint32_t uid, uint32_t channel) const {
  return std::max(roleOf(uid, channel_.sid), roleOf(uid, channel));
}

// Mutes are kept per user and sub-channel: a user muted in one sub-channel is not muted after
// moving to another.
bool AdminRules::isTextMuted(uint32_t uid, uint32_t sub) const {
  return textMuted_.count({uid, sub}) != 0;
}

// A target of 0 skips the comparison with a target, and a null newRole skips the one with a
// granted role. Comparisons are strict, so equals cannot act on each other, and an actor who names
// itself is refused because its role equals its own. The text in why is written only on refusal.
bool AdminRules::judge(uint32_t actor, uint32_t target, uint32_t channel, const uint16_t* newRole,
                       std::string& why) const {
  const uint16_t mine = highest(actor, channel);
  const uint16_t theirs = target != 0 ? highest(target, channel) : 0;
  if (mine < kAdminRole) {
    why = "role " + std::to_string(mine) + " is below " + std::to_string(kAdminRole);
    return false;
  }
  if (target != 0 && mine <= theirs) {
    why = "role " + std::to_string(mine) + " is not above the target's " + std::to_string(theirs);
    return false;
  }
  if (newRole != nullptr && mine <= *newRole) {
    why = "role " + std::to_string(mine) + " is not above the new role " + std::to_string(*newRole);
    return false;
  }
  return true;
}

// Goes up one level only. In main channel 10, a sub-channel 30 with parent 20 gives 20, and one
// with parent 0 gives 10; an unlisted id also gives 10.
uint32_t AdminRules::parentOf(uint32_t channel) const {
  for (const SubChannel& s : channel_.subChannels) {
    if (s.id == channel)
      return s.parent == 0 ? channel_.sid : s.parent;
  }
  return channel_.sid;
}

void AdminRules::setRole(uint32_t uid, uint32_t channel, uint16_t role) {
  // Old entries leave both lists, or a managers entry would show through in roleOf once the role
  // statement is gone.
  std::erase_if(channel_.roles,
                [&](const RoleStatement& r) { return r.uid == uid && r.channel == channel; });
  std::erase_if(channel_.managers,
                [&](const Manager& m) { return m.uid == uid && m.channel == channel; });
  // A plain role is stored as no entry, since roleOf falls back to the same value. kMemberRole is
  // plain in the main channel only; in a sub-channel it differs from the fallback of 0 and has to
  // be stored.
  const bool plain = channel == channel_.sid ? role == kMemberRole : role == 0;
  if (!plain)
    channel_.roles.push_back({uid, channel, role});
}

std::vector<uint32_t> AdminRules::everybody(const Roster& present) {
  std::vector<uint32_t> uids;
  uids.reserve(present.size());
  for (const Member& m : present.members())
    uids.push_back(m.uid);
  return uids;
}

// The answer goes to the actor alone, with an empty body and the result in the frame's code.
void AdminRules::answer(uint32_t actor, uint32_t uri, uint16_t code, AdminEffects& out) {
  out.sends.push_back({{actor}, frameBody(uri, std::string(), code)});
}

// Performs the move without checks, so callers must already have confirmed the user and the
// channel. The moved user is among the recipients.
void AdminRules::move(uint32_t uid, uint32_t to, Roster& present, AdminEffects& out) {
  PPushSessData push;
  push.moves.emplace_back(uid, to);
  out.sends.push_back({everybody(present), framePacket(PPushSessData::uri, push)});
  present.move(uid, to);
  out.moved.push_back({uid, to});
}

// Naming the main channel removes the user and lists a ban; naming a sub-channel only moves the
// user up to the parent. The target has to be present in either case.
void AdminRules::kick(uint32_t actor, uint32_t uri, uint32_t uid, uint32_t channel,
                      const std::string& reason, uint32_t seconds, Roster& present,
                      AdminEffects& out) {
  const std::string what = "kick of " + uidText(uid) + " from " + std::to_string(channel) +
                           " for " + std::to_string(seconds) + " s by " + uidText(actor);
  // Only the older form is answered when refused; the direct kick is only logged.
  const bool answers = uri == PSessKickOff::uri;
  const Member* target = present.find(uid);
  if (target == nullptr || !channel_.hasChannel(channel)) {
    out.notes.push_back("admin: " + what + ": no such user or channel");
    if (answers)
      answer(actor, uri, kUnknown, out);
    return;
  }
  std::string why;
  if (!judge(actor, uid, target->subSid, nullptr, why)) {
    out.notes.push_back("admin: " + what + " refused: " + why);
    if (answers)
      answer(actor, uri, kRefused, out);
    return;
  }
  const bool whole = channel == channel_.sid;
  POnSessKickOff2 notice;
  notice.uid = uid;
  notice.channelId = channel;
  notice.reason = reason;
  notice.seconds = seconds;
  notice.actorUid = actor;
  // Zero means the user is put out altogether. Otherwise this is the sub-channel the user lands
  // in, and move below uses the same value.
  notice.toSubSid = whole ? 0 : parentOf(channel);
  notice.value = kKickNoticeValue;
  // Taken before the roster changes, so the kicked user still receives both notices.
  const std::vector<uint32_t> all = everybody(present);
  out.sends.push_back({all, framePacket(POnSessKickOff2::uri, notice)});
  out.sends.push_back(
      {all, framePacket(POnSessKickOff::uri, static_cast<const POnSessKickOff&>(notice))});
  if (!whole) {
    out.notes.push_back("admin: " + what + ", moved to " + std::to_string(notice.toSubSid));
    move(uid, notice.toSubSid, present, out);
    return;
  }
  out.notes.push_back("admin: " + what + ", out of the channel");
  PPushSessData removal;
  removal.removedUids.push_back(uid);
  std::vector<uint32_t> others = all;
  // The removal goes to those who stay; the kicked user has already been told by the notices.
  std::erase(others, uid);
  out.sends.push_back({others, framePacket(PPushSessData::uri, removal)});
  present.remove(uid);
  // The ban is only listed here, with its seconds as requested; holding the user off is up to the
  // caller.
  out.bans.push_back({uid, seconds});
}

// A missing user or channel is answered with kUnknown and too low a role with kRefused, but the
// direct kick, the mute switches and the text modes are only noted when turned down. A uri without
// a branch does nothing.
void AdminRules::onRequest(uint32_t actor, uint32_t uri, const std::string& body, Roster& present,
                           AdminEffects& out) {
  const std::string by = " by " + uidText(actor);
  std::string why;
  if (uri == PSessKickOff::uri) {
    const auto req = decode<PSessKickOff>(body);
    kick(actor, uri, req.uid, req.channelId, req.reason, req.seconds, present, out);
  } else if (uri == PDirectKickOff::uri) {
    const auto req = decode<PDirectKickOff>(body);
    // This form names no channel here, so passing the main sid makes it a full removal with a ban.
    kick(actor, uri, req.uid, channel_.sid, req.reason, req.seconds, present, out);
  } else if (uri == PTuoRen::uri) {
    const auto req = decode<PTuoRen>(body);
    // The dragged uid, its sub-channel (the simulator names where it sits) and the target.
    const uint32_t uid = req.a;
    const uint32_t to = req.c;
    const std::string what = "drag of " + uidText(uid) + " to " + std::to_string(to);
    const Member* target = present.find(uid);
    if (target == nullptr || !channel_.hasChannel(to)) {
      out.notes.push_back("admin: " + what + by + ": no such user or channel");
      answer(actor, uri, kUnknown, out);
      return;
    }
    if (!judge(actor, uid, target->subSid, nullptr, why)) {
      out.notes.push_back("admin: " + what + by + " refused: " + why);
      answer(actor, uri, kRefused, out);
      return;
    }
    POnTuoren dragged;
    dragged.uid = uid;
    // Read before move, which changes the sub-channel in the roster.
    dragged.channel1 = target->subSid;
    dragged.channel2 = to;
    dragged.uid2 = actor;
    out.notes.push_back("admin: " + what + by);
    out.sends.push_back({everybody(present), framePacket(POnTuoren::uri, dragged)});
    move(uid, to, present, out);
  } else if (uri == PChangeFolder::uri) {
    const auto req = decode<PChangeFolder>(body);
    // Users move themselves without a role check; the channel must exist and the actor must be
    // present.
    if (!channel_.hasChannel(req.to) || present.find(actor) == nullptr) {
      out.notes.push_back("admin: move of " + uidText(actor) + " to " + std::to_string(req.to) +
                          ": no such user or channel");
      answer(actor, uri, kUnknown, out);
      return;
    }
    out.notes.push_back("admin: " + uidText(actor) + " moves to " + std::to_string(req.to));
    // The only request answered on success, and ahead of the push that shows the move. The others
    // are confirmed by what is broadcast.
    answer(actor, uri, 200, out);
    move(actor, req.to, present, out);
  } else if (uri == PDisableVoice::uri || uri == PDisableText::uri) {
    auto req = decode<UserSwitchBody>(body);
    const bool text = uri == PDisableText::uri;
    const Member* target = present.find(req.uid);
    // The roster decides where a present target is; the sub-channel in the request counts only for
    // an absent one.
    const uint32_t sub = target != nullptr ? target->subSid : req.subSid;
    const std::string what = std::string(text ? "text" : "voice") + " of " + uidText(req.uid) +
                             (req.disabled ? " off" : " on") + " in " + std::to_string(sub) + by;
    if (!judge(actor, req.uid, sub, nullptr, why)) {
      out.notes.push_back("admin: " + what + " refused: " + why);
      return;
    }
    // Only text mutes are remembered, for isTextMuted to report. Voice switches are passed on to
    // the clients and leave no state here.
    if (text && req.disabled)
      textMuted_.insert({req.uid, sub});
    else if (text)
      textMuted_.erase({req.uid, sub});
    // The request doubles as the broadcast, so the sub-channel actually judged and the real actor
    // replace whatever the sender put in.
    req.subSid = sub;
    req.actorUid = actor;
    out.notes.push_back("admin: " + what);
    out.sends.push_back({everybody(present), framePacket(uri, req)});
  } else if (uri == PEnableAllText::uri || uri == PSetChannelText::uri) {
    const bool all = uri == PEnableAllText::uri;
    PEnableAllText allText;
    PSetChannelText mode;
    // Only the packet that matches the uri is decoded; the other keeps its defaults and is not
    // sent.
    if (all)
      allText = decode<PEnableAllText>(body);
    else
      mode = decode<PSetChannelText>(body);
    const uint32_t channel = all ? allText.channel : mode.channel;
    const std::string what = (all ? std::string("all text ") + (allText.enable ? "on" : "off")
                                  : "text mode " + std::to_string(mode.type)) +
                             " in " + std::to_string(channel) + by;
    if (!channel_.hasChannel(channel) ||
        (!all && (mode.type < kFirstTextMode || mode.type > kLastTextMode))) {
      out.notes.push_back("admin: " + what + ": no such channel or mode");
      return;
    }
    // With no target the only test left is that the actor's role reaches kAdminRole.
    if (!judge(actor, 0, channel, nullptr, why)) {
      out.notes.push_back("admin: " + what + " refused: " + why);
      return;
    }
    allText.actorUid = actor;
    mode.actorUid = actor;
    out.notes.push_back("admin: " + what);
    out.sends.push_back(
        {everybody(present), all ? framePacket(uri, allText) : framePacket(uri, mode)});
  } else if (uri == PUpdateChanelMember::uri) {
    const auto req = decode<PUpdateChanelMember>(body);
    const std::string what = "role " + std::to_string(req.role) + " for " + uidText(req.uid) +
                             " in " + std::to_string(req.channelId) + by;
    const Member* target = present.find(req.uid);
    if (!channel_.hasChannel(req.channelId)) {
      out.notes.push_back("admin: " + what + ": no such channel");
      answer(actor, uri, kUnknown, out);
      return;
    }
    const uint32_t sub = target != nullptr ? target->subSid : req.channelId;
    // Passing the new role adds the third test, so nobody can hand out a role equal to or above
    // their own.
    if (!judge(actor, req.uid, sub, &req.role, why)) {
      out.notes.push_back("admin: " + what + " refused: " + why);
      answer(actor, uri, kRefused, out);
      return;
    }
    setRole(req.uid, req.channelId, req.role);
    POnMemberUpdated updated;
    static_cast<PUpdateChanelMember&>(updated) = req;
    updated.actorUid = actor;
    // The target may be absent: the role is stored all the same, and the broadcast carries an
    // empty nick.
    updated.nick = target != nullptr ? target->nick : std::string();
    out.notes.push_back("admin: " + what);
    out.sends.push_back({everybody(present), framePacket(uri, updated)});
  } else if (uri == PChangePInfo::uri) {
    const auto req = decode<PChangePInfo>(body);
    PPInfoChanged changed;
    static_cast<PChangePInfo&>(changed) = req;
    // The uid comes from the connection's actor, so users can rename only themselves.
    changed.uid = actor;
    if (const Member* me = present.find(actor)) {
      // find gives a read-only entry, so a copy is changed and put back. An actor missing from the
      // roster skips this, yet the change is still broadcast.
      Member renamed = *me;
      renamed.nick = req.nick;
      present.put(renamed);
    }
    out.notes.push_back("admin: " + uidText(actor) + " is now \"" + req.nick + "\"");
    out.sends.push_back({everybody(present), framePacket(uri, changed)});
  }
}

}  // namespace proxysim
