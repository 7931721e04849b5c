// The media proxy choice: ranking by the ISPs' round-trip times, the best pair, the decision
// and the program of steps it leaves for the channel.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "frame/log.h"
#include "platform/os/clock.h"
#include "tests/support/log_file.h"
#include "transport/media_proxy_selector.h"
#include "transport/media_stat_packets.h"

namespace {

using namespace protocol::channel;
using protocol::session::IpInfo;
using protocol::session::MediaProxyInfo;
using protocol::session::PMediaChosenStat;

// Builds 127.0.0.last with the first octet in the lowest byte: 11 gives 0x0B00007F. The value is
// widened before the shift, so a last octet of 128 or more would not run into the sign bit of an
// int.
uint32_t ipOf(uint8_t last) {
  return 0x0000007Fu | (uint32_t{last} << 24);
}

// The ports follow from the last octet, 4011 and 5011 for A, so a chosen entry shows which
// candidate it came from. A usable value of 0 leaves the proxy eligible.
MediaProxyInfo proxy(uint8_t last, uint32_t isp, uint16_t usable = 0) {
  MediaProxyInfo p;
  p.ip = ipOf(last);
  p.tcpPorts = {static_cast<uint16_t>(4000 + last)};
  p.udpPorts = {static_cast<uint16_t>(5000 + last)};
  p.ispId = isp;
  p.usable = usable;
  return p;
}

// Four candidates of three ISPs: A and B of ISP 1 (20 ms), C of ISP 2 (40 ms), D of ISP 3
// (60 ms). The best pair is A and C.
constexpr uint8_t A = 11, B = 12, C = 13, D = 14, X = 99, Y = 98;
const std::map<uint32_t, uint32_t> kRtts = {{1, 20}, {2, 40}, {3, 60}};

class MediaProxySelectorTest : public ::testing::Test {
 protected:
  MediaProxySelectorTest() {
    // Loading comes before ranking, as the ranking refers to the candidates by their index in this
    // list.
    selector.loadCandidates({proxy(A, 1), proxy(B, 1), proxy(C, 2), proxy(D, 3)});
    selector.rank(kRtts);
  }

  // Keeps the stored order, bottom first like the steps: the last address is the first that
  // takeCurrent() hands out.
  std::vector<uint32_t> targetIps() const {
    std::vector<uint32_t> out;
    for (const IpInfo& t : selector.targets()) {
      out.push_back(t.ip);
    }
    return out;
  }

