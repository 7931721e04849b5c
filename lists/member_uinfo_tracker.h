// Who of a channel's members still waits for their information, and which sub-channel each
// known member sits in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "protocol/ilist_base.h"
#include "userstore/comptr.h"
#include "userstore/userstore.h"

namespace protocol::session {

// Owned by the member list; user-interface thread only.
//
// Users live in the host's user table; this keeps what the protocol needs beside it:
// - pending: the uids the servers listed whose information has not arrived, each with its
//   sub-channel, and per sub-channel the pending uids in the order they were listed (the
//   waiting lists). An answered or dropped uid leaves both at once; an emptied waiting list is
//   erased.
// - the member index: per sub-channel the known users (user-table entries at their info's
//   sub-channel, pending uids without an entry at their listed one), so that counts and
//   children are read without a scan of the users.
// - the children of the last member-id push, which the host reads while the load starts.
//
// Every write of the user table by the member list goes through putInfo and removeInfo, which
// keep the index.
class MemberUInfoTracker final : public IMemberUInfoTracker {
 public:
  // A known user: its sub-channel and its user info (null for a pending uid without one).
  struct KnownUser {
    uint32_t uid = 0;
    uint32_t subSid = 0;
    Userstore::comptr<Userstore::IUserInfo> info;
  };

  MemberUInfoTracker() = default;
  MemberUInfoTracker(const MemberUInfoTracker&) = delete;
  MemberUInfoTracker& operator=(const MemberUInfoTracker&) = delete;

  // Takes a reference to the host's user table (released with the tracker) and indexes what it
  // holds.
  void setUserTable(Userstore::IUserTable* users);
  Userstore::IUserTable* getUserTable() const { return users_.get(); }

  // --- Users.

  // The user info, or null; never creates one.
  Userstore::comptr<Userstore::IUserInfo> findInfo(uint32_t uid) const;
  // The user info; for a pending uid without one, a placeholder (uid, sub-channel, complete 0)
  // is added to the user table first.
  Userstore::comptr<Userstore::IUserInfo> getUInfo(uint32_t uid);
  // Stores info under uid, replacing the one there.
  void putInfo(uint32_t uid, Userstore::IUserInfo* info);
  // Takes uid's info out of the user table; false when it had none.
  bool removeInfo(uint32_t uid);
  uint32_t userCount() const;

  // --- Pending uids.

  // Listed uids of a sub-channel, in order: each that is not in skip and not already pending
  // becomes pending there, is appended to the sub-channel's children and leaves `taken`.
  void addPending(uint32_t subSid, const std::vector<uint32_t>& uids,
                  const std::set<uint32_t>& skip, std::set<uint32_t>& taken);
  // Takes uid out of pending and its waiting list; false when it was not pending.
  bool dropPending(uint32_t uid);
  bool isPending(uint32_t uid) const { return pending_.count(uid) != 0; }
  size_t pendingCount() const { return pending_.size(); }
  // Whether uids of the sub-channel still wait.
  bool channelHasPending(uint32_t subSid) const { return waiting_.count(subSid) != 0; }
  // Appends at most n waiting uids: the current sub-channel's in their order, then the others'
  // in ascending sub-channel id. The uids stay waiting.
  void takeBatch(uint32_t current, size_t n, std::vector<uint32_t>& batch) const;
  // The sub-channel of a known uid: its pending one first, else its user info's.
  bool lookup(uint32_t uid, uint32_t& subSid) const;
  // Pending, or in the user table.
  bool isKnown(uint32_t uid) const;
  // Forgets every pending uid, the waiting lists and the children; the user table stays.
  void clear();

  // --- The member index.

  // The known users of a sub-channel, ascending; null when it has none.
  const std::set<uint32_t>* membersOf(uint32_t subSid) const;
  uint32_t memberCount(uint32_t subSid) const;
  // Every user-table entry, and with `withPending` every pending uid without one, ascending.
  std::vector<KnownUser> listUsers(bool withPending) const;

  // --- Children of the member-id push.

  void clearChildren() { children_.clear(); }
  uint32_t getChannelCount() const override;
  ItemId getChannel(uint32_t index) const override;
  const std::vector<ItemId>* findChildren(const ItemId& channel) const override;

  // Whether the bookkeeping agrees with itself and with the user table: every pending uid sits
  // once in the waiting list of its sub-channel, no waiting list is empty, and every known user
  // is indexed once, under its sub-channel. False with the first disagreement in `why`.
  bool checkConsistency(std::string& why) const;

 private:
  // The waiting uids of one sub-channel in listed order. Answered uids are marked gone, not
  // erased; `head` skips the gone ones at the front, and the list is compacted when most of it
  // is gone.
  struct WaitList {
    std::vector<uint32_t> uids;
    std::vector<bool> gone;
    size_t head = 0;
    size_t live = 0;
  };
  struct Pending {
    uint32_t subSid = 0;
    size_t index = 0;  // in the waiting list
  };

  // Where a known uid is indexed, and whether it has a user-table entry.
  struct Indexed {
    uint32_t subSid = 0;
    bool inTable = false;
  };

  void index(uint32_t uid, uint32_t subSid, bool inTable);
  void unindex(uint32_t uid);
  bool hasTableEntry(uint32_t uid) const;
  void compact(uint32_t subSid, WaitList& list);

  Userstore::comptr<Userstore::IUserTable> users_;
  std::unordered_map<uint32_t, Pending> pending_;
  std::map<uint32_t, WaitList> waiting_;
  std::unordered_map<uint32_t, Indexed> indexed_;
  std::unordered_map<uint32_t, std::set<uint32_t>> members_;
  std::vector<std::pair<uint32_t, std::vector<ItemId>>> children_;  // ascending sub-channel
};

}  // namespace protocol::session
