// Asking again for missing voice: the plain resend manager under the manual clock, the
// interval rule, and the frame trackers of framed voice.
#include <gtest/gtest.h>

#include <set>
#include <utility>
#include <vector>

#include "media/audio_resend_manager.h"
#include "media/audio_statistics.h"
#include "media/voice_seq_tracker.h"
#include "platform/os/clock.h"
#include "platform/os/message_loop.h"

namespace {

using namespace protocol::session;

constexpr uint32_t kUid = 900;

// Records what the manager asks of its handler.
class FakeResendOwner : public IResendOwner {
 public:
  struct Event {
    uint32_t seq;
    uint32_t time;
    int type;
    bool create;
    uint32_t extra;
  };
  void requestResend(uint32_t uid, uint32_t seq) override {
    EXPECT_EQ(uid, kUid);
    requests.push_back(seq);
    requestTimes.push_back(os::timeGetTime());
  }
  void recordResendEvent(uint32_t, uint32_t seq, uint32_t time, int type, bool create,
                         uint32_t extra) override {
    events.push_back({seq, time, type, create, extra});
  }
  uint32_t minRecentUdpRtt() override { return rtt; }
  bool sinkResendInterval(uint32_t, uint32_t, uint32_t& interval) override {
    interval = sinkValue;
    return hasSink;
  }
  // The event types recorded for seq, in order.
  std::vector<int> typesOf(uint32_t seq) const {
    std::vector<int> out;
    for (const Event& e : events) {
      if (e.seq == seq)
        out.push_back(e.type);
    }
    return out;
  }

  std::vector<uint32_t> requests;
  std::vector<uint32_t> requestTimes;
  std::vector<Event> events;
  uint32_t rtt = 0;
  uint32_t sinkValue = 0;
  bool hasSink = false;
};

class ResendTest : public ::testing::Test {
 protected:
  static constexpr uint32_t kBase = 80;
  os::MessageLoop& loop_ = os::MessageLoop::current();
  os::ManualClock clock_;
  FakeResendOwner owner_;
};

TEST_F(ResendTest, AGapIsAskedForAtOnceWithItsThreeEvents) {
  AudioResendManager m(&owner_, kBase);
  m.onPacket(kUid, 10);
  m.onPacket(kUid, 12);
  clock_.advance(5);
  const uint32_t at = clock_.now();
  m.onPacket(kUid, 18);
  EXPECT_EQ(owner_.requests, (std::vector<uint32_t>{14, 16}));
  for (uint32_t seq : {14u, 16u}) {
    SCOPED_TRACE(seq);
    EXPECT_EQ(owner_.typesOf(seq), (std::vector<int>{2, 5, 4}));
  }
  // Request at now, gap with the time and seq of 12, final with 18.
  const auto& e = owner_.events;
  ASSERT_EQ(e.size(), 6u);
  EXPECT_EQ(e[0].time, at);
  EXPECT_TRUE(e[0].create);
  EXPECT_EQ(e[1].time, at - 5);
  EXPECT_EQ(e[1].extra, 12u);
  EXPECT_EQ(e[2].extra, 18u);
  EXPECT_EQ(e[2].time, at);
  const AudioResendTimer* t = m.find(kUid);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->last, 18u);
  EXPECT_EQ(t->expected, 20u);
  EXPECT_NE(t->timerId, 0u);
}

TEST_F(ResendTest, SilenceAfterAPacketGivesNineTimeoutsOneBaseIntervalApart) {
  AudioResendManager m(&owner_, kBase);
  m.onPacket(kUid, 100);
  const uint32_t start = clock_.now();
  clock_.advance(5000);
  EXPECT_EQ(owner_.requests, (std::vector<uint32_t>{102, 104, 106, 108, 110, 112, 114, 116, 118}));
  for (size_t i = 0; i < owner_.requestTimes.size(); ++i)
    EXPECT_EQ(owner_.requestTimes[i], start + kBase * (i + 1));
  EXPECT_EQ(m.find(kUid)->timerId, 0u);
  EXPECT_EQ(m.find(kUid)->requested, 118u);
}

TEST_F(ResendTest, APacketAlreadyAskedForChangesNothingAndTheNextOneEndsTheWait) {
  AudioResendManager m(&owner_, kBase);
  m.onPacket(kUid, 100);
  clock_.advance(2 * kBase);  // 102 and 104 requested
  ASSERT_EQ(owner_.requests, (std::vector<uint32_t>{102, 104}));
  const size_t events = owner_.events.size();
  m.onPacket(kUid, 104);
  EXPECT_EQ(owner_.events.size(), events);
  EXPECT_EQ(m.find(kUid)->expected, 106u);
  m.onPacket(kUid, 106);
  ASSERT_EQ(owner_.events.size(), events + 1);
  EXPECT_EQ(owner_.events.back().seq, 104u);
  EXPECT_EQ(owner_.events.back().type, AudioStatistics::kEventFinal);
  EXPECT_EQ(owner_.events.back().extra, 106u);
  EXPECT_EQ(m.find(kUid)->expected, 108u);
  EXPECT_EQ(owner_.requests.size(), 2u);
  // requested is never reset: a later packet records the final event again (kept once by the
  // statistics).
  m.onPacket(kUid, 108);
  EXPECT_EQ(owner_.events.back().seq, 104u);
}

TEST_F(ResendTest, AJumpOfMoreThanTwentyPacketsAsksForNothingButReArms) {
  AudioResendManager m(&owner_, kBase);
  m.onPacket(kUid, 100);
  m.onPacket(kUid, 144);  // 21 missing
  EXPECT_TRUE(owner_.requests.empty());
  EXPECT_EQ(m.find(kUid)->expected, 146u);
  m.onPacket(kUid, 186);  // 20 missing: asked for
  EXPECT_EQ(owner_.requests.size(), 20u);
}

