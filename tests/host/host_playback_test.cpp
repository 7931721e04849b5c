// ctest-label: threaded
// The host's playback thread: each speaker's packet or frame is played, or reported missing,
// once, whichever link brings it and however often, also after its play time and after the
// talk ended.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <vector>

#include "host/event_log.h"
#include "host/playback.h"
#include "protocol/iaudio_session.h"

namespace {

using sessionhost::Playback;
using Numbers = std::vector<uint32_t>;

constexpr uint32_t kPlain = 7;
constexpr uint32_t kFramed = 8;
constexpr uint32_t kSubSid = 1;
constexpr auto kWait = std::chrono::seconds(10);

// What the playback thread tells the module, per speaker.
class RecordingNotifyer : public protocol::session::IPacketNotifyer,
                          public protocol::session::IVoicePullNotifyer {
 public:
  struct Told {
    Numbers played, lost, arrived, missing, late, resends;
  };

  void requestVoiceResend(uint32_t uid, uint32_t seq) override { note(uid, &Told::resends, seq); }
  void onVoicePlayed(uint32_t uid, uint32_t, uint32_t seq, uint32_t) override {
    note(uid, &Told::played, seq);
  }
  void onVoiceLost(uint32_t uid, uint32_t seq, uint32_t) override { note(uid, &Told::lost, seq); }
  void onLossReset() override {}
  void onVoiceFrameArrived(uint32_t uid, uint32_t frame) override {
    note(uid, &Told::arrived, frame);
  }
  void onVoiceFrameMissing(uint32_t uid, uint32_t frame) override {
    note(uid, &Told::missing, frame);
  }
  void onVoiceFrameLate(uint32_t uid, uint32_t frame) override { note(uid, &Told::late, frame); }

  // Waits, bounded, until both speakers had `last` played.
  bool waitPlayed(uint32_t plainLast, uint32_t framedLast) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kWait, [&] {
      return contains(told_[kPlain].played, plainLast) &&
             contains(told_[kFramed].arrived, framedLast);
    });
  }
  Told told(uint32_t uid) {
    std::lock_guard<std::mutex> lock(mutex_);
    return told_[uid];
  }

 private:
  static bool contains(const Numbers& v, uint32_t n) {
    return std::find(v.begin(), v.end(), n) != v.end();
  }
  void note(uint32_t uid, Numbers Told::*list, uint32_t n) {
    std::lock_guard<std::mutex> lock(mutex_);
    (told_[uid].*list).push_back(n);
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<uint32_t, Told> told_;
};

TEST(HostPlaybackTest, EachPacketAndFrameIsTakenOnceWhicheverCopyComes) {
  sessionhost::EventLog log;
  RecordingNotifyer module;
  Playback playback(log);
  playback.setNotifyers(&module, &module);

  // Plain seq 6 and frame 12 never come; 4 and 11 come twice at once (both media links). The
  // talks stop, so each plays out to its last.
  for (uint32_t seq : {2, 4, 4, 8})
    playback.onPacket(kPlain, kSubSid, seq);
  for (uint32_t frame : {10, 11, 11, 13})
    playback.onFrame(kFramed, frame);
  playback.onStop(kPlain);
  playback.onStop(kFramed);
  ASSERT_TRUE(module.waitPlayed(8, 13));

  // Copies after their play time and the stop, and a resend answer (seq + 1) for one played.
  for (uint32_t seq : {2, 9, 8})
    playback.onPacket(kPlain, kSubSid, seq);
  for (uint32_t frame : {10, 13})
    playback.onFrame(kFramed, frame);
  // The next talk: once it plays, a copy that had started the speaker anew would have played.
  playback.onPacket(kPlain, kSubSid, 40);
  playback.onFrame(kFramed, 40);
  ASSERT_TRUE(module.waitPlayed(40, 40));
  playback.setNotifyers(nullptr, nullptr);

  const RecordingNotifyer::Told plain = module.told(kPlain);
  EXPECT_EQ(plain.played, (Numbers{2, 4, 8, 40}));
  EXPECT_EQ(plain.lost, (Numbers{6}));
  EXPECT_EQ(plain.resends, (Numbers{6}));
  const RecordingNotifyer::Told framed = module.told(kFramed);
  EXPECT_EQ(framed.arrived, (Numbers{10, 11, 13, 40}));
  EXPECT_EQ(framed.missing, (Numbers{12}));
  EXPECT_TRUE(framed.late.empty());

  const auto counts = playback.counts();
  EXPECT_EQ(counts.at(kPlain).played, 4u);
  EXPECT_EQ(counts.at(kPlain).lost, 1u);
  EXPECT_EQ(counts.at(kFramed).played, 4u);
  EXPECT_EQ(counts.at(kFramed).late, 0u);
}

}  // namespace
