/*
 * Runs a simulated video process against a real AppVideoInstance, with the traffic between them
 * held in queues instead of passed by direct calls. Packets for the process collect in the fake
 * manager's toHost, packets for the instance in toModule_, and drain() delivers them one at a time
 * until both are used up. The fake manager answers the instance from inside its callbacks, so one
 * start() sets off a whole login exchange. What a side sends has no effect on the other until
 * drain() runs; after that the tests compare the manager's call log, the process's record and its
 * status line.
 */
#include "sim/video_process.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "media/app_video_instance.h"
#include "media/video_link_packets.h"
#include "media/voice_packets.h"
#include "tests/media/video_link_fakes.h"
#include "tests/session/packets_bytes.h"
#include "tests/support/recording_host.h"

namespace {

using namespace protocol::session;
using packets_test::bodyOf;
using proxysim::VideoProcess;
using Calls = std::vector<std::string>;

constexpr uint32_t kApp = 90052;

// Answers the instance as the video manager does, with a fixed session: uid 7 in sub-channel
// 10001 of channel 10001, the queue headed by uid 8, an audio delay of 200 ms.
class ManagerOfOneSession : public video_test::RecordingVideoManager {
 public:
  // The base class logs the call before the answer is sent, so "loginApp 90052" stands ahead of
  // the "to process 90052 1|168" it leads to.
  void loginApp(AppVideoInstance& instance, uint32_t appId) override {
    RecordingVideoManager::loginApp(instance, appId);
    PLoginVideoServer login;
    login.uid = 7;
    login.sid = 10001;
    login.subSid = 10001;
    // Both login strings contain "secret", the word the link test later searches for in the
    // process's log lines.
    login.loginStr3 = "secret-3";
    login.loginStr1 = "secret-1";
    login.appId = appId;
    instance.send(PLoginVideoServer::uri, login);
  }
  void syncTopQueue(AppVideoInstance* instance) override {
    RecordingVideoManager::syncTopQueue(instance);
    PSyncTopQueue top;
    top.uid = 8;
    top.subSid = 10001;
    instance->send(PSyncTopQueue::uri, top);
  }
  // The answer repeats the requested value, which lets the process pair it with its request:
  // requestJitter(5) ends up in the record as {5, 200}.
  void sendAudioJitter(AppVideoInstance& instance, uint32_t value) override {
    RecordingVideoManager::sendAudioJitter(instance, value);
    PGetAudioJitterRes res;
    res.value = value;
    res.jitterMs = 200;
    instance.send(PGetAudioJitterRes::uri, res);
  }
};

// The instance and the process, the host between them: each side's packets reach the other in
// a later turn, as the host hands them on.
class VideoProcessTest : public ::testing::Test {
 protected:
  void SetUp() override { logtest::setFolders("", ::testing::TempDir()); }

  // Delivers what is in flight, both ways, until nothing is.
  void drain() {
    // The limit of 1000 turns makes two sides that keep answering each other fail the test instead
    // of hanging it. Packets for the process go first; the module's queue is served only when none
    // of those wait.
    for (size_t turn = 0; turn < 1000; ++turn) {
      if (manager_.toHost.size() > deliveredToProcess_) {
        // Delivered packets stay in toHost and only the index moves on. Tests may clear
        // manager_.calls between steps, but clearing toHost would leave the index pointing past
        // new packets.
        process_.onData(manager_.toHost[deliveredToProcess_++]);
      } else if (!toModule_.empty()) {
        // Copied before the pop, which destroys the queued string that onData() is about to read.
        const std::string bytes = toModule_.front();
        toModule_.pop_front();
        instance_.onData(bytes.data(), bytes.size());
      } else {
        return;
      }
    }
    FAIL() << "the exchange does not settle";
  }

