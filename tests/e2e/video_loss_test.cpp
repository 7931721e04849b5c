// ctest-label: threaded
// The local video process relays a speaker whose voice the main media proxy thins out: the
// simulator's talker (uid 7) speaks through every media proxy, the channel shows uid 7's stream
// for app 90052, and A drops a tenth of the talk. While the process receives, uid 7's voice goes
// through it and is heard only once it came back, and each gap it sees asks the main proxy for
// the missing packet (73|2) once more than the host's own playback does; once the process stops
// receiving, the voice is heard at once and only the playback asks.
#include <iterator>
#include <map>
#include <regex>
#include <set>

#include "host/local_video.h"
#include "tests/e2e/e2e_fixture.h"

namespace e2e {
namespace {

constexpr uint32_t kApp = 90052;
constexpr uint32_t kTalker = 7;
// Packets relayed before the counts are read: some 60 at 50 a second, six of them lost on A.
constexpr uint32_t kRelayedEnough = 60;
// The host's playback asks for each missing packet twice.
constexpr uint32_t kPlaybackCopies = 2;
// Gaps looked at in each phase: every tenth packet of the talker is lost.
constexpr size_t kGaps = 5;

class E2eVideoLoss : public E2eTest {
 protected:
  bool video(const std::string& what, uint64_t value = 0, bool hasValue = false) {
    sessionhost::Command c;
    c.kind = sessionhost::Command::Kind::kVideo;
    c.field = what;
    c.ids[0] = kApp;
    c.value = value;
    c.hasValue = hasValue;
    return execute(c);
  }
  // The process's relayed and returned counts, as `status` prints them.
  std::pair<uint32_t, uint32_t> relayCounts() {
    output_.mark();
    status();
    std::smatch m;
    const std::string text = output_.text();
    if (!std::regex_search(text, m,
                           std::regex("video 90052: [^\\n]*relayed (\\d+), returned (\\d+)")))
      return {0, 0};
    return {static_cast<uint32_t>(std::stoul(m[1])), static_cast<uint32_t>(std::stoul(m[2]))};
  }
  uint64_t heardFrames() {
    const auto all = host_->heard(kJoinText);
    auto it = all.find(kTalker);
    return it == all.end() ? 0 : it->second.frames;
  }
  static std::set<uint32_t> keys(const std::map<uint32_t, uint32_t>& copies) {
    std::set<uint32_t> out;
    for (const auto& [seq, n] : copies)
      out.insert(seq);
    return out;
  }
  // The entries of seqs not asked for before.
  static std::map<uint32_t, uint32_t> fresh(const std::map<uint32_t, uint32_t>& copies,
                                            const std::set<uint32_t>& before) {
    std::map<uint32_t, uint32_t> out;
    for (const auto& [seq, n] : copies) {
      if (before.count(seq) == 0)
        out.emplace(seq, n);
    }
    return out;
  }
  // The 73|2 copies the main proxy got for each seq of the talker, from the simulator's lines.
  std::map<uint32_t, uint32_t> resendCopies() const {
    std::map<uint32_t, uint32_t> out;
    const std::regex asked("73\\|2 of uid \\d+ for seq (\\d+) of uid " + std::to_string(kTalker));
    std::smatch m;
    for (const std::string& line : sim_.lines()) {
      if (std::regex_search(line, m, asked))
        ++out[static_cast<uint32_t>(std::stoul(m[1]))];
    }
    return out;
  }
};

TEST_F(E2eVideoLoss, GapsOfRelayedVoiceAreAskedForThroughTheProcess) {
  proxysim::SimConfig config;
  config.channel.talker = proxysim::TalkerConfig{kTalker};
  config.channel.streams[(uint64_t{kTalker} << 32) | 1] = kApp;
  config.media[0].lossPercent = 10;
  startWith(config);
  ASSERT_TRUE(host_);
  host_->setLocalVideoFactory(sessionhost::startLocalVideoProcess);
  ASSERT_TRUE(join());
  ASSERT_TRUE(pumpUntilSeen("mediaChanged:1")) << context();
  ASSERT_TRUE(video("start"));
  ASSERT_TRUE(pumpUntil([&] { return output_.contains("video 90052: stream 7-1"); })) << context();
  ASSERT_TRUE(pumpUntil([&] { return heardFrames() > 0; })) << context();

  // Receiving: from the first relayed packet on, uid 7 is heard only as the process returns it.
  const std::set<uint32_t> askedDirect = keys(resendCopies());
  ASSERT_TRUE(video("recv", 1, true));
  ASSERT_TRUE(pumpUntil([&] { return relayCounts().first > 0; })) << context();
  const uint64_t heardBefore = heardFrames();
  ASSERT_TRUE(pumpUntil([&] { return relayCounts().second >= kRelayedEnough; })) << context();
  const uint64_t heardRelayed = heardFrames() - heardBefore;
  const auto [relayed, returned] = relayCounts();
  EXPECT_GT(heardRelayed, 0u);
  EXPECT_LE(heardRelayed, returned);
  EXPECT_LE(returned, relayed);

  // Each gap the process saw was asked for once by the relay and twice by the playback (the gap
  // at the switch may have come before the process's first packet, the newest may still be on
  // its way).
  ASSERT_TRUE(pumpUntil([&] { return fresh(resendCopies(), askedDirect).size() >= kGaps; }))
      << context();
  pumpAndWatch([] { return false; }, kQuietMs);
  const std::map<uint32_t, uint32_t> whileRelayed = fresh(resendCopies(), askedDirect);
  for (auto it = std::next(whileRelayed.begin()); std::next(it) != whileRelayed.end(); ++it)
    EXPECT_EQ(it->second, kPlaybackCopies + 1) << "seq " << it->first << "\n" << simLog();

  // Not receiving: heard at once again, nothing more relayed, only the playback asks (the gap
  // at the switch may still have been seen by the process).
  ASSERT_TRUE(video("recv", 0, true));
  pumpAndWatch([] { return false; }, kQuietMs);
  const std::set<uint32_t> askedBeforeOff = keys(resendCopies());
  const uint32_t relayedAtOff = relayCounts().first;
  const uint64_t heardAtOff = heardFrames();
  ASSERT_TRUE(pumpUntil([&] { return fresh(resendCopies(), askedBeforeOff).size() >= kGaps; }))
      << context();
  pumpAndWatch([] { return false; }, kQuietMs);
  EXPECT_GT(heardFrames(), heardAtOff);
  EXPECT_EQ(relayCounts().first, relayedAtOff);
  const std::map<uint32_t, uint32_t> direct = fresh(resendCopies(), askedBeforeOff);
  for (auto it = std::next(direct.begin()); std::next(it) != direct.end(); ++it)
    EXPECT_EQ(it->second, kPlaybackCopies) << "seq " << it->first << "\n" << simLog();
}

}  // namespace
}  // namespace e2e
