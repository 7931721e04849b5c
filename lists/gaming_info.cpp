/*
 * Packs the local user's two icon values and supplies the radix sort for uid-keyed entries.
 * ownIconsOf builds the two words, which packGamingInfo writes as eight bytes, or as nothing when
 * both are 0. radixSortByHighWord keeps no state between calls: it scatters the keys into a spare
 * vector byte by byte, lowest uid byte first.
 */
#include "lists/gaming_info.h"

#include <array>

#include "frame/text_helpers.h"
#include "packing/byte_order.h"
#include "session/channel_keys.h"

namespace protocol::session {

namespace {

uint32_t decimalOf(const std::u16string& text) {
  const std::string bytes = WStringToString(text, kCodePageUtf8);
  return parseDecimal(bytes.data(), bytes.size());
}

constexpr int kRadixBits = 8;
constexpr size_t kRadixBuckets = size_t{1} << kRadixBits;
constexpr int kUidBytes = 4;
constexpr int kUidShift = 32;

}  // namespace

void radixSortByHighWord(std::vector<uint64_t>& keys) {
  if (keys.size() < 2)
    return;
  // One counting walk for all four bytes of the uid.
  std::array<std::array<size_t, kRadixBuckets>, kUidBytes> counts{};
  for (uint64_t key : keys) {
    for (int b = 0; b < kUidBytes; ++b)
      ++counts[b][(key >> (kUidShift + kRadixBits * b)) & (kRadixBuckets - 1)];
  }
  std::vector<uint64_t> spare(keys.size());
  for (int b = 0; b < kUidBytes; ++b) {
    std::array<size_t, kRadixBuckets>& count = counts[b];
    const int shift = kUidShift + kRadixBits * b;
    // Every key has the same byte here: the pass would keep the order.
    if (count[(keys.front() >> shift) & (kRadixBuckets - 1)] == keys.size())
      continue;
    size_t start = 0;
    // Turns counts into start offsets: 2, 0, 3 become 0, 2, 2. Equal bytes then keep their input
    // order, which the later passes rely on.
    for (size_t& c : count) {
      const size_t n = c;
      c = start;
      start += n;
    }
    for (uint64_t key : keys)
      spare[count[(key >> shift) & (kRadixBuckets - 1)]++] = key;
    // After each pass the newest order is back in keys, however many passes were skipped.
    keys.swap(spare);
  }
}

OwnIcons ownIconsOf(uint32_t lowItemNumber, uint32_t highItemNumber, const std::u16string& low,
                    const std::u16string& high) {
  OwnIcons icons;
  icons.kind0 = lowItemNumber | highItemNumber << kHighIconShift;
  // Low 3 and high 5 give 0x10051003.
  icons.kind1 = decimalOf(low) | decimalOf(high) << kHighIconShift | kKind1IconBits;
  return icons;
}

std::string packGamingInfo(const OwnIcons& icons) {
  if (icons.empty())
    return {};
  std::string out(2 * sizeof(uint32_t), '\0');
  sox::storeLe32(out.data(), icons.kind0);
  sox::storeLe32(out.data() + sizeof(uint32_t), icons.kind1);
  return out;
}

}  // namespace protocol::session
