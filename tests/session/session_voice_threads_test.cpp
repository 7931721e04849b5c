// ctest-label: threaded
// Voice on its own threads while the user-interface thread changes the session: the host's
// audio thread sends frames and the network thread delivers voice while the sink is detached
// and attached again, then the session is destroyed under a running delivery and a running
// voice worker.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>

#include "media/audio_handler_manager.h"
#include "platform/os/message_loop.h"
#include "tests/support/recording_audio_sink.h"
#include "tests/support/session_manager_fixture.h"
#include "tests/support/session_store.h"
#include "tests/support/voice_bytes.h"

namespace {

using namespace protocol::session;

constexpr uint32_t kSid = 42;

class SessionVoiceThreadsTest : public test::SessionManagerFixture {};

TEST_F(SessionVoiceThreadsTest, DetachReattachAndDestroyWhileVoiceFlows) {
  SessionImp* session = join(u"42");
  ASSERT_NE(session, nullptr);
  test::putSessionProperties(kUid, kSid, kSid, {{314, u"2"}, {316, u"1"}});
  session->setLoginState(SessionImp::kLoginDone);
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
  const std::string framed =
      test::framedVoicePacket(900, 2, test::voiceChatExPayload(2, 7, {{0, "a"}, {1, "b"}}));
  const std::string plain = test::plainVoicePacket(901, 2, "payload");
  AudioHandlerManager* audioManager = manager().getAudioHandlerManager();
  std::thread network([&] {
    for (int i = 0; receiving.load(); ++i) {
      const std::string& p = i % 2 == 0 ? framed : plain;
      audioManager->onData(p.data(), static_cast<uint32_t>(p.size()), kSid, 5);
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
