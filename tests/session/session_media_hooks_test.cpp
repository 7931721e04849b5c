// ctest-label: threaded
// The session's voice and media hooks: the form map's voice and media-control packets, the
// host's playback reports and resend requests, and the media listeners.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "media/audio_handler.h"
#include "media/data_queue.h"
#include "media/voice_packets.h"
#include "platform/os/files.h"
#include "platform/os/message_loop.h"
#include "protocol/voice_records.h"
#include "session/session_lbs_packets.h"
#include "session/single_session_manager.h"
#include "tests/support/recording_audio_sink.h"
#include "tests/support/recording_media_listener.h"
#include "tests/support/session_manager_fixture.h"
#include "tests/support/session_store.h"
#include "tracekit/perf_recorder.h"
#include "transport/sess_data_handler.h"

namespace {

using namespace protocol::session;

constexpr uint32_t kSid = 42;
constexpr uint32_t kSpeaker = 900;

class MediaHooksTest : public test::SessionManagerFixture {
 protected:
  void SetUp() override {
    SessionManagerFixture::SetUp();
    session_ = join(u"42");
    ASSERT_NE(session_, nullptr);
    session_->setLoginState(SessionImp::kLoginDone);
    session_->setAudioCallback(&sink_);
    session_->addMediaListener(&listener_);
    channel_ = channelOf(session_);
  }
  void TearDown() override {
    session_->removeMediaListener(&listener_);
    SessionManagerFixture::TearDown();
  }
  void deliver(uint32_t uri, const sox::Marshallable& packet, uint16_t resCode = 200) {
    deliverBody(uri, packet.packToString(), resCode);
  }
  void deliverBody(uint32_t uri, const std::string& body, uint16_t resCode = 200) {
    const std::string wire = test::framedPacket(uri, body, resCode);
    session_->getOwner()->getIntake()->onRawData(wire.data(), static_cast<uint32_t>(wire.size()),
                                                 nullptr);
  }
  // The packets of uri the session sent, from the start.
  std::vector<test::FakeSessionChannel::Sent> sentOf(uint32_t uri) const {
    std::vector<test::FakeSessionChannel::Sent> out;
    for (const auto& s : channel_->sentCopy()) {
      if (s.uri == uri)
        out.push_back(s);
    }
    return out;
  }
  template <class P>
  static P bodyOf(const std::string& bytes) {
    P p;
    sox::Unpack up(bytes.data() + core::kHeaderSize, bytes.size() - core::kHeaderSize);
    p.unmarshal(up);
    return p;
  }
  // Puts a sent record of the local user into the queue's history (its worker sends it too).
  void queue(uint32_t seq, bool framed) {
    VoiceChat record;
    record.frames = "abc";
    if (framed)
      session_->queueVoiceEx(record, seq);
    else
      session_->queueVoice(record, seq);
  }

