// ctest-label: threaded
// Resend requests end to end: a sessionhost child talks, the media proxy drops chosen packets on
// their way to the test's host, which asks for exactly those again, plays them in time and
// reports them in its voice report; framed voice asks with 88|2; the speaker answers from its
// own history when the proxy forwards the requests.
#include <algorithm>
#include <set>

#include "media/voice_packets.h"
#include "tests/e2e/two_hosts.h"

namespace e2e {
namespace {

constexpr uint32_t kTalkMs = 1500;
// Seqs of the talker's plain packets (2, 4, ...) that the media proxy drops.
const std::set<uint32_t> kDropped = {6, 14, 22};

template <class Base>
class VoiceResendTest : public TwoHostTestOf<Base> {
 protected:
  // The channel with the resend value (base 200 ms: more than a packet's 80 ms and its jitter)
  // and the given transfer mode.
  static proxysim::SimConfig config(uint32_t mode) {
    proxysim::SimConfig c;
    c.faults.dropVoiceSeqs.assign(kDropped.begin(), kDropped.end());
    c.channel.props[kChannelSid][400] = "200";
    c.channel.props[kChannelSid][316] = std::to_string(mode);
    if (mode != 0) {
      c.channel.props[kChannelSid][314] = "4";
      c.channel.props[kChannelSid][315] = "2";
    }
    return c;
  }
  // Both hosts in the channel, the child talking for kTalkMs and done.
  void talk(proxysim::SimConfig c, const std::vector<std::string>& childArgs = {}) {
    this->startWith(std::move(c));
    ASSERT_TRUE(this->join());
    ASSERT_TRUE(this->pumpUntilSeen("onLoggedIn")) << this->context();
    ASSERT_TRUE(this->startChild(childArgs));
    ASSERT_TRUE(this->child().command("join " + kJoinText));
    ASSERT_TRUE(this->child().waitFor("onLoggedIn")) << this->bothContexts();
    // Both on the media proxy (two signal logins and at least one media login each).
    ASSERT_TRUE(this->pumpUntil([&] {
      return this->simLines(": login of uid " + std::to_string(this->uid_)) >= 3 &&
             this->simLines(": login of uid " + std::to_string(this->childUid_)) >= 3;
    })) << this->bothContexts();
    ASSERT_TRUE(this->child().command("talk " + std::to_string(kTalkMs)));
    ASSERT_TRUE(this->child().waitFor("talkEnded", kTalkMs + kStepMs)) << this->bothContexts();
  }
  // The seqs the test's host asked for with uri (from the simulator's lines).
  std::set<uint32_t> askedFor(const std::string& uriText) const {
    std::set<uint32_t> out;
    const std::string tag = uriText + " of uid " + std::to_string(this->uid_) + " for seq ";
    for (const std::string& line : this->sim_.lines()) {
      const size_t at = line.find(tag);
      if (at != std::string::npos)
        out.insert(static_cast<uint32_t>(std::stoul(line.substr(at + tag.size()))));
    }
    return out;
  }
  // The seqs of the child's voice the media proxy dropped.
  std::set<uint32_t> dropped() const {
    std::set<uint32_t> out;
    const std::string tail = " of uid " + std::to_string(this->childUid_) + " dropped";
    for (const std::string& line : this->sim_.lines()) {
      const size_t at = line.find("voice relay: seq ");
      if (at != std::string::npos && line.find(tail) != std::string::npos)
        out.insert(static_cast<uint32_t>(std::stoul(line.substr(at + 17))));
    }
    return out;
  }
  // What the test host's playback made of the child's voice, once it played out.
  sessionhost::Playback::Counts playedOut() {
    sessionhost::Playback::Counts c;
    this->pumpUntil([&] {
      const auto all = this->host_->played(kJoinText);
      auto it = all.find(this->childUid_);
      if (it == all.end())
        return false;
      c = it->second;
      return this->log_.find(0, "voiceStopped:" + std::to_string(this->childUid_)).has_value();
    });
    return c;
  }
};

using E2eVoiceResend = VoiceResendTest<E2eTest>;
using E2eVoiceReport = VoiceResendTest<E2eClockTest>;

TEST_F(E2eVoiceResend, PlainVoiceDroppedOnTheWayIsAskedForAgainAndPlayedInTime) {
  talk(config(0));
  const auto played = playedOut();
  EXPECT_EQ(askedFor("73|2"), kDropped) << bothContexts();
  EXPECT_EQ(played.lost, 0u) << bothContexts();
  EXPECT_GE(played.played, kTalkMs / sessionhost::Playback::kPacketMs - 2) << bothContexts();
  // The session's own resend handling runs: the playback's requests were not sent.
  EXPECT_GE(played.resendsAsked, kDropped.size());
  EXPECT_EQ(sim_.voiceCounts().resendAnswers, kDropped.size()) << bothContexts();
}

TEST_F(E2eVoiceResend, FramedVoiceAsksTwiceWith88) {
  // The framed sender's seqs do not start at 2: every 6th packet is dropped instead.
  auto c = config(1);
  c.faults.dropVoiceSeqs.clear();
  c.faults.dropVoiceEvery = 6;
  talk(c);
  std::set<uint32_t> lost;
  ASSERT_TRUE(pumpUntil([&] {
    lost = dropped();
    return lost.size() >= 2 && askedFor("88|2").size() >= 2;
  })) << bothContexts();
  // Each dropped packet that another followed is asked for, nothing else.
  const std::set<uint32_t> asked = askedFor("88|2");
  EXPECT_TRUE(std::includes(lost.begin(), lost.end(), asked.begin(), asked.end()))
      << bothContexts();
  EXPECT_GE(asked.size() + 1, lost.size()) << bothContexts();
  // Each twice.
  EXPECT_TRUE(pumpUntil([&] {
    return simLines("88|2 of uid " + std::to_string(uid_)) == 2 * asked.size();
  })) << bothContexts();
  EXPECT_TRUE(askedFor("73|2").empty());
}

TEST_F(E2eVoiceResend, TheSpeakerAnswersFromItsHistoryWithSeqPlusOne) {
  auto c = config(0);
  c.resendViaSpeaker = true;
  talk(c);
  const auto played = playedOut();
  EXPECT_EQ(askedFor("73|2"), kDropped) << bothContexts();
  for (uint32_t seq : kDropped) {
    EXPECT_EQ(simLines("resent seq " + std::to_string(seq) + " as " + std::to_string(seq + 1)), 1u)
        << bothContexts();
  }
  EXPECT_EQ(sim_.voiceCounts().forwarded, kDropped.size());
  EXPECT_EQ(played.lost, 0u) << bothContexts();
  EXPECT_TRUE(child().waitFor("resendSent")) << bothContexts();
}

// The done-when run: every 10th packet dropped, all of them asked for and played in time, and
// the report at the 120th tick of the session manager (on the moved clock) carries them.
TEST_F(E2eVoiceReport, EveryDroppedPacketIsPlayedInTimeAndReportedAtTheMinute) {
  auto c = config(0);
  c.faults.dropVoiceSeqs.clear();
  c.faults.dropVoiceEvery = 10;
  talk(c);
  const auto played = playedOut();
  const std::set<uint32_t> lost = dropped();
  ASSERT_FALSE(lost.empty()) << bothContexts();
  EXPECT_EQ(askedFor("73|2"), lost) << bothContexts();
  EXPECT_EQ(played.lost, 0u) << bothContexts();
  // The minute's report of the test's host names the child's requested packets.
  std::vector<std::pair<uint32_t, uint32_t>> records;
  ASSERT_TRUE(advanceUntil([&] {
    for (const proxysim::AudioReport& r : sim_.audioReports()) {
      if (r.uid == uid_)
        records = r.records;
    }
    return !records.empty();
  })) << bothContexts();
  std::set<uint32_t> reported;
  for (const auto& [speaker, seq] : records) {
    EXPECT_EQ(speaker, childUid_);
    reported.insert(seq);
  }
  EXPECT_EQ(reported, lost);
  EXPECT_EQ(simLines("audio report of uid " + std::to_string(uid_)), 1u);
}

}  // namespace
}  // namespace e2e
