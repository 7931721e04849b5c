// The session's roles: the forwards to its role table, the member-role request and the
// manager lists of the servers.
#include "frame/log.h"
#include "lists/member_list.h"
#include "lists/microphone_list.h"
#include "media/audio_handler.h"
#include "media/video_manager.h"
#include "session/channel_keys.h"
#include "session/service_bridge.h"
#include "session/session_imp.h"
#include "session/session_info_imp.h"
#include "session/session_manager.h"
#include "wire/packet.h"

namespace protocol::session {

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

bool SessionImp::isTopRole400(uint32_t uid) const {
  return getUserRole(uid, sid_) == RolerTable::kRoleAbsoluteHigh;
}

uint32_t SessionImp::getChannelParent(uint32_t channel) const {
  return memberList_->getChannelParent(channel);
}

void SessionImp::onRolesChanged(uint32_t uid) {
  if (!memberList_->isUserKnown(uid))
    return;
  memberList_->notifyUserChanged(uid);
  microphoneList_->notifyUserChanged(uid);
}

void SessionImp::changeMyFolder(uint32_t from, uint32_t to, bool clearQueue) {
  WriteLog(kLogInfo, "change my folder, from %u to %u", from, to);
  if (clearQueue)
    microphoneList_->clearQueue();
  curSubSid_ = to;
  if (channelInfoReceived_) {
    forEach(&ISessionWatcher::onLeaveSubChannel, formatChannelKey(from));
    forEach(&ISessionWatcher::onUserChanged, std::u16string());
  }
  serviceBridge_->sendNotifyUserMove();
  videoManager_->syncTopQueue();
  if (audioHandler_ != nullptr && from != to)
    audioHandler_->skipSequence();
}

void SessionImp::onMyInfoLoaded() {
  myInfoLoaded_ = true;
  syncMyList();
}

void SessionImp::syncMyList() {
  int32_t role = RolerTable::kRoleMember;
  if (manager_ == nullptr || !rolerTable_->getHighestRole(uid_, role))
    return;
  manager_->sendSyncMyList(role, memberList_->getUserFlag(uid_) ? 1 : 0, this);
}

void SessionImp::updateChannelMember(uint32_t uid, int32_t role, uint32_t channel) {
  if (channel == 0 || channel == kNoTarget)
    return;
  if (manager_ != nullptr)
    manager_->setLastMemberUpdateChannel(channel);
  PUpdateChanelMember request;
  request.channelId = channel;
  request.uid = uid;
  request.role = static_cast<uint16_t>(role);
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
  for (const PRolerMini& m : packet->managers)
    rolerTable_->addRole(m.uid, {packet->channelId, m.role});
  view->setManagers(packet->managers);
}

}  // namespace protocol::session