  SessionImp* session_ = nullptr;
  test::FakeSessionChannel* channel_ = nullptr;
  test::RecordingAudioSink sink_;
  test::RecordingMediaListener listener_;
};

TEST_F(MediaHooksTest, TheFormMapsVoiceAndMediaControlPackets) {
  // 316|2 in both modes: the limit goes to the channel, the answer carries the mode received.
  for (uint16_t mode : {1, 2}) {
    PVoiceAckParams p;
    p.mode = mode;
    p.limit = 150;
    deliver(PVoiceAckParams::uri, p);
    const auto answers = sentOf(PVoiceAckParamsRes::uri);
    ASSERT_FALSE(answers.empty());
    const auto answer = bodyOf<PVoiceAckParamsRes>(answers.back().bytes);
    EXPECT_EQ(answer.uid, kUid);
    EXPECT_EQ(answer.mode, mode);
  }
  EXPECT_EQ(channel_->hooksCopy(),
            (std::vector<std::string>{"ackRttLimit 150 1", "ackRttLimit 150 0"}));
  PVoiceAckParams refused;
  deliver(PVoiceAckParams::uri, refused, 404);
  EXPECT_EQ(sentOf(PVoiceAckParamsRes::uri).size(), 2u);

  // 252|2: only permit 1 asks the channel for double media.
  channel_->clearHooks();
  for (uint8_t permit : {0, 1, 2}) {
    PApplyMediaDoubleRes p;
    p.permit = permit;
    deliver(PApplyMediaDoubleRes::uri, p);
  }
  // 833|2, 860|2 and 863|2 (with trailing bytes).
  deliverBody(PChangeMediaProxy::uri, "trailing");
  PNotifyVoicePkgNum num;
  num.sentPackets = 77;
  deliver(PNotifyVoicePkgNum::uri, num);
  PNotifyVoicePkgLoss2 loss;
  loss.sendCount = 5;
  deliver(PNotifyVoicePkgLoss2::uri, loss);
  EXPECT_EQ(
      channel_->hooksCopy(),
      (std::vector<std::string>{"trySwitchToDoubleMedia", "getMediaProxyInfo", "voicePkgNum 77"}));

  // 66|2: the sink's slot 3, the timer gone, the listener's slot 2 with the user key.
  test::putSessionProperties(kUid, kSid, kSid, {{400, u"80"}});
  session_->applyResendSetting();
  ASSERT_TRUE(session_->isResendManagerActive());
  AudioHandler* handler = session_->getAudioHandler();
  handler->onVoiceSeq(kSpeaker, 10);
  ASSERT_NE(handler->resendManager()->find(kSpeaker), nullptr);
  PStopVoice stop;
  stop.uid = kSpeaker;
  deliver(PStopVoice::uri, stop);
  EXPECT_EQ(sink_.stopCalls.load(), 1u);
  EXPECT_EQ(handler->resendManager()->find(kSpeaker), nullptr);
  EXPECT_EQ(listener_.calls(), (std::vector<std::string>{"stopped 900_@U"}));

  // 315|2 for the newest packet marks it matched.
  queue(20, false);
  PChatQualityVoiceAck ack;
  ack.seq = 20;
  deliver(PChatQualityVoiceAck::uri, ack);
  EXPECT_TRUE(session_->getDataQueue()->isTopMatched());

  // 7|13 of kind 0 and 1 go to the login connection; others do nothing.
  channel_->rttStat.value = 9;
  channel_->chosenStat.values = {1, 2};
  host_.clear();
  for (uint32_t kind : {0u, 1u, 2u}) {
    PRTTNotify n;
    n.kind = kind;
    deliver(PRTTNotify::uri, n);
  }
  const auto packets = host_.sentPackets();
  ASSERT_EQ(packets.size(), 2u);
  EXPECT_EQ(packets[0].uri, PRTTStat::uri);
  EXPECT_EQ(packets[1].uri, PMediaChosenStat::uri);
}

TEST_F(MediaHooksTest, AServerResendRequestSendsTheStoredPacketWithSeqPlusOne) {
  queue(30, false);
  queue(32, true);
  listener_.clear();
  const struct {
    uint32_t seq;
    bool udp;
    uint32_t uri;  // 0: nothing goes out
    size_t copies;
  } rows[] = {
      {30, false, PChatQualityVoice::uri, 1},
      {30, true, PChatQualityVoice::uri, 2},
      {32, true, PChatQualityVoice::uriEx, 2},
      {28, true, 0, 0},  // no longer held
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.seq);
    channel_->udpMediaActive = r.udp;
    const size_t before = channel_->sentCopy().size();
    PReSendVoice ask;
    ask.uid = kSpeaker;
    ask.seq = r.seq;
    deliver(PReSendVoice::uri, ask);
    const auto all = channel_->sentCopy();
    size_t resent = 0;
    for (size_t i = before; i < all.size(); ++i) {
      const auto p = bodyOf<PChatVoice>(all[i].bytes);
      if (p.seq != r.seq + 1)
        continue;  // the worker's own sends
      EXPECT_EQ(all[i].uri, r.uri);
      EXPECT_EQ(p.uid, kUid);
      ++resent;
    }
    EXPECT_EQ(resent, r.copies);
  }
  EXPECT_EQ(listener_.calls(),
            (std::vector<std::string>{"resendSent 5005", "resendSent 5005", "resendSent 5005"}));
}

