/*
 * Turns the notices of one channel's microphone queue into log records, each with a readable line
 * and JSON fields. The queue's own events go through note and those of its item list through
 * listNote, which both add the channel and nest the notice's arguments under "args". Nothing here
 * calls back into the queue or keeps state between notices. The small helpers at the top give
 * keys, items and uid lists one spelling in the text.
 */
#include "host/queue_watcher.h"

#include "platform/os/text.h"

namespace sessionhost {

namespace {

// Quotes the key for the readable line, so that its end is plain even when it holds spaces. The
// JSON fields take the unquoted key instead.
std::string q(const std::u16string& text) {
  return JsonObject::quote(os::wideToUtf8(text));
}

// The id is printed as signed: 0xFFFFFFFF of kind 0 reads "-1/0", and id 7 of kind 0 reads "7/0".
std::string item(const protocol::session::ItemId& i) {
  return std::to_string(static_cast<int32_t>(i.id)) + "/" + std::to_string(i.kind);
}

// Entries 7 and 9 give "7 9"; an empty list gives an empty text.
std::string uids(const std::vector<protocol::session::TreeEntry>& entries) {
  std::string out;
  for (const auto& e : entries)
    out += (out.empty() ? "" : " ") + std::to_string(e.id);
  return out;
}

}  // namespace

// The name passed in becomes the record's name, so it has to match the callback for the log to be
// read by event.
void QueueWatcher::note(const char* name, const std::string& what, const JsonObject& fields) {
  JsonObject all;
  all.add("channel", sidText_);
  const std::string rest = fields.str();
  // An object without fields is just "{}", two characters, and then "args" is left out. Otherwise
  // the text is JSON already and goes in raw; adding it as a string would quote it a second time.
  if (rest.size() > 2)
    all.addRaw("args", rest);
  log_.record(name, std::nullopt, "channel " + sidText_ + ": queue: " + what, all);
}

// Differs from note by the "list" field and the words "queue list", which tell a change of the
// items from an event of the queue.
void QueueWatcher::listNote(const char* name, const std::string& what, const JsonObject& fields) {
  JsonObject all;
  all.add("channel", sidText_);
  all.add("list", "queue");
  const std::string rest = fields.str();
  if (rest.size() > 2)
    all.addRaw("args", rest);
  log_.record(name, std::nullopt, "channel " + sidText_ + ": queue list: " + what, all);
}

// No arguments, so the record carries the channel alone.
void QueueWatcher::onQueueReplaced() {
  note("onQueueReplaced", "replaced", JsonObject());
}

void QueueWatcher::onQueueEnabled(const U16& actorKey) {
  note("onQueueEnabled", "enabled by " + q(actorKey), JsonObject().add("actorKey", actorKey));
}

void QueueWatcher::onQueueDisabled(const U16& actorKey) {
  note("onQueueDisabled", "disabled by " + q(actorKey), JsonObject().add("actorKey", actorKey));
}

void QueueWatcher::onKickedOffQueue(const U16& actorKey, const U16& userKey) {
  note("onKickedOffQueue", q(userKey) + " kicked off by " + q(actorKey),
       JsonObject().add("actorKey", actorKey).add("userKey", userKey));
}

// The text names the head first and the actor last, as in: time of "a" doubled to 120 by "b". The
// limit is shown as the number received, without a unit.
void QueueWatcher::onTimeDoubled(const U16& actorKey, const U16& headKey, uint32_t limit) {
  note("onTimeDoubled",
       "time of " + q(headKey) + " doubled to " + std::to_string(limit) + " by " + q(actorKey),
       JsonObject().add("actorKey", actorKey).add("headKey", headKey).add("limit", limit));
}

void QueueWatcher::onTurnBegan(const U16& headKey, uint32_t time) {
  note("onTurnBegan", "turn of " + q(headKey) + " for " + std::to_string(time),
       JsonObject().add("headKey", headKey).add("time", time));
}

void QueueWatcher::onTurnTimedOut(const U16& userKey) {
  note("onTurnTimedOut", "turn of " + q(userKey) + " timed out",
       JsonObject().add("userKey", userKey));
}

void QueueWatcher::onLeftQueue(const U16& userKey) {
  note("onLeftQueue", q(userKey) + " left", JsonObject().add("userKey", userKey));
}

// The own key is recorded as "userKey", the field name onKickedOffQueue uses for the user
// concerned, so both can be searched alike.
void QueueWatcher::onDraggedOntoQueue(const U16& actorKey, const U16& ownKey) {
  note("onDraggedOntoQueue", q(ownKey) + " dragged on by " + q(actorKey),
       JsonObject().add("actorKey", actorKey).add("userKey", ownKey));
}

// The choice yields a plain character pointer, so it is made a std::string before the literal is
// appended. The field keeps the flag itself, so one event name serves muting and unmuting.
void QueueWatcher::onQueueMuted(const U16& actorKey, bool muted) {
  note("onQueueMuted", std::string(muted ? "muted" : "unmuted") + " by " + q(actorKey),
       JsonObject().add("actorKey", actorKey).add("muted", muted));
}

void QueueWatcher::onQueueCleared(const U16& actorKey) {
  note("onQueueCleared", "cleared by " + q(actorKey), JsonObject().add("actorKey", actorKey));
}

void QueueWatcher::onJoinRefused() {
  note("onJoinRefused", "join refused", JsonObject());
}

void QueueWatcher::onChorusInvite(const U16& inviterKey) {
  note("onChorusInvite", "chorus invitation of " + q(inviterKey),
       JsonObject().add("inviterKey", inviterKey));
}

// The parentheses matter: without them the addition would bind before the choice. The outcome is
// in the text as a word and in "accepted" as a flag.
void QueueWatcher::onChorusAnswer(const U16& memberKey, bool accepted) {
  note("onChorusAnswer", q(memberKey) + (accepted ? " accepted" : " declined"),
       JsonObject().add("memberKey", memberKey).add("accepted", accepted));
}

// One event for both directions; "added" tells joining from leaving.
void QueueWatcher::onChorusMember(const U16& memberKey, bool added) {
  note("onChorusMember", q(memberKey) + (added ? " joins the chorus" : " leaves the chorus"),
       JsonObject().add("memberKey", memberKey).add("added", added));
}

void QueueWatcher::onChorusRefused(const U16& headKey) {
  note("onChorusRefused", "chorus of " + q(headKey) + " refused",
       JsonObject().add("headKey", headKey));
}

void QueueWatcher::onChorusEnded(const U16& headKey) {
  note("onChorusEnded", "chorus of " + q(headKey) + " ended", JsonObject().add("headKey", headKey));
}

void QueueWatcher::onListReload() {
  listNote("onListReload", "reload", JsonObject());
}

// The parent goes into the fields only, to keep the line short.
void QueueWatcher::onItemChanged(const ItemId& i, const ItemId& parent) {
  listNote("onItemChanged", item(i) + " changed",
           JsonObject().add("item", item(i)).add("parent", item(parent)));
}

void QueueWatcher::onItemMoved(const ItemId& i, const ItemId& oldParent, const ItemId& newParent) {
  listNote(
      "onItemMoved", item(oldParent) + " moved behind " + item(newParent),
      JsonObject().add("item", item(i)).add("from", item(oldParent)).add("to", item(newParent)));
}

void QueueWatcher::onItemAdded(const ItemId& i, const ItemId& parent) {
  listNote("onItemAdded", item(i) + " added",
           JsonObject().add("item", item(i)).add("parent", item(parent)));
}

void QueueWatcher::onItemRemoved(const ItemId& i, const ItemId& parent) {
  listNote("onItemRemoved", item(i) + " removed",
           JsonObject().add("item", item(i)).add("parent", item(parent)));
}

// A batch makes one record, not one for each entry: users 7 and 9 read "added 7 9".
void QueueWatcher::onEntriesAdded(const std::vector<TreeEntry>& entries) {
  listNote("onEntriesAdded", "added " + uids(entries), JsonObject().add("uids", uids(entries)));
}

// Takes the same form as onEntriesAdded, so additions and removals can be compared by their "uids"
// field.
void QueueWatcher::onItemsRemoved(const std::vector<TreeEntry>& entries) {
  listNote("onItemsRemoved", "removed " + uids(entries), JsonObject().add("uids", uids(entries)));
}

}  // namespace sessionhost
