// ctest-label: threaded
// The network thread hands voice to the video manager while the user-interface thread changes
// what the processes show, resets them, relays and finally deletes the manager.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "frame/log.h"
#include "media/video_manager.h"
#include "platform/os/message_loop.h"
#include "tests/media/video_session_fake.h"
#include "tests/session/packets_bytes.h"
#include "tests/support/recording_host.h"

namespace {

using namespace protocol::session;

constexpr int kRounds = 400;
// The network thread stops on its own after this many packets pairs, so the queue stays bounded.
constexpr uint32_t kMaxNetworkRounds = 50000;
constexpr uint64_t kStream7 = (uint64_t{7} << 32) | 1;

std::string voice(uint32_t uid, uint32_t seq) {
  PChatQualityVoiceRes v;
  v.seq = seq;
  v.uid = uid;
  v.payload = "frames";
  return test::framedPacket(PChatQualityVoiceRes::uri, packets_test::bodyOf(v));
}

void feed(VideoManager& manager, uint32_t appId, uint32_t uri, const std::string& body) {
  const std::string bytes = test::framedPacket(uri, body);
  manager.onAppData(appId, bytes.data(), static_cast<uint32_t>(bytes.size()), false);
}

TEST(VideoManagerThreads, NetworkVoiceWhileStatusChangesAndTheManagerGoes) {
  logtest::setFolders("", ::testing::TempDir());
  video_test::RecordingVideoSession session;
  auto manager = std::make_unique<VideoManager>(&session);
  VideoManager* const shared = manager.get();

  // From the start the process of 90052 shows uid 7, so the network thread's first packets are
  // taken; the rounds below change that.
  feed(*manager, 90052, PVideoServiceReady::uri, "");
  feed(*manager, 90052, PRecvingStatus::uri, std::string(1, '\1'));
  PNotifyCurrentStream3 first;
  first.streams[kStream7] = 90052;
  manager->onNotifyCurrentStream(&first, 200);

  std::atomic<bool> stop{false};
  std::atomic<uint32_t> taken{0};
  std::atomic<uint32_t> rounds{0};
  std::thread network([&] {
    const std::string from7 = voice(7, 2);
    const std::string from8 = voice(8, 2);
    while (!stop.load() && rounds.load() < kMaxNetworkRounds) {
      // The receive path, and the voice worker's question.
      if (shared->onAudioData(from7.data(), static_cast<uint32_t>(from7.size()), 3))
        taken.fetch_add(1);
      shared->onAudioData(from8.data(), static_cast<uint32_t>(from8.size()), 3);
      shared->isAnyAppSending();
      rounds.fetch_add(1);
    }
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (rounds.load() == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();

  for (int i = 0; i < kRounds; ++i) {
    const uint32_t appId = i % 2 == 0 ? 90052 : 90058;
    if (i % 50 == 0)
      feed(*manager, appId, PVideoServiceReady::uri, "");  // a reset
    const std::string on(1, static_cast<char>(i % 3 != 0));
    feed(*manager, appId, PRecvingStatus::uri, on);
    feed(*manager, appId, PSendingStatus::uri, on);
    PNotifyCurrentStream3 streams;
    if (i % 4 != 0)
      streams.streams[kStream7] = appId;
    manager->onNotifyCurrentStream(&streams, 200);
    os::MessageLoop::current().pumpPending();
  }
  // The receive path stops reaching the manager before it is deleted, as the session's
  // deletion orders it.
  stop.store(true);
  network.join();
  manager.reset();
  os::MessageLoop::current().pumpPending();

  EXPECT_GT(rounds.load(), 0u);
  EXPECT_GT(taken.load(), 0u);
  EXPECT_LE(session.arrivals.size(), taken.load());
}

}  // namespace
