// Key texts of channels and users as the host sees them, and decimal property values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The key that stands for "no channel" in numeric form.
inline constexpr uint32_t kNoChannelKey = 0xFFFFFFFFu;

// The decimal digits of id followed by "_@S"; empty for 0xFFFFFFFF; id 0 gives "_@S" alone.
std::u16string formatChannelKey(uint32_t id);

// True for the empty text, for digits only, and for digits followed by "_@F", "_@G", "_@S" or
// "_@U" (at least one digit before the suffix).
bool isValidKeyText(const std::u16string& text);

// The number of a key text: its leading digits up to the first "_", wrapping in 32 bits.
// 0xFFFFFFFF for an invalid or empty text and for the number 0.
uint32_t parseChannelKey(const std::u16string& text);

// The value of the leading ASCII digits of bytes[0, length), wrapping in 32 bits; no sign.
// When stop is given it receives the first byte that is not a digit, or null when every byte
// is a digit.
uint32_t parseDecimal(const char* bytes, std::size_t length, const char** stop = nullptr);

// True when both list items (records with `id` and `kind`) are the same item.
template <class Item>
bool sameItem(const Item& a, const Item& b) {
  return a.id == b.id && a.kind == b.kind;
}
