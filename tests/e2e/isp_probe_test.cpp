// ctest-label: threaded
// The ISP probes through the simulator's ISP responders (127.0.0.20 and .21, one UDP port): a
// channel whose property 401 is set probes the user's test addresses from its tick, six rounds
// per measurement; one without it never probes.
#include "platform/os/probe_socket.h"
#include "tests/e2e/e2e_fixture.h"

namespace e2e {
namespace {

constexpr uint16_t kPropIspProbes = 401;
constexpr uint32_t kRounds = 6;
// Long enough for a round (they come 10 ticks apart, the first at the first tick).
constexpr uint32_t kWatchMs = 30 * 1000;

class E2eIspProbes : public E2eClockTest {
 protected:
  void startProbing(bool enabled) {
    proxysim::SimConfig config;
    if (enabled) {
      for (uint32_t channel : {config.channel.sid, config.channel.entrySubSid})
        config.channel.props[channel][kPropIspProbes] = "1";
    }
    startWith(std::move(config));
    ASSERT_TRUE(host_);
    useSimIspResponders();
  }
  void TearDown() override {
    os::setIspTestPort(0);
    E2eClockTest::TearDown();
  }
};

TEST_F(E2eIspProbes, AChannelWithProbesOnSendsSixRoundsToEveryResponder) {
  startProbing(true);
  ASSERT_TRUE(join());
  ASSERT_TRUE(advanceUntil([&] { return sim_.probesAt(1) >= 1 && sim_.probesAt(2) >= 1; }))
      << context();
  ASSERT_TRUE(advanceUntil([&] {
    return sim_.probesAt(1) == kRounds && sim_.probesAt(2) == kRounds;
  })) << context();
  // The measurement has ended: nothing more until the next one, 300 ticks after the first.
  advanceUntil([] { return false; }, kWatchMs);
  EXPECT_EQ(sim_.probesAt(1), kRounds);
  EXPECT_EQ(sim_.probesAt(2), kRounds);
}

TEST_F(E2eIspProbes, AChannelWithoutTheSwitchNeverProbes) {
  startProbing(false);
  ASSERT_TRUE(join());
  ASSERT_TRUE(advanceUntil([&] { return saw("mediaChanged:1"); })) << context();
  advanceUntil([] { return false; }, kWatchMs);
  EXPECT_EQ(sim_.probesAt(1) + sim_.probesAt(2), 0u);
}

}  // namespace
}  // namespace e2e
