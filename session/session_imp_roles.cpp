// The session's roles: the forwards to its role table, the member-role request and the
// manager lists of the servers.
#include "frame/log.h"
#include "frame/text_helpers.h"
#include "lists/member_list.h"
#include "lists/microphone_list.h"
#include "media/audio_handler.h"
#include "media/video_manager.h"
#include "session/channel_keys.h"
#include "session/ruler_checker.h"
#include "session/service_bridge.h"
#include "session/session_imp.h"
#include "session/session_info_imp.h"
#include "session/session_manager.h"
#include "wire/packet.h"

namespace protocol::session {

namespace {

// Properties of the sub-channel a join asked for that decide how it is entered.
constexpr uint16_t kPropEnterChecked = 297;
// Read only after kPropEnterChecked was found set, as is the property below: without that one,
// neither holds up an entry.
constexpr uint16_t kPropEnterTextLocked = 387;
constexpr uint16_t kPropTopWaitsForReception = 388;
// The highest role that waits in the top channel for its reception sub-channel.
constexpr int32_t kRoleWaitsForReception = 88;

}  // namespace

int32_t SessionImp::getUserRole(uint32_t uid, uint32_t channel) const {
  return rolerTable_->getRole(uid, channel);
}

bool SessionImp::setUserRoles(uint32_t uid, const RoleList& roles) {
  return rolerTable_->setUserRoles(uid, roles);
}

void SessionImp::addRoleIfUnknown(uint32_t uid, const MRolerAndCh& entry) {
  rolerTable_->addIfUnknown(uid, entry);
}

int32_t SessionImp::getEffectiveRole(const RoleList& roles, uint32_t channel) const {
  return rolerTable_->effectiveRole(roles, channel);
}

void SessionImp::mergeRoles(const std::map<uint32_t, RoleList>& members) {
  rolerTable_->mergeWithMembers(members);
}

void SessionImp::clearAllUserRoles() {
  rolerTable_->clearAllUserRoles();
}

// Tests for equality in the top channel, so a role above kRoleAbsoluteHigh would not pass either.
bool SessionImp::isTopRole400(uint32_t uid) const {
  return getUserRole(uid, sid_) == RolerTable::kRoleAbsoluteHigh;
}

uint32_t SessionImp::getChannelParent(uint32_t channel) const {
  return memberList_->getChannelParent(channel);
}

// Call it after the role table has changed. A user the member list does not know is dropped before
// either list is told, so the microphone list hears nothing of him.
void SessionImp::onRolesChanged(uint32_t uid) {
  if (!memberList_->isUserKnown(uid))
    return;
  memberList_->notifyUserChanged(uid);
  microphoneList_->notifyUserChanged(uid);
}

void SessionImp::notifyRolersChanged(uint32_t op, uint32_t uid, int32_t oldRole, int32_t newRole,
                                     uint32_t channel) {
  forEach(&ISessionWatcher::onUserRoleChanged, formatItemKey(op, kItemUser),
          formatItemKey(uid, kItemUser), oldRole, newRole, formatChannelKey(channel));
}

// Takes the first entry of the user's parent chain as his channel. An empty chain gives the
// fallback, so callers get a channel to look a role up in even for a user who is in none.
uint32_t SessionImp::channelOfUser(uint32_t uid, uint32_t fallback) {
  std::vector<ItemId> chain;
  memberList_->getParents({uid, kItemUser}, chain);
  return chain.empty() ? fallback : chain.front().id;
}

// The role in the top channel decides, whatever sub-channel the user is in. A role equal to
// kRoleMemberLevel already restores the flag. It reads the role table, so the new role has to be
// stored first.
void SessionImp::updateUserFlag(uint32_t uid) {
  if (getUserRole(uid, sid_) < RolerTable::kRoleMemberLevel)
    memberList_->suspendUserFlag(uid);
  else
    memberList_->restoreUserFlag(uid);
}

void SessionImp::onNewRolers(PNewRolers* packet) {
  const uint32_t uid = packet->uid;
  if (!memberList_->isUserKnown(uid))
    return;
  // Read before the replacement below, after which the table no longer has the old role to report.
  const int32_t oldRole = getUserRole(uid, channelOfUser(uid, sid_));
  rolerTable_->replaceUserRoles(uid, packet->roles);
  updateUserFlag(uid);
  // The first push after construction, and the one inside a PNewRolers2, tell no slot 14.
  if (memberList_->isUserKnown(packet->value2) && !insideNewRolers2_)
    notifyRolersChanged(packet->value2, uid, oldRole, getUserRole(uid, sid_), sid_);
  // New roles for the local user drop the customized permissions that applyPermission stored in
  // the checker. A permission packet that comes later sets them again.
  if (uid == uid_ && rulerChecker_ != nullptr) {
    rulerChecker_->resetCustomized();
    WriteLog(kLogInfo, "SessionImp::onNewRolers clear user define roler");
  }
  memberList_->setUserAttr8(uid, packet->value3);
  onRolesChanged(uid);
  forEach(&ISessionWatcher::onRolesChanged);
  // Cleared last, after the test above has read it, so that the next plain push can report its
  // role change.
  insideNewRolers2_ = false;
}

void SessionImp::onNewRolers2(PNewRolers2* packet) {
  // A push about a user the list does not know is ignored whole, slot 3 included, so that it
  // leaves the flag as it was.
  if (!memberList_->isUserKnown(packet->uid))
    return;
  // onNewRolers returns early just for an unknown user, which the test above has ruled out, so it
  // does reach the line that clears this flag again.
  insideNewRolers2_ = true;
  // Both roles told below are those of the top channel, one read before and one after onNewRolers
  // replaces the list.
  const int32_t oldRole = getUserRole(packet->uid, sid_);
  onNewRolers(packet);
  forEach(&ISessionWatcher::onRoleChanged2, UIntToWString(packet->uid), packet->value4, oldRole,
          getUserRole(packet->uid, sid_));
}

void SessionImp::onMemberUpdated(POnMemberUpdated* packet, uint16_t resCode) {
  // On failure the packet is not read. The channel comes from the manager, where
  // updateChannelMember left it before sending, and a channel without a cached view is passed
  // over.
  if (resCode != 200) {
    if (resCode == 453)
      forEach(&ISessionWatcher::onManagersChanged);
    if (manager_ != nullptr) {
      auto it = infoCache_.find(manager_->getLastMemberUpdateChannel());
      if (it != infoCache_.end())
        it->second->notifyWatchers(resCode);
    }
    notifyOperationFailed(kOpMemberUpdate, resCode);
    return;
  }
  if (!memberList_->hasChannel(packet->channelId))
    return;
  // All cached views get the packet, not just that of its channel, and they get it even if the
  // user is not in the member list.
  for (auto& [id, view] : infoCache_)
    view->onManagersChanged(*packet);
  const uint32_t uid = packet->uid;
  const uint32_t channel = channelOfUser(uid, packet->channelId);
  // Channel and old role are taken before the change, so that the notification compares two roles
  // of the same channel.
  const int32_t oldRole = getUserRole(uid, channel);
  if (memberList_->isUserKnown(uid)) {
    applyMemberUpdate(packet->kind, uid, packet->channelId, packet->role);
    updateUserFlag(uid);
    onRolesChanged(uid);
    notifyRolersChanged(packet->actorUid, uid, oldRole, getUserRole(uid, channel), channel);
  }
  forEach(&ISessionWatcher::onRolesChanged);
  syncMyList();
}

// Stores an answered change in the role table. An addition with the plain member role, or a
// removal with some other role, matches no branch and leaves the table as it was, while
// kKindChanged is applied whatever the role.
void SessionImp::applyMemberUpdate(uint16_t kind, uint32_t uid, uint32_t channel, int32_t role) {
  const bool toMember = role == RolerTable::kRoleMember;
  if ((kind == PUpdateChanelMember::kKindAdded && !toMember) ||
      kind == PUpdateChanelMember::kKindChanged) {
    rolerTable_->applyRoleChange(uid, channel, role);
  } else if (kind == PUpdateChanelMember::kKindRemoved && toMember) {
    rolerTable_->clearUserRoles(uid);
    // Losing the own membership is also reported to the manager, with a last argument of 0 where
    // onSettleGuildRes2 passes 1.
    if (uid == uid_ && manager_ != nullptr)
      manager_->sendSetSettleRes(static_cast<int32_t>(channel), 200, 0);
  }
}

// Common part of the two permission packets, which differ here in their log line. That line must
// hold exactly one %lu, since one unsigned long is passed with it. Packets about other users are
// ignored.
void SessionImp::applyPermission(const PUpdateUserPermission& packet, const char* logLine) {
  if (rulerChecker_ == nullptr || packet.uid != uid_)
    return;
  // The permission is split into two 32-bit halves: 0x0000000200000005 gives low 5 and high 2. The
  // log shows the low half alone.
  const auto low = static_cast<uint32_t>(packet.permission);
  rulerChecker_->setCustomized(low, static_cast<uint32_t>(packet.permission >> 32));
  WriteLog(kLogInfo, logLine, static_cast<unsigned long>(low));
  memberList_->notifyUserChangedIn(uid_, curSubSid_);
}

void SessionImp::onSessionPermission(PSessionPermission* packet) {
  applyPermission(*packet, "SessionImp::onSessionPermission permission = %lu");
}

void SessionImp::onUpdateUserPermission(PUpdateUserPermission* packet) {
  applyPermission(*packet, "SessionImp::onUpdateUserPermission permission = %lu");
}

// Makes a move between sub-channels known to the watchers, the service bridge and the video
// manager. Both ids may be equal: onServiceSessionInfo calls it that way to announce the current
// channel afresh.
void SessionImp::changeMyFolder(uint32_t from, uint32_t to, bool clearQueue) {
  WriteLog(kLogInfo, "change my folder, from %u to %u", from, to);
  if (clearQueue)
    microphoneList_->clearQueue();
  // Set before the watchers run, so that one asking getCurChannelId from its callback gets the new
  // channel.
  curSubSid_ = to;
  if (channelInfoReceived_) {
    forEach(&ISessionWatcher::onLeaveSubChannel, formatChannelKey(from));
    forEach(&ISessionWatcher::onUserChanged, std::u16string());
  }
  serviceBridge_->sendNotifyUserMove();
  videoManager_->syncTopQueue();
  // Staying in the same channel leaves the audio sequence alone.
  if (audioHandler_ != nullptr && from != to)
    audioHandler_->skipSequence();
}

void SessionImp::onMyInfoLoaded() {
  myInfoLoaded_ = true;
  syncMyList();
  // The sub-channel asked for at the join is used once, when the own entry first arrives.
  const uint32_t target = targetSubSid_;
  // Cleared before the tests below, so a target that is unknown or already current is dropped and
  // not tried again later.
  targetSubSid_ = 0;
  if (target != 0 && target != curSubSid_ && memberList_->hasChannel(target))
    enterTargetSubChannel(target);
}

void SessionImp::enterTargetSubChannel(uint32_t target) {
  SessionInfoImp* view = getSessionInfo(target);
  const int32_t role = getUserRole(uid_, target);
  if (view->getBool(kPropEnterChecked, false)) {
    // All four conditions must hold for the wait: role 88 or lower, the top channel as target, its
    // property set and a sub-channel pending. Role 89 goes on to the next test.
    if (role <= kRoleWaitsForReception && target == sid_ &&
        view->getBool(kPropTopWaitsForReception, false) && hasPendingSubChannel())
      return;
    if (role <= RolerTable::kRoleMember && view->getBool(kPropEnterTextLocked, false)) {
      memberList_->notifyTreeDelegateTextLocked();
      return;
    }
  }
  // This test uses the role in the top channel, not the one in the target. A holder of
  // kRoleAbsoluteHigh passes a flagged channel without the host being asked.
  if (!isTopRole400(uid_) && memberList_->getChannelFlag(target)) {
    // The host is asked, through its tree delegate, about entering.
    memberList_->setChannelTreeText(target);
    return;
  }
  memberList_->changeFolder(curSubSid_, target, std::u16string());
}

void SessionImp::syncMyList() {
  int32_t role = RolerTable::kRoleMember;
  // getHighestRole fills in the role. When it returns false nothing is sent, so the initial value
  // never goes out by itself.
  if (manager_ == nullptr || !rolerTable_->getHighestRole(uid_, role))
    return;
  manager_->sendSyncMyList(role, memberList_->getUserFlag(uid_) ? 1 : 0, this);
}

void SessionImp::updateChannelMember(uint32_t uid, int32_t role, uint32_t channel) {
  if (channel == 0 || channel == kNoTarget)
    return;
  // Stored before sending, because onMemberUpdated looks here for the channel when the request
  // fails.
  if (manager_ != nullptr)
    manager_->setLastMemberUpdateChannel(channel);
  PUpdateChanelMember request;
  request.channelId = channel;
  request.uid = uid;
  request.role = static_cast<uint16_t>(role);
  // The kind follows from the wanted and the present role: to plain member is a removal, from
  // plain member an addition, and between two other roles a change. The role table is not touched
  // here; onMemberUpdated does that when the answer comes.
  if (role == RolerTable::kRoleMember)
    request.kind = PUpdateChanelMember::kKindRemoved;
  else if (getUserRole(uid, channel) == RolerTable::kRoleMember)
    request.kind = PUpdateChanelMember::kKindAdded;
  else
    request.kind = PUpdateChanelMember::kKindChanged;
  send(PUpdateChanelMember::uri, request);
}

void SessionImp::onSyncManagers(POnSyncManagers* packet, uint16_t resCode) {
  if (resCode != core::RES_SUCCESS || packet == nullptr)
    return;
  SessionInfoImp* view = getSessionInfo(packet->channelId);
  // The loop just adds roles and takes none away from users absent from the list. An empty list
  // still reaches setManagers below.
  for (const PRolerMini& m : packet->managers)
    rolerTable_->addRole(m.uid, {packet->channelId, m.role});
  view->setManagers(packet->managers);
}

}  // namespace protocol::session
