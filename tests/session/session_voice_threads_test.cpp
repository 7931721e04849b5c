// ctest-label: threaded
// Voice on its own threads while the user-interface thread changes the session: the host's
// audio thread sends frames and the network thread delivers voice while the sink is detached
// and attached again, then the session is destroyed under a running delivery and a running
// voice worker. With a local video process showing one of the speakers, that speaker's voice is
// taken off the receive path and relayed, and the worker asks whether the process sends.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>

#include "media/audio_handler_manager.h"
#include "media/video_link_packets.h"
#include "media/video_manager.h"
#include "platform/os/message_loop.h"
#include "tests/support/recording_audio_sink.h"
#include "tests/support/recording_host.h"
#include "tests/support/session_manager_fixture.h"
#include "tests/support/session_store.h"
#include "tests/support/voice_bytes.h"

namespace {

using namespace protocol::session;

constexpr uint32_t kSid = 42;

constexpr uint32_t kVideoApp = 90052;
constexpr uint32_t kShownSpeaker = 900;

class SessionVoiceThreadsTest : public test::SessionManagerFixture {
 protected:
  void run(bool withVideo);
};

// The process of kVideoApp reports ready, receives the video of kShownSpeaker and sends its own.
void showSpeaker(SessionImp& session) {
  const std::string on(1, '\1');
  for (uint32_t uri : {PVideoServiceReady::uri, PRecvingStatus::uri, PSendingStatus::uri}) {
    const std::string bytes =
        test::framedPacket(uri, uri == PVideoServiceReady::uri ? std::string() : on);
    EXPECT_TRUE(session.requestService(kVideoApp, bytes));
  }
  PNotifyCurrentStream3 streams;
  streams.streams[(uint64_t{kShownSpeaker} << 32) | 1] = kVideoApp;
  session.getVideoManager()->onNotifyCurrentStream(&streams, 200);
  EXPECT_TRUE(session.getVideoManager()->isAnyAppSending());
}

TEST_F(SessionVoiceThreadsTest, DetachReattachAndDestroyWhileVoiceFlows) {
  run(false);
}

TEST_F(SessionVoiceThreadsTest, RelayedVoiceAndTheVideoQuestionWhileTheSessionGoes) {
  run(true);
}

void SessionVoiceThreadsTest::run(bool withVideo) {
  SessionImp* session = join(u"42");
  ASSERT_NE(session, nullptr);
  test::putSessionProperties(kUid, kSid, kSid, {{314, u"2"}, {316, u"1"}});
  session->setLoginState(SessionImp::kLoginDone);
  if (withVideo)
    showSpeaker(*session);
  test::RecordingAudioSink sink;
  sink.keep = false;
  session->setAudioCallback(&sink);

  // A bounded talk, so the user-interface thread's turns keep up with what it posts.
  constexpr uint32_t kFrames = 3000;
  std::atomic<bool> receiving{true};
  std::atomic<uint32_t> framesSent{0};
  std::thread audio([&] {
    for (uint32_t counter = 0; counter < kFrames; ++counter) {
      session->sendFrame(counter, "frame bytes", 2, 0, 0, false);
      if (counter % 50 == 49)
        session->stopVoice(false);
      framesSent.fetch_add(1);
      std::this_thread::yield();
    }
  });
  const std::string framed = test::framedVoicePacket(
      kShownSpeaker, 2, test::voiceChatExPayload(2, 7, {{0, "a"}, {1, "b"}}));
  const std::string plain = test::plainVoicePacket(901, 2, "payload");
  AudioHandlerManager* audioManager = manager().getAudioHandlerManager();
  std::thread network([&] {
    for (int i = 0; receiving.load(); ++i) {
      const std::string& p = i % 2 == 0 ? framed : plain;
      audioManager->onData(p.data(), static_cast<uint32_t>(p.size()), kSid, 5);
      // As fast as it can: each packet posts to the user-interface thread, whose turns still
      // end, each with what was posted before it.
      std::this_thread::yield();
    }
  });

  // Detached and attached again while the frames go, until the talk is over.
  os::MessageLoop& loop = os::MessageLoop::current();
  while (framesSent.load() < kFrames) {
    session->setAudioCallback(nullptr);
    const uint32_t until = std::min(framesSent.load() + 20, kFrames);
    loop.runUntil([&] { return framesSent.load() >= until; }, 5000);
    session->setAudioCallback(&sink);
    loop.runUntil([&] { return framesSent.load() >= std::min(until + 20, kFrames); }, 5000);
  }
  audio.join();
  // The sink is attached again: voice reaches it before the session goes.
  EXPECT_TRUE(
      loop.runUntil([&] { return sink.frameCalls.load() + sink.packetCalls.load() > 0; }, 5000));
  // The session goes while the network thread goes on delivering and the worker sends.
  session->leave();
  tick();
  EXPECT_EQ(audioManager->handlerCount(), 0u);
  receiving = false;
  network.join();
}

}  // namespace
