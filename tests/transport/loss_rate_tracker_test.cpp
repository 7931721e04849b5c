// The loss rates and the decisions they make, driven as the channel drives them: voice posted
// to the loss manager's window and pumped, each evaluation handed to the tracker.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "frame/log.h"
#include "platform/os/message_loop.h"
#include "tests/support/log_file.h"
#include "tests/transport/loss_windows.h"
#include "transport/loss_rate_tracker.h"
#include "transport/media_stat_packets.h"
#include "transport/packet_loss_manager.h"
#include "wire/packet.h"

namespace {

using namespace protocol::channel;
using protocol::session::PApplyMediaDouble;

using loss_test::kCheck;
using loss_test::kMain;
using loss_test::kSpeaker;
constexpr uint32_t kUid = 11;
constexpr uint32_t kSid = 22;
// The first octet is the lowest byte: 0x0B00007F reads 7F 00 00 0B from the low end, which is
// 127.0.0.11.
constexpr uint32_t kMainIp = 0x0B00007F;   // 127.0.0.11
constexpr uint32_t kCheckIp = 0x0C00007F;  // 127.0.0.12

// The channel around the manager and the tracker: its media state is set by the test, what
// the decisions ask of it is recorded.
class Rig : public LossRateTracker::Channel, public PacketLossManager::Owner {
 public:
  Rig() { tracker.setLoginInfo(kUid, kSid); }

  // LossRateTracker::Channel
  bool isSingleWithSlave() override { return single; }
  bool isDoubleMain() override { return doubleMedia; }
  int32_t mainLinkId() override { return kMain; }
  int32_t checkLinkId() override { return kCheck; }
  uint32_t mediaStyle() override { return style; }
  // A link without an entry gives 0. Tests erase an entry to show that the tracker keeps no
  // statistics record without the address.
  uint32_t linkAddress(int32_t id) override {
    auto found = addresses.find(id);
    return found == addresses.end() ? 0 : found->second;
  }
  // Decodes the packet from behind its header, so the tests compare the fields that would go on
  // the wire and not the tracker's own values.
  void sendOnSlave(core::OutPacket* packet) override {
    packet->packHeader();
    EXPECT_EQ(packet->uri, PApplyMediaDouble::uri);
    sox::Unpack up(packet->data() + core::kHeaderSize, packet->bodySize());
    PApplyMediaDouble request;
    request.unmarshal(up);
    requests.push_back(request);
    requestAt.push_back(evaluations);
  }
  void switchBackToSingle(int32_t checkId) override {
    actions.push_back("single " + std::to_string(checkId));
  }
  void switchChannel(int32_t a, int32_t b) override {
    actions.push_back("switch " + std::to_string(a) + " " + std::to_string(b));
  }
  void addLossStatRecord(const LossStatRecord& record) override {
    stats.push_back(record);
    statAt.push_back(evaluations);
  }

  // PacketLossManager::Owner
  uint32_t getState() override { return kLossCountingState; }
  bool isUdpMediaActive() override { return true; }
  // The count goes up before the tracker runs, so requestAt and statAt hold the number of the
  // running evaluation, starting at 1.
  void onPacketLossReport() override {
    ++evaluations;
    tracker.onPacketLossReport(manager);
  }

  void window(uint32_t missMain, uint32_t missCheck, uint32_t lost = 0) {
    loss_test::playWindow(manager, nextSeq, missMain, missCheck, lost);
  }
  // Started on an empty window with lost at 0, the windows run together: the first played packet
  // of each evaluates the one before, and the last waits for flush().
  void windows(int n, uint32_t missMain, uint32_t missCheck, uint32_t lost = 0) {
    for (int i = 0; i < n; ++i) {
      window(missMain, missCheck, lost);
    }
  }
  // Evaluates a window that ended with a played packet: the next played packet does it.
  void flush() {
    // Only a full window needs the extra packet. In an open window it would merely add an event
    // and shift the point where the later windows end.
    if (manager.windowEvents() >= kLossWindowEvents) {
      const uint32_t seq = nextSeq++;
      // Delivered on both links, so the window that this packet opens starts without a loss on
      // either.
      manager.onLinkVoice(kMain, kSpeaker, seq);
      manager.onLinkVoice(kCheck, kSpeaker, seq);
      manager.postVoicePlayed(kSpeaker, seq);
      os::MessageLoop::current().pumpPending();
    }
  }

  // at() throws for a link that was never rated, so tests that expect no record look into
  // records() instead.
  const LossRecord& record(int32_t id) const { return tracker.records().at(id); }