TEST_F(MediaHooksTest, TheHostsResendRequestsAndPlaybackReports) {
  // Without the session's own resend handling: sent twice; with it: nothing; the listener hears
  // of both.
  session_->requestVoiceResend(kSpeaker, 44);
  test::putSessionProperties(kUid, kSid, kSid, {{400, u"80"}});
  session_->applyResendSetting();
  session_->requestVoiceResend(kSpeaker, 46);
  const auto asked = sentOf(PReSendVoice::uri);
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(bodyOf<PReSendVoice>(asked[0].bytes).seq, 44u);
  // The module's own requests: 73|2 once, 88|2 twice.
  session_->requestResend(kSpeaker, 48);
  session_->requestResend2(kSpeaker, 50);
  EXPECT_EQ(sentOf(PReSendVoice::uri).size(), 3u);
  const auto asked2 = sentOf(PReSendVoice2::uri);
  ASSERT_EQ(asked2.size(), 2u);
  const auto r2 = bodyOf<PReSendVoice2>(asked2[0].bytes);
  EXPECT_EQ(r2.ownUid, kUid);
  EXPECT_EQ(r2.speakerUid, kSpeaker);
  EXPECT_EQ(r2.one, 1u);
  EXPECT_EQ(r2.seq, 50u);
  EXPECT_EQ(listener_.perSlot[3].load(), 4u);

  // Played: seq 0 tells no listener but counts; 0xFFFFFFFF tells them but posts nothing; the
  // trace mark goes out once.
  listener_.clear();
  channel_->clearHooks();
  const size_t stubs = Perf::RecordedStubs().size();
  session_->onVoicePlayed(kSpeaker, kSid, 0, 7);
  session_->onVoicePlayed(kSpeaker, kSid, 0xFFFFFFFF, 7);
  session_->onVoicePlayed(kSpeaker, kSid, 12, 7);
  size_t marks = 0;
  const auto recorded = Perf::RecordedStubs();
  for (size_t i = stubs; i < recorded.size(); ++i)
    marks += recorded[i].text == "joinChannelSound" ? 1 : 0;
  EXPECT_EQ(marks, 1u);
  EXPECT_EQ(listener_.calls(), (std::vector<std::string>{"played 900_@U 42_@S 4294967295 7",
                                                         "played 900_@U 42_@S 12 7"}));
  EXPECT_EQ(channel_->hooksCopy(),
            (std::vector<std::string>{"voicePlayed 900 0", "countVoicePlayed", "voicePlayed 900 12",
                                      "countVoicePlayed"}));
  // Lost, and the frame reports: 0xFFFFFFFF and unknown frames resolve nothing.
  channel_->clearHooks();
  listener_.clear();
  session_->onVoiceLost(kSpeaker, 14, 1);
  session_->onVoiceFrameArrived(kSpeaker, 0xFFFFFFFF);
  session_->onVoiceFrameMissing(kSpeaker, 0xFFFFFFFF);
  session_->onVoiceFrameLate(kSpeaker, 3);
  EXPECT_EQ(listener_.calls(), (std::vector<std::string>{"lost 900 14 1"}));
  EXPECT_EQ(channel_->hooksCopy(), (std::vector<std::string>{"voiceLost", "frameLate 900 3"}));
  os::MessageLoop::current().pumpPending();
  // The played and lost reports of mode 0 reached the statistics.
  const auto& users = session_->getAudioHandler()->statistics().users();
  ASSERT_EQ(users.count(kSpeaker), 1u);
  EXPECT_EQ(users.at(kSpeaker).packets.at(14).state, VoiceSeqStat::kLost);

  // The playback delay: the sink's up to 60000, else 200.
  sink_.jitterDelay = 70000;
  EXPECT_EQ(session_->getAudioDelay(kSpeaker), 200u);
  sink_.jitterDelay = 60000;
  EXPECT_EQ(session_->getAudioDelay(kSpeaker), 60000u);
  // After a detach the reports do nothing.
  session_->setAudioCallback(nullptr);
  channel_->clearHooks();
  session_->onVoiceFrameArrived(kSpeaker, 5);
  session_->onVoiceFrameMissing(kSpeaker, 5);
  EXPECT_TRUE(channel_->hooksCopy().empty());
  EXPECT_EQ(session_->getAudioDelay(kSpeaker), 200u);
}