  // Declaration order matters: instance_ takes the manager's address, and the callbacks of
  // process_ write to toModule_ and lines_, so process_ comes last and is destroyed first.
  ManagerOfOneSession manager_;
  AppVideoInstance instance_{&manager_, kApp};
  std::deque<std::string> toModule_;
  size_t deliveredToProcess_ = 0;
  std::vector<std::string> lines_;
  VideoProcess process_{kApp, [this](const std::string& p) { toModule_.push_back(p); },
                        [this](const std::string& l) { lines_.push_back(l); }};
};

TEST_F(VideoProcessTest, StartReportsTheServiceReady) {
  process_.start(300);
  // Without a code rate the ready packet still goes out, with an empty body instead of a zero
  // rate.
  process_.start(std::nullopt);
  PVideoServiceReady ready;
  ready.codeRate = 300;
  EXPECT_EQ(std::vector<std::string>(toModule_.begin(), toModule_.end()),
            (std::vector<std::string>{test::framedPacket(PVideoServiceReady::uri, bodyOf(ready)),
                                      test::framedPacket(PVideoServiceReady::uri, "")}));
}

TEST_F(VideoProcessTest, SpeaksTheLinkWithTheModule) {
  // The first argument is the low half of the 64-bit stream id and the second the high half, so
  // (1, 7) arrives as (7 << 32) | 1 and prints as 7-1.
  instance_.setStreamId(1, 7);
  process_.start(300);
  drain();
  // The log writes a URI as its upper part, a bar and its low byte, so (180 << 8) | 2 reads 180|2.
  EXPECT_EQ(manager_.calls,
            (Calls{"fetchVideoProxy 90052 300", "loginApp 90052", "to process 90052 1|168",
                   "syncTopQueue 90052", "to process 90052 4|168", "to process 90052 8|168"}));
  // Held by reference, because the checks after later drains read new proxies, config and jitter
  // answers through it.
  const proxysim::VideoProcessRecord& r = process_.record();
  EXPECT_EQ(r.logins, 1u);
  EXPECT_EQ(r.loginUid, 7u);
  EXPECT_EQ(r.loginSubSid, 10001u);
  EXPECT_EQ(r.loginAppId, kApp);
  EXPECT_EQ(r.loginStr3, "secret-3");
  EXPECT_EQ(r.topQueue, std::make_pair(8u, 10001u));
  EXPECT_EQ(r.streamId, (uint64_t{7} << 32) | 1);

  instance_.syncVideoProxyInfo({IpInfo(0x0100007F, {5000}, {5001})});
  instance_.syncVideoConfig({{1, 300}, {2, 15}});
  process_.sendRecvingStatus(true);
  drain();
  EXPECT_EQ(r.proxies, std::vector<IpInfo>{IpInfo(0x0100007F, {5000}, {5001})});
  EXPECT_EQ(r.config, (std::map<uint8_t, uint32_t>{{1, 300}, {2, 15}}));
  EXPECT_TRUE(instance_.matchesSender(7));

  // Relayed voice comes back unchanged and is played under the URI it was relayed with.
  PChatQualityVoice voice;
  voice.seq = 10;
  voice.uid = 7;
  voice.payload = "frames";
  // The packet itself travels under PChatQualityVoice::uri, so its seq, 10, is the only link back
  // to 180|2 when it returns.
  instance_.rememberVoiceUri(10, (180u << 8) | 2);
  instance_.send(PChatQualityVoice::uri, voice);
  // Cleared after the send, so that the log holds only what the returning voice causes.
  manager_.calls.clear();
  drain();
  EXPECT_EQ(manager_.calls, Calls{"onLocalVoice 10 180|2"});
  EXPECT_EQ(manager_.returnedVoice, std::vector<std::string>{bodyOf(voice)});
  EXPECT_EQ(process_.statusLine(),
            "video 90052: ready, receiving, stream 7-1, proxies 1, relayed 1, returned 1");

  // The process's own packets on command.
  manager_.calls.clear();
  process_.requestJitter(5);
  process_.refetch();
  process_.sendStreamId((uint64_t{7} << 32) | 2);
  process_.sendSendingStatus(true);
  process_.sendSendingStatus(false);
  process_.sendStats(40);
  drain();
  EXPECT_EQ(manager_.calls, (Calls{"sendAudioJitter 90052 5", "to process 90052 18|168",
                                   "fetchVideoProxy 90052 300", "sendStreamId 90052 7-2",
                                   "removeStream 90052 7-1", "forwardVideoStat 100|13",
                                   "forwardVideoStat 101|13", "forwardVideoStat 102|13"}));
  EXPECT_EQ(r.jitterAnswers, (std::vector<std::pair<uint32_t, uint32_t>>{{5, 200}}));
  // Stops the test here if a report is missing, before forwarded[1] is read.
  ASSERT_EQ(manager_.forwarded.size(), 3u);
  EXPECT_EQ(
      manager_.forwarded[1],
      packets_test::Bytes().u32(40).u32(41).u32(42).u32(43).u32(44).u32(45).u32(46).u32(47).str());

  for (const std::string& line : lines_)
    EXPECT_EQ(line.find("secret"), std::string::npos) << line;
}

TEST_F(VideoProcessTest, BadPacketsAreCountedAndAnsweredWithNothing) {
  PLoginVideoServer login;
  login.loginStr3 = "secret";
  std::string longer = test::framedPacket(PLoginVideoServer::uri, bodyOf(login));
  // The first four bytes of a packet hold its length in little-endian order. This one claims one
  // byte more than it has, while its body is a complete login.
  sox::storeLe32(longer.data(), longer.size() + 1);
  // In order: no bytes, less than a header, a wrong length, and a login and a voice packet whose
  // bodies stop after four bytes. The explicit length 4 is needed because a plain literal would
  // end at its first zero byte.
  const std::vector<std::string> bad = {
      "",
      "\x01\x02",
      longer,
      test::framedPacket(PLoginVideoServer::uri, std::string("\x07\0\0\0", 4)),
      test::framedPacket(PChatQualityVoice::uri, std::string("\x0a\0\0\0", 4)),
  };
  for (const std::string& b : bad)
    process_.onData(b);
  EXPECT_EQ(process_.record().malformed, bad.size());
  // This packet is well framed but is one the process sends, not one it handles, so it counts as
  // unknown and leaves malformed as it was.
  process_.onData(test::framedPacket(PVideoServiceReady::uri, ""));
  EXPECT_EQ(process_.record().unknown, 1u);
  EXPECT_TRUE(toModule_.empty());
  EXPECT_EQ(process_.record().logins, 0u);
  EXPECT_EQ(process_.record().relayed, 0u);
}

TEST_F(VideoProcessTest, StatusLineBeforeStart) {
  EXPECT_EQ(process_.statusLine(),
            "video 90052: not started, not receiving, stream none, proxies 0, relayed 0, "
            "returned 0");
  process_.start(300);
  process_.sendSendingStatus(true);
  // An id with all 64 bits set means no stream, so the status line still says none.
  process_.onData(test::framedPacket(PSendStreamId::uri, std::string(8, '\xff')));
  EXPECT_EQ(process_.statusLine(),
            "video 90052: ready, not receiving, sending, stream none, proxies 0, relayed 0, "
            "returned 0");
}

}  // namespace
