/*
 * Checks two helpers: one reads a 32-bit uid from the start of UTF-16 text, the other gives the
 * machine's 32-character hex id. The id is tested both as a process-wide value that an override
 * can replace and as a derivation from a given system id.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/utilkit/machine_id.h"
#include "utilkit/minfo.h"
#include "utilkit/ustring.h"

namespace {

TEST(StringUid2DigitalUid, ReadsTheLeadingDecimalDigits) {
  struct Case {
    std::u16string text;
    uint32_t uid;
  };
  // 4294967295 is the largest uint32_t and still reads as itself. 4294967296 would give 0 by plain
  // wrapping too, so the twenty-digit row is the one that shows overflow is rejected: wrapped to
  // 32 bits it would be 1661992959.
  const Case cases[] = {
      {u"1234", 1234},    {u"1234_@U", 1234},
      {u"0", 0},          {u"4294967295", 4294967295u},
      {u"4294967296", 0}, {u"99999999999999999999", 0},
      {u"", 0},           {u"_@U", 0},
      {u" 12", 0},        {u"-12", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Utilkit::ustring::StringUid2DigitalUid(c.text), c.uid);
    EXPECT_EQ(Utilkit::ustring::StringUid2DigitalUid(c.text.c_str()), c.uid);
  }
  // The cast gives nullptr a character-pointer type; a null pointer reads as 0, like text without
  // leading digits.
  EXPECT_EQ(Utilkit::ustring::StringUid2DigitalUid(static_cast<const char16_t*>(nullptr)), 0u);
}

TEST(GlobalMid, StableHexTextAndOverride) {
  const std::string mid = Utilkit::minfo::GetGlobalMid();
  ASSERT_EQ(mid.size(), 32u);
  EXPECT_EQ(mid.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(Utilkit::minfo::GetGlobalMid(), mid);
  Utilkit::minfo::SetGlobalMidOverride("test-machine");
  EXPECT_EQ(Utilkit::minfo::GetGlobalMid(), "test-machine");
  Utilkit::minfo::SetGlobalMidOverride("");
  EXPECT_EQ(Utilkit::minfo::GetGlobalMid(), mid);
}

// The id a machine already has must not change with the digest's implementation: servers know
// the machine by it.
TEST(GlobalMid, DerivationIsPinned) {
  struct Case {
    std::string systemId;
    const char* mid;
  };
  const Case cases[] = {
      {"0f1e2d3c4b5a69788796a5b4c3d2e1f0", "72f287ae5c07f7ff47487ba55cc9aeb4"},
      {"host:build-07", "3e1122bd7b685259e66904022d022b22"},
      {"unknown-machine", "bfa068cc963cd654b8b8585d4949bafb"},
      {"", "ad454b3c58de8f11cfd2332b148fe9ba"},
      // Key and id together take more than one digest block.
      {"host:" + std::string(60, 'a'), "081e96ad5f7ee483244bfb788f2151d5"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Utilkit::minfo::deriveGlobalMid(c.systemId), c.mid) << c.systemId;
  }
}

}  // namespace
