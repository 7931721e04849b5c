// Icon values and VIP pushes as the member list reads them: the icon ids and kind inside a
// value, the local user's two values from the host's items and texts and their packed form, and
// the order in which a VIP re-sync walks the pushed entries against the user table.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace protocol::session {

// An icon value: bits 0 to 11 the low icon id, bits 16 to 27 the high one, bits 28 to 31 its
// kind (0 or 1).
constexpr uint32_t kIconIdMask = 0x0FFF;
constexpr uint32_t kHighIconShift = 16;
constexpr uint32_t kIconKindShift = 28;
// The bits two icon values are compared by: the ids, not the kind nor the spare bits.
constexpr uint32_t kIconCompareMask = 0x0FFF0FFF;
// What a kind-1 value the local user sets always carries.
constexpr uint32_t kKind1IconBits = 0x10001000;

inline int32_t lowIconId(uint32_t value) {
  return static_cast<int32_t>(value & kIconIdMask);
}
inline int32_t highIconId(uint32_t value) {
  return static_cast<int32_t>((value >> kHighIconShift) & kIconIdMask);
}
// 0 or 1; -1 for a value of another kind.
inline int iconKind(uint32_t value) {
  const uint32_t kind = value >> kIconKindShift;
  return kind <= 1 ? static_cast<int>(kind) : -1;
}
inline bool sameIcons(uint32_t a, uint32_t b) {
  return (a & kIconCompareMask) == (b & kIconCompareMask);
}

// The local user's two icon values.
struct OwnIcons {
  uint32_t kind0 = 0;
  uint32_t kind1 = 0;
  friend bool operator==(const OwnIcons&, const OwnIcons&) = default;
  bool empty() const { return kind0 == 0 && kind1 == 0; }
};

// The values the host sets: kind 0 from the leading numbers of two items' key texts (low, high),
// kind 1 from two decimal texts (low, high) with the kind-1 bits; nothing is masked.
OwnIcons ownIconsOf(uint32_t lowItemNumber, uint32_t highItemNumber, const std::u16string& low,
                    const std::u16string& high);

// kind 0 then kind 1 as two little-endian u32; empty when both are 0.
std::string packGamingInfo(const OwnIcons& icons);

// From this many entries on, the VIP order is a radix sort on the uid instead of a comparison
// sort: below it the counting passes cost more than they save.
constexpr size_t kVipRadixSortMin = 256;

// Sorts (uid << 32 | position) keys by their uid, stably: an LSD radix sort, eight bits a pass,
// skipping the passes whose byte is the same in every key.
void radixSortByHighWord(std::vector<uint64_t>& keys);

// The pushed VIP entries in ascending uid, each uid once: the sort is stable and the last entry
// of a repeated uid wins, as it would applying the entries one by one.
template <class Entry>
void sortVipEntries(std::vector<Entry>& entries) {
  if (entries.size() >= kVipRadixSortMin && entries.size() <= UINT32_MAX) {
    // Sort the uids with their positions, then move each uid's last entry into place once.
    std::vector<uint64_t> keys;
    keys.reserve(entries.size());
    for (size_t i = 0; i < entries.size(); ++i)
      keys.push_back(static_cast<uint64_t>(entries[i].first) << 32 | i);
    radixSortByHighWord(keys);
    std::vector<Entry> sorted;
    sorted.reserve(keys.size());
    for (size_t k = 0; k < keys.size(); ++k) {
      if (k + 1 < keys.size() && (keys[k + 1] >> 32) == (keys[k] >> 32))
        continue;
      sorted.push_back(std::move(entries[static_cast<uint32_t>(keys[k])]));
    }
    entries = std::move(sorted);
    return;
  }
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return a.first < b.first; });
  // Keep the last of every run of one uid.
  auto out = entries.begin();
  for (auto it = entries.begin(); it != entries.end(); ++it) {
    auto next = it + 1;
    if (next != entries.end() && next->first == it->first)
      continue;
    if (out != it)
      *out = std::move(*it);
    ++out;
  }
  entries.erase(out, entries.end());
}

// Walks the user table's uids (ascending) and the sorted entries together: both(uid, entry) for
// a uid in both, pushedOnly(uid, entry) for one only pushed, tableOnly(uid) for one only in the
// table.
template <class TableIt, class Entry, class Both, class PushedOnly, class TableOnly>
void walkVipResync(TableIt table, TableIt tableEnd, const std::vector<Entry>& sorted, Both both,
                   PushedOnly pushedOnly, TableOnly tableOnly) {
  auto e = sorted.begin();
  while (table != tableEnd && e != sorted.end()) {
    const uint32_t uid = *table;
    if (uid == e->first) {
      both(uid, *e);
      ++table;
      ++e;
    } else if (uid < e->first) {
      tableOnly(uid);
      ++table;
    } else {
      pushedOnly(e->first, *e);
      ++e;
    }
  }
  for (; table != tableEnd; ++table)
    tableOnly(*table);
  for (; e != sorted.end(); ++e)
    pushedOnly(e->first, *e);
}

}  // namespace protocol::session
