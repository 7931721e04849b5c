/*
 * Keeps the members in a list in arrival order, with an index from uid to list position. put and
 * remove change both together and rely on list iterators staying valid while other members come
 * and go.
 */
#include "sim/roster.h"

namespace proxysim {

Roster::Roster(const std::vector<Member>& members) {
  for (const Member& m : members)
    put(m);
}

// Built member by member, because copied index entries would still point into the other roster's
// list.
Roster::Roster(const Roster& other) {
  for (const Member& m : other.members_)
    put(m);
}

Roster& Roster::operator=(const Roster& other) {
  if (this != &other) {
    members_.clear();
    byUid_.clear();
    for (const Member& m : other.members_)
      put(m);
  }
  return *this;
}

void Roster::put(const Member& m) {
  auto it = byUid_.find(m.uid);
  if (it != byUid_.end()) {
    *it->second = m;
    return;
  }
  byUid_.emplace(m.uid, members_.insert(members_.end(), m));
}

bool Roster::remove(uint32_t uid) {
  auto it = byUid_.find(uid);
  if (it == byUid_.end())
    return false;
  members_.erase(it->second);
  byUid_.erase(it);
  return true;
}

bool Roster::move(uint32_t uid, uint32_t subSid) {
  auto it = byUid_.find(uid);
  if (it == byUid_.end())
    return false;
  it->second->subSid = subSid;
  return true;
}

const Member* Roster::find(uint32_t uid) const {
  auto it = byUid_.find(uid);
  return it == byUid_.end() ? nullptr : &*it->second;
}

}  // namespace proxysim
