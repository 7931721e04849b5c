/*
 * Checks conversion between UTF-8 and UTF-16 in both directions, including malformed input, which
 * becomes U+FFFD instead of making the call fail. Two tables pair byte strings with wide strings,
 * one for each direction, and a sweep over code points then checks that both conversions undo each
 * other. The ANSI functions are run over the same tables and must give the same results as the
 * UTF-8 ones.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/os/text.h"

namespace {

struct DecodeCase {
  const char* name;
  std::string utf8;
  std::u16string wide;
};

TEST(Text, Utf8ToWide) {
  // A sequence cut short yields one U+FFFD for all its bytes, so E2 82 at the end gives one. Where
  // the second byte is already impossible, as in E0 80 AF, each byte yields its own, here three.
  const DecodeCase cases[] = {
      {"ascii", "abc", u"abc"},
      {"embedded nul", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
      {"two bytes", "\xC3\xA9", u"\u00E9"},
      {"three bytes", "\xE2\x82\xAC", u"\u20AC"},
      {"four bytes", "\xF0\x9F\x98\x80", u"\U0001F600"},
      {"highest", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
      {"stray continuation", "a\x80z", u"a\uFFFDz"},
      {"invalid lead bytes", "\xC0\x80\xFF", u"\uFFFD\uFFFD\uFFFD"},
      {"overlong three bytes", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
      {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"truncated three bytes at end", "a\xE2\x82", u"a\uFFFD"},
      {"truncated four bytes then ascii", "\xF0\x9F\x98z", u"\uFFFDz"},
      {"lead byte then lead byte", "\xC3\xC3\xA9", u"\uFFFD\u00E9"},
      {"empty", "", u""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(os::utf8ToWide(c.utf8), c.wide) << c.name;
    EXPECT_EQ(os::ansiToWide(c.utf8), c.wide) << c.name;
  }
}

TEST(Text, WideToUtf8) {
  // The same struct read the other way: wide is the input. An unpaired surrogate becomes EF BF BD,
  // the UTF-8 form of U+FFFD, so these rows would not survive a round trip.
  const DecodeCase cases[] = {
      {"ascii", "abc", u"abc"},
      {"two bytes", "\xC3\xA9", u"\u00E9"},
      {"three bytes", "\xE2\x82\xAC", u"\u20AC"},
      {"surrogate pair", "\xF0\x9F\x98\x80", u"\U0001F600"},
      {"lone high surrogate", "a\xEF\xBF\xBDz", std::u16string(u"a") + char16_t(0xD83D) + u"z"},
      {"lone low surrogate", "\xEF\xBF\xBD", std::u16string(1, char16_t(0xDE00))},
      {"high surrogate at end", "a\xEF\xBF\xBD", std::u16string(u"a") + char16_t(0xD83D)},
      {"reversed pair", "\xEF\xBF\xBD\xEF\xBF\xBD",
       std::u16string{char16_t(0xDE00), char16_t(0xD83D)}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(os::wideToUtf8(c.wide), c.utf8) << c.name;
    EXPECT_EQ(os::wideToAnsi(c.wide), c.utf8) << c.name;
    EXPECT_EQ(os::wideToMultiByte(c.wide, os::kCodePageUtf8), c.utf8) << c.name;
  }
}

TEST(Text, EveryCodePointRoundTrips) {
  // Covers the values below 0x10000 one by one and samples the rest in steps of 61 to keep the
  // loop short.
  for (uint32_t cp = 0; cp <= 0x10FFFF; cp += (cp < 0x10000 ? 1 : 61)) {
    if (cp >= 0xD800 && cp <= 0xDFFF) {
      continue;
    }
    std::u16string wide;
    if (cp < 0x10000) {
      wide.push_back(static_cast<char16_t>(cp));
    } else {
      // Splits the code point into a surrogate pair. For 0x1F600 the offset is 0xF600: its upper
      // bits 0x3D give 0xD83D and its lower ten bits 0x200 give 0xDE00.
      wide.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      wide.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    }
    ASSERT_EQ(os::utf8ToWide(os::wideToUtf8(wide)), wide) << cp;
  }
}

TEST(Text, WideLength) {
  EXPECT_EQ(os::wideLength(nullptr), 0u);
  EXPECT_EQ(os::wideLength(u""), 0u);
  // Counts UTF-16 units, not characters: two letters plus a surrogate pair make 4.
  EXPECT_EQ(os::wideLength(u"ab\U0001F600"), 4u);
}

}  // namespace
