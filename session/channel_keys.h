// Key texts of channels and users as the host sees them, and decimal property values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "wire/properties.h"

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

// A wide decimal number as the C library's 32-bit wcstoul reads one in base 10: leading blanks,
// a sign when `signAllowed` (a minus negates modulo 2^32), the digits. 0 without digits;
// 0xFFFFFFFF when the number does not fit, whatever the sign.
uint32_t parseWideDecimal(const std::u16string& text, bool signAllowed);

// The value of the leading ASCII digits of bytes[0, length), wrapping in 32 bits; no sign.
// When stop is given it receives the first byte that is not a digit, or null when every byte
// is a digit.
uint32_t parseDecimal(const char* bytes, std::size_t length, const char** stop = nullptr);

// True when both list items (records with `id` and `kind`) are the same item.
template <class Item>
bool sameItem(const Item& a, const Item& b) {
  return a.id == b.id && a.kind == b.kind;
}

// Look-ups in a property bag.
namespace sox::properties {

// The value of key, or null when the bag does not hold it.
const std::string* find(const Properties& bag, uint16_t key);

// parseDecimal of the value of key (its leading digits; 0 when it has none), or the default
// when the bag does not hold the key.
uint32_t getInt(const Properties& bag, uint16_t key, uint32_t defaultValue);

// Puts every entry of source into target: an absent key is inserted, a present key with
// another value is replaced only when overwrite is set. True when at least one key of source
// was absent from target or held another value there (replaced or not).
bool mergeInto(std::map<uint16_t, std::string>& target, const Properties& source, bool overwrite);

}  // namespace sox::properties
