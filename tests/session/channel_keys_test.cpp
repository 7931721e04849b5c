/*
 * Checks how channel ids are turned into text keys and back, how decimal digits are read, and how
 * property bags are searched and merged. The tests share no state, and most run a table of inputs
 * whose value is printed when a row fails. Malformed numbers are not errors here: reading stops at
 * the first byte that is no digit and keeps what it has. Numbers too large for 32 bits wrap
 * around.
 */
#include "session/channel_keys.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Two ids are special: 0 loses its digits, and kNoChannelKey gives an empty text. 4294967294 is
// therefore the largest id written out in full.
TEST(ChannelKeysTest, FormatChannelKey) {
  const struct {
    uint32_t id;
    std::u16string key;
  } cases[] = {
      {42, u"42_@S"},
      {0, u"_@S"},
      {kNoChannelKey, u""},
      {7, u"7_@S"},
      {4294967294u, u"4294967294_@S"},
      {1000000000u, u"1000000000_@S"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatChannelKey(c.id), c.key) << c.id;
  }
}

// A key is digits alone, or digits followed by _@ and one of the capitals U, G, F or S. Empty text
// also passes, but "_@S", the form written for id 0, does not.
TEST(ChannelKeysTest, IsValidKeyText) {
  const struct {
    std::u16string text;
    bool valid;
  } cases[] = {
      {u"", true},       {u"123", true},     {u"7_@U", true},  {u"12_@G", true}, {u"12_@F", true},
      {u"99_@S", true},  {u"_@S", false},    {u"7@S", false},  {u"a_@S", false}, {u"12_@X1", false},
      {u"12_@s", false}, {u"1_2_@S", false}, {u"12_@", false}, {u"U", false},    {u"x", false},
      {u"12 ", false},   {u"_@SS", false},   {u"7_#U", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isValidKeyText(c.text), c.valid)
        << std::string(c.text.begin(), c.text.end());  // the cases are ASCII
  }
}

// The letter after the mark does not change the number. Zero and invalid text both give
// kNoChannelKey, so a caller cannot tell them apart.
TEST(ChannelKeysTest, ParseChannelKey) {
  const struct {
    std::u16string text;
    uint32_t value;
  } cases[] = {
      {u"42_@S", 42},
      {u"42", 42},
      {u"7_@U", 7},
      {u"0_@S", kNoChannelKey},
      {u"0", kNoChannelKey},
      {u"", kNoChannelKey},
      {u"x", kNoChannelKey},
      {u"12_@X1", kNoChannelKey},
      {u"4294967295", kNoChannelKey},     // the largest u32 is the "no channel" value itself
      {u"4294967296_@S", kNoChannelKey},  // wraps to 0, reported as none
      {u"4294967297_@S", 1},              // wraps in 32 bits, unsigned
      {u"0042_@G", 42},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parseChannelKey(c.text), c.value) << std::string(c.text.begin(), c.text.end());
  }
}

TEST(ChannelKeysTest, ParseDecimalReadsLeadingDigitsAndReportsWhereItStopped) {
  const struct {
    const char* text;
    uint32_t value;
    int stopAt;  // -1: every byte was a digit
  } cases[] = {
      {"300", 300, -1}, {"12ab", 12, 2}, {"-5", 0, 0},          {"", 0, -1},
      {"007", 7, -1},   {" 1", 0, 0},    {"4294967296", 0, -1}, {"4294967297x", 1, 10},
  };
  for (const auto& c : cases) {
    // Neither null nor inside the text, so either expected result proves that the function wrote
    // the position.
    const char* stop = reinterpret_cast<const char*>(1);
    const std::size_t length = std::strlen(c.text);
    EXPECT_EQ(parseDecimal(c.text, length, &stop), c.value) << c.text;
    if (c.stopAt < 0) {
      EXPECT_EQ(stop, nullptr) << c.text;
    } else {
      EXPECT_EQ(stop, c.text + c.stopAt) << c.text;
    }
    EXPECT_EQ(parseDecimal(c.text, length), c.value) << c.text;  // without a stop position
  }
}

// The array has no terminating zero, so the length is the only bound. A null stop means that the
// given two bytes were digits, even though more follow.
TEST(ChannelKeysTest, ParseDecimalStopsAtTheGivenLength) {
  const char text[] = {'1', '2', '3', '4'};
  const char* stop = text;
  EXPECT_EQ(parseDecimal(text, 2, &stop), 12u);
  EXPECT_EQ(stop, nullptr);
}

// A type local to this test, so sameItem has to work with a struct it does not know, through its
// id and kind.
struct Item {
  uint32_t id;
  int32_t kind;
};

TEST(ChannelKeysTest, SameItemComparesIdAndKind) {
  EXPECT_TRUE(sameItem(Item{5, 1}, Item{5, 1}));
  EXPECT_FALSE(sameItem(Item{5, 1}, Item{5, 0}));
  EXPECT_FALSE(sameItem(Item{5, 1}, Item{6, 1}));
}

// The pair has a const key because that is the map's own element type, which lets the list be
// assigned directly.
sox::Properties bag(std::initializer_list<std::pair<const uint16_t, std::string>> entries) {
  sox::Properties p;
  p.props = entries;
  return p;
}

// The default 77 is for a missing key only. A key whose text has no leading digit, or is empty,
// gives 0.
TEST(PropertyLookupTest, FindAndGetInt) {
  const sox::Properties p = bag({{1, "300"}, {2, "12ab"}, {3, "-5"}, {4, ""}, {5, "x9"}});
  ASSERT_NE(sox::properties::find(p, 1), nullptr);
  EXPECT_EQ(*sox::properties::find(p, 1), "300");
  EXPECT_EQ(sox::properties::find(p, 9), nullptr);

  const struct {
    uint16_t key;
    uint32_t value;
  } cases[] = {{1, 300}, {2, 12}, {3, 0}, {4, 0}, {5, 0}, {9, 77}};
  for (const auto& c : cases) {
    EXPECT_EQ(sox::properties::getInt(p, c.key, 77), c.value) << c.key;
  }
}

// The result tells whether the source differs from the target, and the flag decides whether
// differing values are replaced. Key 7, which only the target has, survives both ways.
TEST(PropertyLookupTest, MergeIntoInsertsAndReplacesOnlyWhenAsked) {
  const sox::Properties source = bag({{1, "same"}, {2, "new"}, {3, "added"}});
  const std::map<uint16_t, std::string> start = {{1, "same"}, {2, "old"}, {7, "kept"}};

  std::map<uint16_t, std::string> target = start;
  EXPECT_TRUE(sox::properties::mergeInto(target, source, false));
  EXPECT_EQ(target,
            (std::map<uint16_t, std::string>{{1, "same"}, {2, "old"}, {3, "added"}, {7, "kept"}}));

  target = start;
  EXPECT_TRUE(sox::properties::mergeInto(target, source, true));
  EXPECT_EQ(target,
            (std::map<uint16_t, std::string>{{1, "same"}, {2, "new"}, {3, "added"}, {7, "kept"}}));

  // A differing value counts as a change even when it is not overwritten.
  target = {{2, "old"}};
  EXPECT_TRUE(sox::properties::mergeInto(target, bag({{2, "new"}}), false));
  EXPECT_EQ(target.at(2), "old");

  // Equal values and an empty source both count as no change, even with overwriting allowed.
  target = start;
  EXPECT_FALSE(sox::properties::mergeInto(target, bag({{1, "same"}}), true));
  EXPECT_FALSE(sox::properties::mergeInto(target, sox::Properties(), true));
  EXPECT_EQ(target, start);
}

}  // namespace
