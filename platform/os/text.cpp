// UTF-8 <-> UTF-16. Invalid UTF-8 is replaced by U+FFFD per maximal ill-formed subpart (each
// byte that cannot begin or continue a well-formed sequence, or each truncated prefix of one,
// gives one U+FFFD), as the Unicode standard recommends.
#include "platform/os/text.h"

#include <cstdint>

namespace os {
namespace {

bool isContinuation(unsigned char c) {
  return (c & 0xC0) == 0x80;
}

// The value's range picks the length: U+20AC takes three bytes, E2 82 AC. Surrogates are not
// checked here, so callers must have replaced them.
void appendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

void appendUtf16(WString& out, uint32_t cp) {
  if (cp < 0x10000) {
    out.push_back(static_cast<char16_t>(cp));
  } else {
    // The 20 bits left after the subtraction are split in halves: U+1F600 leaves 0xF600, giving
    // D83D and DE00.
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  }
}

}  // namespace

WString utf8ToWide(std::string_view text) {
  WString out;
  // Enough for any input: no byte yields more than one unit, and a four-byte sequence yields two.
  out.reserve(text.size());
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      out.push_back(c);
      ++i;
      continue;
    }
    size_t need;
    uint32_t cp;
    // lo and hi limit only the first continuation byte; later ones may use the full 80 to BF.
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    // C0 and C1 could only begin overlong forms, so they fall through to the replacement branch.
    if (c >= 0xC2 && c <= 0xDF) {
      need = 1;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      need = 2;
      cp = c & 0x0F;
      if (c == 0xE0) {
        lo = 0xA0;  // no overlong forms
      } else if (c == 0xED) {
        hi = 0x9F;  // no encoded surrogates
      }
    } else if (c >= 0xF0 && c <= 0xF4) {
      need = 3;
      cp = c & 0x07;
      if (c == 0xF0) {
        lo = 0x90;
      } else if (c == 0xF4) {
        hi = 0x8F;  // nothing above U+10FFFF
      }
    } else {
      out.push_back(kReplacementChar);  // stray continuation or a byte that never starts one
      ++i;
      continue;
    }
    size_t j = i + 1;
    size_t got = 0;
    while (got < need && j < n) {
      const auto d = static_cast<unsigned char>(text[j]);
      // Stopping leaves j on the offending byte, which the outer loop then reads as a possible
      // start: E2 82 41 gives one U+FFFD followed by "A".
      if (got == 0 ? (d < lo || d > hi) : !isContinuation(d)) {
        break;
      }
      cp = (cp << 6) | (d & 0x3F);
      ++got;
      ++j;
    }
    if (got == need) {
      appendUtf16(out, cp);
    } else {
      out.push_back(kReplacementChar);  // the well-formed prefix read so far is one error
    }
    i = j;
  }
  return out;
}

std::string wideToUtf8(WStringView text) {
  std::string out;
  // Only a starting size, since one unit can need three bytes.
  out.reserve(text.size());
  const size_t n = text.size();
  for (size_t i = 0; i < n; ++i) {
    uint32_t cp = text[i];
    // The i + 1 < n test comes before the reads of the next unit, so a high surrogate at the end
    // counts as a lone one.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < n && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      // Undoes the split in appendUtf16: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = kReplacementChar;  // lone surrogate
    }
    appendUtf8(out, cp);
  }
  return out;
}

WString ansiToWide(std::string_view text) {
  return utf8ToWide(text);
}

std::string wideToAnsi(WStringView text) {
  return wideToUtf8(text);
}

// The unnamed number is ignored: the bytes are read as UTF-8 whatever it holds.
WString multiByteToWide(std::string_view text, unsigned) {
  return utf8ToWide(text);
}

std::string wideToMultiByte(WStringView text, unsigned) {
  return wideToUtf8(text);
}

// Counts units, not characters, so a surrogate pair adds two; null counts as empty.
size_t wideLength(const WChar* text) {
  if (text == nullptr) {
    return 0;
  }
  size_t n = 0;
  while (text[n] != 0) {
    ++n;
  }
  return n;
}

}  // namespace os