  // The defaults describe single media with a slave ready and the free style, the state in which
  // the tracker may ask for double media.
  bool single = true;
  bool doubleMedia = false;
  uint32_t style = kMediaStyleFree;
  std::map<int32_t, uint32_t> addresses = {{kMain, kMainIp}, {kCheck, kCheckIp}};
  std::vector<PApplyMediaDouble> requests;
  std::vector<int> requestAt;
  std::vector<std::string> actions;
  std::vector<LossStatRecord> stats;
  std::vector<int> statAt;
  int evaluations = 0;
  uint32_t nextSeq = 1;

  // Both objects hold a reference to this rig and come last, so the state their callbacks use is
  // built before them and destroyed after them.
  PacketLossManager manager{*this};
  LossRateTracker tracker{*this};
};

class LossRateTrackerTest : public ::testing::Test {
 protected:
  LossRateTrackerTest() { WriteLog(kLogInfo, "loss rate test start"); }
  Rig rig;
};

// The pivots grow in proportion to the parameters: 10 and 2 give twice the values of 5 and 1, and
// 5 and 1 give the same pivots as a new tracker has.
TEST_F(LossRateTrackerTest, PivotsFollowTheParameters) {
  EXPECT_NEAR(rig.tracker.doublePivot(), 2.38056, 1e-9);
  EXPECT_NEAR(rig.tracker.singlePivot(), 0.364752, 1e-9);
  const std::string line =
      "set parameter: loss rate for double media 10, loss rate for single media 2";
  // Counted before the call, so lines that are already in the log do not disturb the check.
  const size_t before = test::logCount(line);
  rig.tracker.setLossRateParameter(10, 2);
  EXPECT_EQ(test::logCount(line), before + 1);
  EXPECT_NEAR(rig.tracker.doublePivot(), 2 * 2.38056, 1e-9);
  EXPECT_NEAR(rig.tracker.singlePivot(), 2 * 0.364752, 1e-9);
  rig.tracker.setLossRateParameter(5, 1);
  EXPECT_NEAR(rig.tracker.doublePivot(), 2.38056, 1e-9);
  EXPECT_NEAR(rig.tracker.singlePivot(), 0.364752, 1e-9);
}

// Even a window in which the main link misses all 48 packets leaves both rates at 0, because the
// first evaluation has no earlier record to blend with.
TEST_F(LossRateTrackerTest, TheFirstEvaluationOfALinkOnlyStartsItsRecord) {
  rig.window(48, 0);
  rig.flush();
  ASSERT_EQ(rig.evaluations, 1);
  EXPECT_EQ(rig.record(kMain).count, 1u);
  EXPECT_EQ(rig.record(kMain).fastRate, 0);
  EXPECT_EQ(rig.record(kMain).slowRate, 0);
}

// Two windows are played because the first evaluation would show rates of 0 in any case. The check
// link loses everything, and still no record is made for it.
TEST_F(LossRateTrackerTest, SingleMediaRatesOnlyTheMainLink) {
  rig.windows(2, 0, 48);
  rig.flush();
  EXPECT_EQ(rig.record(kMain).count, 2u);
  EXPECT_EQ(rig.record(kMain).fastRate, 0);
  EXPECT_EQ(rig.tracker.records().count(kCheck), 0u);
}

TEST_F(LossRateTrackerTest, TenLostPerWindowAsksForDoubleMediaAtTheFourthAndEveryFifthAfter) {
  // Ten lost count as 5.7696 on the rate curve, and each evaluation takes 0.7 of that plus 0.3 of
  // the old rate: 4.0387, then 4.0387 + 0.3 * 4.0387 = 5.2503, then 4.0387 + 0.3 * 5.2503 =
  // 5.6138.
  const double fast[] = {0, 4.0387, 5.2503, 5.6138};
  for (int i = 0; i < 4; ++i) {
    rig.window(10, 0);
    rig.flush();
    EXPECT_NEAR(rig.record(kMain).fastRate, fast[i], 5e-4) << "evaluation " << i + 1;
  }
  // The fast rate is above the pivot of 2.38 from the second evaluation on, yet the request waits
  // for the fourth.
  ASSERT_EQ(rig.requests.size(), 1u);
  EXPECT_EQ(rig.requestAt[0], 4);
  EXPECT_EQ(rig.requests[0].sid, kSid);
  EXPECT_EQ(rig.requests[0].uid, kUid);
  // The request carries the fast rate times 10000 as an integer: 5.6138 becomes 56138.
  EXPECT_EQ(rig.requests[0].rate, 56138u);
  // The packet of the first flush() already opened the next window, so from then on the 48th
  // packet of each window evaluates it. Six windows bring the count from 4 to 10, and the flush()
  // below finds nothing to do.
  rig.windows(6, 10, 0);
  rig.flush();
  EXPECT_EQ(rig.evaluations, 10);
  EXPECT_EQ(rig.requestAt, (std::vector<int>{4, 9}));
}

// The steady rate of 2.0 stays under the pivot of 2.38. Four lost count for more than 3 on the
// curve, so one such window lifts the fast rate above 0.7 * 3 + 0.3 * 2 = 2.7, and with twenty
// evaluations behind it the tracker asks at once.
TEST_F(LossRateTrackerTest, ASteadyTwoLostNeverAsksAndOneWindowOfFourAsksAtOnce) {
  rig.windows(20, 2, 0);
  rig.flush();
  EXPECT_NEAR(rig.record(kMain).fastRate, 2.0, 1e-6);
  EXPECT_TRUE(rig.requests.empty());
  rig.window(4, 0);
  rig.flush();
  EXPECT_EQ(rig.requestAt, (std::vector<int>{21}));
}

// The style blocks only the request, and the main link is still rated in all six evaluations. With
// neither single media with a slave nor double media, no rates are kept at all.
TEST_F(LossRateTrackerTest, OnlyTheFreeStyleWithAReadySlaveAsks) {
  struct Case {
    const char* name;
    uint32_t style;
    bool single;
    uint32_t expectedCount;  // evaluations M's record holds afterwards
  };
  const Case cases[] = {{"force single", 1, true, 6},
                        {"force double", 2, true, 6},
                        {"no ready slave", kMediaStyleFree, false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A rig of its own for each case, since records and counters would otherwise carry over into
    // the next.
    Rig r;
    r.style = c.style;
    r.single = c.single;
    r.windows(6, 20, 0);
    r.flush();
    EXPECT_EQ(r.evaluations, 6);
    EXPECT_TRUE(r.requests.empty());
    EXPECT_EQ(r.tracker.records().count(kMain) == 0 ? 0 : r.record(kMain).count, c.expectedCount);
    // The window restarts after every report all the same.
    EXPECT_EQ(r.manager.windowEvents(), 1u);
    EXPECT_EQ(r.manager.getLossMap().at(kMain), 0u);
  }
}

// Of 48 events, 2 lost everywhere are 4.2 percent and 3 are 6.25 percent, so only the second
// window passes the limit. Windows that end in lost packets are evaluated within their own pump
// and need no flush().
TEST_F(LossRateTrackerTest, DoubleMediaKeepsARecordWhenMoreThanFivePercentIsLostEverywhere) {
  rig.single = false;
  rig.doubleMedia = true;
  rig.window(0, 1, 2);
  ASSERT_EQ(rig.evaluations, 1);
  EXPECT_TRUE(rig.stats.empty());
  rig.window(0, 1, 3);
  ASSERT_EQ(rig.stats.size(), 1u);
  // A packet lost everywhere counts on both links: the main link has 3, and the check link has
  // those 3 plus the one it missed itself, 4.
  const LossStatRecord expected{LossStatRecord::kDoubleMedia, kUid, kSid, kMainIp, 3, kCheckIp, 4};
  EXPECT_EQ(rig.stats[0], expected);
  // Without the check proxy's address, no record.
  rig.addresses.erase(kCheck);
  // Five lost are well above the limit, so only the missing address can hold the record back.
  rig.window(0, 0, 5);
  EXPECT_EQ(rig.stats.size(), 1u);
}

// With ten lost per window the slow rate reaches about 3.79 at the fourth evaluation, far above
// the single pivot of 0.36, while a clean link stays at 0. A clean main link leads back to single
// media, and a lossy one is swapped only for a clean check link.
TEST_F(LossRateTrackerTest, DoubleMediaGoesBackToSingleOrSwapsByTheSlowRates) {
  struct Case {
    const char* name;
    uint32_t missMain;
    uint32_t missCheck;
    int windows;
    std::vector<std::string> actions;
  };
  const Case cases[] = {
      {"both clean: back to single", 0, 0, 4, {"single 1"}},
      {"main lossy, check clean: swap", 10, 0, 4, {"switch 0 1"}},
      {"check lossy, main clean: back to single", 0, 10, 4, {"single 1"}},
      {"both lossy: stay", 10, 10, 4, {}},
      {"three evaluations decide nothing", 0, 0, 3, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r;
    r.single = false;
    r.doubleMedia = true;
    r.windows(c.windows, c.missMain, c.missCheck);
    r.flush();
    EXPECT_EQ(r.actions, c.actions);
  }
  const std::string line = "switch main media proxy";
  // Taken after the loop, because its swap case goes through the same switch and may log the same
  // line.
  const size_t before = test::logCount(line);
  Rig r;
  // A request in single media, then double media with a lossy main: the swap resets the count.
  r.windows(4, 10, 0);
  r.flush();
  ASSERT_EQ(r.tracker.applyDoubleCounter(), 1);
  r.single = false;
  r.doubleMedia = true;
  r.windows(4, 10, 0);
  r.flush();
  EXPECT_EQ(r.actions, (std::vector<std::string>{"switch 0 1"}));
  EXPECT_EQ(r.tracker.applyDoubleCounter(), 0);
  EXPECT_EQ(test::logCount(line), before + 1);
}

// Each window adds its 3 lost packets to the sum. Twelve windows give 36, which is not yet above
// the limit, and the thirteenth gives 39. That record holds the whole sum, not the last window's
// loss, and afterwards the sum starts again from nothing.
TEST_F(LossRateTrackerTest, ForceSingleKeepsARecordOnceFifteenWindowsSumAboveThirtySix) {
  rig.style = kMediaStyleForceSingle;
  const std::string line = "total loss packet number 3";
  const size_t before = test::logCount(line);
  rig.windows(12, 0, 0, 3);
  EXPECT_TRUE(rig.stats.empty());
  EXPECT_EQ(rig.tracker.lossWindowSum(), 36u);
  rig.window(0, 0, 3);
  ASSERT_EQ(rig.stats.size(), 1u);
  const LossStatRecord expected{LossStatRecord::kForceSingle, kUid, kSid, kMainIp, 39, 0, 0};
  EXPECT_EQ(rig.stats[0], expected);
  EXPECT_EQ(rig.statAt[0], 13);
  EXPECT_TRUE(rig.tracker.lossWindow().empty());
  EXPECT_EQ(rig.tracker.lossWindowSum(), 0u);
  EXPECT_EQ(test::logCount(line), before + 13);
}

TEST_F(LossRateTrackerTest, TheForceSingleWindowCoversTheNewestFifteen) {
  rig.style = kMediaStyleForceSingle;
  // Without this the thirteenth window would leave a record and empty the list, and it would never
  // grow to fifteen.
  rig.addresses.erase(kMain);  // no record without M's address
  rig.windows(20, 0, 0, 3);
  EXPECT_TRUE(rig.stats.empty());
  EXPECT_EQ(rig.tracker.lossWindow().size(), 15u);
  // Fifteen windows of 3 lost each: the five oldest of the twenty have left both the list and the
  // sum.
  EXPECT_EQ(rig.tracker.lossWindowSum(), 45u);
  rig.tracker.setLoginInfo(kUid, kSid);
  EXPECT_TRUE(rig.tracker.lossWindow().empty());
  EXPECT_EQ(rig.tracker.lossWindowSum(), 0u);
}

// Calls the tracker directly, with no loss manager and a channel that ignores what is asked of it,
// so only the arithmetic is under test.
TEST(LossRates, RateCurveAndRatios) {
  struct Rig2 : LossRateTracker::Channel {
    bool isSingleWithSlave() override { return true; }
    bool isDoubleMain() override { return false; }
    int32_t mainLinkId() override { return 0; }
    int32_t checkLinkId() override { return 1; }
    uint32_t mediaStyle() override { return 0; }
    uint32_t linkAddress(int32_t) override { return 0; }
    void sendOnSlave(core::OutPacket*) override {}
    void switchBackToSingle(int32_t) override {}
    void switchChannel(int32_t, int32_t) override {}
    void addLossStatRecord(const LossStatRecord&) override {}
  } channel;
  LossRateTracker tracker(channel);
  tracker.updateProxyLossRates(0, 0, -1, 0);  // the record exists from here on
  struct Case {
    uint32_t lost;
    double v;
  };
  // Linear up to 3, logarithmic above; 48 lost gives about 9.57.
  const Case cases[] = {{0, 0}, {2, 2}, {3, 3}, {10, 5.7696}, {48, 9.5667}};
  for (const Case& c : cases) {
    // The stored record stays as it was: the result is worked out from it and returned. So each
    // case starts from rates of 0 and a count of 1, and the new share alone shows: 0.7 of the
    // value in the fast rate, 0.3 in the slow one.
    const LossRecord r = tracker.updateLossRate(0, c.lost);
    EXPECT_NEAR(r.fastRate, 0.7 * c.v, 1e-3) << c.lost;
    EXPECT_NEAR(r.slowRate, 0.3 * c.v, 1e-3) << c.lost;
    EXPECT_EQ(r.count, 2u);
  }
  // 24 lost of the window's 48 events are 50 percent. A link that is not in the map counts as 0.
  EXPECT_EQ(LossRateTracker::lossPacketRatio({{0, 24}}, 0), 50u);
  EXPECT_EQ(LossRateTracker::lossPacketRatio({{0, 24}}, 1), 0u);
}

}  // namespace
