// ctest-label: threaded
// The media links through the simulator's media proxies A, B and C (127.0.0.10 to 127.0.0.12):
// the join moves voice onto UDP with A as main and B as check, the servers' style orders, a
// killed main proxy, the force-tcp marker and a delayed proxy, as the host shows them.
#include <filesystem>
#include <fstream>
#include <regex>

#include "platform/os/files.h"
#include "tests/e2e/e2e_fixture.h"

namespace e2e {
namespace {

using proxysim::Where;

constexpr uint32_t kUriCheckMedia = uriOf(816, 2);
constexpr uint32_t kUriLeaveMediaUdp = uriOf(888, 2);
// While one media TCP link is left, the channel asks for media proxies every 30 ticks.
constexpr uint32_t kSlowListTicks = 30;

const std::string kSingleAB =
    "media: udp single; main 127.0.0.10 (udp ready, loss 0%), check 127.0.0.11 (udp ready, loss "
    "0%)";

class E2eMedia : public E2eTest {
 protected:
  // Joins and waits until A is main and B the check proxy, both with a ready UDP link.
  void joinToSingleMedia() {
    ASSERT_TRUE(join());
    ASSERT_TRUE(pumpUntil([&] { return output_.contains(kSingleAB); })) << context();
    EXPECT_TRUE(saw("mediaChanged:1")) << context();
  }
};

TEST_F(E2eMedia, AJoinMovesVoiceOntoUdpWithAMainAndBCheck) {
  start();
  joinToSingleMedia();
  status();
  EXPECT_TRUE(output_.contains("status: channel 4242: logged in; ")) << context();
  EXPECT_TRUE(output_.contains("media proxies [127.0.0.10, 127.0.0.11]")) << context();
  // A took the TCP and the UDP login, B the checks on both; C was never dialled.
  EXPECT_EQ(sim_.receivedAt("A", kUriLoginMedia), 2u) << context();
  EXPECT_GE(sim_.receivedAt("B", kUriCheckMedia), 2u) << context();
  EXPECT_EQ(sim_.receivedAt("B", kUriLoginMedia), 0u) << context();
  EXPECT_EQ(sim_.acceptedAt("C"), 0u);
  EXPECT_FALSE(saw("mediaChanged:2"));
}

// style double logs B in as a second main link; style single takes it back to slave, telling
// B with 888|2.
TEST_F(E2eMedia, TheServersOrderDoubleThenSingleMedia) {
  start();
  joinToSingleMedia();
  ASSERT_TRUE(simCommand("style double"));
  ASSERT_TRUE(pumpUntilSeen("mediaChanged:2")) << context();
  EXPECT_TRUE(
      output_.contains("media: udp double; main 127.0.0.10 (udp ready, loss 0%), check "
                       "127.0.0.11 (udp ready, loss 0%)"))
      << context();
  EXPECT_EQ(sim_.receivedAt("B", kUriLoginMedia), 1u) << context();
  EXPECT_EQ(sim_.receivedAt("B", kUriLeaveMediaUdp), 0u);

  ASSERT_TRUE(simCommand("style single"));
  ASSERT_TRUE(pumpUntil([&] {
    return sawInOrder({"mediaChanged:2", "mediaChanged:1"});
  })) << context();
  EXPECT_TRUE(pumpUntil([&] { return sim_.receivedAt("B", kUriLeaveMediaUdp) == 1; })) << context();
  EXPECT_EQ(sim_.receivedAt("A", kUriLeaveMediaUdp), 0u);
  // Free lifts the order; nothing changes.
  ASSERT_TRUE(simCommand("style free"));
  EXPECT_FALSE(pumpAndWatch([&] {
    return sawInOrder({"mediaChanged:2", "mediaChanged:1", "mediaChanged:2"});
  }));
}

// With the marker beside the host executable voice stays on TCP: no UDP link is opened.
TEST_F(E2eMedia, TheForceTcpMarkerKeepsVoiceOnTcp) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("e2e_marker_" + std::to_string(uid_));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "force-tcp.fbg").put('1');
  os::setExecutableDirOverride(dir.string() + "/");
  start();
  ASSERT_TRUE(join());
  EXPECT_TRUE(pumpUntil([&] {
    return output_.contains(
        "media: tcp; main 127.0.0.10 (udp not ready, loss 0%), check "
        "127.0.0.11 (udp not ready");
  })) << context();
  EXPECT_TRUE(pumpUntil([&] { return sim_.receivedAt("B", kUriCheckMedia) >= 1; }));
  EXPECT_FALSE(pumpAndWatch([&] { return saw("mediaChanged:1"); })) << context();
  EXPECT_TRUE(saw("mediaChanged:0"));
  EXPECT_EQ(simLines("(udp)"), 0u) << context();
  os::setExecutableDirOverride("");
  std::filesystem::remove_all(dir);
}

