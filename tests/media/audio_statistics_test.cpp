// The records of requested packets and the report that carries them: the events one by one,
// the arrivals, the age rule and the report's caps; and the audio handler feeding the trackers
// and the statistics from the window's messages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media/audio_handler_manager.h"
#include "media/audio_statistics.h"
#include "media/voice_packets.h"
#include "packing/pack.h"
#include "platform/os/clock.h"
#include "platform/os/message_loop.h"
#include "tests/support/fake_audio_owner.h"
#include "tests/support/recording_audio_sink.h"
#include "tests/support/voice_bytes.h"

namespace {

using namespace protocol::session;

constexpr uint32_t kSid = 42;
constexpr uint32_t kUid = 900;

// The report read back.
struct ReadRecord {
  uint32_t seq;
  VoiceSeqStat s;
};
struct ReadUser {
  uint32_t uid;
  uint16_t reports;
  uint16_t held;
  std::vector<ReadRecord> records;
};
struct ReadReport {
  uint32_t sid = 0;
  std::vector<ReadUser> users;
};

ReadReport readReport(const std::string& bytes) {
  ReadReport r;
  sox::Unpack up(bytes.data(), bytes.size());
  r.sid = up.pop_uint32();
  const uint8_t users = up.pop_uint8();
  for (uint8_t i = 0; i < users; ++i) {
    ReadUser u;
    u.uid = up.pop_uint32();
    u.reports = up.pop_uint16();
    u.held = up.pop_uint16();
    const uint8_t k = up.pop_uint8();
    for (uint8_t j = 0; j < k; ++j) {
      ReadRecord rec;
      rec.seq = up.pop_uint32();
      VoiceSeqStat& s = rec.s;
      s.reportTime = up.pop_uint32();
      s.requestTime = up.pop_uint32();
      s.state = up.pop_uint8();
      s.firstLinkFlag = up.pop_uint8() != 0;
      s.firstLink = up.pop_uint32();
      s.otherLink = up.pop_uint32();
      s.gapLastSeq = up.pop_uint32();
      s.gapLastTime = up.pop_uint32();
      s.finalSeq = up.pop_uint32();
      s.finalTime = up.pop_uint32();
      s.linkMask = up.pop_uint8();
      const uint32_t n = up.pop_uint32();
      for (uint32_t a = 0; a < n; ++a)
        s.arrivalTimes.push_back(up.pop_uint32());
      u.records.push_back(rec);
    }
    r.users.push_back(u);
  }
  EXPECT_TRUE(up.empty());
  return r;
}

class StatisticsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    handler_ = manager_.setCallback(kSid, 5005, &owner_, &sink_);
    ASSERT_NE(handler_, nullptr);
    ASSERT_TRUE(handler_->enableResend(80));
  }
  AudioStatistics& stats() { return handler_->statistics(); }
  std::string report() {
    std::string out;
    handler_->marshalStatistics(out);
    return out;
  }

  os::MessageLoop& loop_ = os::MessageLoop::current();
  os::ManualClock clock_;
  test::FakeAudioOwner owner_;
  test::RecordingAudioSink sink_;
  AudioHandlerManager manager_;
  AudioHandler* handler_ = nullptr;
};

TEST_F(StatisticsTest, ARequestedPacketThatArrivesAndIsPlayedMakesOneRecord) {
  owner_.links[3] = {77, true};
  const uint32_t t = clock_.now();
  stats().recordEvent(kUid, 20, t, AudioStatistics::kEventRequest, true, true, 0, 0);
  stats().recordEvent(kUid, 20, t - 30, AudioStatistics::kEventGap, false, true, 0, 18);
  clock_.advance(40);
  stats().postVoiceArrived(kUid, 20, 3);
  loop_.pumpPending();
  handler_->removeUser(kUid);  // no timeouts of its own here
  clock_.advance(10);
  stats().postVoicePlayed(kUid, 20);
  loop_.pumpPending();
  stats().postVoicePlayed(kUid, 20);  // a second report: state 3
  loop_.pumpPending();
  EXPECT_EQ(owner_.arrived.size(), 1u);  // the session heard of it first

  EXPECT_EQ(readReport(report()).users[0].records.size(), 0u);  // not old yet
  clock_.advance(3000);
  const ReadReport r = readReport(report());
  EXPECT_EQ(r.sid, kSid);
  ASSERT_EQ(r.users.size(), 1u);
  EXPECT_EQ(r.users[0].uid, kUid);
  EXPECT_EQ(r.users[0].reports, 0u);  // the first report zeroed them
  EXPECT_EQ(r.users[0].held, 1u);
  ASSERT_EQ(r.users[0].records.size(), 1u);
  const VoiceSeqStat& s = r.users[0].records[0].s;
  EXPECT_EQ(r.users[0].records[0].seq, 20u);
  EXPECT_EQ(s.requestTime, t);
  EXPECT_EQ(s.gapLastTime, t - 30);
  EXPECT_EQ(s.gapLastSeq, 18u);
  EXPECT_EQ(s.reportTime, t + 50);
  EXPECT_EQ(s.state, VoiceSeqStat::kReportedAgain);
  EXPECT_TRUE(s.firstLinkFlag);
  EXPECT_EQ(s.firstLink, 77u);
  EXPECT_EQ(s.linkMask, 0x01);
  EXPECT_EQ(s.arrivalTimes, (std::vector<uint32_t>{t + 40}));
  EXPECT_TRUE(stats().users().empty());  // written, erased
  EXPECT_EQ(report(), "");
}