  MediaProxySelector selector;
};

// Each key is the round trip shifted left by 16 plus the index, for example 20 * 65536 + 1 =
// 1310721 for B. Plain number order therefore sorts by time first and by list order among equals.
TEST_F(MediaProxySelectorTest, RanksByRoundTripWithTheIndexInTheLowBits) {
  EXPECT_EQ(selector.ranking(), (std::vector<uint32_t>{(20u << 16) | 0, (20u << 16) | 1,
                                                       (40u << 16) | 2, (60u << 16) | 3}));
  // B has the second lowest key but shares A's ISP, so the pair skips it and takes C.
  EXPECT_EQ(selector.pickTwo(), (std::pair<uint32_t, uint32_t>{0, 2}));
  const std::vector<IpInfo> chosen = selector.chosenIpInfos();
  ASSERT_EQ(chosen.size(), 2u);
  EXPECT_EQ(chosen[0], IpInfo(ipOf(A), {4011}, {5011}));
  EXPECT_EQ(chosen[1], IpInfo(ipOf(C), {4013}, {5013}));
}

TEST_F(MediaProxySelectorTest, DecisionsOverFourCandidatesOfThreeIsps) {
  const uint32_t kNone = kNoIp;
  struct Case {
    const char* name;
    uint32_t mainIp;
    uint32_t checkIp;
    uint32_t code;
    // M and S are the round trips of the current main and check proxy, B1 and B2 those of the best
    // pair. A proxy that is not among the candidates counts as 9999.
    std::vector<uint32_t> values;  // M, S, B1, B2, code
    // Steps run from the back. In {4, 2, 5, 1} the check proxy is replaced first (1), then the
    // channel goes double (5), swaps (2) and ends (4).
    std::vector<uint32_t> steps;   // bottom first
    std::vector<uint32_t> targets;
  };
  // The codes depend on the ISP as well as on the times: B as check is as fast as A at 20 ms and
  // still gives way to C at 40 ms, because it shares the main proxy's ISP.
  const Case cases[] = {
      {"main best, check second best of another ISP: keep",
       ipOf(A),
       ipOf(C),
       0,
       {20, 40, 20, 40, 0},
       {4},
       {}},
      {"check on the main's ISP: replace it",
       ipOf(A),
       ipOf(B),
       2,
       {20, 20, 20, 40, 2},
       {4, 1},
       {ipOf(C)}},
      {"check slower than the second best: replace it",
       ipOf(A),
       ipOf(D),
       2,
       {20, 60, 20, 40, 2},
       {4, 1},
       {ipOf(C)}},
      {"main only second best: another ISP goes double and becomes main",
       ipOf(C),
       ipOf(D),
       1,
       {40, 60, 20, 40, 1},
       {4, 2, 5, 1},
       {ipOf(A)}},
      {"main behind the best pair: the pair comes in",
       ipOf(D),
       kNone,
       6,
       {60, 9999, 20, 40, 6},
       {4, 1, 2, 5, 1},
       {ipOf(C), ipOf(A)}},
      {"check behind the best: the pair comes in",
       kNone,
       ipOf(C),
       6,
       {9999, 40, 20, 40, 6},
       {4, 1, 2, 5, 1},
       {ipOf(C), ipOf(A)}},
      {"check best, main behind the pair: check becomes main, then another ISP",
       ipOf(D),
       ipOf(A),
       5,
       {60, 20, 20, 40, 5},
       {4, 1, 2, 5},
       {ipOf(C)}},
      {"check best, main second: check becomes main",
       ipOf(C),
       ipOf(A),
       4,
       {40, 20, 20, 40, 4},
       {4, 2, 5},
       {}},
      {"neither main nor check listed",
       ipOf(X),
       ipOf(Y),
       6,
       {9999, 9999, 20, 40, 6},
       {4, 1, 2, 5, 1},
       {ipOf(C), ipOf(A)}},
  };
  // One selector serves all the cases, so they also show that a decision leaves nothing of the
  // steps and targets of the one before.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PMediaChosenStat record;
    // decide() appends to the record and does not clear it, so a value put there beforehand has to
    // survive.
    record.values = {77};  // the channel's earlier values stay in front
    EXPECT_EQ(selector.decide(c.mainIp, c.checkIp, record), c.code);
    std::vector<uint32_t> values = {77};
    values.insert(values.end(), c.values.begin(), c.values.end());
    EXPECT_EQ(record.values, values);
    // The targets follow the two current addresses in their stored order, not in the order in
    // which they are brought in.
    std::vector<uint32_t> addresses = {c.mainIp, c.checkIp};
    addresses.insert(addresses.end(), c.targets.begin(), c.targets.end());
    EXPECT_EQ(record.addresses, addresses);
    EXPECT_EQ(selector.steps(), c.steps);
    EXPECT_EQ(selector.decisionCount(), c.steps.size());
    EXPECT_EQ(targetIps(), c.targets);
  }
}

// popDecision() takes the step that has just completed and hands out the next one only if that is
// the step under way. A report for another step gets kStepNone and leaves the program where it
// was.
TEST_F(MediaProxySelectorTest, TheProgramAdvancesOnlyWhenItsStepCompletes) {
  PMediaChosenStat record;
  ASSERT_EQ(selector.decide(ipOf(X), ipOf(Y), record), 6u);
  // 0 starts the program, when no step has run yet.
  EXPECT_EQ(selector.popDecision(0), kStepReplaceCheck);
  EXPECT_EQ(selector.takeCurrent().ip, ipOf(A));              // the best comes in first
  EXPECT_EQ(selector.popDecision(kStepGoDouble), kStepNone);  // not what ran
  EXPECT_EQ(selector.popDecision(kStepReplaceCheck), kStepGoDouble);
  EXPECT_EQ(selector.popDecision(kStepGoDouble), kStepSwap);
  // The swap is under way here, so a late report of the replacement must not move the program on.
  EXPECT_EQ(selector.popDecision(kStepReplaceCheck), kStepNone);
  EXPECT_EQ(selector.popDecision(kStepSwap), kStepReplaceCheck);
  EXPECT_EQ(selector.takeCurrent().ip, ipOf(C));
  // The end step goes whatever completed.
  EXPECT_EQ(selector.popDecision(77), kStepEnd);
  EXPECT_EQ(selector.popDecision(kStepEnd), kStepNone);
  EXPECT_EQ(selector.decisionCount(), 0u);
  // Both targets are used up, and an empty entry comes back.
  EXPECT_EQ(selector.takeCurrent(), IpInfo());

  // A new decision starts from nothing.
  ASSERT_EQ(selector.decide(ipOf(A), ipOf(C), record), 0u);
  EXPECT_EQ(selector.popDecision(0), kStepEnd);
}

