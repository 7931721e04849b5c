// ctest-label: threaded
// The host's audio engine: its sink counts each speaker's frames, gaps, repeats and bad frames;
// its talker sends a frame every 20 ms as frames or 4-frame records, then stops the voice.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/audio_sink.h"
#include "host/event_log.h"
#include "host/talker.h"
#include "host/test_frames.h"
#include "protocol/iaudio_session.h"
#include "protocol/voice_records.h"

namespace {

using sessionhost::HostAudioSink;
using sessionhost::makeTestFrame;
using sessionhost::Talker;

constexpr uint32_t kSpeaker = 900;

class HostSinkTest : public ::testing::Test {
 protected:
  // Frames of one packet: numbered from base, counters as given.
  void packet(uint32_t base, const std::vector<uint32_t>& counters, uint32_t stamp) {
    for (size_t i = 0; i < counters.size(); ++i) {
      const std::string f = makeTestFrame(kSpeaker, counters[i], 40);
      sink_.onVoiceFrame(kSpeaker, 1, base + static_cast<uint32_t>(i) * step_, f.data(),
                         static_cast<uint32_t>(f.size()), stamp, 0, 2, 0);
    }
  }
  HostAudioSink::Counts counts() { return sink_.counts()[kSpeaker]; }

  sessionhost::EventLog log_;
  HostAudioSink sink_{"10001", log_};
  uint32_t step_ = 1;
};

TEST_F(HostSinkTest, FramesInOrderAndInterleavedLeaveNoGaps) {
  packet(0, {0, 1, 2, 3}, 10);
  packet(4, {4, 5, 6, 7}, 20);
  step_ = 2;  // interleaved packets: every second frame
  packet(8, {8, 10, 12, 14}, 30);
  packet(9, {9, 11, 13, 15}, 40);
  const auto c = counts();
  EXPECT_EQ(c.frames, 16u);
  EXPECT_EQ(c.packets, 4u);
  EXPECT_EQ(c.gaps, 0);
  EXPECT_EQ(c.repeats, 0u);
  EXPECT_EQ(c.reordered, 0u);
  EXPECT_EQ(c.bad, 0u);
  // This test thread created the sink: it is the user-interface thread, which voice returned by
  // a local video process comes on. Any other thread but the network library's is counted.
  EXPECT_EQ(c.offThread, 0u);
  ASSERT_TRUE(log_.find(0, "voiceHeard:900").has_value());
  EXPECT_FALSE(log_.find(*log_.find(0, "voiceHeard") + 1, "voiceHeard").has_value());
  std::thread other([this] { packet(16, {16}, 50); });
  other.join();
  EXPECT_EQ(counts().offThread, 1u);
}

TEST_F(HostSinkTest, GapsRepeatsAndBadFramesAreCounted) {
  packet(0, {0, 1}, 10);
  packet(5, {5}, 20);  // 2 to 4 missing
  packet(3, {3}, 30);  // one of them late
  packet(5, {5}, 40);  // again
  packet(6, {7}, 50);  // numbered 6 but carries 7
  const std::string wrongUid = makeTestFrame(kSpeaker + 1, 8, 40);
  sink_.onVoiceFrame(kSpeaker, 1, 8, wrongUid.data(), 40, 60, 0, 2, 0);
  std::string broken = makeTestFrame(kSpeaker, 9, 40);
  broken[20] ^= 1;
  sink_.onVoiceFrame(kSpeaker, 1, 9, broken.data(), 40, 70, 0, 2, 0);
  const auto c = counts();
  EXPECT_EQ(c.gaps, 2);
  EXPECT_EQ(c.repeats, 1u);
  EXPECT_EQ(c.reordered, 1u);  // the packet of frame 3 came after the one of frame 5
  EXPECT_EQ(c.bad, 3u);
  EXPECT_EQ(c.frames, 8u);
  // One bad event per speaker until the speaker stops.
  const auto bad = log_.find(0, "voiceBad:900");
  ASSERT_TRUE(bad.has_value());
  EXPECT_FALSE(log_.find(*bad + 1, "voiceBad").has_value());
}

TEST_F(HostSinkTest, AModeZeroPacketIsCheckedFrameByFrame) {
  protocol::session::VoiceChat record;
  record.codec = 2;
  for (uint32_t counter = 20; counter < 24; ++counter) {
    const std::string f = makeTestFrame(kSpeaker, counter, 40);
    char header[8];
    size_t size = 0;
    protocol::session::writeCodecHeader(header, size, f.size(), 2);
    record.frames.append(header, size);
    record.frames += f;
  }
  const std::string payload = record.packToString();
  sink_.onVoicePacket(kSpeaker, 1, 2, payload.data(), static_cast<uint32_t>(payload.size()), 5);
  sink_.onVoicePacket(kSpeaker, 1, 4, payload.data(), 3, 6);  // cut short
  const auto c = counts();
  EXPECT_EQ(c.packets, 2u);
  EXPECT_EQ(c.frames, 5u);
  EXPECT_EQ(c.bad, 1u);
  EXPECT_EQ(c.gaps, 0);
  EXPECT_EQ(sink_.getResendInterval(1, 2), HostAudioSink::kBufferMs);
}

// The session's audio face as the talker calls it.
class RecordingAudioSession : public protocol::session::IAudioSession {
 public:
  struct Call {
    std::string what;  // "frame", "voice", "stop"
    uint32_t number;   // counter or seq
    std::string bytes;
    bool mark;
  };
  void setAudioCallback(protocol::session::IAudioSink*) override {}
  void stopVoice(bool all) override { add({all ? "stop all" : "stop", 0, {}, false}); }
  int32_t sendBroadcastVoice(const sox::Marshallable&, const std::u16string&, uint32_t,
                             uint32_t) override {
    return 0;
  }
  int32_t sendVoice(const sox::Marshallable& voice, uint32_t seq) override {
    add({"voice", seq, voice.packToString(), false});
    return 0;
  }
  int32_t sendFrame(uint32_t counter, std::string_view frame, int32_t, uint8_t, uint8_t,
                    bool mark) override {
    add({"frame", counter, std::string(frame), mark});
    return 0;
  }
  std::vector<Call> calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }

