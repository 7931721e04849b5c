// The session's kick-offs and the servers' small administrative notices: ring busy, key
// active, the answer to a change of sub-channel.
#include <vector>

#include "frame/log.h"
#include "frame/text_helpers.h"
#include "lists/member_list.h"
#include "protocol/isession_event.h"
#include "protocol/isession_watcher.h"
#include "session/session_imp.h"
#include "wire/packet.h"

namespace protocol::session {

namespace {

// The sink's error kind for a local user kicked out of the whole channel.
constexpr int32_t kErrorKickedOff = 6;
constexpr uint32_t kSecondsPerMinute = 60;

}  // namespace

void SessionImp::onSessKickOff2(POnSessKickOff2* packet, uint16_t resCode) {
  if (resCode != core::RES_SUCCESS) {
    notifyOperationFailed(kOpKickOff, resCode);
    return;
  }
  if (packet == nullptr)
    return;
  lastKickOff2Uid_ = packet->uid;
  notifyKickOff(*packet, static_cast<int32_t>(packet->value));
}

void SessionImp::onSessKickOff(POnSessKickOff* packet, uint16_t resCode) {
  if (resCode != core::RES_SUCCESS) {
    notifyOperationFailed(kOpKickOff, resCode);
    return;
  }
  if (packet == nullptr)
    return;
  // The older form of a kick the newer form (309|2) reported already.
  if (packet->uid == lastKickOff2Uid_) {
    lastKickOff2Uid_ = 0;
    return;
  }
  notifyKickOff(*packet, 0);
}

bool SessionImp::isInMySubChannel(uint32_t uid) {
  std::vector<ItemId> mine;
  std::vector<ItemId> theirs;
  memberList_->getParents({uid_, kItemUser}, mine);
  memberList_->getParents({uid, kItemUser}, theirs);
  return !mine.empty() && !theirs.empty() && mine.front() == theirs.front();
}

void SessionImp::notifyKickOff(const POnSessKickOff& packet, int32_t code) {
  // Only kicks seen in the local user's own sub-channel are shown; a user the member list does
  // not know has no sub-channel.
  if (isInMySubChannel(packet.uid)) {
    forEach(&ISessionWatcher::onKickOff, formatUserKey(packet.uid),
            packet.toSubSid == 0 ? std::u16string() : UIntToWString(packet.toSubSid),
            formatUserKey(packet.actorUid), StringToWString(packet.reason, kCodePageUtf8),
            static_cast<int32_t>(packet.seconds / kSecondsPerMinute), code);
    if (isReleased())
      return;
  }
  if (packet.uid != uid_ || packet.toSubSid != 0)
    return;
  // Out of the whole channel. The reason is kept before the sink hears of the kick, so that
  // the sink may read it (slot 17) inside the call. The session ends at once: its transport
  // stops, so neither a closing link nor a later packet logs it in again.
  kickOffReason_ = StringToWString(packet.reason, kCodePageUtf8);
  if (sink_ != nullptr)
    sink_->onError(kErrorKickedOff, this, 0);
  endSession();
}

void SessionImp::onRingBusy(PRingBusy*, uint16_t resCode) {
  if (resCode == core::RES_SUCCESS)
    forEach(&ISessionWatcher::onRingBusy);
}

void SessionImp::onSetKeyActive(PSetKeyActive* packet, uint16_t resCode) {
  if (resCode != core::RES_SUCCESS) {
    notifyOperationFailed(kOpKeyActive, resCode);
    return;
  }
  if (packet != nullptr)
    forEach(&ISessionWatcher::onKeyActive, formatUserKey(packet->uid));
}

void SessionImp::onSetRoomKeyActive(PSetRoomKeyActive* packet, uint16_t resCode) {
  if (resCode != core::RES_SUCCESS) {
    notifyOperationFailed(kOpKeyActive, resCode);
    return;
  }
  if (packet == nullptr)
    return;
  if (packet->subSid == curSubSid_)
    forEach(&ISessionWatcher::onRoomKeyActive, formatUserKey(packet->uid));
  else
    WriteLog(kLogError, "set room key active sid: %u, but current sid:%u", packet->subSid,
             curSubSid_.load());
}

void SessionImp::onChangeFolderRes(uint16_t resCode) {
  if (resCode != core::RES_SUCCESS)
    notifyOperationFailed(kOpChangeFolder, resCode);
}

}  // namespace protocol::session
