/*
 * Converts between numeric ids and their key texts, and reads decimal numbers out of key texts,
 * wide texts and property values. Key parsing validates the whole text first, then collects
 * digits; property look-ups go through `find` and `parseDecimal`. The parsers differ on numbers
 * too large for 32 bits: two wrap, the wide one saturates.
 */
#include "session/channel_keys.h"

namespace {

// Digit places of a formatted channel id; a u32 needs ten.
constexpr std::size_t kChannelDigitPlaces = 16;

bool isDigit(char16_t c) {
  return c >= u'0' && c <= u'9';
}

bool isKeyKindLetter(char16_t c) {
  return c == u'F' || c == u'G' || c == u'S' || c == u'U';
}

}  // namespace

std::u16string formatChannelKey(uint32_t id) {
  if (id == kNoChannelKey)
    return std::u16string();
  char16_t digits[kChannelDigitPlaces];
  std::size_t first = kChannelDigitPlaces;
  // Digits come out lowest first, so the buffer fills from its end: 120 leaves `first` at 13 and
  // yields "120_@S". For id 0 the loop never runs, leaving the suffix alone.
  for (uint32_t rest = id; rest != 0; rest /= 10) {
    digits[--first] = static_cast<char16_t>(u'0' + rest % 10);
  }
  std::u16string key(digits + first, digits + kChannelDigitPlaces);
  key += u"_@S";
  return key;
}

bool isValidKeyText(const std::u16string& text) {
  if (text.empty())
    return true;
  std::size_t digitsEnd = text.size();
  if (isKeyKindLetter(text.back())) {
    // Rejects a bare suffix such as "_@S", and keeps the indexes below from running under zero.
    if (text.size() <= 3)
      return false;
    if (text[text.size() - 3] != u'_' || text[text.size() - 2] != u'@')
      return false;
    digitsEnd = text.size() - 3;
  }
  for (std::size_t i = 0; i < digitsEnd; ++i) {
    if (!isDigit(text[i]))
      return false;
  }
  return true;
}

uint32_t parseChannelKey(const std::u16string& text) {
  if (text.empty() || !isValidKeyText(text))
    return kNoChannelKey;
  uint32_t value = 0;
  for (char16_t c : text) {
    if (c == u'_' || !isDigit(c))
      break;
    value = value * 10u + static_cast<uint32_t>(c - u'0');
  }
  // A key such as "0_@S" is valid text, yet gives the no-channel value.
  return value == 0 ? kNoChannelKey : value;
}

uint32_t parseDecimal(const char* bytes, std::size_t length, const char** stop) {
  uint32_t value = 0;
  std::size_t i = 0;
  for (; i < length; ++i) {
    const char c = bytes[i];
    if (c < '0' || c > '9')
      break;
    value = value * 10u + static_cast<uint32_t>(c - '0');
  }
  if (stop != nullptr)
    *stop = i < length ? bytes + i : nullptr;
  return value;
}

uint32_t parseWideDecimal(const std::u16string& text, bool signAllowed) {
  size_t i = 0;
  auto isBlank = [](char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); };
  while (i < text.size() && isBlank(text[i]))
    ++i;
  bool negative = false;
  if (signAllowed && i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
    negative = text[i] == u'-';
    ++i;
  }
  uint64_t value = 0;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    value = value * 10 + static_cast<uint32_t>(text[i] - u'0');
    // Checking after every digit keeps `value` within 64 bits, and returning here skips the
    // negation, so "-4294967296" also gives 0xFFFFFFFF.
    if (value > UINT32_MAX)
      return UINT32_MAX;
  }
  const uint32_t low = static_cast<uint32_t>(value);
  // Unsigned subtraction wraps: "-5" gives 4294967291.
  return negative ? 0u - low : low;
}

namespace sox::properties {

const std::string* find(const Properties& bag, uint16_t key) {
  const auto it = bag.props.find(key);
  return it == bag.props.end() ? nullptr : &it->second;
}

uint32_t getInt(const Properties& bag, uint16_t key, uint32_t defaultValue) {
  const std::string* value = find(bag, key);
  if (value == nullptr)
    return defaultValue;
  return parseDecimal(value->data(), value->size());
}

bool mergeInto(std::map<uint16_t, std::string>& target, const Properties& source, bool overwrite) {
  bool changed = false;
  for (const auto& [key, value] : source.props) {
    const auto [it, inserted] = target.emplace(key, value);
    if (inserted) {
      changed = true;
    } else if (it->second != value) {
      // A differing value counts as a change even when `overwrite` is false and the target keeps
      // its old one.
      changed = true;
      if (overwrite)
        it->second = value;
    }
  }
  return changed;
}

}  // namespace sox::properties
