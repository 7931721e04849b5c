// The members' VIP, mobile and icon records on the wire, the icon values inside them, the local
// user's values and their packed form, and the order of a VIP re-sync.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "lists/gaming_info.h"
#include "lists/vip_icon_packets.h"
#include "packing/byte_order.h"

namespace {

using namespace protocol::session;

std::string bodyOf(const sox::Marshallable& m) {
  return m.packToString();
}

// Catches UnpackError and nothing else, so another exception, such as a failed allocation, still
// breaks the test. True means that the fields could be read; leftover bytes are not checked here.
template <class P>
bool decodes(const std::string& bytes, P& out) {
  try {
    sox::Unpack up(bytes.data(), bytes.size());
    out.unmarshal(up);
  } catch (const sox::UnpackError&) {
    return false;
  }
  return true;
}

std::string le32(uint32_t v) {
  std::string out(4, '\0');
  sox::storeLe32(out.data(), v);
  return out;
}

UserVipInfo vip(uint8_t level, uint32_t value, std::map<uint16_t, std::string> props) {
  UserVipInfo v;
  v.level = level;
  v.value = value;
  v.secondByte = 9;
  v.properties = std::move(props);
  return v;
}

TEST(VipIconPackets, LayoutsRoundTripAndFailWhenCut) {
  PPushSessVipInfo push;
  // Uid 7 comes twice, and the second record is no valid UserVipInfo. The push must still
  // round-trip, so it has to carry the records as plain bytes and leave decoding them to a later
  // step.
  push.entries = {{7, vip(3, 1000, {{1, "gold"}}).packToString()}, {7, "broken"}};
  PPushSessMobileUserList mobile;
  mobile.uids = {9, 5};
  PUserGaming2 one;
  one.uid = 7;
  one.value = 0x10071005;
  PNotifyUserGaming2 two;
  two.values = {{7, 1}, {8, 2}};
  PNotifyUserGaming3 three;
  three.kind0 = {{7, 1}};
  three.kind1 = {{8, 0x10001000}};
  // A null packet means that the handwritten wire bytes are the input; an empty wire means that
  // just the round trip is checked. make gives each decode a new object, so fields read before a
  // failure cannot carry over into the next attempt.
  const struct {
    const char* name;
    const sox::Marshallable* packet;
    std::string wire;
    std::function<std::unique_ptr<sox::Marshallable>()> make;
  } cases[] = {
      {"vip info", nullptr,
       std::string("\x03") + le32(1000) + "\x09" + le32(1) + std::string("\x01\x00\x04\x00gold", 8),
       [] { return std::make_unique<UserVipInfo>(); }},
      {"vip push", &push, "", [] { return std::make_unique<PPushSessVipInfo>(); }},
      {"mobile users", &mobile, le32(2) + le32(5) + le32(9),
       [] { return std::make_unique<PPushSessMobileUserList>(); }},
      {"user gaming", &one, le32(7) + le32(0x10071005) + le32(0),
       [] { return std::make_unique<PUserGaming2>(); }},
      {"notify gaming 2", &two, le32(2) + le32(7) + le32(1) + le32(8) + le32(2),
       [] { return std::make_unique<PNotifyUserGaming2>(); }},
      {"notify gaming 3", &three,
       le32(1) + le32(7) + le32(1) + le32(1) + le32(8) + le32(0x10001000),
       [] { return std::make_unique<PNotifyUserGaming3>(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string wire = c.packet != nullptr ? bodyOf(*c.packet) : std::string(c.wire);
    if (!c.wire.empty()) {
      EXPECT_EQ(wire, c.wire);
    }
    auto back = c.make();
    ASSERT_TRUE(decodes(wire, *back));
    EXPECT_EQ(bodyOf(*back), wire);
    // The full length is left out of the loop. Every shorter prefix has to fail, so none of these
    // layouts may gain an optional last field without a change here.
    for (size_t cut = 0; cut < wire.size(); ++cut) {
      auto part = c.make();
      EXPECT_FALSE(decodes(wire.substr(0, cut), *part)) << cut;
    }
  }
}

TEST(VipIconPackets, ACountPastTheBytesFailsAtTheFirstMissingElement) {
  PNotifyUserGaming2 two;
  // The count claims 0xFFFFFFFF pairs but one follows, so reading has to stop at the second.
  // Reserving room by the count first could throw an allocation error, which decodes does not
  // catch.
  EXPECT_FALSE(decodes(le32(0xFFFFFFFF) + le32(7) + le32(1), two));
  PPushSessVipInfo push;
  EXPECT_FALSE(decodes(le32(0xFFFFFFFF), push));
  UserVipInfo broken;
  EXPECT_FALSE(
      decodes(std::string("\x01") + le32(2) + std::string(1, '\0') + le32(0x7FFFFFFF), broken));
}

TEST(GamingInfo, IconIdsKindsAndComparison) {
  // The low id is bits 0 to 11 and the high id bits 16 to 27: 0x10071005 holds 0x005 and 0x007.
  // The 1 in bits 12 to 15 stays out of the low id.
  EXPECT_EQ(lowIconId(0x10071005), 5);
  EXPECT_EQ(highIconId(0x10071005), 7);
  EXPECT_EQ(lowIconId(0xFFFFFFFF), 0xFFF);
  EXPECT_EQ(highIconId(0xFFFFFFFF), 0xFFF);
  const struct {
    uint32_t value;
    int kind;
  } kinds[] = {{0x00020001, 0}, {0x10071005, 1}, {0x20000000, -1}, {0xF0000000, -1}};
  for (const auto& k : kinds)
    EXPECT_EQ(iconKind(k.value), k.kind) << std::hex << k.value;
  // Only the ids count: bits 12 to 15 and 28 to 31 do not.
  EXPECT_TRUE(sameIcons(0x00020001, 0x1002F001));
  // The second value has no valid kind, yet it compares equal, so a caller that cares about the
  // kind must check iconKind itself.
  EXPECT_TRUE(sameIcons(0x00020001, 0xF0020001));
  EXPECT_FALSE(sameIcons(0x00020001, 0x00020002));
  EXPECT_FALSE(sameIcons(0x00020001, 0x00030001));
}

TEST(GamingInfo, OwnValuesAndTheirPackedForm) {
  // kind0 is 4 << 16 | 3. kind1 takes its ids from text and adds the fixed bits 0x10001000: 7 <<
  // 16 | 5 | 0x10001000 is 0x10071005.
  const OwnIcons icons = ownIconsOf(3, 4, u"5", u"7");
  EXPECT_EQ(icons.kind0, 0x00040003u);
  EXPECT_EQ(icons.kind1, 0x10071005u);
  // Nothing is masked: large numbers run into the other bits.
  EXPECT_EQ(ownIconsOf(0x12345, 0, u"70000", u"").kind1, (70000u | 0x10001000u));
  EXPECT_EQ(ownIconsOf(0, 0, u"", u"x").kind1, 0x10001000u);
  EXPECT_EQ(packGamingInfo(icons), le32(0x00040003) + le32(0x10071005));
  EXPECT_EQ(packGamingInfo(OwnIcons{}), "");
  // One nonzero value is enough for both words to be written, so a reader can tell the kinds apart
  // by position.
  EXPECT_EQ(packGamingInfo(OwnIcons{0, 1}), le32(0) + le32(1));
}

TEST(GamingInfo, AVipResyncWalksThePushedEntriesInUidOrder) {
  using Entry = std::pair<uint32_t, std::string>;
  // Unsorted, with repeats: the last entry of a uid wins.
  std::vector<Entry> pushed = {{7, "a"}, {2, "b"}, {3, "c"}, {7, "d"}, {9, "e"}, {2, "f"}};
  sortVipEntries(pushed);
  EXPECT_EQ(pushed, (std::vector<Entry>{{2, "f"}, {3, "c"}, {7, "d"}, {9, "e"}}));

  const std::set<uint32_t> table = {1, 3, 5, 7};
  std::vector<std::string> walk;
  // Works like a merge of two ascending lists. The callbacks are, in order, for a uid on both
  // sides, in the push alone and in the table alone. The table ends at 7, and 9 from the push is
  // still reported.
  walkVipResync(
      table.begin(), table.end(), pushed,
      [&](uint32_t uid, const Entry& e) {
        walk.push_back("both " + std::to_string(uid) + e.second);
      },
      [&](uint32_t uid, const Entry& e) {
        walk.push_back("pushed " + std::to_string(uid) + e.second);
      },
      [&](uint32_t uid) { walk.push_back("table " + std::to_string(uid)); });
  EXPECT_EQ(walk, (std::vector<std::string>{"table 1", "pushed 2f", "both 3c", "table 5", "both 7d",
                                            "pushed 9e"}));

  // Empty sides.
  std::vector<Entry> none;
  sortVipEntries(none);
  walk.clear();
  walkVipResync(
      table.begin(), table.end(), none, [&](uint32_t, const Entry&) { walk.push_back("both"); },
      [&](uint32_t, const Entry&) { walk.push_back("pushed"); },
      [&](uint32_t uid) { walk.push_back(std::to_string(uid)); });
  EXPECT_EQ(walk, (std::vector<std::string>{"1", "3", "5", "7"}));
}

// The large-list order against a plain stable sort keeping the last entry of every uid, on
// random lists with repeats: just below, at and above the size where the sort changes, and with
// uids over a few values, the low bytes only, and the whole 32 bits.
TEST(GamingInfo, AVipOrderOfAnySizeMatchesAStableSortKeepingTheLast) {
  using Entry = std::pair<uint32_t, std::string>;
  struct Case {
    size_t size;
    uint32_t maxUid;
  };
  const Case cases[] = {
      {kVipRadixSortMin - 1, 50},       {kVipRadixSortMin, 50},
      {kVipRadixSortMin + 1, 0xFFFF},   {kVipRadixSortMin, 0xFFFFFFFF},
      {kVipRadixSortMin * 4, 0xFFFFFF}, {kVipRadixSortMin * 40, 0xFFFFFFFF},
      {kVipRadixSortMin * 40, 3},
  };
  std::mt19937 random(7);
  for (const Case& c : cases) {
    std::uniform_int_distribution<uint32_t> uid(0, c.maxUid);
    std::vector<Entry> pushed;
    for (size_t i = 0; i < c.size; ++i)
      pushed.emplace_back(uid(random), std::to_string(i));
    // Repeats even over the wide ranges, and both ends of the uid range.
    pushed.push_back(pushed[c.size / 2]);
    // This copy shares its uid with the middle entry and stands after it, so it must win unless
    // max or zero, added next, has that uid too.
    pushed.back().second = "repeat";
    pushed.emplace_back(c.maxUid, "max");
    pushed.emplace_back(0, "zero");

    std::vector<Entry> expected = pushed;
    std::stable_sort(expected.begin(), expected.end(),
                     [](const Entry& a, const Entry& b) { return a.first < b.first; });
    std::vector<Entry> last;
    // The stable sort keeps equal uids in push order, so the last of each run is the one pushed
    // last. The test for the end comes first, which keeps i + 1 inside the vector.
    for (size_t i = 0; i < expected.size(); ++i) {
      if (i + 1 == expected.size() || expected[i + 1].first != expected[i].first)
        last.push_back(expected[i]);
    }
    sortVipEntries(pushed);
    EXPECT_EQ(pushed, last) << c.size << " entries up to uid " << c.maxUid;
  }
}

}  // namespace
