/*
 * Reads the decimal digits at the start of UTF-16 text as a 32-bit number, giving 0 when there are
 * none or the value does not fit.
 */
#include "utilkit/ustring.h"

namespace Utilkit::ustring {
namespace {

// "123abc" gives 123, while " 123" gives 0 because blanks are not skipped.
uint32_t parseLeadingDigits(const char16_t* p, const char16_t* end) {
  uint64_t value = 0;
  bool any = false;
  for (; p != end && *p >= u'0' && *p <= u'9'; ++p) {
    value = value * 10 + static_cast<uint64_t>(*p - u'0');
    // Testing after each digit keeps the 64-bit value from overflowing; 4294967296 is the first
    // number refused.
    if (value > 0xFFFFFFFFull) {
      return 0;
    }
    any = true;
  }
  return any ? static_cast<uint32_t>(value) : 0;
}

}  // namespace

uint32_t StringUid2DigitalUid(const std::u16string& text) {
  return parseLeadingDigits(text.data(), text.data() + text.size());
}

uint32_t StringUid2DigitalUid(const char16_t* text) {
  if (text == nullptr) {
    return 0;
  }
  const char16_t* end = text;
  while (*end != 0) {
    ++end;
  }
  return parseLeadingDigits(text, end);
}

}  // namespace Utilkit::ustring