TEST_F(StatisticsTest, TheEventsOneByOne) {
  const uint32_t t = 5000;
  // A gap request: request and final at the same time toggle bit 7.
  stats().recordEvent(kUid, 2, t, AudioStatistics::kEventRequest, true, true, 0, 0);
  stats().recordEvent(kUid, 2, t, AudioStatistics::kEventFinal, false, true, 0, 8);
  stats().recordEvent(kUid, 2, t + 1, AudioStatistics::kEventFinal, false, true, 0, 10);
  // Arrivals: the first link, then another; the flag's bits only below 8.
  for (uint32_t i = 0; i < 10; ++i)
    stats().recordEvent(kUid, 2, t + 10 + i, AudioStatistics::kEventArrival, false, i != 1,
                        i == 0 ? 5 : 6, 0);
  const VoiceSeqStat& s = stats().users().at(kUid).packets.at(2);
  EXPECT_EQ(s.finalTime, t);
  EXPECT_EQ(s.finalSeq, 8u);
  EXPECT_EQ(s.firstLink, 5u);
  EXPECT_EQ(s.otherLink, 6u);
  EXPECT_EQ(s.arrivalTimes.size(), 10u);
  // Bit 7 was toggled first; the arrivals set bits 0 and 2 to 7 (7 stays set), none above.
  EXPECT_EQ(s.linkMask, 0xFD);

  // Played reports of packets never requested make nothing; a lost report does.
  stats().postVoicePlayed(kUid, 40);
  stats().postVoiceLost(kUid, 42);
  loop_.pumpPending();
  EXPECT_EQ(stats().users().at(kUid).packets.count(40), 0u);
  EXPECT_EQ(stats().users().at(kUid).packets.at(42).state, VoiceSeqStat::kLost);
  EXPECT_EQ(stats().users().at(kUid).reports, 2u);
  // Events without a record that may not make one are dropped; type 9 does nothing.
  stats().recordEvent(7, 2, t, AudioStatistics::kEventArrival, false, true, 0, 0);
  stats().recordEvent(kUid, 2, t, 9, true, true, 0, 0);
  EXPECT_EQ(stats().users().count(7), 0u);
}

TEST_F(StatisticsTest, ArrivalsAndTheAgeRule) {
  // 601 arrivals: the lowest (uid, seq) goes, not the oldest.
  stats().postVoiceArrived(kUid + 1, 2, 3);
  for (uint32_t i = 0; i < 600; ++i)
    stats().postVoiceArrived(kUid, 1000 + 2 * i, 3);
  loop_.pumpPending();
  EXPECT_EQ(stats().arrivals().size(), 600u);
  EXPECT_EQ(stats().arrivals().begin()->first, std::make_pair(kUid, 1002u));
  EXPECT_EQ(stats().arrivals().count({kUid + 1, 2}), 1u);

  // 2999 ms after its request a record stays; at 3000 it is written.
  const uint32_t t = clock_.now();
  stats().recordEvent(kUid, 4, t, AudioStatistics::kEventRequest, true, true, 0, 0);
  clock_.advance(2999);
  EXPECT_EQ(readReport(report()).users[0].records.size(), 0u);
  clock_.advance(1);
  EXPECT_EQ(readReport(report()).users[0].records.size(), 1u);
}

TEST_F(StatisticsTest, AReportHoldsAtMost255UsersAnd255RecordsEachAndStopsAtItsByteLimit) {
  for (uint32_t u = 1; u <= 256; ++u)
    stats().recordEvent(u, 2, 1, AudioStatistics::kEventRequest, true, true, 0, 0);
  for (uint32_t seq = 2; seq <= 600; seq += 2)
    stats().recordEvent(1, seq, 1, AudioStatistics::kEventRequest, true, true, 0, 0);
  ReadReport r = readReport(report());
  ASSERT_EQ(r.users.size(), 255u);
  EXPECT_EQ(r.users[0].records.size(), 255u);
  EXPECT_EQ(r.users[0].held, 300u);
  EXPECT_EQ(stats().users().size(), 2u);  // user 1's other 45 and user 256 wait
  r = readReport(report());
  ASSERT_EQ(r.users.size(), 2u);
  EXPECT_EQ(r.users[0].records.size(), 45u);
  EXPECT_EQ(r.users[1].uid, 256u);
  EXPECT_TRUE(stats().users().empty());

  // Records with many arrivals: the report stops before 65535 bytes, the rest waits.
  for (uint32_t seq = 2; seq <= 40; seq += 2) {
    stats().recordEvent(kUid, seq, 1, AudioStatistics::kEventRequest, true, true, 0, 0);
    for (int a = 0; a < 1000; ++a)
      stats().recordEvent(kUid, seq, 1, AudioStatistics::kEventArrival, false, true, 0, 0);
  }
  size_t written = 0;
  for (int round = 0; round < 3 && !stats().users().empty(); ++round) {
    const std::string bytes = report();
    EXPECT_LE(bytes.size(), AudioStatistics::kMaxReportBytes);
    written += readReport(bytes).users[0].records.size();
  }
  EXPECT_EQ(written, 20u);
}

