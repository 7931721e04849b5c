// The members present in the simulated channel, in the order they came, found by uid without a
// scan.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <unordered_map>
#include <vector>

#include "sim/channel_config.h"

namespace proxysim {

class Roster {
 public:
  Roster() = default;
  explicit Roster(const std::vector<Member>& members);
  Roster(const Roster& other);
  Roster& operator=(const Roster& other);

  // Appends m, or replaces the member of that uid where it stands.
  void put(const Member& m);
  bool remove(uint32_t uid);
  // Moves a present member to another sub-channel; false when it is not present.
  bool move(uint32_t uid, uint32_t subSid);
  const Member* find(uint32_t uid) const;
  size_t size() const { return members_.size(); }
  // In the order they came.
  const std::list<Member>& members() const { return members_; }

 private:
  std::list<Member> members_;
  std::unordered_map<uint32_t, std::list<Member>::iterator> byUid_;
};

}  // namespace proxysim