// A gap that reaches the top of the seq range is asked for once, not walked past the wrap.
TEST_F(ResendTest, AGapAtTheTopOfTheSeqRangeIsAskedForOnce) {
  AudioResendManager m(&owner_, kBase);
  m.onPacket(kUid, 0xFFFFFFF8u);
  m.onPacket(kUid, 0xFFFFFFFFu);
  EXPECT_EQ(owner_.requests, (std::vector<uint32_t>{0xFFFFFFFAu, 0xFFFFFFFCu, 0xFFFFFFFEu}));
}

TEST_F(ResendTest, TheFirstSeqZeroIsNotTrackedAndOldPacketsAreIgnored) {
  AudioResendManager m(&owner_, kBase);
  m.onPacket(kUid, 0);
  EXPECT_EQ(m.find(kUid)->timerId, 0u);
  EXPECT_EQ(m.find(kUid)->expected, 0u);
  m.onPacket(kUid, 6);
  m.onPacket(kUid, 4);
  EXPECT_TRUE(owner_.requests.empty());
  EXPECT_EQ(m.find(kUid)->last, 6u);
}

TEST_F(ResendTest, TheIntervalRows) {
  const struct {
    uint32_t setting;
    uint32_t rtt;
    bool sink;
    uint32_t sinkValue;
    uint32_t interval;
  } rows[] = {
      {80 | (200u << 16), 50, true, 300, 146},
      {80 | (200u << 16), 250, true, 300, 80},
      {80 | (200u << 16), 50, true, 100, 80},
      {80 | (200u << 16), 0, true, 300, 80},
      {80 | (200u << 16), 50, false, 300, 80},
      {80, 50, true, 300, 80},  // no threshold
      // 64 bits: the sink's value plus 46 does not wrap.
      {80 | (200u << 16), 50, true, 0xFFFFFFF0u, 0xFFFFFFF0u + 46 - 200},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.sinkValue);
    owner_.rtt = r.rtt;
    owner_.hasSink = r.sink;
    owner_.sinkValue = r.sinkValue;
    AudioResendManager m(&owner_, r.setting);
    EXPECT_EQ(m.resendInterval(kUid, 2), r.interval);
  }
}

TEST_F(ResendTest, TheFirstTimeoutWaitsTheComputedIntervalAndRemovingTheUserKillsIt) {
  owner_.rtt = 50;
  owner_.hasSink = true;
  owner_.sinkValue = 300;
  {
    AudioResendManager m(&owner_, 80 | (200u << 16));
    m.onPacket(kUid, 100);
    clock_.advance(145);
    EXPECT_TRUE(owner_.requests.empty());
    clock_.advance(1);
    EXPECT_EQ(owner_.requests, (std::vector<uint32_t>{102}));
    m.removeUser(kUid);
    EXPECT_EQ(m.find(kUid), nullptr);
    m.onPacket(kUid + 1, 10);
  }
  // The manager went with its timers: nothing fires any more.
  clock_.advance(5000);
  EXPECT_EQ(owner_.requests.size(), 1u);
}

// --- Framed voice: the tracker of one user.

std::set<uint32_t> framesOf(uint32_t first, uint32_t count) {
  std::set<uint32_t> out;
  for (uint32_t i = 0; i < count; ++i)
    out.insert(first + i);
  return out;
}

TEST(VoiceSeqTrackerTest, ResolvingFramesGivesTheirPacketAndItsCompletion) {
  VoiceSeqTracker t;
  t.update(100, framesOf(1000, 2));
  t.update(102, framesOf(1002, 2));
  t.update(102, framesOf(5000, 2));  // a repeat changes nothing
  EXPECT_EQ(t.highest, 102u);
  EXPECT_EQ(t.resolve(1000), std::make_pair(100u, false));
  EXPECT_EQ(t.resolve(1001), std::make_pair(100u, true));
  EXPECT_EQ(t.resolve(7), std::make_pair(VoiceSeqTracker::kNoSeq, false));
  // A later report forgets the frames it skipped over.
  EXPECT_EQ(t.resolve(1003), std::make_pair(102u, false));
  EXPECT_TRUE(t.frames.empty());
  EXPECT_EQ(t.packets.size(), 2u);  // complete packets stay until dropped
}

TEST(VoiceSeqTrackerTest, TheNinetySixthPacketDropsTheFortyEightOldest) {
  VoiceSeqTracker t;
  for (uint32_t i = 0; i < 95; ++i)
    t.update(2 * i + 2, framesOf(10 * i, 2));
  EXPECT_EQ(t.packets.size(), 95u);
  t.update(2 * 95 + 2, framesOf(950, 2));
  EXPECT_EQ(t.packets.size(), 48u);
  EXPECT_EQ(t.packets.begin()->first, 2u * 48 + 2);
  EXPECT_EQ(t.frames.size(), 96u);
  EXPECT_EQ(t.frames.begin()->first, 480u);
  // A frame whose packet was dropped: its packet's seq, never complete.
  t.frames[5] = 2;
  EXPECT_EQ(t.resolve(5), std::make_pair(2u, false));
}

TEST(VoiceSeqTrackerTest, AFrameAlreadyMappedKeepsItsPacket) {
  VoiceSeqTracker t;
  t.update(10, {1, 2});
  t.update(12, {2, 3});
  EXPECT_EQ(t.frames.at(2), 10u);
  EXPECT_EQ(t.resolve(1), std::make_pair(10u, false));
  EXPECT_EQ(t.resolve(2), std::make_pair(10u, true));
  EXPECT_EQ(t.resolve(3), std::make_pair(12u, false));  // 12 still waits for its frame 2
}

}  // namespace
