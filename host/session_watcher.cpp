/*
 * Logs what the module reports about a joined channel: roles, kicks, text and voice bans,
 * sub-channels, the queue, apps and messages. Each callback builds a readable line and a set of
 * JSON fields and passes both to note, which adds this watcher's log and channel text and calls
 * noteWatcherCall to write one record. The callbacks keep no state and do not depend on one
 * another's order. Only onAppData does more than log: it also forwards the data to the appData_
 * callback when one is set.
 */
#include "host/session_watcher.h"

#include "platform/os/text.h"

namespace sessionhost {

namespace {

std::string u8(const std::u16string& text) {
  return os::wideToUtf8(text);
}

// For keys and texts that come from the channel: converted to UTF-8 first and then quoted, so that
// it is clear in the line where such a text begins and ends. The JSON fields take the unconverted
// text instead.
std::string q(const std::u16string& text) {
  return JsonObject::quote(u8(text));
}

// int64_t holds the whole range of both int32_t and uint32_t, so one helper serves both: a role of
// -1 prints as -1, and a uid of 4294967295 does not turn negative.
std::string n(int64_t v) {
  return std::to_string(v);
}

}  // namespace

// Takes the log and the channel text as parameters, so it needs no SessionWatcher. The record
// carries the channel at the top level and the callback's own fields nested under args, where a
// field name cannot clash with "channel".
void noteWatcherCall(EventLog& log, const std::string& sidText, const char* name,
                     const std::string& what, const JsonObject& fields) {
  JsonObject all;
  all.add("channel", sidText);
  const std::string rest = fields.str();
  // An empty object prints as two braces; callbacks without arguments, such as onRolesChanged,
  // therefore give a record with no args.
  if (rest.size() > 2)
    all.addRaw("args", rest);
  // No result code is passed for a watcher call, not even for onOperatorFailed; its numbers are
  // found in the line and under args.
  log.record(name, std::nullopt, "channel " + sidText + ": " + what, all);
}

void SessionWatcher::note(const char* name, const std::string& what, const JsonObject& fields) {
  noteWatcherCall(log_, sidText_, name, what, fields);
}

void SessionWatcher::onLeaveSubChannel(const U16& channelKey) {
  note("onLeaveSubChannel", "left sub-channel " + q(channelKey),
       JsonObject().add("channelKey", channelKey));
}

void SessionWatcher::onUserChanged(const U16& userKey) {
  note("onUserChanged", "user " + q(userKey) + " changed", JsonObject().add("userKey", userKey));
}

void SessionWatcher::onRolesChanged() {
  note("onRolesChanged", "roles changed", JsonObject());
}

// The line shows only the change, for example "1 -> 2" for oldRole 1 and newRole 2; value appears
// in the fields alone. Unlike onUserRoleChanged, this call names neither a channel nor an
// operator.
void SessionWatcher::onRoleChanged2(const U16& uidText, uint32_t value, int32_t oldRole,
                                    int32_t newRole) {
  note("onRoleChanged2", "role of " + q(uidText) + ": " + n(oldRole) + " -> " + n(newRole),
       JsonObject()
           .add("uid", uidText)
           .add("value", value)
           .add("oldRole", oldRole)
           .add("newRole", newRole));
}

void SessionWatcher::onKickOff(const U16& userKey, const U16& channelText, const U16& adminKey,
                               const U16& reason, int32_t minutes, int32_t code) {
  // The " from " part is dropped when channelText is empty, so the line does not name an empty
  // channel. minutes and code are left out of the line and can be read only in the fields, which
  // also keep the empty channelText.
  note("onKickOff",
       q(userKey) + " kicked off" + (channelText.empty() ? "" : " from " + q(channelText)) +
           " by " + q(adminKey) + ": " + q(reason),
       JsonObject()
           .add("userKey", userKey)
           .add("channelText", channelText)
           .add("adminKey", adminKey)
           .add("reason", reason)
           .add("minutes", minutes)
           .add("code", code));
}

void SessionWatcher::onRingBusy() {
  note("onRingBusy", "ring busy", JsonObject());
}

void SessionWatcher::onKeyActive(const U16& userKey) {
  note("onKeyActive", "key active for " + q(userKey), JsonObject().add("userKey", userKey));
}

void SessionWatcher::onNotify(int32_t id, const U16& text) {
  // Recorded under another name than the method's, because SessionSink already writes records
  // called onNotify; with one name the two could not be told apart in the log.
  note("onSessionNotify", "notice " + n(id) + ": " + q(text),
       JsonObject().add("id", id).add("text", text));
}

// The actor comes first in the arguments but last in the line: actor A and target B with disabled
// true give voice of B disabled by A. Swapping the two keys would still compile, as both are U16.
void SessionWatcher::onVoiceDisabled(const U16& actorKey, const U16& targetKey, bool disabled) {
  note(
      "onVoiceDisabled",
      "voice of " + q(targetKey) + (disabled ? " disabled" : " enabled") + " by " + q(actorKey),
      JsonObject().add("actorKey", actorKey).add("targetKey", targetKey).add("disabled", disabled));
}

void SessionWatcher::onTextDisabled(const U16& actorKey, const U16& targetKey, bool disabled) {
  note(
      "onTextDisabled",
      "text of " + q(targetKey) + (disabled ? " disabled" : " enabled") + " by " + q(actorKey),
      JsonObject().add("actorKey", actorKey).add("targetKey", targetKey).add("disabled", disabled));
}

void SessionWatcher::onUserDragged(const U16& userKey, const U16& fromText, const U16& toText) {
  note("onUserDragged", q(userKey) + " moved from " + q(fromText) + " to " + q(toText),
       JsonObject().add("userKey", userKey).add("from", fromText).add("to", toText));
}

void SessionWatcher::onRoomKeyActive(const U16& userKey) {
  note("onRoomKeyActive", "room key active for " + q(userKey),
       JsonObject().add("userKey", userKey));
}

// Acts on a whole channel, so the second argument is a channel text and not a user key as in
// onTextDisabled.
void SessionWatcher::onAllTextDisabled(const U16& actorKey, const U16& channelText, bool disabled) {
  note("onAllTextDisabled",
       std::string("text in ") + q(channelText) + (disabled ? " disabled" : " enabled") + " by " +
           q(actorKey),
       JsonObject()
           .add("actorKey", actorKey)
           .add("channelText", channelText)
           .add("disabled", disabled));
}

void SessionWatcher::onProperty288(const U16& userKey, const U16& channelKey, bool value) {
  // userKey is not in the line, only in the fields; the line says which channel has the property
  // and its new value.
  note("onProperty288", "property 288 of " + q(channelKey) + (value ? " set" : " clear"),
       JsonObject().add("userKey", userKey).add("channelKey", channelKey).add("value", value));
}

// The operator is the first argument and the user whose role changed the second; the line puts the
// operator at the end, after "by".
void SessionWatcher::onUserRoleChanged(const U16& operatorKey, const U16& userKey, int32_t oldRole,
                                       int32_t newRole, const U16& channelKey) {
  note("onUserRoleChanged",
       "role of " + q(userKey) + " in " + q(channelKey) + ": " + n(oldRole) + " -> " + n(newRole) +
           " by " + q(operatorKey),
       JsonObject()
           .add("operatorKey", operatorKey)
           .add("userKey", userKey)
           .add("oldRole", oldRole)
           .add("newRole", newRole)
           .add("channelKey", channelKey));
}

void SessionWatcher::onSubChannelAdded(const U16& actorKey, const U16& channelKey,
                                       const U16& parentKey) {
  note("onSubChannelAdded", "sub-channel " + q(channelKey) + " added under " + q(parentKey),
       JsonObject()
           .add("actorKey", actorKey)
           .add("channelKey", channelKey)
           .add("parentKey", parentKey));
}

void SessionWatcher::onSubChannelRemoved(const U16& actorKey, const U16& channelKey,
                                         const U16& parentKey) {
  // Neither the parent nor the actor is in the line; both are in the fields, which have the same
  // names as those of onSubChannelAdded, so the two records can be matched by channelKey.
  note("onSubChannelRemoved", "sub-channel " + q(channelKey) + " removed",
       JsonObject()
           .add("actorKey", actorKey)
           .add("channelKey", channelKey)
           .add("parentKey", parentKey));
}

void SessionWatcher::onQueueDrag(const U16& actorKey, const U16& userKey) {
  note("onQueueDrag", q(userKey) + " dragged into the queue by " + q(actorKey),
       JsonObject().add("actorKey", actorKey).add("userKey", userKey));
}

void SessionWatcher::onQueueKick(const U16& actorKey, const U16& userKey) {
  note("onQueueKick", q(userKey) + " kicked from the queue by " + q(actorKey),
       JsonObject().add("actorKey", actorKey).add("userKey", userKey));
}

void SessionWatcher::onQueueKickAll(const U16& actorKey) {
  note("onQueueKickAll", "the queue was cleared by " + q(actorKey),
       JsonObject().add("actorKey", actorKey));
}

void SessionWatcher::onBulletinChanged(const U16& userKey) {
  // The line is the same whoever made the call; userKey is found only in the fields.
  note("onBulletinChanged", "bulletin changed", JsonObject().add("userKey", userKey));
}

void SessionWatcher::onGuildLogoChanged() {
  note("onGuildLogoChanged", "guild logo changed", JsonObject());
}

void SessionWatcher::onReceptionAnswer(const U16& actorKey, const U16& channelKey, uint32_t value) {
  note("onReceptionAnswer", "reception " + q(channelKey) + ": " + n(value),
       JsonObject().add("actorKey", actorKey).add("channelKey", channelKey).add("value", value));
}

void SessionWatcher::onChannelText(const U16& userKey, const U16& channelKey, uint32_t value) {
  note("onChannelText", "text setting of " + q(channelKey) + ": " + n(value),
       JsonObject().add("userKey", userKey).add("channelKey", channelKey).add("value", value));
}

void SessionWatcher::onChannelPasswordChecked(uint32_t value) {
  note("onChannelPasswordChecked", "channel password checked: " + n(value),
       JsonObject().add("value", value));
}

// The module passes only the value before the change, so the record cannot show the new one.
void SessionWatcher::onProperty273(int32_t previous) {
  note("onProperty273", "property 273 changed (was " + n(previous) + ")",
       JsonObject().add("previous", previous));
}

void SessionWatcher::onProperty276(int32_t value, const U16& userKey) {
  note("onProperty276", "property 276: " + n(value),
       JsonObject().add("value", value).add("userKey", userKey));
}

void SessionWatcher::onProperty306Current(bool value) {
  // The std::string is needed: the literal and the result of the conditional are both char
  // pointers, which cannot be added.
  note("onProperty306Current",
       std::string("property 306 of this sub-channel: ") + (value ? "true" : "false"),
       JsonObject().add("value", value));
}

// Carries no value, unlike onProperty306Current, so the line can say only that the property of
// that sub-channel changed.
void SessionWatcher::onProperty306(const U16& channelKey) {
  note("onProperty306", "property 306 of " + q(channelKey) + " changed",
       JsonObject().add("channelKey", channelKey));
}

void SessionWatcher::onManagersChanged() {
  note("onManagersChanged", "managers changed", JsonObject());
}

// The app records are the session's; the host shows which apps came and went.
void SessionWatcher::onAppAdded(const protocol::session::AppInfo& app) {
  note("onAppAdded", "app " + n(app.appId) + " " + q(app.text1) + " added",
       JsonObject().add("appId", app.appId).add("name", app.text1));
}

void SessionWatcher::onAppsAdded(const protocol::session::AddAppsResult& result) {
  // Only the number of ids is recorded, not the ids; a result with an empty list still gives a
  // record, with "0 apps".
  note("onAppsAdded",
       n(static_cast<int64_t>(result.addedAppIds.size())) + " apps added by the app manager",
       JsonObject().add("count", static_cast<int64_t>(result.addedAppIds.size())));
}

void SessionWatcher::onAppRemoved(uint32_t appId, bool flag, const U16& name) {
  // flag has no wording in the line and is kept as it came, in the fields.
  note("onAppRemoved", "app " + n(appId) + " " + q(name) + " removed",
       JsonObject().add("appId", appId).add("flag", flag).add("name", name));
}

void SessionWatcher::onAppsRemoved(const protocol::session::DelAppsResult& result) {
  note("onAppsRemoved",
       n(static_cast<int64_t>(result.removedAppIds.size())) + " apps removed by the app manager",
       JsonObject().add("count", static_cast<int64_t>(result.removedAppIds.size())));
}

void SessionWatcher::onAppData(uint32_t appId, const std::string& data) {
  // The data itself stays out of the log; its size is enough to see that something arrived.
  note("onAppData", "app " + n(appId) + ": " + n(static_cast<int64_t>(data.size())) + " bytes",
       JsonObject().add("appId", appId).add("size", static_cast<int64_t>(data.size())));
  // Comes after the record, so the log shows the arrival before anything the callback writes. The
  // callback is optional, and without it the data goes no further than the size in the log.
  if (appData_)
    appData_(appId, data);
}

void SessionWatcher::onCustomMessage(uint32_t senderUid, const std::string& payload) {
  // Only the sender and the size are kept; the payload is not passed on from here.
  note("onCustomMessage",
       "message from " + n(senderUid) + ": " + n(static_cast<int64_t>(payload.size())) + " bytes",
       JsonObject().add("senderUid", senderUid).add("size", static_cast<int64_t>(payload.size())));
}

void SessionWatcher::onServiceInvitation(const U16& userKey, const U16& channelText) {
  note("onServiceInvitation", q(userKey) + " invited into " + q(channelText),
       JsonObject().add("userKey", userKey).add("channelText", channelText));
}

void SessionWatcher::onQueueMove(const U16& actorKey, const U16& userKey, bool down) {
  note("onQueueMove", q(userKey) + " moved " + (down ? "down" : "up") + " the queue",
       JsonObject().add("actorKey", actorKey).add("userKey", userKey).add("down", down));
}

void SessionWatcher::onQueueTop(const U16& actorKey, const U16& userKey) {
  note("onQueueTop", q(userKey) + " moved to the top of the queue",
       JsonObject().add("actorKey", actorKey).add("userKey", userKey));
}

void SessionWatcher::onApplyGuild(const U16& userKey) {
  note("onApplyGuild", q(userKey) + " applies to join the guild",
       JsonObject().add("userKey", userKey));
}

void SessionWatcher::onChorusChanged(const U16& actorKey, const U16& headKey, const U16& memberKey,
                                     int32_t added) {
  // Any value of added other than 0 reads as joined: 2 gives "joined" in the line while the fields
  // keep the 2, so no detail is lost.
  note("onChorusChanged",
       q(memberKey) + (added != 0 ? " joined" : " left") + " the chorus of " + q(headKey),
       JsonObject()
           .add("actorKey", actorKey)
           .add("headKey", headKey)
           .add("memberKey", memberKey)
           .add("added", added));
}

void SessionWatcher::onInviteCmdCommunication(uint32_t inviterUid, uint32_t value) {
  // value is left out of the line and is found only in the fields.
  note("onInviteCmdCommunication", "invited to talk by " + n(inviterUid),
       JsonObject().add("inviterUid", inviterUid).add("value", value));
}

void SessionWatcher::onLeaveCmdCommunication() {
  note("onLeaveCmdCommunication", "the other side left the talk", JsonObject());
}

void SessionWatcher::onEchoInOtherCmdCommunication(uint32_t value) {
  note("onEchoInOtherCmdCommunication", "already talking elsewhere (" + n(value) + ")",
       JsonObject().add("value", value));
}

void SessionWatcher::onImageUrl(const U16& url, uint32_t senderUid) {
  note("onImageUrl", "image from " + n(senderUid) + ": " + q(url),
       JsonObject().add("url", url).add("senderUid", senderUid));
}

void SessionWatcher::onOperatorFailed(int32_t kind, uint32_t resCode) {
  // Both numbers are shown raw, without a text for them: kind 4 with resCode 403 reads "operation
  // 4 refused (403)".
  note("onOperatorFailed", "operation " + n(kind) + " refused (" + n(resCode) + ")",
       JsonObject().add("kind", kind).add("resCode", resCode));
}

}  // namespace sessionhost
