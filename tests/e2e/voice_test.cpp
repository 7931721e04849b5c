// ctest-label: threaded
// Voice between two hosts on one channel of the simulator: each talks for a while and the other
// hears every frame, whole, in order and on the network library's thread, in each transfer mode;
// the media proxy sees each packet twice over UDP (the repeat more than 40 ms after the first),
// and once over TCP when the host folder holds the force-tcp marker.
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>

#include "platform/os/files.h"
#include "tests/e2e/two_hosts.h"

namespace e2e {
namespace {

using proxysim::VoiceCopy;

constexpr uint32_t kTalkMs = 600;
constexpr uint32_t kUriChatVoice = uriOf(179, 2);    // a mode 0 record
constexpr uint32_t kUriChatVoiceEx = uriOf(279, 2);  // framed voice, modes 1 and 2
constexpr uint32_t kRepeatAfterMs = 40;
// Packets at the end of a talk whose repeat the stop may forget (4 frames of 20 ms each).
constexpr size_t kUnrepeatedAtEnd = 2;
// The properties of the top channel that set the transfer mode: frames per packet for codec 2
// (314) and codec 1 (315), the mode (316).
constexpr uint16_t kPropFramesA = 314;
constexpr uint16_t kPropFramesB = 315;
constexpr uint16_t kPropMode = 316;

// The test's host folder, holding the force-tcp marker while it lives.
class MarkerFolder {
 public:
  explicit MarkerFolder(uint32_t uid)
      : dir_(std::filesystem::temp_directory_path() / ("e2e_voice_marker_" + std::to_string(uid))) {
    std::filesystem::create_directories(dir_);
    std::ofstream(dir_ / "force-tcp.fbg").put('1');
    os::setExecutableDirOverride(dir_.string() + "/");
  }
  ~MarkerFolder() {
    os::setExecutableDirOverride("");
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  MarkerFolder(const MarkerFolder&) = delete;
  MarkerFolder& operator=(const MarkerFolder&) = delete;

 private:
  std::filesystem::path dir_;
};

class E2eVoice : public TwoHostTest {
 protected:
  // Starts the simulator with the channel in `mode`, joins both hosts and waits until both
  // have voice on UDP (or, with `udp` false, on TCP for the test's host).
  void joinBoth(int mode, bool udp = true) {
    proxysim::SimConfig config;
    config.channel.props[kChannelSid][kPropFramesA] = "4";
    config.channel.props[kChannelSid][kPropFramesB] = "2";
    config.channel.props[kChannelSid][kPropMode] = std::to_string(mode);
    startWith(config);
    ASSERT_TRUE(join());
    ASSERT_TRUE(pumpUntilSeen(udp ? "mediaChanged:1" : "mediaChanged:0")) << context();
    // Voice leaves once the main media link logged in.
    ASSERT_TRUE(pumpUntil([&] { return sim_.receivedAt("A", kUriLoginMedia) >= 1; })) << context();
    ASSERT_TRUE(startChild());
    ASSERT_TRUE(child().command("join " + kJoinText));
    ASSERT_TRUE(child().waitFor("mediaChanged:1")) << bothContexts();
  }

  // Both hosts talk at once; the frames each handed to the module.
  struct Talked {
    uint32_t ours = 0;
    uint32_t child = 0;
  };
  Talked talkBoth() {
    Talked t;
    sessionhost::Command c;
    c.kind = sessionhost::Command::Kind::kTalk;
    c.ms = kTalkMs;
    EXPECT_TRUE(child().command("talk " + std::to_string(kTalkMs)));
    execute(c);
    EXPECT_TRUE(child().waitFor("talkEnded", kTalkMs + kStepMs)) << bothContexts();
    EXPECT_TRUE(pumpUntilSeen("talkEnded", kTalkMs + kStepMs)) << context();
    const std::vector<ChildHost::Event> ended = child().matching("talkEnded");
    if (!ended.empty()) {
      t.child = static_cast<uint32_t>(ended.back().number("frames").value_or(0));
      EXPECT_EQ(ended.back().number("refused"), 0);
    }
    std::smatch m;
    const std::string text = output_.text();
    if (std::regex_search(text, m, std::regex("talked (\\d+) frames([^\\n]*)"))) {
      t.ours = static_cast<uint32_t>(std::stoul(m[1]));
      EXPECT_EQ(m[2].str().find("refused"), std::string::npos) << context();
    }
    return t;
  }

  // What the child's sink heard of the test's host once it heard `frames` frames (or the
  // last counts within the bound).
  ChildHost::Event childHeard(uint32_t frames) {
    ChildHost::Event last;
    const std::string pattern = "voiceCounts:" + std::to_string(uid_);
    for (int round = 0; round < 50; ++round) {
      const size_t before = child().matching(pattern).size();
      child().command("voice");
      if (!child().waitForCount(pattern, before + 1))
        break;
      last = child().matching(pattern).back();
      if (last.number("frames").value_or(0) >= frames)
        break;
      pumpAndWatch([] { return false; }, 100);
    }
    return last;
  }

  // What the test's sink heard of the child once it heard `frames` frames.
  sessionhost::HostAudioSink::Counts ourHeard(uint32_t frames) {
    sessionhost::HostAudioSink::Counts c;
    pumpUntil([&] {
      const auto all = host_->heard(kJoinText);
      auto it = all.find(childUid_);
      if (it != all.end())
        c = it->second;
      return c.frames >= frames;
    });
    return c;
  }

