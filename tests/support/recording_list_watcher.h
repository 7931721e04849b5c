// A host list watcher for tests: it writes every notice it hears into a journal, in a short text
// form, and may run an action inside each call.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "protocol/ilist_base.h"

namespace test {

// An item as "u7" (user), "s43" (sub-channel), "n-1" (bare number), "k2:5" (other kinds); ids
// are written as signed numbers, so 0xFFFFFFFF is -1.
inline std::string itemText(const protocol::session::ItemId& item) {
  const std::string id = std::to_string(static_cast<int32_t>(item.id));
  switch (item.kind) {
    case 0:
      return "u" + id;
    case 1:
      return "s" + id;
    case 4:
      return "n" + id;
    default:
      return "k" + std::to_string(item.kind) + ":" + id;
  }
}

// A tree entry as "u7>s43".
inline std::string entryText(const protocol::session::TreeEntry& e) {
  return itemText({e.id, e.kind}) + ">" + itemText({e.parentId, e.parentKind});
}

inline std::string entriesText(const std::vector<protocol::session::TreeEntry>& entries) {
  std::string out;
  for (const auto& e : entries)
    out += (out.empty() ? "" : " ") + entryText(e);
  return out;
}

// Notices as "reload", "changed u7 s43", "moved u7 s43 s44", "added ...", "removed ...",
// "entries u7>s43 ...", "gone u7>s43 ...", "starting <counts> | <tracker>", "finished", "own".
class RecordingListWatcher : public protocol::IListWatcherEx {
 public:
  using ItemId = protocol::session::ItemId;
  using TreeEntry = protocol::session::TreeEntry;

  void onListReload() override { record("reload"); }
  void onItemChanged(const ItemId& item, const ItemId& parent) override {
    record("changed " + itemText(item) + " " + itemText(parent));
  }
  void onItemMoved(const ItemId& item, const ItemId& from, const ItemId& to) override {
    record("moved " + itemText(item) + " " + itemText(from) + " " + itemText(to));
  }
  void onItemAdded(const ItemId& item, const ItemId& parent) override {
    record("added " + itemText(item) + " " + itemText(parent));
  }
  void onItemRemoved(const ItemId& item, const ItemId& parent) override {
    record("removed " + itemText(item) + " " + itemText(parent));
  }
  void onEntriesAdded(const std::vector<TreeEntry>& entries) override {
    entryBatches.push_back(entries);
    record("entries" + std::string(entries.empty() ? "" : " ") + entriesText(entries));
  }
  void onItemsRemoved(const std::vector<TreeEntry>& entries) override {
    record("gone" + std::string(entries.empty() ? "" : " ") + entriesText(entries));
  }
  void reserved7() override { record("7"); }
  // "starting 43:2 44:1 | s43:u1,u2 s44:u3": the re-sync counts, then the pushed children.
  void onLoadStarting(const protocol::session::ResyncMemberCounts& counts,
                      const protocol::session::IMemberUInfoTracker& tracker) override {
    std::string line = "starting";
    for (const auto& [sub, pair] : counts)
      line += " " + std::to_string(sub) + ":" + std::to_string(pair.second);
    line += " |";
    for (uint32_t i = 0; i < tracker.getChannelCount(); ++i) {
      const ItemId channel = tracker.getChannel(i);
      line += " " + itemText(channel) + ":";
      const std::vector<ItemId>* children = tracker.findChildren(channel);
      std::string list;
      for (const ItemId& child : children ? *children : std::vector<ItemId>{})
        list += (list.empty() ? "" : ",") + itemText(child);
      line += list;
    }
    record(line);
  }
  void onLoadFinished() override { record("finished"); }
  void onOwnInfo() override { record("own"); }

  // The notices that start with prefix.
  std::vector<std::string> withPrefix(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const std::string& line : journal) {
      if (line.compare(0, prefix.size(), prefix) == 0)
        out.push_back(line);
    }
    return out;
  }
  void clear() {
    journal.clear();
    entryBatches.clear();
  }

  std::vector<std::string> journal;
  std::vector<std::vector<TreeEntry>> entryBatches;
  // Runs inside every notice, after it was recorded (may call the list back).
  std::function<void()> inside;

 private:
  void record(const std::string& line) {
    journal.push_back(line);
    if (inside)
      inside();
  }
};

}  // namespace test
