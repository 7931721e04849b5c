/*
 * Keeps the uids whose user information is still awaited, and an index of known users by
 * sub-channel, in step with the host's user table. addPending enters listed uids into pending_,
 * their waiting list and the index; takeBatch reads waiting uids out for a request without
 * removing them, and dropPending takes one out again. putInfo and removeInfo write the table and
 * the index together. A uid stays indexed while it is pending or has a table entry, so putInfo and
 * dropPending may come in either order. checkConsistency verifies these ties.
 */
#include "lists/member_uinfo_tracker.h"

#include <algorithm>

namespace protocol::session {

namespace {

// A waiting list is compacted once more than this many of its entries, and more than its live
// ones, are gone.
constexpr size_t kCompactAbove = 64;

}  // namespace

// The index is rebuilt from the table alone. Pending uids are not put back into it, so this
// belongs before the first addPending or after clear().
void MemberUInfoTracker::setUserTable(Userstore::IUserTable* users) {
  users_ = Userstore::comptr<Userstore::IUserTable>(users);
  indexed_.clear();
  members_.clear();
  for (const KnownUser& u : listUsers(false))
    index(u.uid, u.subSid, true);
}

// ---------------------------------------------------------------------------------------------
// Users

Userstore::comptr<Userstore::IUserInfo> MemberUInfoTracker::findInfo(uint32_t uid) const {
  Userstore::comptr<Userstore::IUserInfo> info;
  if (users_)
    users_->get(info.out(), uid);
  return info;
}

// The placeholder only fills the table: the uid stays pending and in its waiting list until
// dropPending. An unknown uid yields null and creates nothing.
Userstore::comptr<Userstore::IUserInfo> MemberUInfoTracker::getUInfo(uint32_t uid) {
  Userstore::comptr<Userstore::IUserInfo> info = findInfo(uid);
  if (info || !users_)
    return info;
  auto it = pending_.find(uid);
  if (it == pending_.end())
    return info;
  users_->createWithId(info.out(), uid);
  if (!info)
    return info;
  info->setUid(uid);
  // The sub-channel has to be set before putInfo, which reads it back from the info to choose the
  // index entry.
  info->setSubChannel(it->second.subSid);
  info->setComplete(false);
  putInfo(uid, info.get());
  return info;
}

void MemberUInfoTracker::putInfo(uint32_t uid, Userstore::IUserInfo* info) {
  if (!users_ || info == nullptr)
    return;
  users_->add(uid, info);
  // The info's sub-channel wins over the listed one in the index. A uid pending in 5 whose info
  // says 7 moves to the members of 7, while pending_ keeps 5.
  index(uid, info->subChannel(), true);
}

bool MemberUInfoTracker::removeInfo(uint32_t uid) {
  if (!users_ || !users_->remove(uid))
    return false;
  // A uid that is still pending remains known after its info is gone, so it falls back to the
  // sub-channel it was listed in; otherwise it leaves the index.
  auto it = pending_.find(uid);
  if (it != pending_.end())
    index(uid, it->second.subSid, false);
  else
    unindex(uid);
  return true;
}

uint32_t MemberUInfoTracker::userCount() const {
  return users_ ? users_->count() : 0;
}

// ---------------------------------------------------------------------------------------------
// Pending uids

void MemberUInfoTracker::addPending(uint32_t subSid, const std::vector<uint32_t>& uids,
                                    const std::set<uint32_t>& skip, std::set<uint32_t>& taken) {
  // Both are looked up only when the first uid is accepted. A call whose uids are all skipped thus
  // leaves no empty children row and no empty waiting list, which channelHasPending would take for
  // waiting uids.
  std::vector<ItemId>* children = nullptr;
  WaitList* list = nullptr;
  for (uint32_t uid : uids) {
    // This also catches a uid repeated within uids, since its first occurrence is in pending_ by
    // then.
    if (skip.count(uid) != 0 || pending_.count(uid) != 0)
      continue;
    if (children == nullptr) {
      // Inserting at the lower bound keeps children_ ascending, which the binary search in
      // findChildren relies on.
      auto at = std::lower_bound(children_.begin(), children_.end(), subSid,
                                 [](const std::pair<uint32_t, std::vector<ItemId>>& e,
                                    uint32_t id) { return e.first < id; });
      if (at == children_.end() || at->first != subSid)
        at = children_.insert(at, {subSid, {}});
      children = &at->second;
    }
    children->push_back({uid, kItemUser});
    if (list == nullptr) {
      list = &waiting_[subSid];
      list->uids.reserve(list->uids.size() + uids.size());
      list->gone.reserve(list->uids.size() + uids.size());
    }
    // The size before the push is the slot the uid is about to get: with three uids listed, the
    // next one is stored with index 3.
    pending_.emplace(uid, Pending{subSid, list->uids.size()});
    list->uids.push_back(uid);
    list->gone.push_back(false);
    ++list->live;
    // A uid with a table entry is already indexed at its info's sub-channel and must stay there.
    if (!hasTableEntry(uid))
      index(uid, subSid, false);
    taken.erase(uid);
  }
}

bool MemberUInfoTracker::dropPending(uint32_t uid) {
  auto it = pending_.find(uid);
  if (it == pending_.end())
    return false;
  // Copied because the erase below destroys the entry, while its sub-channel and slot are still
  // needed.
  const Pending p = it->second;
  pending_.erase(it);
  auto w = waiting_.find(p.subSid);
  if (w != waiting_.end()) {
    WaitList& list = w->second;
    list.gone[p.index] = true;
    --list.live;
    // Only a gone run at the front moves the head. With {7, 8, 9}, dropping 8 leaves it at 0;
    // dropping 7 afterwards moves it to 2, past both.
    while (list.head < list.uids.size() && list.gone[list.head])
      ++list.head;
    // The list must go with its last live uid, because channelHasPending tests only for its
    // presence.
    if (list.live == 0)
      waiting_.erase(w);
    else
      compact(p.subSid, list);
  }
  // With the pending entry erased, a uid without a table entry is no longer known.
  if (!hasTableEntry(uid))
    unindex(uid);
  return true;
}

// Rewrites the list without its gone entries, keeping the order. Of 200 listed uids, 100 gone and
// 100 live change nothing; at 101 gone and 99 live the list is rebuilt. A rebuild therefore copies
// fewer uids than it discards, which keeps the average cost of a drop low.
void MemberUInfoTracker::compact(uint32_t subSid, WaitList& list) {
  const size_t gone = list.uids.size() - list.live;
  if (gone <= kCompactAbove || gone <= list.live)
    return;
  std::vector<uint32_t> uids;
  uids.reserve(list.live);
  for (size_t i = list.head; i < list.uids.size(); ++i) {
    if (list.gone[i])
      continue;
    // Slots shift, so the stored index must follow, or a later dropPending would mark another uid
    // as gone.
    pending_[list.uids[i]] = Pending{subSid, uids.size()};
    uids.push_back(list.uids[i]);
  }
  list.uids = std::move(uids);
  list.gone.assign(list.uids.size(), false);
  list.head = 0;
}

// The limit n counts what this call adds, not what batch already holds. With 1: {7}, 3: {8, 9}, 5:
// {10}, current 3 and n = 3, it appends 8, 9, 7. Repeating the call gives the same uids until
// dropPending removes them.
void MemberUInfoTracker::takeBatch(uint32_t current, size_t n, std::vector<uint32_t>& batch) const {
  if (n == 0 || waiting_.empty())
    return;
  size_t added = 0;
  auto takeFrom = [&](const WaitList& list) {
    for (size_t i = list.head; i < list.uids.size() && added < n; ++i) {
      if (!list.gone[i]) {
        batch.push_back(list.uids[i]);
        ++added;
      }
    }
  };
  auto cur = waiting_.find(current);
  if (cur != waiting_.end())
    takeFrom(cur->second);
  for (auto it = waiting_.begin(); it != waiting_.end() && added < n; ++it) {
    if (it != cur)
      takeFrom(it->second);
  }
}

// The listed sub-channel is preferred here, whereas the index prefers the info's, so the two can
// differ for a pending uid that has an entry. subSid is left untouched on false.
bool MemberUInfoTracker::lookup(uint32_t uid, uint32_t& subSid) const {
  auto it = pending_.find(uid);
  if (it != pending_.end()) {
    subSid = it->second.subSid;
    return true;
  }
  Userstore::comptr<Userstore::IUserInfo> info = findInfo(uid);
  if (!info)
    return false;
  subSid = info->subChannel();
  return true;
}

bool MemberUInfoTracker::isKnown(uint32_t uid) const {
  return indexed_.count(uid) != 0;
}

void MemberUInfoTracker::clear() {
  // This has to run before pending_ is emptied, as it names the uids that are indexed only because
  // they are pending.
  for (const auto& [uid, p] : pending_) {
    if (!hasTableEntry(uid))
      unindex(uid);
  }
  pending_.clear();
  waiting_.clear();
  children_.clear();
}

// ---------------------------------------------------------------------------------------------
// The member index

void MemberUInfoTracker::index(uint32_t uid, uint32_t subSid, bool inTable) {
  // emplace leaves an existing entry alone, so a known uid is updated and, if its sub-channel
  // changed, moved between member sets. That keeps it in exactly one set.
  auto [it, inserted] = indexed_.emplace(uid, Indexed{subSid, inTable});
  if (!inserted) {
    it->second.inTable = inTable;
    if (it->second.subSid == subSid)
      return;
    auto old = members_.find(it->second.subSid);
    if (old != members_.end()) {
      old->second.erase(uid);
      if (old->second.empty())
        members_.erase(old);
    }
    it->second.subSid = subSid;
  }
  members_[subSid].insert(uid);
}

bool MemberUInfoTracker::hasTableEntry(uint32_t uid) const {
  auto it = indexed_.find(uid);
  return it != indexed_.end() && it->second.inTable;
}

void MemberUInfoTracker::unindex(uint32_t uid) {
  auto it = indexed_.find(uid);
  if (it == indexed_.end())
    return;
  auto set = members_.find(it->second.subSid);
  if (set != members_.end()) {
    set->second.erase(uid);
    if (set->second.empty())
      members_.erase(set);
  }
  indexed_.erase(it);
}

// The set belongs to the index and is erased when its last member leaves, so the pointer should
// not be kept across changes.
const std::set<uint32_t>* MemberUInfoTracker::membersOf(uint32_t subSid) const {
  auto it = members_.find(subSid);
  return it == members_.end() ? nullptr : &it->second;
}

uint32_t MemberUInfoTracker::memberCount(uint32_t subSid) const {
  const std::set<uint32_t>* set = membersOf(subSid);
  return set == nullptr ? 0 : static_cast<uint32_t>(set->size());
}

// The merge below needs the table's own entries to come in ascending uid order; only the pending
// part is sorted here.
std::vector<MemberUInfoTracker::KnownUser> MemberUInfoTracker::listUsers(bool withPending) const {
  std::vector<KnownUser> out;
  if (users_) {
    Userstore::comptr<Userstore::IUserInfoList> list;
    users_->list(list.out());
    const uint32_t n = list ? list->count() : 0;
    out.reserve(n + (withPending ? pending_.size() : 0));
    for (uint32_t i = 0; i < n; ++i) {
      KnownUser u;
      list->item(u.info.out(), i);
      if (!u.info)
        continue;
      u.uid = u.info->uid();
      u.subSid = u.info->subChannel();
      out.push_back(std::move(u));
    }
  }
  if (!withPending)
    return out;
  const size_t tableUsers = out.size();
  for (const auto& [uid, p] : pending_) {
    if (!hasTableEntry(uid))
      out.push_back({uid, p.subSid, {}});
  }
  if (out.size() != tableUsers) {
    auto byUid = [](const KnownUser& a, const KnownUser& b) { return a.uid < b.uid; };
    // For table uids {2, 5} and pending {4, 1}, the tail becomes {1, 4} and the merge gives {1, 2,
    // 4, 5}.
    std::sort(out.begin() + static_cast<std::ptrdiff_t>(tableUsers), out.end(), byUid);
    std::inplace_merge(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(tableUsers),
                       out.end(), byUid);
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Children of the member-id push

uint32_t MemberUInfoTracker::getChannelCount() const {
  return static_cast<uint32_t>(children_.size());
}

ItemId MemberUInfoTracker::getChannel(uint32_t index) const {
  if (index >= children_.size())
    return {0, kItemNone};
  return {children_[index].first, kItemSubChannel};
}

// Children stay listed after dropPending. The pointer is good only until children_ is next changed
// by addPending, clear or clearChildren.
const std::vector<ItemId>* MemberUInfoTracker::findChildren(const ItemId& channel) const {
  if (channel.kind != kItemSubChannel)
    return nullptr;
  auto at = std::lower_bound(
      children_.begin(), children_.end(), channel.id,
      [](const std::pair<uint32_t, std::vector<ItemId>>& e, uint32_t id) { return e.first < id; });
  if (at == children_.end() || at->first != channel.id)
    return nullptr;
  return &at->second;
}

// ---------------------------------------------------------------------------------------------
// Consistency

bool MemberUInfoTracker::checkConsistency(std::string& why) const {
  size_t waitingLive = 0;
  for (const auto& [sub, list] : waiting_) {
    if (list.live == 0) {
      why = "empty waiting list of " + std::to_string(sub);
      return false;
    }
    size_t live = 0;
    for (size_t i = 0; i < list.uids.size(); ++i) {
      if (list.gone[i])
        continue;
      if (i < list.head) {
        why = "live uid before the head in " + std::to_string(sub);
        return false;
      }
      ++live;
      auto p = pending_.find(list.uids[i]);
      // As each live slot must match the one index stored for its uid, no uid can be counted
      // twice, and the comparison of totals below then proves that none is missing.
      if (p == pending_.end() || p->second.subSid != sub || p->second.index != i) {
        why = "waiting uid " + std::to_string(list.uids[i]) + " not pending there";
        return false;
      }
    }
    if (live != list.live) {
      why = "live count of " + std::to_string(sub);
      return false;
    }
    waitingLive += live;
  }
  if (waitingLive != pending_.size()) {
    why = "pending uids outside the waiting lists";
    return false;
  }
  size_t members = 0;
  for (const auto& [sub, set] : members_) {
    if (set.empty()) {
      why = "empty member set of " + std::to_string(sub);
      return false;
    }
    for (uint32_t uid : set) {
      auto it = indexed_.find(uid);
      if (it == indexed_.end() || it->second.subSid != sub) {
        why = "member " + std::to_string(uid) + " indexed elsewhere";
        return false;
      }
    }
    members += set.size();
  }
  if (members != indexed_.size()) {
    why = "index sizes";
    return false;
  }
  size_t inTable = 0;
  for (const auto& [uid, entry] : indexed_)
    inTable += entry.inTable ? 1 : 0;
  if (inTable != userCount()) {
    why = "user-table entries outside the index";
    return false;
  }
  // Comparing with a fresh listing catches table changes that bypassed putInfo and removeInfo,
  // such as an info whose sub-channel was changed in place.
  const std::vector<KnownUser> known = listUsers(true);
  if (known.size() != indexed_.size()) {
    why = "known users " + std::to_string(known.size()) + ", indexed " +
          std::to_string(indexed_.size());
    return false;
  }
  for (const KnownUser& u : known) {
    auto it = indexed_.find(u.uid);
    if (it == indexed_.end() || it->second.subSid != u.subSid) {
      why = "user " + std::to_string(u.uid) + " indexed under another sub-channel";
      return false;
    }
    if (it->second.inTable != static_cast<bool>(u.info)) {
      why = "user " + std::to_string(u.uid) + " indexed with the wrong table entry";
      return false;
    }
  }
  return true;
}

}  // namespace protocol::session
