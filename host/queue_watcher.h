// The host's watchers of one joined channel's microphone queue: its events and the notices of
// its item list. Each call is shown and recorded; the host acts on none of them inside the call.
#pragma once

#include <string>
#include <vector>

#include "host/event_log.h"
#include "protocol/imicrophone_list.h"

namespace sessionhost {

// Listens to one channel's microphone queue through two interfaces at once, one for the queue's
// events and one for changes of its item list. Overrides with a body in the .cpp end in note or
// listNote, which write a single record each under the channel's text. The object holds just that
// text and a reference to the log, so no notice depends on an earlier one and their order does not
// matter here.
class QueueWatcher : public protocol::session::IMicrophoneListWatcher,
                     public protocol::IListWatcherEx {
 public:
  // The log is kept by reference and must outlive the watcher.
  QueueWatcher(std::string sidText, EventLog& log) : sidText_(std::move(sidText)), log_(log) {}
  virtual ~QueueWatcher() = default;

  using U16 = std::u16string;
  using ItemId = protocol::session::ItemId;
  using TreeEntry = protocol::session::TreeEntry;

  // IMicrophoneListWatcher.
  void onQueueReplaced() override;
  // The keys in these events are UTF-16 texts; they are converted to UTF-8 for the readable line.
  void onQueueEnabled(const U16& actorKey) override;
  void onQueueDisabled(const U16& actorKey) override;
  void onKickedOffQueue(const U16& actorKey, const U16& userKey) override;
  void onTimeDoubled(const U16& actorKey, const U16& headKey, uint32_t limit) override;
  void onTurnBegan(const U16& headKey, uint32_t time) override;
  void onTurnTimedOut(const U16& userKey) override;
  void onLeftQueue(const U16& userKey) override;
  void onDraggedOntoQueue(const U16& actorKey, const U16& ownKey) override;
  void onQueueMuted(const U16& actorKey, bool muted) override;
  void onQueueCleared(const U16& actorKey) override;
  // The reserved calls do nothing and leave no record.
  void reserved11() override {}
  void reserved12() override {}
  void onJoinRefused() override;
  void onChorusInvite(const U16& inviterKey) override;
  void onChorusAnswer(const U16& memberKey, bool accepted) override;
  void onChorusMember(const U16& memberKey, bool added) override;
  void onChorusRefused(const U16& headKey) override;
  void onChorusEnded(const U16& headKey) override;

  // IListWatcherEx of the queue's items.
  void onListReload() override;
  void onItemChanged(const ItemId& item, const ItemId& parent) override;
  void onItemMoved(const ItemId& item, const ItemId& oldParent, const ItemId& newParent) override;
  void onItemAdded(const ItemId& item, const ItemId& parent) override;
  void onItemRemoved(const ItemId& item, const ItemId& parent) override;
  void onEntriesAdded(const std::vector<TreeEntry>& entries) override;
  void onItemsRemoved(const std::vector<TreeEntry>& entries) override;
  void reserved7() override {}
  // The notices around a load and about the own info are passed over without a record, so a log
  // that lacks them does not show that they were not sent.
  void onLoadStarting(const protocol::session::ResyncMemberCounts&,
                      const protocol::session::IMemberUInfoTracker&) override {}
  void onLoadFinished() override {}
  void onOwnInfo() override {}

 private:
  void note(const char* name, const std::string& what, const JsonObject& fields);
  void listNote(const char* name, const std::string& what, const JsonObject& fields);

  // Fixed at construction and put into each record, which tells the watchers of several channels
  // apart in one log.
  std::string sidText_;
  EventLog& log_;
};

}  // namespace sessionhost
