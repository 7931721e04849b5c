// The host's watcher of one channel's member list: every notice is shown and recorded, with the
// items' key texts and names read from the list inside the call; the host acts on none of them
// there.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/event_log.h"
#include "protocol/ilist_base.h"
#include "protocol/isession_member_list.h"

namespace sessionhost {

class ListWatcher : public protocol::IListWatcherEx {
 public:
  // Entries of one notice written into one event line, and shown on the readable line.
  static constexpr size_t kItemsPerEventLine = 100;
  static constexpr size_t kItemsShown = 10;

  // sidText: the channel joined. The list is read only inside its own notices, while it
  // certainly lives; the watcher outlives the session, as the host's other watchers do.
  ListWatcher(std::string sidText, protocol::session::ISessionMemberList* list, EventLog& log)
      : sidText_(std::move(sidText)), list_(list), log_(log) {}
  virtual ~ListWatcher() = default;
  ListWatcher(const ListWatcher&) = delete;
  ListWatcher& operator=(const ListWatcher&) = delete;

  // Whether the users' information is being loaded (between onLoadStarting and onLoadFinished).
  bool loading() const { return loading_; }
  bool loaded() const { return loaded_; }

  void onListReload() override;
  void onItemChanged(const ItemId& item, const ItemId& parent) override;
  void onItemMoved(const ItemId& item, const ItemId& oldParent, const ItemId& newParent) override;
  void onItemAdded(const ItemId& item, const ItemId& parent) override;
  void onItemRemoved(const ItemId& item, const ItemId& parent) override;
  void onEntriesAdded(const std::vector<TreeEntry>& entries) override;
  void onItemsRemoved(const std::vector<TreeEntry>& entries) override;
  void reserved7() override {}
  void onLoadStarting(const protocol::session::ResyncMemberCounts& counts,
                      const protocol::session::IMemberUInfoTracker& tracker) override;
  void onLoadFinished() override;
  void onOwnInfo() override;

 private:
  // "1001_@U \"alice\"": the key text and the name the list gives the item.
  std::string describe(const ItemId& item);
  void note(const char* name, const std::string& what, const JsonObject& fields);
  void noteItem(const char* name, const char* verb, const ItemId& item, const ItemId& parent);
  void noteEntries(const char* name, const char* verb, const std::vector<TreeEntry>& entries);

  std::string sidText_;
  protocol::session::ISessionMemberList* list_;
  EventLog& log_;
  bool loading_ = false;
  bool loaded_ = false;
};

// The channel tree as the lines of the `tree` command: every sub-channel under its parent with
// its name and member count, and the names of up to kMembersShown of its members.
inline constexpr size_t kMembersShown = 20;
std::vector<std::string> describeTree(protocol::session::ISessionMemberList& list, uint32_t topSid);

}  // namespace sessionhost