TEST_F(StatisticsTest, HeldRecordsAreBoundedAndWithoutAManagerOldOnesGoUnwritten) {
  for (uint32_t seq = 2; seq <= 2 * 1100; seq += 2)
    stats().recordEvent(kUid, seq, clock_.now(), AudioStatistics::kEventRequest, true, true, 0, 0);
  EXPECT_EQ(stats().users().at(kUid).packets.size(), AudioStatistics::kMaxRecordsPerUser);
  EXPECT_EQ(stats().users().at(kUid).packets.begin()->first, 2u * 77);  // the lowest went
  for (int i = 0; i < 70000; ++i)
    stats().postVoiceLost(kUid, 3);
  loop_.pumpPending();
  EXPECT_EQ(stats().users().at(kUid).reports, 0xFFFF);  // saturated

  EXPECT_FALSE(handler_->enableResend(0));
  clock_.advance(3000);
  EXPECT_EQ(report(), "");
  EXPECT_TRUE(stats().users().empty());
}

// --- The handler: the window's messages reach the session, the trackers and the manager.

TEST_F(StatisticsTest, PlainArrivalsFeedTheResendManagerUnlessTheUserIsIgnored) {
  owner_.ignored.insert(kUid + 1);
  for (uint32_t seq : {10u, 12u, 18u}) {
    const std::string p = test::plainVoicePacket(kUid, seq, "x", true, 9);
    manager_.onData(p.data(), static_cast<uint32_t>(p.size()), kSid, 3);
  }
  loop_.pumpPending();
  EXPECT_EQ(owner_.resends, (std::vector<std::pair<uint32_t, uint32_t>>{{kUid, 14}, {kUid, 16}}));
  // Requests and their events reached the statistics.
  EXPECT_NE(stats().users().at(kUid).packets.at(14).requestTime, 0u);
  handler_->removeUser(kUid);
  EXPECT_EQ(handler_->resendManager()->find(kUid), nullptr);
  // In mode 1 there is no resend manager.
  handler_->setTransferMode(4, 2, 1);
  EXPECT_FALSE(handler_->enableResend(80));
  EXPECT_FALSE(handler_->hasResendManager());
}

TEST_F(StatisticsTest, FramedArrivalsAskForTheirGapsAndResolveTheirFrames) {
  handler_->setTransferMode(4, 2, 1);
  auto framed = [&](uint32_t seq, uint32_t base, uint32_t frames) {
    std::vector<test::VoiceFrame> specs;
    for (uint32_t i = 0; i < frames; ++i)
      specs.push_back({static_cast<uint8_t>(i), "f"});
    const std::string p =
        test::framedVoicePacket(kUid, seq, test::voiceChatExPayload(2, base, specs), 8, 1);
    manager_.onData(p.data(), static_cast<uint32_t>(p.size()), kSid, 3);
    loop_.pumpPending();
  };
  framed(100, 1000, 4);
  framed(106, 1012, 4);
  EXPECT_EQ(owner_.resends2,
            (std::vector<std::pair<uint32_t, uint32_t>>{{kUid, 102}, {kUid, 104}}));
  framed(150, 1100, 4);  // (150 - 106) / 2 = 22: not asked for
  EXPECT_EQ(owner_.resends2.size(), 2u);
  for (uint32_t f = 1000; f < 1003; ++f)
    EXPECT_EQ(handler_->resolveFrame(kUid, f), std::make_pair(100u, false));
  EXPECT_EQ(handler_->resolveLateFrame(kUid, 1003), std::make_pair(100u, true));
  EXPECT_EQ(handler_->resolveFrame(kUid, 999), std::make_pair(0xFFFFFFFFu, false));
  EXPECT_EQ(handler_->resolveFrame(kUid + 5, 1000), std::make_pair(0xFFFFFFFFu, false));
  // Codec 2 with framesA 4 in mode 1: every 4th missing frame is a lost packet.
  std::vector<bool> lost;
  for (int i = 0; i < 8; ++i)
    lost.push_back(handler_->countMissingFrame(kUid, 0));
  EXPECT_EQ(lost, (std::vector<bool>{false, false, false, true, false, false, false, true}));
  EXPECT_FALSE(handler_->countMissingFrame(kUid + 5, 0));
  // The purge keeps users with frames outstanding.
  EXPECT_EQ(handler_->purgeIdleUsers(), u"");
  EXPECT_EQ(handler_->receiver().trackerCount(), 1u);
}

}  // namespace
