// The three sources of the permission checker beside the channel's state: the roles, the
// channel's authorisation table and the operations denied to the local user.
#pragma once

#include <cstdint>
#include <map>
#include <set>

namespace protocol::session {

class RulerSessionFacts;

// The role of a user in a channel.
class client_role_source {
 public:
  // The uid that names nobody.
  static constexpr uint32_t kNoUser = 0xFFFFFFFFu;

  virtual int32_t getRole(uint32_t uid, uint32_t channel) const = 0;
  virtual ~client_role_source() = default;
};

// Nobody has role 0; everybody else has the role table's role (25 when it has none).
class client_role_source_imp final : public client_role_source {
 public:
  explicit client_role_source_imp(const RulerSessionFacts& session) : session_(session) {}
  int32_t getRole(uint32_t uid, uint32_t channel) const override;

 private:
  const RulerSessionFacts& session_;
};

// The authorisation table: which codes a user of role A holds over a user of role B.
class sess_auth_checker {
 public:
  virtual ~sess_auth_checker() = default;
  virtual bool check(uint32_t roleA, uint32_t roleB, uint32_t code) const = 0;
};

// The table grows with every channel information and is never emptied.
class sess_auth_checker_imp final : public sess_auth_checker {
 public:
  // A code already present stays once.
  void add(uint32_t roleA, uint32_t roleB, uint32_t code);
  // False when role A has no entry, role B none under it, or the code is not there.
  bool check(uint32_t roleA, uint32_t roleB, uint32_t code) const override;

 private:
  std::map<uint32_t, std::map<uint32_t, std::set<uint32_t>>> table_;
};

// The operations denied to the local user: a 64-bit mask, and the bit each operation is
// governed by (1-based; an operation without a bit is never denied here).
class CustomizedRolerCheck {
 public:
  // The bit of an operation that has none.
  static constexpr uint32_t kNoBit = 0;
  // Operations of the table lie in this range.
  static constexpr int32_t kLastOp = 64;

  virtual ~CustomizedRolerCheck() = default;

  static uint32_t bitOf(int32_t op);
  // True when op has no bit, else when bit (bit - 1) of the mask is clear.
  bool isAllowed(int32_t op) const;
  // The mask becomes (high << 32) | low.
  void setCustomized(uint32_t low, uint32_t high);
  void resetCustomized() { mask_ = 0; }
  uint64_t getMask() const { return mask_; }

 private:
  uint64_t mask_ = 0;
};

}  // namespace protocol::session