TEST_F(MediaProxySelectorTest, AReplaceStepWithoutATargetBringsInNothing) {
  // Every candidate has the main's address and ISP: no other proxy to bring in.
  MediaProxySelector same;
  // Three copies, because fewer than three candidates would not be ranked at all.
  MediaProxyInfo one = proxy(A, 1);
  same.loadCandidates({one, one, one});
  same.rank(kRtts);
  PMediaChosenStat record;
  ASSERT_EQ(same.decide(ipOf(A), kNoIp, record), 2u);
  // The replace step is still planned, and its empty target is written to the record as address 0.
  EXPECT_EQ(record.addresses, (std::vector<uint32_t>{ipOf(A), kNoIp, 0}));
  EXPECT_EQ(same.popDecision(0), kStepReplaceCheck);
  EXPECT_EQ(same.takeCurrent(), IpInfo());  // the channel changes no link for an empty target
  // A step leaves the program when it is handed out, so what remains of the two is the end step.
  EXPECT_EQ(same.decisionCount(), 1u);      // counted at the next selection
}

// An ISP of id 0 is passed over even at 5 ms against 30 and 40. With a single ISP there is no
// partner from another one, so the next candidate in order completes the pair.
TEST(MediaProxySelection, PairsSparesTiesAndIspZero) {
  struct Case {
    const char* name;
    std::vector<MediaProxyInfo> list;
    std::map<uint32_t, uint32_t> rtts;
    std::pair<uint32_t, uint32_t> pair;
  };
  const Case cases[] = {
      {"equal round trips keep the servers' order",
       {proxy(A, 1), proxy(B, 2), proxy(C, 3)},
       {{1, 30}, {2, 30}, {3, 30}},
       {0, 1}},
      {"one ISP only: the first spare fills in",
       {proxy(A, 1), proxy(B, 1), proxy(C, 1)},
       {{1, 30}},
       {0, 1}},
      {"an ISP of id 0 is never taken first",
       {proxy(A, 0), proxy(B, 1), proxy(C, 2)},
       {{0, 5}, {1, 30}, {2, 40}},
       {1, 2}},
      {"an ISP without a probe result counts 9999",
       {proxy(A, 1), proxy(B, 2), proxy(C, 3)},
       {{2, 30}, {3, 40}},
       {1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MediaProxySelector selector;
    selector.loadCandidates(c.list);
    selector.rank(c.rtts);
    EXPECT_EQ(selector.pickTwo(), c.pair);
  }
}

TEST(MediaProxySelection, CandidatesTakeOnlyUsableEntriesAndAtMost9999) {
  WriteLog(kLogInfo, "selector test start");
  MediaProxySelector selector;
  selector.loadCandidates({proxy(A, 1), proxy(B, 1, MediaProxyInfo::kNotUsable), proxy(C, 2)});
  EXPECT_EQ(selector.candidates().size(), 2u);
  EXPECT_FALSE(selector.hasEnoughCandidates());
  selector.rank(kRtts);  // fewer than three: nothing to rank
  EXPECT_TRUE(selector.ranking().empty());

  // One of the 10001 entries is not usable, which leaves 10000: 9999 are kept and one is ignored.
  std::vector<MediaProxyInfo> many(10001, proxy(A, 1));
  many[5].usable = MediaProxyInfo::kNotUsable;
  const std::string line = "too many media proxies, 9999 kept and 1 ignored";
  const size_t before = test::logCount(line);
  selector.loadCandidates(many);
  EXPECT_EQ(selector.candidates().size(), kMaxCandidates);
  EXPECT_EQ(test::logCount(line), before + 1);
  selector.rank(kRtts);
  // All entries have the same round trip, so the last key belongs to the highest index, 9998,
  // which still fits the low 16 bits.
  EXPECT_EQ(selector.ranking().back() & 0xFFFF, 9998u);
}

TEST(MediaProxySelection, CandidatesExpireAfter240000MsAlsoAcrossTheClocksWrap) {
  // The second start lies 100001 ms before the 32-bit clock returns to 0. After 240000 ms it reads
  // 139999, so the age has to come from an unsigned difference and not from comparing the two
  // times.
  for (uint32_t start : {1000000u, 0xFFFFFFFFu - 100000u}) {
    SCOPED_TRACE(start);
    os::ManualClock clock(start);
    MediaProxySelector selector;
    EXPECT_TRUE(selector.isExpired());  // never loaded
    selector.loadCandidates({proxy(A, 1)});
    EXPECT_FALSE(selector.isExpired());
    clock.advance(kCandidatesLifetimeMs);
    // The limit itself still counts as valid: at 240000 ms the list is good, one millisecond later
    // it is expired.
    EXPECT_FALSE(selector.isExpired());
    clock.advance(1);
    EXPECT_TRUE(selector.isExpired());
  }
}

}  // namespace