TEST_F(MediaHooksTest, AListenerMayRemoveItselfAndAnotherFromInsideItsCall) {
  test::RecordingMediaListener second;
  test::RecordingMediaListener third;
  session_->addMediaListener(&second);
  session_->addMediaListener(&third);
  listener_.inside = [&] {
    session_->removeMediaListener(&listener_);
    session_->removeMediaListener(&second);
    session_->removeMediaListener(&third);
  };
  second.inside = listener_.inside;
  third.inside = listener_.inside;
  session_->requestVoiceResend(kSpeaker, 2);
  // Whichever came first removed all three: exactly one was called.
  EXPECT_EQ(listener_.perSlot[3] + second.perSlot[3] + third.perSlot[3], 1u);
  session_->requestVoiceResend(kSpeaker, 4);
  EXPECT_EQ(listener_.perSlot[3] + second.perSlot[3] + third.perSlot[3], 1u);
}

TEST_F(MediaHooksTest, IgnoredVoiceAndBroadcastVoice) {
  session_->setIgnoreVoice(kSpeaker, true);
  EXPECT_TRUE(session_->isVoiceIgnored(kSpeaker));
  EXPECT_EQ(sink_.ignoreCalls.load(), 1u);
  EXPECT_FALSE(session_->onVoiceArrived(kSpeaker, 2, 3));
  EXPECT_TRUE(session_->onVoiceArrived(kSpeaker + 1, 2, 3));
  session_->setIgnoreVoice(kSpeaker, false);
  EXPECT_FALSE(session_->isVoiceIgnored(kSpeaker));

  // 200|2: only with a permission flag the local user passes; to the sink's slot 1.
  const size_t before = sink_.packets().size();
  for (uint32_t extra : {0u, 1u}) {
    PBroadcastVoice2 b;
    b.uid = kSpeaker + 2;
    b.seq = 8;
    b.payload = "voice";
    b.extra = extra;
    deliver(PBroadcastVoice2::uri, b);
  }
  const auto packets = sink_.packets();
  ASSERT_EQ(packets.size(), before + 1);
  EXPECT_EQ(packets.back().payload, "voice");
  // 38|2 through the form map counts for the link; 280|2 does nothing.
  channel_->clearHooks();
  PChatVoice v;
  v.uid = kSpeaker;
  v.seq = 6;
  deliver(PChatVoice::uri, v);
  PChatQualityVoiceExRes ex;
  deliver(PChatQualityVoiceExRes::uri, ex);
  EXPECT_EQ(channel_->hooksCopy(), (std::vector<std::string>{"voiceFromLink 900 6"}));
}

// The latency log: open only beside the marker file; one whole line per received packet; a log
// that cannot be opened stays closed.
class LatencyLogTest : public test::SessionManagerFixture {
 protected:
  void TearDown() override {
    os::setExecutableDirOverride("");
    SessionManagerFixture::TearDown();
  }
};

TEST_F(LatencyLogTest, OpenOnlyBesideTheMarkerAndClosedWhenItCannotBeOpened) {
  const std::string dir = ::testing::TempDir() + "latency_" + std::to_string(::getpid()) + "/";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  os::setExecutableDirOverride(dir);
  {
    SessionImp* plain = join(u"42");
    ASSERT_NE(plain, nullptr);
    EXPECT_FALSE(plain->isLatencyLogOpen());
    plain->leave();
  }
  std::ofstream(dir + "trim_kxo_947261.ovrayb") << "";
  std::filesystem::create_directories(dir + "latence.log");  // cannot be opened as a file
  SessionImp* blocked = join(u"43");
  ASSERT_NE(blocked, nullptr);
  EXPECT_FALSE(blocked->isLatencyLogOpen());
  blocked->leave();
  std::filesystem::remove(dir + "latence.log");
  SessionImp* session = join(u"44");
  ASSERT_NE(session, nullptr);
  ASSERT_TRUE(session->isLatencyLogOpen());
  EXPECT_TRUE(session->onVoiceArrived(900, 6, 3));
  EXPECT_TRUE(session->onVoiceArrived(900, 8, 3));
  std::ifstream in(dir + "latence.log");
  std::string first;
  std::string second;
  std::getline(in, first);
  std::getline(in, second);
  EXPECT_EQ(first.rfind("seq:6,timeStamp is:", 0), 0u) << first;
  EXPECT_EQ(second.rfind("seq:8,timeStamp is:", 0), 0u) << second;
  std::filesystem::remove_all(dir);
}

}  // namespace