  // The simulator's copies of the voice packets of `uid`, per seq.
  std::map<uint32_t, std::vector<VoiceCopy>> copiesOf(uint32_t uid, uint32_t uri) const {
    std::map<uint32_t, std::vector<VoiceCopy>> out;
    for (const VoiceCopy& c : sim_.voiceCopies()) {
      if (c.uid == uid && c.uri == uri)
        out[c.seq].push_back(c);
    }
    return out;
  }
};

// Each host hears the other in each transfer mode: every frame, none failing its check, no gap,
// no repeat, no packet before an earlier one, all on the network thread.
TEST_F(E2eVoice, EachHostHearsTheOtherWholeAndInOrderInEveryMode) {
  for (int mode : {0, 1, 2}) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    joinBoth(mode);
    const Talked talked = talkBoth();
    EXPECT_GE(talked.ours, kTalkMs / 20 - 2);
    EXPECT_GE(talked.child, kTalkMs / 20 - 2);

    const sessionhost::HostAudioSink::Counts ours = ourHeard(talked.child);
    EXPECT_EQ(ours.frames, talked.child) << bothContexts();
    EXPECT_EQ(ours.bad, 0u);
    EXPECT_EQ(ours.gaps, 0);
    EXPECT_EQ(ours.repeats, 0u);
    EXPECT_EQ(ours.reordered, 0u);
    EXPECT_EQ(ours.offThread, 0u);

    const ChildHost::Event theirs = childHeard(talked.ours);
    EXPECT_EQ(theirs.number("frames"), talked.ours) << bothContexts();
    EXPECT_EQ(theirs.number("bad"), 0);
    EXPECT_EQ(theirs.number("gaps"), 0);
    EXPECT_EQ(theirs.number("repeats"), 0);
    EXPECT_EQ(theirs.number("reordered"), 0);
    EXPECT_EQ(theirs.number("offThread"), 0);
    EXPECT_FALSE(child().saw("voiceBad"));
    EXPECT_FALSE(saw("voiceBad"));

    // Mode 0 travels as voice records, the others as framed voice.
    const uint32_t uri = mode == 0 ? kUriChatVoice : kUriChatVoiceEx;
    EXPECT_FALSE(copiesOf(uid_, uri).empty()) << bothContexts();
    EXPECT_TRUE(copiesOf(uid_, mode == 0 ? kUriChatVoiceEx : kUriChatVoice).empty());
    EXPECT_EQ(child().quit(), 0) << bothContexts();
    child_.reset();
    endCase();
  }
}

// Over UDP each packet reaches the media proxy twice, the repeat sent more than 40 ms after the
// first by the speaker's clock (the packets' timestamps: arrival times add the network's jitter
// and the millisecond rounding of two clocks); only the first is relayed. The stop forgets the
// repeats still due, so the packets of the talk's last 80 ms may come once.
TEST_F(E2eVoice, OverUdpEachPacketArrivesTwiceTheRepeatLater) {
  joinBoth(1);
  const Talked talked = talkBoth();
  ASSERT_EQ(ourHeard(talked.child).frames, talked.child) << bothContexts();
  // Once the other host heard every frame, the proxy had every copy sent before the last.
  ASSERT_EQ(childHeard(talked.ours).number("frames"), talked.ours) << bothContexts();
  const auto copies = copiesOf(uid_, kUriChatVoiceEx);
  ASSERT_GE(copies.size(), talked.ours / 4);
  size_t index = 0;
  for (const auto& [seq, list] : copies) {
    SCOPED_TRACE("seq " + std::to_string(seq));
    const bool last = index++ + kUnrepeatedAtEnd >= copies.size();
    ASSERT_LE(list.size(), 2u);
    if (!last) {
      ASSERT_EQ(list.size(), 2u);
    }
    EXPECT_TRUE(list[0].udp);
    EXPECT_TRUE(list[0].first);
    if (list.size() == 2) {
      EXPECT_TRUE(list[1].udp);
      EXPECT_FALSE(list[1].first);
      EXPECT_GT(list[1].ticksSinceFirst, kRepeatAfterMs);
    }
  }
}

// With the marker in the test's host folder the test's host sends voice over TCP, each packet
// once; the other host still hears all of it.
TEST_F(E2eVoice, WithTheForceTcpMarkerEachPacketArrivesOnceOverTcp) {
  const MarkerFolder folder(uid_);
  joinBoth(1, false);
  const Talked talked = talkBoth();
  const ChildHost::Event theirs = childHeard(talked.ours);
  EXPECT_EQ(theirs.number("frames"), talked.ours) << bothContexts();
  EXPECT_EQ(theirs.number("gaps"), 0);
  EXPECT_EQ(ourHeard(talked.child).frames, talked.child) << bothContexts();
  // A repeat would come at most 40 ms and a worker pass after the first copy.
  pumpAndWatch([] { return false; });
  const auto copies = copiesOf(uid_, kUriChatVoiceEx);
  EXPECT_GE(copies.size(), talked.ours / 4);
  for (const auto& [seq, list] : copies) {
    SCOPED_TRACE("seq " + std::to_string(seq));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_FALSE(list[0].udp);
  }
}

}  // namespace
}  // namespace e2e
