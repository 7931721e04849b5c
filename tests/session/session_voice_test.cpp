// ctest-label: threaded
// The session's audio face: attaching the host's sink, voice going out through the sender and
// the queue's worker, the stop notice, broadcasts, the gates, re-keying and the end of a
// session.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media/audio_handler_manager.h"
#include "media/data_queue.h"
#include "media/voice_packets.h"
#include "platform/os/message_loop.h"
#include "tests/support/log_file.h"
#include "tests/support/recording_audio_sink.h"
#include "tests/support/session_manager_fixture.h"
#include "tests/support/session_store.h"
#include "tests/support/voice_bytes.h"

namespace {

using namespace protocol::session;

constexpr uint32_t kSid = 42;
// An upper limit for waits on the queue's worker, not a delay: the waits end as soon as their
// condition holds.
constexpr uint32_t kWaitMs = 5000;

class SessionVoiceTest : public test::SessionManagerFixture {
 protected:
  // Joins kSid with its own channel's voice properties (none when empty) and logs in.
  SessionImp* joinWith(const std::vector<std::pair<uint16_t, std::u16string>>& props) {
    // The text must name the same channel as kSid, under which the properties are stored next.
    SessionImp* session = join(u"42");
    EXPECT_NE(session, nullptr);
    // Stored before a sink is attached, because the handler takes its voice settings from these
    // properties when it is attached.
    test::putSessionProperties(kUid, kSid, kSid, props);
    session->setLoginState(SessionImp::kLoginDone);
    return session;
  }
  AudioHandlerManager& audio() { return *manager().getAudioHandlerManager(); }
  // The packets of uri that reached the transport, waiting up to kWaitMs for `count` of them.
  std::vector<test::FakeSessionChannel::Sent> sentOf(SessionImp* session, uint32_t uri,
                                                     size_t count) {
    std::vector<test::FakeSessionChannel::Sent> out;
    os::MessageLoop::current().runUntil(
        [&] {
          // Rebuilt at each poll, because every copy holds all packets so far and appending would
          // count the earlier ones again. A copy is read because the worker sends from its own
          // thread.
          out.clear();
          for (const auto& s : channelOf(session)->sentCopy()) {
            if (s.uri == uri)
              out.push_back(s);
          }
          // More packets than asked for also end the wait, and a timeout returns what there is, so
          // callers check the size themselves.
          return out.size() >= count;
        },
        kWaitMs);
    return out;
  }
  template <class P>
  static P bodyOf(const test::FakeSessionChannel::Sent& s) {
    P p;
    sox::Unpack up(s.bytes.data() + core::kHeaderSize, s.bytes.size() - core::kHeaderSize);
    p.unmarshal(up);
    return p;
  }

