// ctest-label: scenario
// Three sessionhost processes in one channel of the simulator: the tree and chat, the
// microphone queue, voice both ways, and the leave, each on fresh hosts; every host must exit 0
// without a sanitizer report.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iostream>

#include "tests/scenario/scenarios.h"

namespace scenario {
namespace {

// The join and leave cycles of the memory check.
constexpr size_t kJoinCycles = 20;
// The talk of the voice scenario, each way.
constexpr uint32_t kVoiceTalkMs = 10000;

class Scenario : public ::testing::Test {
 protected:
  void TearDown() override {
    run_.finish();
    EXPECT_TRUE(run_.failures().empty()) << run_.report();
    // SCENARIO_TRANSCRIPT=1 shows the run's lines of a test that passed too.
    if (run_.failures().empty() && std::getenv("SCENARIO_TRANSCRIPT") != nullptr)
      std::cout << run_.transcript();
  }

  ScenarioRun run_{SESSIONHOST_PATH};
};

TEST_F(Scenario, TreeAndChatReachEveryHostOnceInOrder) {
  ASSERT_TRUE(startThree(run_)) << run_.report();
  treeAndChat(run_);
}

TEST_F(Scenario, TheMicrophoneQueueIsTheSameForEveryHostAndItsHeadIsHeard) {
  ASSERT_TRUE(startThree(run_)) << run_.report();
  microphoneQueue(run_);
}

TEST_F(Scenario, VoiceBothWaysIsPlayedWholeOnceAndInOrder) {
  ASSERT_TRUE(startThree(run_)) << run_.report();
  voiceBothWays(run_, kVoiceTalkMs);
}

TEST_F(Scenario, LossTowardOneListenerBringsDoubleMediaResendsAndThenSingleAgain) {
  const proxysim::SimConfig config = ScenarioRun::channelConfig();
  ASSERT_TRUE(startThree(run_, config)) << run_.report();
  lossAndDoubleMedia(run_, config);
}

TEST_F(Scenario, AfterTheMainMediaProxyDiesVoiceComesThroughTheOther) {
  const proxysim::SimConfig config = ScenarioRun::channelConfig();
  ASSERT_TRUE(startThree(run_, config)) << run_.report();
  mediaProxyDeath(run_, config);
}

TEST_F(Scenario, AfterASignalProxyDiesEverythingGoesThroughTheOtherOnceInOrder) {
  ASSERT_TRUE(startThree(run_)) << run_.report();
  signalProxyDeath(run_);
}

TEST_F(Scenario, BrokenPacketsOnOneLinkLeaveTheHostRunningAndTheOthersUndisturbed) {
  ASSERT_TRUE(startThree(run_)) << run_.report();
  badInput(run_);
}

TEST_F(Scenario, ALeaveIsSeenByTheOthersAndClosesEveryLink) {
  ASSERT_TRUE(startThree(run_)) << run_.report();
  leaveAll(run_);
}

// Resident memory of a process in KiB, from /proc; 0 when it cannot be read.
int64_t residentKib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmRSS:", 0) == 0)
      return std::atoll(line.c_str() + 6);
  }
  return 0;
}

TEST_F(Scenario, TwentyJoinsAndLeavesKeepTheMemoryAndLeaveNoConnection) {
  ASSERT_TRUE(run_.start(ScenarioRun::channelConfig()));
  test::ChildHost* h = run_.addHost("H1", kUids[0]);
  ASSERT_NE(h, nullptr) << run_.report();
  std::vector<int64_t> rss;
  for (size_t cycle = 1; cycle <= kJoinCycles; ++cycle) {
    ASSERT_TRUE(h->command("join " + kJoinText));
    ASSERT_TRUE(h->waitForCount("onLoggedIn", cycle, kStepMs)) << run_.report();
    ASSERT_TRUE(h->waitForCount("onLoadFinished", cycle, kStepMs)) << run_.report();
    ASSERT_TRUE(h->command("leave"));
    ASSERT_TRUE(h->waitForCount("moduleReleased", cycle, kStepMs)) << run_.report();
    rss.push_back(residentKib(h->pid()));
  }
  EXPECT_TRUE(run_.wait([&] { return run_.sim().connectionsOf(kUids[0]) == 0; })) << run_.report();
  ASSERT_GT(rss.front(), 0);
#if !SCENARIO_UNDER_ASAN
  // (The address sanitizer keeps freed memory in its quarantine, so only the plain build can
  // tell growth apart.)
  EXPECT_LE(rss.back() * 100, rss.front() * 105)
      << "resident KiB after the first cycle " << rss.front() << ", after the last " << rss.back();
#endif
}

// The run itself: a host that cannot start, or that ends at once, fails the run without a wait
// running out.
TEST(ScenarioRunTest, AHostThatDoesNotStartOrEndsAtOnceFailsAtOnce) {
  for (const bool missing : {true, false}) {
    ScenarioRun run(missing ? std::string("/nonexistent/sessionhost") : SESSIONHOST_PATH);
    ASSERT_TRUE(run.start(ScenarioRun::channelConfig()));
    const int64_t began = monoUs();
    test::ChildHost* h = run.addHost("H1", kUids[0], {"--no-such-option"});
    if (missing) {
      EXPECT_EQ(h, nullptr);
    } else {
      ASSERT_NE(h, nullptr);
      EXPECT_FALSE(run.joinReady("H1"));
      EXPECT_NE(run.report().find("--no-such-option"), std::string::npos) << run.report();
      EXPECT_FALSE(run.finish());
    }
    EXPECT_FALSE(run.failures().empty());
    EXPECT_LT(monoUs() - began, int64_t{kStepMs} * 1000 / 2);
  }
}

}  // namespace
}  // namespace scenario
