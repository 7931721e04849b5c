/*
 * Keeps a list of channel-bound roles for each uid and works out which single role counts in a
 * given channel. Lists arrive whole, as single entries, as role changes or by a merge with the
 * member list; only setUserRoles and the merge filter out invalid roles. Reads go through find and
 * effectiveRole, which asks the RoleTree for the top sid and for parents. A uid with an empty list
 * is still known, which several methods tell apart from an unknown one.
 */
#include "session/roler_table.h"

#include <algorithm>
#include <array>

#include "frame/log.h"

namespace protocol::session {

namespace {

// Every role the servers use, ascending.
constexpr std::array<int32_t, 15> kValidRoles = {0,   20,  25,  50,  66,  88,  100, 150,
                                                 175, 200, 230, 255, 300, 400, 1000};

}  // namespace

bool RoleTree::isAncestorChannel(uint32_t channel, uint32_t candidate) const {
  const uint32_t parent = getChannelParent(channel);
  if (parent == kNoParent)
    return false;
  if (parent == candidate)
    return true;
  const uint32_t grandparent = getChannelParent(parent);
  // The search ends here: a channel three levels above is not found, so a sub-manager's role does
  // not reach that far down.
  return grandparent != kNoParent && grandparent == candidate;
}

bool RolerTable::isValidRole(int32_t role) {
  // The binary search relies on kValidRoles being sorted, so a new role has to be inserted at its
  // place in the order.
  return std::binary_search(kValidRoles.begin(), kValidRoles.end(), role);
}

void RolerTable::filterValidRoles(RoleList& list) {
  std::erase_if(list, [](const MRolerAndCh& e) { return !isValidRole(e.role); });
}

const RoleList* RolerTable::find(uint32_t uid) const {
  auto it = table_.find(uid);
  return it == table_.end() ? nullptr : &it->second;
}

int32_t RolerTable::getRole(uint32_t uid, uint32_t channel) const {
  const RoleList* list = find(uid);
  return list == nullptr ? kRoleMember : effectiveRole(*list, channel);
}

bool RolerTable::getHighestRole(uint32_t uid, int32_t& role) const {
  role = kRoleMember;
  const RoleList* list = find(uid);
  if (list == nullptr)
    return false;
  for (const MRolerAndCh& e : *list)
    role = std::max(role, e.role);
  return true;
}

int32_t RolerTable::effectiveRole(const RoleList& list, uint32_t channel) const {
  const uint32_t top = tree_->getTopSid();
  // `result` collects roles that apply through the channel tree, `fallback` the highest one bound
  // to channel 0. The fallback is used only when `result` is still kRoleMember at the end.
  int32_t result = kRoleMember;
  int32_t fallback = kRoleMember;
  for (const MRolerAndCh& e : list) {
    const int32_t r = e.role;
    const uint32_t c = e.channelId;
    if (r == kRoleAbsoluteLow || r == kRoleAbsoluteHigh)
      return r;
    if (r < result)
      continue;
    // Take an entry of 150 at channel 10. Asked about 10's child or grandchild it gives 175; asked
    // about an unrelated channel it raises a lower result to 100.
    if (c == channel || c == top) {
      result =
          r == kRoleSubManager && tree_->isAncestorChannel(channel, c) ? kRoleChannelManager : r;
    } else if (c == 0 && r > fallback) {
      fallback = r;
    } else if (r == kRoleSubManager && tree_->isAncestorChannel(channel, c)) {
      result = kRoleChannelManager;
    } else if (r == kRoleSubManager && result < kRoleMemberLevel) {
      result = kRoleMemberLevel;
    }
  }
  // A sub-manager of a channel directly under the top one counts as 175 in that channel itself.
  if (result == kRoleSubManager && tree_->getChannelParent(channel) == top)
    result = kRoleChannelManager;
  return result == kRoleMember ? fallback : result;
}

void RolerTable::clearUserRoles(uint32_t uid) {
  // An unknown uid becomes known here, with an empty list.
  table_[uid].clear();
}

void RolerTable::clearAllUserRoles() {
  for (auto& [uid, list] : table_)
    list.clear();
}

bool RolerTable::setUserRoles(uint32_t uid, RoleList list) {
  auto it = table_.find(uid);
  if (it == table_.end()) {
    filterValidRoles(list);
    table_.emplace(uid, std::move(list));
    return true;
  }
  return replaceIfChanged(it->second, std::move(list));
}

bool RolerTable::replaceIfChanged(RoleList& stored, RoleList list) {
  filterValidRoles(list);
  // The lists are compared element by element, so the same entries in another order count as a
  // change.
  if (stored == list)
    return false;
  stored = std::move(list);
  return true;
}

void RolerTable::replaceUserRoles(uint32_t uid, const RoleList& list) {
  table_.erase(uid);
  for (const MRolerAndCh& e : list)
    table_[uid].push_back(e);
}

void RolerTable::addRole(uint32_t uid, const MRolerAndCh& entry) {
  RoleList& list = table_[uid];
  for (const MRolerAndCh& e : list) {
    if (e.channelId == entry.channelId)
      return;
  }
  list.push_back(entry);
}

void RolerTable::addIfUnknown(uint32_t uid, const MRolerAndCh& entry) {
  // A known uid whose list was emptied does not get the entry.
  if (table_.count(uid) == 0)
    table_[uid].push_back(entry);
}

void RolerTable::applyRoleChange(uint32_t uid, uint32_t channel, int32_t role) {
  auto it = table_.find(uid);
  if (it == table_.end()) {
    table_[uid].push_back({channel, role});
    return;
  }
  RoleList& list = it->second;
  // Sub-manager entries of other channels survive a new one; entries of other roles are dropped.
  if (role == kRoleSubManager) {
    RoleList kept;
    for (const MRolerAndCh& e : list) {
      if (e.role == kRoleSubManager && e.channelId != channel)
        kept.push_back(e);
    }
    kept.push_back({channel, role});
    list = std::move(kept);
    return;
  }
  const int32_t effective = effectiveRole(list, channel);
  // Going down to 100 removes only this channel's sub-manager entry. From 150 at 10 and at 20, a
  // change to 100 in 10 leaves 150 at 20, which still gives 100 in 10 if the two are unrelated.
  if (role == kRoleMemberLevel &&
      (effective == kRoleSubManager || effective == kRoleChannelManager)) {
    auto entry = std::find_if(list.begin(), list.end(), [channel](const MRolerAndCh& e) {
      return e.role == kRoleSubManager && e.channelId == channel;
    });
    if (entry != list.end())
      list.erase(entry);
    if (list.empty())
      list.push_back({channel, role});
    return;
  }
  list.clear();
  list.push_back({channel, role});
}

void RolerTable::mergeWithMembers(const std::map<uint32_t, RoleList>& members) {
  auto t = table_.begin();
  auto m = members.begin();
  while (t != table_.end() && m != members.end()) {
    // Both maps ascend by uid, so one pass pairs them. With 1 and 3 in the table and 2 and 3 in
    // `members`, 1 is emptied, 2 is logged but not added, and 3 is compared. The tree is told
    // while `t` still points at the entry, so its handler must not remove that uid.
    if (t->first == m->first) {
      if (replaceIfChanged(t->second, m->second))
        tree_->onRolesChanged(t->first);
      ++t;
      ++m;
    } else if (t->first < m->first) {
      t->second.clear();
      ++t;
    } else {
      WriteLog(kLogInfo, "error condition, uid %u", m->first);
      ++m;
    }
  }
  for (; t != table_.end(); ++t)
    t->second.clear();
}

}  // namespace protocol::session