  test::RecordingAudioSink sink_;
};

TEST_F(SessionVoiceTest, AttachingHandsTheSinkItsFacesAndReadsTheChannelsVoiceSettings) {
  SessionImp* session = joinWith({{314, u"3"}, {315, u"1"}, {316, u"2"}, {317, u"50"}});
  EXPECT_EQ(session->getAudioHandler(), nullptr);
  session->setAudioCallback(&sink_);
  AudioHandler* handler = session->getAudioHandler();
  ASSERT_NE(handler, nullptr);
  EXPECT_EQ(audio().find(kSid), handler);
  EXPECT_EQ(sink_.packetNotifyer, static_cast<IPacketNotifyer*>(session));
  EXPECT_EQ(sink_.pullNotifyer, static_cast<IVoicePullNotifyer*>(session));
  const VoiceTransferSettings s = handler->getTransferSettings();
  // Properties 314 to 317 arrive as framesA, framesB, mode and limit. The four values differ, so a
  // swapped pair would show.
  EXPECT_EQ(s.framesA, 3);
  EXPECT_EQ(s.framesB, 1);
  EXPECT_EQ(s.mode, 2);
  EXPECT_EQ(s.limit, 50);
  // The same sink again changes nothing; none detaches.
  session->setAudioCallback(&sink_);
  EXPECT_EQ(session->getAudioHandler(), handler);
  session->setAudioCallback(nullptr);
  EXPECT_EQ(session->getAudioHandler(), nullptr);
  EXPECT_EQ(audio().handlerCount(), 0u);
  // 0 comes back even with no handler attached, so it is no sign that a frame was sent.
  EXPECT_EQ(session->sendFrame(1, "ab", 2, 0, 0, false), 0);
}

TEST_F(SessionVoiceTest, FramesGoOutAsPacketsWhileVoiceIsEnabled) {
  SessionImp* session = joinWith({{314, u"2"}, {316, u"1"}});
  session->setAudioCallback(&sink_);
  // With framesA at 2 and mode 1, two frames share a packet: four frames make two packets, and the
  // sequence goes up by 2, from 1002 to 1004.
  for (uint32_t c = 10; c < 14; ++c)
    EXPECT_EQ(session->sendFrame(c, "frame", 2, 0, 0, false), 0);
  auto sent = sentOf(session, PChatQualityVoice::uriEx, 2);
  ASSERT_EQ(sent.size(), 2u);
  const auto first = bodyOf<PChatQualityVoice>(sent[0]);
  EXPECT_EQ(first.seq, 1002u);
  EXPECT_EQ(first.uid, kUid);
  EXPECT_EQ(first.subSid, kSid);
  EXPECT_EQ(bodyOf<PChatQualityVoice>(sent[1]).seq, 1004u);

  session->setVoiceEnabled(false);
  for (uint32_t c = 14; c < 18; ++c)
    EXPECT_EQ(session->sendFrame(c, "frame", 2, 0, 0, false), 0);
  protocol::session::VoiceChat record;
  EXPECT_EQ(session->sendVoice(record, 2), 0);
  // Checking the queue's history avoids waiting for packets that must not come: it still holds
  // just the two from before voice was disabled.
  EXPECT_EQ(session->getDataQueue()->historySize(), 2u);  // nothing more was queued
}

TEST_F(SessionVoiceTest, BeforeLoginVoiceIsQueuedButNothingPassesTheGate) {
  SessionImp* session = joinWith({});
  // joinWith has already logged in, so the state is set back to close the gate.
  session->setLoginState(SessionImp::kLoginNone);
  session->setAudioCallback(&sink_);
  protocol::session::VoiceChat record;
  record.codec = 2;
  EXPECT_EQ(session->sendVoice(record, 2), 0);
  // The worker's first pass has run once the entry counts one send.
  ASSERT_TRUE(os::MessageLoop::current().runUntil(
      [&] {
        // Waiting for the first counted send proves that the worker has tried the entry, so the
        // empty transport below is due to the gate and not to timing.
        const auto pending = session->getDataQueue()->pendingCopy();
        return !pending.empty() && pending[0].sends == 1;
      },
      kWaitMs));
  EXPECT_TRUE(channelOf(session)->sentCopy().empty());
  session->setAudioCallback(nullptr);
}

TEST_F(SessionVoiceTest, AModeZeroRecordKeepsTheHostsSeqAndPayloadsOver900AreRefused) {
  SessionImp* session = joinWith({});
  session->setAudioCallback(&sink_);
  protocol::session::VoiceChat record;
  record.codec = 2;
  record.frames = std::string(894, 'x');  // 900 bytes marshalled
  EXPECT_EQ(session->sendVoice(record, 40), 0);
  // One more byte makes 901 marshalled, over the limit of 900, and sendVoice answers 2 instead of
  // 0.
  record.frames.push_back('x');
  EXPECT_EQ(session->sendVoice(record, 42), 2);
  const auto sent = sentOf(session, PChatQualityVoice::uri, 1);
  ASSERT_EQ(sent.size(), 1u);
  const auto body = bodyOf<PChatQualityVoice>(sent[0]);
  EXPECT_EQ(body.seq, 40u);
  EXPECT_EQ(body.payload.size(), 900u);
  EXPECT_EQ(session->sendFrame(1, "ab", 2, 0, 0, false), 0);  // mode 0 takes no frames
}

TEST_F(SessionVoiceTest, StopVoiceSendsTheHeldFramesThenTheNoticeThreeTimes) {
  for (bool all : {true, false}) {
    SCOPED_TRACE(all ? "every sub-channel" : "the current sub-channel");
    SessionImp* session = joinWith({{314, u"4"}, {316, u"1"}});
    session->setAudioCallback(&sink_);
    // One frame out of the four that fill a packet, so it is held until stopVoice pushes it out
    // ahead of the notice.
    session->sendFrame(10, "held", 2, 0, 0, false);
    session->stopVoice(all);
    const auto voice = sentOf(session, PChatQualityVoice::uriEx, 1);
    ASSERT_EQ(voice.size(), 1u);
    const auto stops = sentOf(session, PStopVoice::uri, 3);
    ASSERT_EQ(stops.size(), 3u);
    const auto stop = bodyOf<PStopVoice>(stops[0]);
    EXPECT_EQ(stop.uid, kUid);
    EXPECT_EQ(stop.subSid, all ? 0xFFFFFFFFu : kSid);
    // The next pass joins the same channel again, so this session is left and tick lets the
    // manager finish with it first.
    session->leave();
    tick();
  }
}

TEST_F(SessionVoiceTest, BroadcastVoiceGoesToTheNamedChannel) {
  SessionImp* session = joinWith({});
  protocol::session::VoiceChat record;
  record.frames = "bc";
  // No sink was attached, so broadcast voice does not need an audio handler. The channel is given
  // as text and arrives as the number 9001.
  EXPECT_EQ(session->sendBroadcastVoice(record, u"9001", 6, 3), 0);
  const auto sent = sentOf(session, PBroadcastVoice3::uri, 1);
  ASSERT_EQ(sent.size(), 1u);
  const auto body = bodyOf<PBroadcastVoice3>(sent[0]);
  EXPECT_EQ(body.subSid, 9001u);
  EXPECT_EQ(body.seq, 6u);
  EXPECT_EQ(body.extra, 3u);
  EXPECT_EQ(body.payload, record.packToString());
  // 900 frame bytes plus the record's own 6 make 906, over the limit of 900, so the answer is 2.
  record.frames = std::string(900, 'x');
  EXPECT_EQ(session->sendBroadcastVoice(record, u"9001", 8, 3), 2);
}

TEST_F(SessionVoiceTest, TheSinkCannotDetachItselfFromInsideItsDelivery) {
  SessionImp* session = joinWith({});
  session->setAudioCallback(&sink_);
  // Runs in the middle of the sink's own delivery, where detaching would take the handler away
  // from under the call still using it.
  sink_.onDelivery = [session] { session->setAudioCallback(nullptr); };
  const std::string packet = test::plainVoicePacket(900, 2, "x");
  WriteLog(kLogInfo, "session voice test");  // opens the log
  const std::string line = "audio callback changed from inside a voice delivery, refused";
  // The log may already hold this line, so the test compares the counts before and after.
  const size_t before = test::logCount(line);
  manager().injectAudio(packet.data(), static_cast<uint32_t>(packet.size()), kSid, 7);
  sink_.onDelivery = nullptr;
  EXPECT_EQ(test::logCount(line), before + 1);
  EXPECT_NE(session->getAudioHandler(), nullptr);
  // With the callback cleared, a second packet still reaches the sink, which shows that the
  // refused call left it attached.
  manager().injectAudio(packet.data(), static_cast<uint32_t>(packet.size()), kSid, 7);
  EXPECT_EQ(sink_.packetCalls, 2u);
}

TEST_F(SessionVoiceTest, TheHandlerFollowsTheSidOfTheLbsAnswerAndGoesWithTheSession) {
  SessionImp* session = joinWith({});
  session->setAudioCallback(&sink_);
  const std::string packet = test::plainVoicePacket(900, 2, "x");
  // The lbs answer names the real channel behind the joined id.
  answerLbs(test::lbsAnswer(200, 12345, kSid, {{"session", proxyAnswer()}}));
  ASSERT_EQ(session->getSid(), 12345u);
  // The handler moved with the session from 42 to 12345, so the joined id no longer finds it and
  // the sink hears nothing.
  manager().injectAudio(packet.data(), static_cast<uint32_t>(packet.size()), kSid, 7);
  EXPECT_EQ(sink_.packetCalls, 0u);
  manager().injectAudio(packet.data(), static_cast<uint32_t>(packet.size()), 12345, 7);
  EXPECT_EQ(sink_.packetCalls, 1u);
  // The sink is not detached before leaving. After tick the handler is gone with the session, and
  // a packet for the sid that worked a moment ago leaves the count at 1.
  session->leave();
  tick();
  EXPECT_EQ(audio().handlerCount(), 0u);
  manager().injectAudio(packet.data(), static_cast<uint32_t>(packet.size()), 12345, 7);
  EXPECT_EQ(sink_.packetCalls, 1u);
}

}  // namespace