 private:
  void add(Call c) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(std::move(c));
  }
  std::mutex mutex_;
  std::vector<Call> calls_;
};

Talker::Plan planOf(int32_t mode, uint32_t ms, int32_t codec = 2) {
  Talker::Plan plan;
  plan.uid = 7;
  plan.mode = mode;
  plan.codec = codec;
  plan.ms = ms;
  return plan;
}

// Runs one talk and waits for its end.
Talker::Result talkOnce(Talker& talker, const Talker::Plan& plan) {
  std::mutex mutex;
  std::condition_variable done;
  bool over = false;
  Talker::Result result;
  EXPECT_TRUE(talker.start(plan, [&](const Talker::Result& r) {
    std::lock_guard<std::mutex> lock(mutex);
    result = r;
    over = true;
    done.notify_all();
  }));
  std::unique_lock<std::mutex> lock(mutex);
  EXPECT_TRUE(done.wait_for(lock, std::chrono::seconds(10), [&] { return over; }));
  return result;
}

// Whoever is told of a talk's end may start the next one at once.
TEST(HostTalkerTest, WhenTheEndIsToldTheNextTalkMayStart) {
  RecordingAudioSession session;
  Talker talker(&session);
  std::mutex mutex;
  std::condition_variable done;
  bool over = false;
  bool stillTalking = true;
  ASSERT_TRUE(talker.start(planOf(1, 20), [&](const Talker::Result&) {
    std::lock_guard<std::mutex> lock(mutex);
    stillTalking = talker.talking();
    over = true;
    done.notify_all();
  }));
  std::unique_lock<std::mutex> lock(mutex);
  ASSERT_TRUE(done.wait_for(lock, std::chrono::seconds(10), [&] { return over; }));
  EXPECT_FALSE(stillTalking);
}

TEST(HostTalkerTest, FramesOneByOneThenTheStop) {
  RecordingAudioSession session;
  Talker talker(&session);
  const Talker::Plan plan = planOf(1, 100);
  EXPECT_EQ(talkOnce(talker, plan).frames, 5u);
  EXPECT_EQ(talkOnce(talker, plan).frames, 5u);  // counters go on
  const auto calls = session.calls();
  ASSERT_EQ(calls.size(), 12u);
  uint32_t counter = 0;
  for (const auto& c : calls) {
    if (c.what != "frame") {
      EXPECT_EQ(c.what, "stop");
      continue;
    }
    EXPECT_EQ(c.number, counter);
    uint32_t uid = 0;
    uint32_t inFrame = 0;
    EXPECT_TRUE(sessionhost::checkTestFrame(c.bytes, uid, inFrame));
    EXPECT_EQ(uid, 7u);
    EXPECT_EQ(inFrame, counter);
    EXPECT_EQ(c.mark, counter % 5 == 0);  // the first frame of each talk
    ++counter;
  }
  EXPECT_EQ(calls[5].what, "stop");
}

TEST(HostTalkerTest, ModeZeroSendsFourFrameRecordsWithItsOwnSeq) {
  RecordingAudioSession session;
  Talker talker(&session);
  // 10 frames: two whole records and one of 2.
  const Talker::Result r = talkOnce(talker, planOf(0, 200, 0));
  EXPECT_EQ(r.records, 3u);
  const auto calls = session.calls();
  ASSERT_EQ(calls.size(), 4u);
  const size_t frames[] = {4, 4, 2};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(calls[i].number, 2 + 2 * i);
    protocol::session::VoiceChat record;
    sox::Unpack up(calls[i].bytes.data(), calls[i].bytes.size());
    record.unmarshal(up);
    EXPECT_EQ(record.codec, 0);
    EXPECT_EQ(record.frames.size(), frames[i] * 38);  // codec 0: fixed frames, no header
  }
  EXPECT_EQ(calls[3].what, "stop");
}

TEST(HostTalkerTest, AStoppedTalkDoesNotTellTheSession) {
  RecordingAudioSession session;
  Talker talker(&session);
  const Talker::Plan plan = planOf(2, 60000);
  ASSERT_TRUE(talker.start(plan, [](const Talker::Result& r) { EXPECT_TRUE(r.cut); }));
  EXPECT_FALSE(talker.start(plan, [](const Talker::Result&) {}));
  talker.stop();
  EXPECT_FALSE(talker.talking());
  for (const auto& c : session.calls())
    EXPECT_EQ(c.what, "frame");
}

}  // namespace
