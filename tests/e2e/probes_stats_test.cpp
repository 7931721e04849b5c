// ctest-label: threaded
// The peer round-trip probes and the statistics texts through host and simulator: talking over
// UDP gives the probe figures real values (the simulator's media proxy adds two hops of 7 ms),
// and a UDP media proxy that never answers leaves a record that reaches the simulator's
// statistics receiver every 5 s.
#include <regex>

#include "tests/e2e/e2e_fixture.h"

namespace e2e {
namespace {

constexpr uint32_t kRelayHops = 2;
constexpr uint32_t kRelayMs = 7;
constexpr uint32_t kTalkMs = 1500;
// The statistics records are posted again every this many ms of the clock.
constexpr uint32_t kRepostMs = 5000;

const std::string kSingleAB =
    "media: udp single; main 127.0.0.10 (udp ready, loss 0%), check 127.0.0.11 (udp ready, loss "
    "0%)";

// "peer rtt P, path sums max X min N, average A, K paths, hop rows [...], active path [...]"
struct ProbeLine {
  uint32_t peerRtt = 0, maxSum = 0, minSum = 0, average = 0, paths = 0;
  std::string rows, active;
};

std::optional<ProbeLine> lastProbeLine(const std::string& output) {
  static const std::regex line(
      "probes: peer rtt (\\d+), path sums max (\\d+) min (\\d+), average (\\d+), (\\d+) paths, "
      "hop rows \\[([^\\]]*)\\], active path \\[([^\\]]*)\\]");
  std::optional<ProbeLine> last;
  for (auto it = std::sregex_iterator(output.begin(), output.end(), line);
       it != std::sregex_iterator(); ++it) {
    const std::smatch& m = *it;
    last = ProbeLine{static_cast<uint32_t>(std::stoul(m[1])),
                     static_cast<uint32_t>(std::stoul(m[2])),
                     static_cast<uint32_t>(std::stoul(m[3])),
                     static_cast<uint32_t>(std::stoul(m[4])),
                     static_cast<uint32_t>(std::stoul(m[5])),
                     m[6],
                     m[7]};
  }
  return last;
}

class E2eProbes : public E2eTest {
 protected:
  void talk() {
    sessionhost::Command c;
    c.kind = sessionhost::Command::Kind::kTalk;
    c.ms = kTalkMs;
    ASSERT_TRUE(execute(c));
    ASSERT_TRUE(pumpUntilSeen("talkEnded", kTalkMs + kStepMs)) << context();
  }
};

TEST_F(E2eProbes, TalkingOverUdpGivesTheProbeFiguresRealValues) {
  proxysim::SimConfig config;
  config.probeRelay = {kRelayHops, kRelayMs};
  startWith(config);
  ASSERT_TRUE(join());
  ASSERT_TRUE(pumpUntil([&] { return output_.contains(kSingleAB); })) << context();
  status();
  std::optional<ProbeLine> before = lastProbeLine(output_.text());
  ASSERT_TRUE(before) << context();
  EXPECT_EQ(before->minSum, 4294967295u);
  EXPECT_EQ(before->maxSum, 0u);
  EXPECT_EQ(before->paths, 0u);

  talk();
  ASSERT_TRUE(pumpUntil([&] { return simLines("probe 161|2 of uid") >= 1; })) << context();
  std::optional<ProbeLine> after;
  ASSERT_TRUE(pumpUntil([&] {
    status();
    after = lastProbeLine(output_.text());
    return after && after->paths == 1 && after->minSum != 4294967295u;
  })) << context();
  // The echoes went over UDP through A, whose two hops of 7 ms add to the sender's round trip r.
  EXPECT_GE(simLines("media proxy A (udp): probe 159|2 of uid " + std::to_string(uid_)), 1u)
      << context();
  EXPECT_GE(after->peerRtt, kRelayHops * kRelayMs);
  EXPECT_EQ(after->maxSum, after->minSum);
  EXPECT_GE(after->average, kRelayHops * kRelayMs);
  // Four hops fill rows 0, 1, 2 and 4: the sender, A twice, the receiver (one address each).
  std::smatch m;
  ASSERT_TRUE(std::regex_match(after->rows, m, std::regex("1 (\\d+), 1 7, 1 7, 0 0, 1 (\\d+)")))
      << after->rows;
  ASSERT_TRUE(std::regex_match(after->active, m,
                               std::regex("0\\.0\\.0\\.0 (\\d+), 127\\.0\\.0\\.10 7, "
                                          "127\\.0\\.0\\.10 7, 127\\.0\\.0\\.1 (\\d+)")))
      << after->active;

  // probes-refresh empties the host's stores; the sums seen stay.
  ASSERT_TRUE(run(sessionhost::Command::Kind::kProbesRefresh));
  EXPECT_TRUE(saw("probesRefresh"));
  status();
  const std::optional<ProbeLine> refreshed = lastProbeLine(output_.text());
  ASSERT_TRUE(refreshed);
  EXPECT_EQ(refreshed->paths, 0u);
  EXPECT_EQ(refreshed->peerRtt, 0u);
  EXPECT_EQ(refreshed->minSum, after->minSum);
  EXPECT_EQ(refreshed->active, "");
}

class E2eStatistics : public E2eClockTest {
 protected:
  size_t requestsFor(const std::string& query) const {
    size_t n = 0;
    for (const proxysim::StatRequest& r : sim_.statRequests())
      n += r.path == "/6a992d55.html" && r.query == query ? 1 : 0;
    return n;
  }
};

// A UDP media proxy that never answers: every fourth UDP opening leaves a type-2 record naming
// the first media proxy, which the host sends to the receiver on every repost.
TEST_F(E2eStatistics, ARecordReachesTheReceiverEveryFiveSeconds) {
  start(faults({"silent-udp@media"}));
  ASSERT_TRUE(join());
  const std::string query = "staticDataType=2&uid=" + std::to_string(uid_) +
                            "&sid=" + std::to_string(kChannelSid) +
                            "&mediaProxyIp=" + std::to_string(proxysim::mediaProxyIp(0));
  ASSERT_TRUE(advanceUntil([&] { return requestsFor(query) >= 1; })) << context();
  EXPECT_TRUE(pumpUntilSeen("statisticsSent:2")) << context();
  // Ten more seconds of the clock repost it twice, no more.
  const size_t first = requestsFor(query);
  for (uint32_t moved = 0; moved < 2 * kRepostMs; moved += kClockStepMs) {
    clock_.advance(kClockStepMs);
    pumpAndWatch([] { return false; }, kNetworkTurnMs);
  }
  EXPECT_TRUE(pumpUntil([&] { return requestsFor(query) >= first + 2; })) << context();
  EXPECT_FALSE(pumpAndWatch([&] { return requestsFor(query) > first + 2; })) << context();
  EXPECT_EQ(count("statisticsFailed"), 0u) << context();
  // Every request the receiver took names the page and a known type.
  for (const proxysim::StatRequest& r : sim_.statRequests())
    EXPECT_EQ(r.query.rfind("staticDataType=", 0), 0u) << r.query;
}

}  // namespace
}  // namespace e2e
