// ctest-label: threaded
// The status flags of an app video instance are read on the network thread and by the voice
// worker while the user-interface thread changes them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "media/app_video_instance.h"
#include "tests/media/video_link_fakes.h"
#include "tests/support/recording_host.h"

namespace {

using namespace protocol::session;

constexpr int kToggles = 2000;

TEST(AppVideoInstanceThreads, StatusFlagsAreReadWhileTheyChange) {
  logtest::setFolders("", ::testing::TempDir());
  video_test::RecordingVideoManager manager;
  AppVideoInstance instance(&manager, 90052);
  const std::string ready = test::framedPacket(PVideoServiceReady::uri, "");
  instance.onData(ready.data(), ready.size());
  instance.setStreamId(1, 7);
  manager.calls.clear();

  std::atomic<bool> stop{false};
  std::atomic<uint32_t> reads{0};
  std::atomic<uint32_t> matched{0};
  std::thread reader([&] {
    while (!stop.load()) {
      // What the voice path asks under the manager's lock, and the voice worker without it.
      if (instance.matchesSender(7))
        matched.fetch_add(1);
      if (instance.isSending())
        matched.fetch_add(1);
      reads.fetch_add(1);
    }
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (reads.load() == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();

  for (int i = 0; i < kToggles; ++i) {
    const std::string flag(1, static_cast<char>(i % 2 == 0));
    const std::string recv = test::framedPacket(PRecvingStatus::uri, flag);
    const std::string send = test::framedPacket(PSendingStatus::uri, flag);
    instance.onData(recv.data(), recv.size());
    instance.onData(send.data(), send.size());
  }
  stop.store(true);
  reader.join();

  EXPECT_GT(reads.load(), 0u);
  EXPECT_FALSE(instance.matchesSender(7));
  EXPECT_FALSE(instance.isSending());
  // Every switch from sending to not sending removed the stream once.
  EXPECT_EQ(manager.calls.size(), static_cast<size_t>(kToggles / 2));
}

}  // namespace
