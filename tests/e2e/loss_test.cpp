// ctest-label: threaded
// The loss measurement through the host's playback: the simulator's talker speaks through every
// media proxy and the main proxy A drops a tenth of it. The module asks the check proxy B for
// double media (251|2), the simulator grants it, and once B has shown itself clean B takes over
// as main with A as check; nothing more is asked for.
#include "tests/e2e/e2e_fixture.h"

namespace e2e {
namespace {

constexpr uint32_t kTalker = 2001;
constexpr uint32_t kUriApplyMediaDouble = uriOf(251, 2);
constexpr uint32_t kUriLeaveMedia = uriOf(809, 2);
constexpr uint32_t kUriLeaveMediaUdp = uriOf(888, 2);
// A window is 48 played packets, about a second of the talker's 50 a second: the request needs
// four windows, the takeover four more of double media.
constexpr uint32_t kWindowsMs = 30000;
// Five windows: a request would be repeated within them.
constexpr uint32_t kQuietWindowsMs = 5000;

const std::string kSingleAB =
    "media: udp single; main 127.0.0.10 (udp ready, loss 0%), check 127.0.0.11 (udp ready";
const std::string kSingleBA = "media: udp single; main 127.0.0.11 (udp ready";

class E2eLoss : public E2eTest {
 protected:
  uint32_t doubleRequests() const {
    return sim_.receivedAt("A", kUriApplyMediaDouble) + sim_.receivedAt("B", kUriApplyMediaDouble) +
           sim_.receivedAt("C", kUriApplyMediaDouble);
  }
};

TEST_F(E2eLoss, TenPercentLostOnTheMainProxyGoesDoubleThenTheCheckProxyTakesOver) {
  proxysim::SimConfig config;
  config.channel.talker = proxysim::TalkerConfig{kTalker};
  config.media[0].lossPercent = 10;
  startWith(config);
  ASSERT_TRUE(join());
  ASSERT_TRUE(pumpUntil([&] { return output_.contains(kSingleAB); })) << context();

  ASSERT_TRUE(pumpUntil([&] { return doubleRequests() >= 1; }, kWindowsMs)) << context();
  EXPECT_EQ(sim_.receivedAt("B", kUriApplyMediaDouble), 1u) << "asked on the check proxy";
  ASSERT_TRUE(pumpUntilSeen("mediaChanged:2")) << context();
  EXPECT_TRUE(output_.contains("media: udp double; main 127.0.0.10")) << context();

  ASSERT_TRUE(pumpUntil([&] { return lastMediaLine().rfind(kSingleBA, 0) == 0; }, kWindowsMs))
      << context();
  EXPECT_NE(lastMediaLine().find("check 127.0.0.10 (udp ready"), std::string::npos)
      << lastMediaLine();
  EXPECT_TRUE(sawInOrder({"mediaChanged:1", "mediaChanged:2", "mediaChanged:1"})) << context();
  EXPECT_EQ(sim_.receivedAt("A", kUriLeaveMedia), 1u) << context();
  EXPECT_EQ(sim_.receivedAt("A", kUriLeaveMediaUdp), 1u) << context();

  // B is clean and A carries no voice as check proxy: nothing more is asked for or moved.
  const uint32_t asked = doubleRequests();
  const size_t changes = count("mediaChanged");
  pumpAndWatch([] { return false; }, kQuietWindowsMs);
  EXPECT_EQ(doubleRequests(), asked) << context();
  EXPECT_EQ(count("mediaChanged"), changes) << context();
  EXPECT_EQ(lastMediaLine().rfind(kSingleBA, 0), 0u) << lastMediaLine();
}

}  // namespace
}  // namespace e2e
