// The host's watchers of a joined channel.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "protocol/app_info.h"

namespace protocol::session {

// Implemented by the host, registered through ISessionWatchBase (at most 200 per session). Every
// notification goes to each registered watcher in slot order, on the user-interface thread.
// Keys are the item key texts of users ("<uid>_@U") and sub-channels ("<id>_@S"); a channel
// text is the plain decimal id.
class __attribute__((visibility("default"))) ISessionWatcher {
 public:
  // For sub-channel 12 the key is "12_@S"; compare it with other keys, not with the plain "12"
  // that a channel text holds.
  virtual void onLeaveSubChannel(const std::u16string& channelKey) = 0;  // 0
  virtual void onUserChanged(const std::u16string& userKey) = 0;         // 1
  // Carries no user and no roles, so a watcher that shows roles has to read them again, for
  // instance with ISessionMemberList::getRole.
  virtual void onRolesChanged() = 0;                                     // 2
  // Unlike onUserRoleChanged, this names neither the operator nor the channel. The old role comes
  // before the new one in both.
  virtual void onRoleChanged2(const std::u16string& uidText, uint32_t value, int32_t oldRole,
                              int32_t newRole) = 0;  // 3
  // Mixes two text forms: user 7 put out of channel 12 arrives as "7_@U" with the channel as "12",
  // not "12_@S". The admin is a user key as well.
  virtual void onKickOff(const std::u16string& userKey, const std::u16string& channelText,
                         const std::u16string& adminKey, const std::u16string& reason,
                         int32_t minutes, int32_t code) = 0;          // 4
  virtual void onRingBusy() = 0;                                      // 5
  virtual void onKeyActive(const std::u16string& userKey) = 0;        // 6
  // Shares its name with ISessionEvent::onNotify but not its parameters, so a class implementing
  // both interfaces must define two separate overloads.
  virtual void onNotify(int32_t id, const std::u16string& text) = 0;  // 7
  // The actor comes first and the target second, both as user keys. The flag is true when voice
  // was taken away, the opposite sense of ISessionMemberList::isVoiceEnabled.
  virtual void onVoiceDisabled(const std::u16string& actorKey, const std::u16string& targetKey,
                               bool disabled) = 0;  // 8
  virtual void onTextDisabled(const std::u16string& actorKey, const std::u16string& targetKey,
                              bool disabled) = 0;  // 9
  // Both channels are plain ids: user 7 dragged from 12 to 15 gives "7_@U", "12", "15".
  virtual void onUserDragged(const std::u16string& userKey, const std::u16string& fromText,
                             const std::u16string& toText) = 0;     // 10
  virtual void onRoomKeyActive(const std::u16string& userKey) = 0;  // 11
  virtual void onAllTextDisabled(const std::u16string& actorKey, const std::u16string& channelText,
                                 bool disabled) = 0;  // 12
  virtual void onProperty288(const std::u16string& userKey, const std::u16string& channelKey,
                             bool value) = 0;  // 13
  // The operator's key precedes the key of the user whose role changed; both are strings, so an
  // implementation that swaps them still compiles.
  virtual void onUserRoleChanged(const std::u16string& operatorKey, const std::u16string& userKey,
                                 int32_t oldRole, int32_t newRole,
                                 const std::u16string& channelKey) = 0;  // 14
  virtual void onSubChannelAdded(const std::u16string& actorKey, const std::u16string& channelKey,
                                 const std::u16string& parentKey) = 0;  // 15
  // The parent is passed along, so a watcher need not look up a channel that the member list may
  // no longer hold.
  virtual void onSubChannelRemoved(const std::u16string& actorKey, const std::u16string& channelKey,
                                   const std::u16string& parentKey) = 0;  // 16
  virtual void onQueueDrag(const std::u16string& actorKey,
                           const std::u16string& userKey) = 0;  // 17
  virtual void onQueueKick(const std::u16string& actorKey,
                           const std::u16string& userKey) = 0;        // 18
  // No user key is passed, in contrast to onQueueKick, so a watcher has to treat the queue as a
  // whole.
  virtual void onQueueKickAll(const std::u16string& actorKey) = 0;    // 19
  // Tells who changed the bulletin but not the new text, which is read through
  // ISessionInfoBase::getBulletin.
  virtual void onBulletinChanged(const std::u16string& userKey) = 0;  // 20
  virtual void onGuildLogoChanged() = 0;                              // 21
  virtual void onReceptionAnswer(const std::u16string& actorKey, const std::u16string& channelKey,
                                 uint32_t value) = 0;  // 22
  virtual void onChannelText(const std::u16string& userKey, const std::u16string& channelKey,
                             uint32_t value) = 0;                                // 23
  virtual void onChannelPasswordChecked(uint32_t value) = 0;                     // 24
  // Passes the value before the change, whereas onProperty276 passes its value together with a
  // user.
  virtual void onProperty273(int32_t previous) = 0;                              // 25
  virtual void onProperty276(int32_t value, const std::u16string& userKey) = 0;  // 26
  // Gives a value without a channel, while onProperty306 gives a channel without a value.
  // ISessionInfoBase::getProp306 returns the property negated and setProp306 takes it plain, so
  // settle the sense before comparing.
  virtual void onProperty306Current(bool value) = 0;                             // 27
  virtual void onProperty306(const std::u16string& channelKey) = 0;              // 28
  virtual void onManagersChanged() = 0;                                          // 29
  // Pure virtual although unused: an implementer must still define this and reserved31, or its
  // class stays abstract. Together they keep onAppAdded at 32.
  virtual void reserved30() = 0;                                                 // 30: never called
  virtual void reserved31() = 0;                                                 // 31: never called
  virtual void onAppAdded(const AppInfo& app) = 0;                               // 32
  virtual void onAppsAdded(const AddAppsResult& result) = 0;                     // 33
  virtual void onAppRemoved(uint32_t appId, bool flag, const std::u16string& name) = 0;  // 34
  virtual void onAppsRemoved(const DelAppsResult& result) = 0;                           // 35
  // The data is a byte string with its own length; use size() rather than a C string, which would
  // stop at the first zero byte.
  virtual void onAppData(uint32_t appId, const std::string& data) = 0;                   // 36
  // The sender is a bare number here, 7 rather than "7_@U", so build the key before matching it
  // with the users of other notifications.
  virtual void onCustomMessage(uint32_t senderUid, const std::string& payload) = 0;      // 37
  virtual void onServiceInvitation(const std::u16string& userKey,
                                   const std::u16string& channelText) = 0;  // 38
  // One slot serves both directions, told apart by the flag alone.
  virtual void onQueueMove(const std::u16string& actorKey, const std::u16string& userKey,
                           bool down) = 0;                                                     // 39
  virtual void onQueueTop(const std::u16string& actorKey, const std::u16string& userKey) = 0;  // 40
  virtual void onApplyGuild(const std::u16string& userKey) = 0;                                // 41
  // The last argument is a 32-bit integer, not a bool like the flags of the other notifications.
  virtual void onChorusChanged(const std::u16string& actorKey, const std::u16string& headKey,
                               const std::u16string& memberKey, int32_t added) = 0;  // 42
  virtual void onInviteCmdCommunication(uint32_t inviterUid, uint32_t value) = 0;    // 43
  virtual void onLeaveCmdCommunication() = 0;                                        // 44
  virtual void onEchoInOtherCmdCommunication(uint32_t value) = 0;                    // 45
  // The sender comes last here but first in onCustomMessage.
  virtual void onImageUrl(const std::u16string& url, uint32_t senderUid) = 0;        // 46

 protected:
  // Protected, so the session side cannot delete a watcher it was handed; the host destroys it
  // through its own type.
  ~ISessionWatcher() = default;
};

// The watch interface of session watchers.
class __attribute__((visibility("default"))) ISessionWatchBase {
 public:
  // Returns nothing, so a caller gets no sign here that the limit of 200 was reached. The pointer
  // is raw: the watcher has to live for as long as it is registered.
  virtual void watch(ISessionWatcher* watcher) = 0;   // 0
  // Call this before destroying a watcher, with the same object that was given to watch.
  virtual void revoke(ISessionWatcher* watcher) = 0;  // 1

 protected:
  ~ISessionWatchBase() = default;
};

}  // namespace protocol::session
