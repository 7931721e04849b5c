// ctest-label: threaded
// One host in two channels at once, each served by signal and media proxies of its own: both
// log in once, load their own members, a talk goes out on both and comes back through each
// channel's media proxies, and one leave ends both, after which the simulator holds no
// connection of the user.
#include <set>
#include <sstream>

#include "sim/channel_config.h"
#include "sim/sim_options.h"
#include "tests/e2e/e2e_fixture.h"

namespace e2e {
namespace {

using proxysim::Where;

class E2eChannels : public E2eTest {
 protected:
  // Each speaker hears itself through its channel's media proxies.
  void startChannels(const std::string& count) {
    proxysim::SimConfig config;
    std::string error;
    ASSERT_TRUE(proxysim::parseSimOptions({"--channels", count, "--voice-echo"}, config, error))
        << error;
    startWith(std::move(config));
  }
  // The readable lines from the mark on that start with `prefix`.
  std::vector<std::string> linesStarting(const std::string& prefix) const {
    std::vector<std::string> out;
    std::istringstream in(output_.text());
    for (std::string line; std::getline(in, line);) {
      if (line.rfind(prefix, 0) == 0)
        out.push_back(line);
    }
    return out;
  }
};

TEST_F(E2eChannels, OneHostInTwoChannelsAtOnce) {
  startChannels("2");
  ASSERT_TRUE(join("10001"));
  ASSERT_TRUE(join("10002"));
  ASSERT_TRUE(pumpUntil([&] { return count("onLoadFinished") == 2; })) << context();
  EXPECT_EQ(count("onLoggedIn"), 2u) << context();
  // Each channel logged in on its own servers.
  EXPECT_EQ(simLines("login of uid " + std::to_string(uid_) + " to sid 10001"), 2u) << simLog();
  EXPECT_EQ(simLines("login of uid " + std::to_string(uid_) + " to sid 10002"), 2u) << simLog();

  output_.mark();
  status();
  for (const std::string sid : {"10001", "10002"}) {
    const std::vector<std::string> lines = linesStarting("status: channel " + sid + ": ");
    ASSERT_EQ(lines.size(), 1u) << context();
    EXPECT_NE(lines[0].find(": logged in; name \"Channel " + sid + "\""), std::string::npos)
        << lines[0];
    EXPECT_NE(lines[0].find("; 2 sub-channels, 11 members, loaded"), std::string::npos) << lines[0];
  }

  // A talk goes out on every joined channel, and each channel's proxies send it back.
  ASSERT_TRUE(runLine("talk 400"));
  ASSERT_TRUE(pumpUntil([&] { return count("voiceStopped:" + std::to_string(uid_)) == 2; }))
      << context();
  output_.mark();
  status();
  for (const std::string sid : {"10001", "10002"}) {
    const std::vector<std::string> lines = linesStarting("status: channel " + sid + " heard: ");
    ASSERT_EQ(lines.size(), 1u) << context();
    EXPECT_NE(lines[0].find("uid " + std::to_string(uid_) + ": "), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(" 0 gaps, 0 repeats, 0 reordered, 0 bad"), std::string::npos)
        << lines[0];
  }

  leave();
  ASSERT_TRUE(pumpUntilSeen("moduleReleased")) << context();
  EXPECT_TRUE(sim_.waitFor([&] { return sim_.connectionsOf(uid_) == 0; }, kStepMs)) << simLog();
  EXPECT_GE(received(Where::kSignal, kUriLeaveSignal), 4u) << simLog();
}

}  // namespace
}  // namespace e2e
