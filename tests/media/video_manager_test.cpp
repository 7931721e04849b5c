#include "media/video_manager.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "media/video_link_packets.h"
#include "media/video_signal_packets.h"
#include "media/voice_packets.h"
#include "platform/os/message_loop.h"
#include "tests/media/video_session_fake.h"
#include "tests/session/packets_bytes.h"
#include "tests/support/log_tail.h"
#include "tests/support/recording_host.h"

namespace {

using namespace protocol::session;
using packets_test::bodyOf;
using video_test::RecordingVideoSession;
using video_test::SentPacket;

constexpr uint32_t kApp = 90052;
constexpr uint32_t kApp2 = 90058;
constexpr uint64_t kStream7 = (uint64_t{7} << 32) | 1;

template <class P>
P decode(const std::string& body) {
  P p;
  sox::Unpack up(body.data(), body.size());
  p.unmarshal(up);
  return p;
}

// A voice packet as the servers send it: 38|2, 180|2 or 280|2.
std::string serverVoice(uint32_t uri, uint32_t uid, uint32_t seq) {
  PChatQualityVoiceRes v;
  v.seq = seq;
  v.timestamp = 900 + seq;
  v.uid = uid;
  v.subSid = 10002;
  v.payload = "frames" + std::to_string(seq);
  v.extra = 17;
  const std::string body =
      uri == PChatVoice::uri ? bodyOf(static_cast<const PChatVoice&>(v)) : bodyOf(v);
  return test::framedPacket(uri, body);
}

class VideoManagerTest : public ::testing::Test {
 protected:
  void SetUp() override { logtest::setFolders("", ::testing::TempDir()); }

  void fromProcess(uint32_t appId, const std::string& bytes) {
    EXPECT_TRUE(
        manager_->onAppData(appId, bytes.data(), static_cast<uint32_t>(bytes.size()), false));
  }
  template <class P>
  void fromProcess(uint32_t appId, const P& p) {
    fromProcess(appId, test::framedPacket(P::uri, bodyOf(p)));
  }
  void flag(uint32_t appId, uint32_t uri, bool on) {
    VideoStatusFlag f;
    f.on = on;
    fromProcess(appId, test::framedPacket(uri, bodyOf(f)));
  }
  // The process of appId reports ready at rate 300 and receives video.
  void readyAndReceiving(uint32_t appId) {
    PVideoServiceReady ready;
    ready.codeRate = 300;
    fromProcess(appId, ready);
    flag(appId, PRecvingStatus::uri, true);
  }
  // The signal proxy names the streams.
  void streams(std::map<uint64_t, uint32_t> ids, uint16_t resCode = 200) {
    PNotifyCurrentStream3 p;
    p.streams = std::move(ids);
    manager_->onNotifyCurrentStream(&p, resCode);
  }
  bool audio(uint32_t uri, uint32_t uid, uint32_t seq, int32_t connId = 4) {
    const std::string bytes = serverVoice(uri, uid, seq);
    return manager_->onAudioData(bytes.data(), static_cast<uint32_t>(bytes.size()), connId);
  }
  void pump() { os::MessageLoop::current().pumpPending(); }

