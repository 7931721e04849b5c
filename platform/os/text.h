// Wide text of the host interfaces and the UTF-8 <-> UTF-16 codec. Wide text is UTF-16 in
// char16_t (wchar_t is 32-bit here). Conversions behave like code page 65001: invalid input
// (bad or truncated bytes, overlong forms, encoded surrogates, lone surrogates) becomes U+FFFD;
// they never throw and never depend on the locale. The "ANSI" code page is UTF-8.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/os/api.h"

namespace os {

using WChar = char16_t;
using WString = std::u16string;
using WStringView = std::u16string_view;

inline constexpr unsigned kCodePageAnsi = 0;
inline constexpr unsigned kCodePageUtf8 = 65001;
inline constexpr char16_t kReplacementChar = 0xFFFD;

// Every byte (embedded NULs included) is converted.
OS_API WString utf8ToWide(std::string_view text);
OS_API std::string wideToUtf8(WStringView text);
OS_API WString ansiToWide(std::string_view text);
OS_API std::string wideToAnsi(WStringView text);
// Code page 0 and 65001 are UTF-8; every other code page is treated as UTF-8 too.
OS_API WString multiByteToWide(std::string_view text, unsigned codePage);
OS_API std::string wideToMultiByte(WStringView text, unsigned codePage);

// Length of a NUL-terminated wide text; 0 for null.
OS_API size_t wideLength(const WChar* text);

}  // namespace os
