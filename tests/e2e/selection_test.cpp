// ctest-label: threaded
// The media proxy selection through the simulator: ISP 1 answers the module's probes in 80 ms
// and ISP 2 in 10 ms; media proxies A and B belong to ISP 1, C to ISP 2. Once a measurement has
// reported, the module sends the login server its round trips (6|13) and asks for every media
// proxy (13500|2); C then replaces the check proxy B, goes double and becomes main, with A as
// the check proxy.
#include <atomic>
#include <numeric>
#include <regex>
#include <sstream>
#include <vector>

#include "platform/os/probe_socket.h"
#include "tests/e2e/e2e_fixture.h"

namespace e2e {
namespace {

using proxysim::Where;

constexpr uint16_t kPropIspProbes = 401;
constexpr uint32_t kUriRttStat = uriOf(6, 13);
constexpr uint32_t kUriCheckMedia = uriOf(816, 2);
constexpr uint32_t kUriGetAllMediaProxyInfo = uriOf(13500, 2);
// The clock moves in small steps: a probe whose round trip straddled a step would measure the
// step too.
constexpr uint32_t kFineStepMs = 200;
constexpr uint32_t kFineTurnMs = 20;
// One probe per ISP test address in each round.
constexpr uint32_t kProbesPerRound = 2;
// Longest wait for the replies of the probes sent.
constexpr uint32_t kSettleMs = 2000;
// Six rounds 10 ticks apart, then the selection's links.
constexpr uint32_t kSelectionClockMs = 3 * 60 * 1000;

// The module's probe sockets, watched: a probe counts as settled once its reply was read and the
// receiver came back for the next one (it reads the clock in between).
class SettledProbes : public os::ProbeSockets {
 public:
  SettledProbes() { os::setProbeSockets(this); }
  ~SettledProbes() override { os::setProbeSockets(nullptr); }
  SettledProbes(const SettledProbes&) = delete;
  SettledProbes& operator=(const SettledProbes&) = delete;

  bool sendTo(int fd, const void* data, size_t size, uint32_t ip, uint16_t port) override {
    ++sent_;
    return os::ProbeSockets::sendTo(fd, data, size, ip, port);
  }
  int receiveFrom(int fd, void* buffer, size_t size, uint32_t& fromIp, uint32_t waitMs) override {
    if (reading_.exchange(false))
      ++handled_;
    const int n = os::ProbeSockets::receiveFrom(fd, buffer, size, fromIp, waitMs);
    if (n > 0)
      reading_ = true;
    return n;
  }
  // Every probe sent has had its one reply handled, and every round sent all of its probes
  // (they go 50 ms apart).
  bool settled() const { return !reading_ && handled_ >= sent_ && sent_ % kProbesPerRound == 0; }
  uint32_t sent() const { return sent_; }

 private:
  std::atomic<uint32_t> sent_{0};
  std::atomic<uint32_t> handled_{0};
  std::atomic<bool> reading_{false};
};

class E2eSelection : public E2eClockTest {
 protected:
  void TearDown() override {
    os::setIspTestPort(0);
    E2eClockTest::TearDown();
  }
  // Moves the clock in fine steps, each only once the probes sent so far are answered.
  bool advanceSettled(const std::function<bool()>& done, uint32_t limitMs = kSelectionClockMs) {
    for (uint32_t moved = 0; moved < limitMs; moved += kFineStepMs) {
      if (pumpAndWatch(done, kFineTurnMs))
        return true;
      pumpUntil([&] { return probes_.settled(); }, kSettleMs);
      clock_.advance(kFineStepMs);
    }
    return pumpAndWatch(done, kFineTurnMs);
  }

  // The round trips the login server's report gives for one ISP test address.
  std::vector<uint32_t> samplesOf(const std::string& address) const {
    std::vector<uint32_t> out;
    std::smatch m;
    const std::regex record(address + " kind \\d+ \\[([0-9,]*)\\]");
    for (const std::string& line : sim_.lines()) {
      if (line.find("round-trip statistics") == std::string::npos ||
          !std::regex_search(line, m, record))
        continue;
      std::stringstream list(m[1].str());
      for (std::string item; std::getline(list, item, ',');)
        out.push_back(static_cast<uint32_t>(std::stoul(item)));
      break;
    }
    return out;
  }

  SettledProbes probes_;
};

TEST_F(E2eSelection, AFasterIspBringsItsProxyInAsCheckThenDoubleThenMain) {
  proxysim::SimConfig config;
  config.media = {{"A", 1}, {"B", 1}, {"C", 2}};
  config.isps = {{1, 80}, {2, 10}};
  for (uint32_t channel : {config.channel.sid, config.channel.entrySubSid})
    config.channel.props[channel][kPropIspProbes] = "1";
  startWith(config);
  ASSERT_TRUE(host_);
  useSimIspResponders();
  ASSERT_TRUE(join());
  ASSERT_TRUE(advanceSettled([&] {
    return output_.contains(
        "media: udp single; main 127.0.0.10 (udp ready, loss 0%), check 127.0.0.11 (udp ready");
  })) << context();

  // The measurement's report (the login server writes it once it has counted it), then the
  // full list.
  ASSERT_TRUE(advanceSettled([&] { return simLines("round-trip statistics") >= 1; })) << context();
  EXPECT_EQ(received(Where::kLogin, kUriRttStat), 1u) << context();
  EXPECT_EQ(simLines("round-trip statistics"), 1u) << context();
  // Six samples each, as the responders pretend (a probe whose send straddled a clock step
  // would measure the step too: the rule needs only ISP 2 to be the faster).
  const std::vector<uint32_t> slow = samplesOf("127.0.0.20");
  const std::vector<uint32_t> fast = samplesOf("127.0.0.21");
  ASSERT_EQ(slow.size(), 6u) << simLog();
  ASSERT_EQ(fast.size(), 6u) << simLog();
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_GE(slow[i], 80u) << simLog();
    EXPECT_GE(fast[i], 10u) << simLog();
  }
  EXPECT_LT(std::accumulate(fast.begin(), fast.end(), 0u),
            std::accumulate(slow.begin(), slow.end(), 0u))
      << simLog();
  ASSERT_TRUE(advanceSettled([&] {
    return received(Where::kSignal, kUriGetAllMediaProxyInfo) >= 1;
  })) << context();

  // C comes in as the check proxy, goes double (it logs in as a main link) and is swapped in as
  // main at once; A stays as check. The host hears of the end state.
  ASSERT_TRUE(advanceSettled([&] {
    return lastMediaLine().rfind("media: udp single; main 127.0.0.12 (udp ready", 0) == 0;
  })) << context();
  EXPECT_NE(lastMediaLine().find("check 127.0.0.10 (udp ready"), std::string::npos)
      << lastMediaLine();
  EXPECT_GE(sim_.receivedAt("C", kUriCheckMedia), 1u) << context();
  EXPECT_GE(sim_.receivedAt("C", kUriLoginMedia), 1u) << context();
  EXPECT_EQ(sim_.acceptedAt("C"), 1u);
}

}  // namespace
}  // namespace e2e