  RecordingVideoSession session_;
  std::unique_ptr<VideoManager> manager_ = std::make_unique<VideoManager>(&session_);
};

// The video of user 7: voice of user 7 is taken, relayed through the process after its arrival
// was counted on its link, and played only when it returns, under its own URI. Voice of user 8
// is left to the normal path.
TEST_F(VideoManagerTest, VoiceOfTheShownUserGoesThroughTheProcess) {
  readyAndReceiving(kApp);
  streams({{kStream7, kApp}});
  session_.toHost.clear();

  EXPECT_FALSE(audio(PChatQualityVoiceRes::uri, 8, 2));
  EXPECT_TRUE(audio(PChatQualityVoiceRes::uri, 7, 2, 4));
  EXPECT_TRUE(audio(PChatQualityVoiceExRes::uri, 7, 4, 6));
  EXPECT_EQ(manager_->relayQueueSize(), 2u);
  EXPECT_TRUE(session_.toHost.empty());
  pump();
  EXPECT_EQ(manager_->relayQueueSize(), 0u);
  EXPECT_EQ(session_.arrivals, (std::vector<RecordingVideoSession::Arrival>{{4, 7, 2}, {6, 7, 4}}));
  const std::vector<SentPacket> relayed = session_.toProcess(kApp, PChatQualityVoice::uri);
  ASSERT_EQ(relayed.size(), 2u);
  const auto first = decode<PChatQualityVoice>(relayed[0].body);
  EXPECT_EQ(first.uid, 7u);
  EXPECT_EQ(first.seq, 2u);
  EXPECT_EQ(first.payload, "frames2");
  EXPECT_TRUE(session_.injected.empty());

  // The process returns both, then one that was never relayed.
  for (const SentPacket& p : relayed)
    fromProcess(kApp, test::framedPacket(PChatQualityVoice::uri, p.body));
  PChatQualityVoice stray = first;
  stray.seq = 40;
  fromProcess(kApp, stray);
  ASSERT_EQ(session_.injected.size(), 3u);
  const SentPacket played[] = {video_test::splitFramed(session_.injected[0]),
                               video_test::splitFramed(session_.injected[1]),
                               video_test::splitFramed(session_.injected[2])};
  EXPECT_EQ(played[0].uri, PChatQualityVoiceRes::uri);
  EXPECT_EQ(played[1].uri, PChatQualityVoiceExRes::uri);
  EXPECT_EQ(played[2].uri, PChatVoice::uri);
  const auto rebuilt = decode<PChatQualityVoiceRes>(played[0].body);
  EXPECT_EQ(rebuilt.extra, 0xFFFFFFFFu);
  EXPECT_EQ(rebuilt.seq, 2u);
  EXPECT_EQ(rebuilt.timestamp, 902u);
  EXPECT_EQ(decode<PChatVoice>(played[2].body).seq, 40u);
  EXPECT_EQ(session_.injected[0].substr(8, 2), std::string("\xc8\x00", 2));  // result code 200

  // Receiving off: voice of user 7 is played at once again.
  flag(kApp, PRecvingStatus::uri, false);
  EXPECT_FALSE(audio(PChatQualityVoiceRes::uri, 7, 6));
}

TEST_F(VideoManagerTest, TwoInstancesShowingOneUserShareOneQueuedPacket) {
  readyAndReceiving(kApp);
  readyAndReceiving(kApp2);
  streams({{kStream7, kApp}, {kStream7 + 1, kApp2}});
  EXPECT_TRUE(audio(PChatVoice::uri, 7, 2));
  EXPECT_EQ(manager_->relayQueueSize(), 1u);
  pump();
  EXPECT_EQ(session_.toProcess(kApp, PChatQualityVoice::uri).size(), 1u);
  EXPECT_EQ(session_.toProcess(kApp2, PChatQualityVoice::uri).size(), 1u);
  EXPECT_EQ(session_.arrivals.size(), 1u);
  // A second message for the same packet finds the queue empty and does nothing.
  manager_->processWindowMessage(VideoManager::kMsgRelayVoice, 2, PChatVoice::uri);
  EXPECT_EQ(session_.toProcess(kApp, PChatQualityVoice::uri).size(), 1u);
}

TEST_F(VideoManagerTest, BadAndOtherVoiceIsLeftToTheNormalPath) {
  readyAndReceiving(kApp);
  streams({{kStream7, kApp}});
  test::LogTail log;
  const std::string shortVoice = serverVoice(PChatQualityVoiceRes::uri, 7, 2).substr(0, 20);
  EXPECT_FALSE(manager_->onAudioData(shortVoice.data(), shortVoice.size(), 4));
  EXPECT_EQ(log.count("protocol::session::VideoManager::onAudioData unpack error!"), 1u);
  EXPECT_FALSE(manager_->onAudioData(shortVoice.data(), 6, 4));
  EXPECT_EQ(log.count("protocol::session::VideoManager::onAudioData unpack error!"), 2u);
  // 179|2 and 200|2 are not relayed, whoever sends them.
  EXPECT_FALSE(audio(PChatQualityVoice::uri, 7, 2));
  EXPECT_FALSE(audio(uriOf(200, 2), 7, 2));
  EXPECT_EQ(manager_->relayQueueSize(), 0u);
}

TEST_F(VideoManagerTest, StreamIdsReachTheInstances) {
  // Announced before the process spoke: given to the new instance without a message.
  streams({{kStream7, kApp}});
  PVideoServiceReady ready;
  fromProcess(kApp, ready);
  EXPECT_EQ(manager_->findApp(kApp)->getStreamId(), kStream7);
  EXPECT_TRUE(session_.toProcess(kApp, PSendStreamId::uri).empty());
  fromProcess(kApp2, ready);
  // Without an entry for an instance's app id: all ones, and still sent.
  streams({{kStream7, kApp2}});
  const auto sent = session_.toProcess(kApp, PSendStreamId::uri);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(decode<PSendStreamId>(sent[0].body).streamId, AppVideoInstance::kNoStream);
  EXPECT_EQ(manager_->findApp(kApp2)->getStreamId(), kStream7);
  EXPECT_EQ(manager_->announcedStreamId(kApp), std::nullopt);
  // Another result code changes nothing.
  streams({{kStream7, kApp}}, 500);
  EXPECT_EQ(manager_->announcedStreamId(kApp2), kStream7);
}

TEST_F(VideoManagerTest, VideoProxiesAndConfiguration) {
  PVideoServiceReady ready;
  ready.codeRate = 300;
  fromProcess(kApp, ready);
  // The instance asked for the proxies of its app id at its rate; the second word is 0.
  ASSERT_EQ(session_.toServers.size(), 1u);
  EXPECT_EQ(session_.toServers[0].uri, PGetVideoProxyInfo2::uri);
  EXPECT_EQ(session_.toServers[0].body,
            packets_test::Bytes().u32(5).u32(0).u32(kApp).u32(300).str());

  const IpInfo usable(0x0100007F, {8000}, {8001});
  const IpInfo noUdp(0x0200007F, {8000}, {0});
  PGetVideoProxyInfoRes2 answer;
  answer.appId = kApp;
  answer.proxies = {noUdp};
  answer.config = {{1, 300}, {2, 15}};
  test::LogTail log;
  manager_->onGetVideoProxyInfoRes(&answer, 200);
  EXPECT_EQ(log.count("recv video proxy info, size 1 size 0, appId 90052"), 1u);
  EXPECT_TRUE(session_.toProcess(kApp, PSyncVideoProxyInfo::uri).empty());
  EXPECT_TRUE(session_.toProcess(kApp, PSyncVideoConfig::uri).empty());

  answer.proxies = {noUdp, usable};
  manager_->onGetVideoProxyInfoRes(&answer, 404);
  answer.appId = kApp2;  // no instance
  manager_->onGetVideoProxyInfoRes(&answer, 200);
  EXPECT_TRUE(session_.toProcess(kApp, PSyncVideoProxyInfo::uri).empty());
  answer.appId = kApp;
  answer.proxies = {noUdp, usable};
  manager_->onGetVideoProxyInfoRes(&answer, 200);
  const auto lists = session_.toProcess(kApp, PSyncVideoProxyInfo::uri);
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_EQ(decode<PSyncVideoProxyInfo>(lists[0].body).proxies.size(), 1u);
  ASSERT_EQ(session_.toProcess(kApp, PSyncVideoConfig::uri).size(), 1u);

  PUpdateVideoConfig2 update;
  update.appId = kApp;
  update.config = {{2, 30}};
  manager_->onUpdateVideoConfig(&update, 200);
  update.appId = kApp2;
  manager_->onUpdateVideoConfig(&update, 200);
  const auto configs = session_.toProcess(kApp, PSyncVideoConfig::uri);
  ASSERT_EQ(configs.size(), 2u);
  EXPECT_EQ(decode<PSyncVideoConfig>(configs[1].body).config,
            (std::map<uint8_t, uint32_t>{{2, 30}}));

  // A removed video proxy is dropped by every process; an added one is not passed on.
  manager_->deleteVideoProxy(true, usable);
  EXPECT_TRUE(session_.toProcess(kApp, PUpdateVideoProxyInfo::uri).empty());
  manager_->deleteVideoProxy(false, usable);
  const auto removed = session_.toProcess(kApp, PUpdateVideoProxyInfo::uri);
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_FALSE(decode<PUpdateVideoProxyInfo>(removed[0].body).add);
}

// What the instances ask of the manager reaches the session, the servers and the processes.
TEST_F(VideoManagerTest, InstanceRequestsReachTheSessionAndTheServers) {
  session_.queueTop = 9;
  PVideoServiceReady ready;
  fromProcess(kApp, ready);
  const auto logins = session_.toProcess(kApp, PLoginVideoServer::uri);
  ASSERT_EQ(logins.size(), 1u);
  const auto login = decode<PLoginVideoServer>(logins[0].body);
  EXPECT_EQ(login.uid, 5u);
  EXPECT_EQ(login.sid, 10001u);
  EXPECT_EQ(login.subSid, 10002u);
  EXPECT_EQ(login.loginStr3, "third");
  EXPECT_EQ(login.loginStr1, "first");
  EXPECT_EQ(login.appId, kApp);

  // The login answer brings the head of the queue.
  fromProcess(kApp, test::framedPacket(PLoginVideoServerRes::uri, ""));
  const auto tops = session_.toProcess(kApp, PSyncTopQueue::uri);
  ASSERT_EQ(tops.size(), 1u);
  EXPECT_EQ(tops[0].body, packets_test::Bytes().u32(9).u32(10002).str());

  // The process's own stream, then its end.
  session_.toServers.clear();
  PSendStreamId own;
  own.streamId = (uint64_t{5} << 32) | 3;
  fromProcess(kApp, own);
  flag(kApp, PSendingStatus::uri, true);
  EXPECT_TRUE(manager_->isAnyAppSending());
  flag(kApp, PSendingStatus::uri, false);
  EXPECT_FALSE(manager_->isAnyAppSending());
  ASSERT_EQ(session_.toServers.size(), 2u);
  EXPECT_EQ(session_.toServers[1].uri, PNotifyRemoveStream2::uri);
  const auto announced = decode<PNotifyCurrentStream3>(session_.toServers[0].body);
  EXPECT_EQ(session_.toServers[0].uri, PNotifyCurrentStream3::uri);
  EXPECT_EQ(announced.uid, 5u);
  EXPECT_EQ(announced.sid, 10001u);
  EXPECT_EQ(announced.subSid, 10002u);
  EXPECT_EQ(announced.streams, (std::map<uint64_t, uint32_t>{{own.streamId, kApp}}));

  // Statistics go unchanged through the login connection.
  PVideoUplinkStat up;
  up.words[0] = 77;
  fromProcess(kApp, up);
  ASSERT_EQ(session_.toLogin.size(), 1u);
  EXPECT_EQ(session_.toLogin[0].uri, PVideoUplinkStat::uri);
  EXPECT_EQ(session_.toLogin[0].body, bodyOf(up));

  // The style, to every instance.
  manager_->notifyStyleChange(1);
  const auto styles = session_.toProcess(kApp, PStylechange::uri);
  ASSERT_EQ(styles.size(), 1u);
  EXPECT_EQ(decode<PStylechange>(styles[0].body).style, 1u);
}

TEST_F(VideoManagerTest, SendingOffRemovesTheStream) {
  PVideoServiceReady ready;
  fromProcess(kApp, ready);
  streams({{kStream7, kApp}});
  session_.toServers.clear();
  flag(kApp, PSendingStatus::uri, true);
  flag(kApp, PSendingStatus::uri, false);
  flag(kApp, PSendingStatus::uri, false);
  ASSERT_EQ(session_.toServers.size(), 1u);
  EXPECT_EQ(session_.toServers[0].uri, PNotifyRemoveStream2::uri);
  EXPECT_EQ(decode<PNotifyRemoveStream2>(session_.toServers[0].body).streams,
            (std::map<uint64_t, uint32_t>{{kStream7, kApp}}));
}

// A jitter request: the sink's delay, or 200 without a sink or beyond 60000.
TEST_F(VideoManagerTest, JitterAnswers) {
  PVideoServiceReady ready;
  fromProcess(kApp, ready);
  const struct {
    std::optional<uint32_t> delay;
    uint32_t expected;
  } cases[] = {{std::nullopt, 200}, {350, 350}, {60000, 60000}, {60001, 200}};
  for (const auto& c : cases) {
    session_.audioDelay = c.delay;
    PGetAudioJitter request;
    request.value = 7;
    fromProcess(kApp, request);
    const auto answers = session_.toProcess(kApp, PGetAudioJitterRes::uri);
    ASSERT_FALSE(answers.empty());
    const auto answer = decode<PGetAudioJitterRes>(answers.back().body);
    EXPECT_EQ(answer.value, 7u);
    EXPECT_EQ(answer.jitterMs, c.expected);
  }
}

// Gaps in the relayed seqs of framed voice (280|2) are asked for with requestResend2, the others
// with requestResend.
TEST_F(VideoManagerTest, GapsAreAskedForByTheRelayedUri) {
  readyAndReceiving(kApp);
  streams({{kStream7, kApp}});
  const struct {
    uint32_t uri;
    const char* ask;
  } cases[] = {{PChatQualityVoiceExRes::uri, "requestResend2"},
               {PChatQualityVoiceRes::uri, "requestResend"},
               {PChatVoice::uri, "requestResend"}};
  uint32_t seq = 2;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ask);
    session_.resends.clear();
    EXPECT_TRUE(audio(c.uri, 7, seq));
    EXPECT_TRUE(audio(c.uri, 7, seq + 4));
    pump();
    EXPECT_EQ(session_.resends,
              (std::vector<std::string>{std::string(c.ask) + " 7 " + std::to_string(seq + 2)}));
    seq += 6;
  }
}

// Packets still queued when the manager goes are freed with it; the posted messages die with
// its window.
TEST_F(VideoManagerTest, QueuedVoiceIsFreedWithTheManager) {
  readyAndReceiving(kApp);
  streams({{kStream7, kApp}});
  EXPECT_TRUE(audio(PChatQualityVoiceRes::uri, 7, 2));
  EXPECT_TRUE(audio(PChatQualityVoiceRes::uri, 7, 4));
  manager_.reset();
  pump();
  EXPECT_TRUE(session_.arrivals.empty());
}

}  // namespace
