/*
 * Answers three separate questions for the permission checker: which role a user has, whether one
 * role holds a code over another, and whether an operation is denied to the local user. Roles come
 * from the session on each call. The other two answers rest on state filled beforehand, by add and
 * by setCustomized.
 */
#include "session/ruler_parts.h"

#include <array>
#include <cstddef>
#include <iterator>

#include "session/ruler_facts.h"

namespace protocol::session {

namespace {

// The role of nobody.
constexpr int32_t kRoleNobody = 0;

struct OpBit {
  int32_t op;
  uint32_t bit;
};

// Every operation that the denial mask governs, with its bit; several share one.
constexpr OpBit kOpBits[] = {
    {1, 1},   {2, 2},   {3, 3},   {4, 4},   {5, 5},   {6, 6},   {7, 7},   {8, 8},   {9, 9},
    {14, 17}, {17, 3},  {25, 19}, {28, 23}, {29, 23}, {30, 20}, {31, 22}, {32, 22}, {33, 21},
    {34, 25}, {35, 25}, {38, 3},  {43, 10}, {44, 11}, {45, 12}, {46, 13}, {47, 14}, {49, 15},
    {51, 24}, {52, 26}, {56, 18}, {58, 16}, {61, 27}, {62, 28},
};
static_assert(std::size(kOpBits) == 33);

// Indexed by operation and built at compile time. Entries without a pair stay 0, which equals
// kNoBit.
constexpr auto kBitByOp = [] {
  std::array<uint8_t, CustomizedRolerCheck::kLastOp + 1> bits{};
  for (const OpBit& e : kOpBits)
    bits[static_cast<std::size_t>(e.op)] = static_cast<uint8_t>(e.bit);
  return bits;
}();

}  // namespace

int32_t client_role_source_imp::getRole(uint32_t uid, uint32_t channel) const {
  if (uid == kNoUser)
    return kRoleNobody;
  return session_.getUserRole(uid, channel);
}

void sess_auth_checker_imp::add(uint32_t roleA, uint32_t roleB, uint32_t code) {
  table_[roleA][roleB].insert(code);
}

// Uses find instead of operator[], so a lookup leaves no empty rows behind.
bool sess_auth_checker_imp::check(uint32_t roleA, uint32_t roleB, uint32_t code) const {
  auto a = table_.find(roleA);
  if (a == table_.end())
    return false;
  auto b = a->second.find(roleB);
  if (b == a->second.end())
    return false;
  return b->second.count(code) != 0;
}

uint32_t CustomizedRolerCheck::bitOf(int32_t op) {
  if (op < 0 || op > kLastOp)
    return kNoBit;
  return kBitByOp[static_cast<std::size_t>(op)];
}

bool CustomizedRolerCheck::isAllowed(int32_t op) const {
  const uint32_t bit = bitOf(op);
  if (bit == kNoBit)
    return true;
  // Operation 17 has bit 3 and tests mask value 4, so setCustomized(4, 0) denies operations 3, 17
  // and 38 together.
  return (mask_ & (uint64_t{1} << (bit - 1))) == 0;
}

void CustomizedRolerCheck::setCustomized(uint32_t low, uint32_t high) {
  // Widened before the shift, as shifting a 32-bit value by 32 is undefined.
  mask_ = (uint64_t{high} << 32) | low;
}

}  // namespace protocol::session
