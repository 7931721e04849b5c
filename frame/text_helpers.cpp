/*
 * Converts between UTF-16 and multi-byte text and builds the key texts of list items. User and
 * sub-channel keys are built digit by digit from the unsigned id, while the other kinds go through
 * a signed format, so one id can give different digits depending on its kind.
 */
#include "frame/text_helpers.h"

#include <cstdio>

namespace {

// Enough for "-2147483648_@F" and its terminator.
constexpr std::size_t kItemKeyBufferSize = 20;

// For ASCII only: each char becomes one UTF-16 unit without decoding.
std::u16string asciiToWide(const char* text) {
  std::u16string wide;
  for (; *text != '\0'; ++text)
    wide.push_back(static_cast<char16_t>(*text));
  return wide;
}

// Decimal digits of value, none for 0, followed by suffix.
std::u16string digitsWithSuffix(uint32_t value, const char16_t* suffix) {
  // Ten places hold the largest value, 4294967295.
  char16_t digits[10];
  std::size_t first = sizeof digits / sizeof digits[0];
  // Fills from the back because the lowest digit comes first: 305 stores 5, 0, 3 and leaves first
  // at 7.
  for (; value != 0; value /= 10) {
    digits[--first] = static_cast<char16_t>(u'0' + value % 10);
  }
  std::u16string key(digits + first, digits + sizeof digits / sizeof digits[0]);
  key += suffix;
  return key;
}

}  // namespace

std::u16string StringToWString(const std::string& text, unsigned codePage) {
  std::u16string wide = os::multiByteToWide(text, codePage);
  const std::size_t end = wide.find(u'\0');
  // The conversion covers every byte, so an embedded NUL can reach the result and is cut off here.
  if (end != std::u16string::npos)
    wide.resize(end);
  return wide;
}

std::string WCharToString(const char16_t* text, unsigned codePage) {
  if (text == nullptr)
    return std::string();
  return os::wideToMultiByte(os::WStringView(text, os::wideLength(text)), codePage);
}

std::string WStringToString(const std::u16string& text, unsigned codePage) {
  return WCharToString(text.c_str(), codePage);
}

std::u16string UIntToWString(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%u", value);
  return asciiToWide(text);
}

std::u16string formatItemKey(uint32_t id, int32_t kind) {
  // Tested before the kind, so these ids never get a key here. formatUserKey has no such test.
  if (id == 0 || id == 0xFFFFFFFFu)
    return std::u16string();
  const char* format = nullptr;
  switch (kind) {
    case kItemUser:
      return digitsWithSuffix(id, u"_@U");
    case kItemSubChannel:
      return digitsWithSuffix(id, u"_@S");
    case kItemKindF:
      format = "%d_@F";
      break;
    case kItemKindG:
      format = "%d_@G";
      break;
    case kItemNumber:
      format = "%d";
      break;
    default:
      return std::u16string();
  }
  char text[kItemKeyBufferSize];
  // The cast turns 4294967294 into -2, so kItemKindF gives "-2_@F" where kItemUser gives
  // "4294967294_@U".
  std::snprintf(text, sizeof text, format, static_cast<int32_t>(id));
  return asciiToWide(text);
}

std::u16string formatUserKey(uint32_t uid) {
  return digitsWithSuffix(uid, u"_@U");
}