class E2eMediaClock : public E2eClockTest {
 protected:
  // The round trip of the last media line the host wrote.
  uint32_t lastRtt() const {
    const std::string text = output_.text();
    const size_t at = text.rfind(", rtt ");
    return at == std::string::npos ? 0 : static_cast<uint32_t>(std::stoul(text.substr(at + 6)));
  }
};

// Killing A makes B main over TCP and UDP at once; A is given up at its second failure.
TEST_F(E2eMediaClock, AKilledMainProxyIsReplacedByTheCheckProxy) {
  start();
  ASSERT_TRUE(join());
  ASSERT_TRUE(advanceUntil([&] { return output_.contains(kSingleAB); })) << context();
  const size_t before = log_.size();
  ASSERT_TRUE(simCommand("media A kill"));
  ASSERT_TRUE(advanceUntil([&] {
    return output_.contains("media: udp single; main 127.0.0.11 (udp ready");
  })) << context();
  EXPECT_FALSE(log_.find(before, "mediaChanged:0").has_value()) << "voice never left UDP";
  EXPECT_TRUE(log_.find(before, "mediaChanged:1").has_value());
  // A's address is dialled once more, refused, and A leaves the channel's media proxies.
  ASSERT_TRUE(advanceUntil([&] {
    status();
    const std::string text = output_.text();
    const size_t at = text.rfind("media proxies [");
    return at != std::string::npos && text.compare(at, 26, "media proxies [127.0.0.11]") == 0;
  })) << context();
  EXPECT_EQ(sim_.acceptedAt("A"), 1u);
  EXPECT_GE(sim_.receivedAt("B", kUriLoginMedia), 2u) << "B logged in over TCP and UDP";

  // With one media link left the next 30-tick list request names B and C: C comes in as the
  // check proxy, over TCP and UDP.
  const uint32_t asked = received(Where::kSignal, kUriGetMediaProxyInfo);
  ASSERT_TRUE(advanceUntil(
      [&] {
        return output_.contains(
            "media: udp single; main 127.0.0.11 (udp ready, loss 0%), check 127.0.0.12 (udp ready");
      },
      (kSlowListTicks + 5) * kClockStepMs))
      << context();
  EXPECT_GT(received(Where::kSignal, kUriGetMediaProxyInfo), asked);
  EXPECT_EQ(sim_.acceptedAt("C"), 1u);
  EXPECT_GE(sim_.receivedAt("C", kUriCheckMedia), 2u);
}

// A proxy whose answers pretend 80 ms more round trip shows at least that much.
TEST_F(E2eMediaClock, ADelayedProxyShowsItsRoundTrip) {
  proxysim::SimConfig config;
  config.media = {{"A", 1, 80}, {"B", 2, 0}, {"C", 1, 0}};
  startWith(config);
  ASSERT_TRUE(join());
  ASSERT_TRUE(advanceUntil([&] { return output_.contains(kSingleAB); })) << context();
  ASSERT_TRUE(advanceUntil([&] { return lastRtt() >= 80; })) << context();
  status();
  EXPECT_GE(lastRtt(), 80u);
  // The runtime command changes the delay.
  ASSERT_TRUE(simCommand("media A delay=300"));
  ASSERT_TRUE(advanceUntil([&] { return lastRtt() >= 150; })) << context();
}

}  // namespace
}  // namespace e2e
