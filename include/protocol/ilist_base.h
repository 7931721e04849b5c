// What the channel's two lists (the member list and the microphone queue) share: the item tree
// the host reads, and the host's watchers of the list.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "protocol/ioperator_watcher.h"
#include "protocol/list_item.h"

namespace protocol {

namespace session {

// Per sub-channel the pair (1, number of members) the last re-sync listed.
using ResyncMemberCounts = std::map<uint32_t, std::pair<uint32_t, uint32_t>>;

// Who the servers' member-id push placed in which sub-channel, read-only for the host while the
// member list tells it that the load of the users' information starts. Valid during that call
// only.
class __attribute__((visibility("default"))) IMemberUInfoTracker {
 public:
  // The sub-channels the push listed, ascending.
  virtual uint32_t getChannelCount() const = 0;         // 0
  virtual ItemId getChannel(uint32_t index) const = 0;  // 1: {id, 1}; {0, 5} past the end
  // The users {uid, 0} of a sub-channel as the push listed them (duplicates and users already
  // known left out); null for a sub-channel the push did not list.
  virtual const std::vector<ItemId>* findChildren(const ItemId& channel) const = 0;  // 2

 protected:
  ~IMemberUInfoTracker() = default;
};

}  // namespace session

// Implemented by the host, registered through IListWatchBaseEx (at most 200 per list). Every
// notice goes to each registered watcher in slot order, on the user-interface thread. A watcher
// may call the list back inside a notice.
class __attribute__((visibility("default"))) IListWatcherEx {
 public:
  using ItemId = session::ItemId;
  using TreeEntry = session::TreeEntry;

  virtual void onListReload() = 0;                                           // 0: re-read all
  virtual void onItemChanged(const ItemId& item, const ItemId& parent) = 0;  // 1
  virtual void onItemMoved(const ItemId& item, const ItemId& oldParent,
                           const ItemId& newParent) = 0;                     // 2
  virtual void onItemAdded(const ItemId& item, const ItemId& parent) = 0;    // 3
  virtual void onItemRemoved(const ItemId& item, const ItemId& parent) = 0;  // 4
  virtual void onEntriesAdded(const std::vector<TreeEntry>& entries) = 0;    // 5
  virtual void onItemsRemoved(const std::vector<TreeEntry>& entries) = 0;    // 6
  virtual void reserved7() = 0;                                              // 7: never called
  // 8: the users' information starts to load: the member counts of the last re-sync and who
  // the member-id push listed (both valid during the call only).
  virtual void onLoadStarting(const session::ResyncMemberCounts& counts,
                              const session::IMemberUInfoTracker& tracker) = 0;
  virtual void onLoadFinished() = 0;  // 9: every listed user's information arrived
  virtual void onOwnInfo() = 0;       // 10: the local user's own information arrived

 protected:
  ~IListWatcherEx() = default;
};

// The watch interface of a list. Interfaces that offer it derive from it virtually.
class __attribute__((visibility("default"))) IListWatchBaseEx {
 public:
  virtual void watch(IListWatcherEx* watcher) = 0;   // 0: stored once, in the first free slot
  virtual void revoke(IListWatcherEx* watcher) = 0;  // 1

 protected:
  ~IListWatchBaseEx() = default;
};

// The item tree of a list.
class __attribute__((visibility("default"))) IListBaseEx : public virtual IListWatchBaseEx,
                                                           public virtual IOperatorWatchBase {
 public:
  using ItemId = session::ItemId;
  using TreeEntry = session::TreeEntry;
  using IListWatchBaseEx::revoke;
  using IListWatchBaseEx::watch;
  using IOperatorWatchBase::revoke;
  using IOperatorWatchBase::watch;

  virtual bool isFolder(const ItemId& item) = 0;                               // 0
  virtual std::u16string getName(const ItemId& item) = 0;                      // 1
  virtual void getParents(const ItemId& item, std::vector<ItemId>& out) = 0;   // 2: appends
  virtual std::u16string getItemKey(const ItemId& item) = 0;                   // 3
  virtual void getTreeData(std::vector<TreeEntry>& out) = 0;                   // 4: replaces
  virtual void getChildren(const ItemId& item, std::vector<ItemId>& out) = 0;  // 5: appends
  virtual bool hasItem(const ItemId& item) = 0;                                // 6

 protected:
  ~IListBaseEx() = default;
};

}  // namespace protocol
