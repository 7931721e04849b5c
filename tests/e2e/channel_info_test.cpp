// ctest-label: threaded
// The channel information through the simulator: the answer, plain and compressed, reaches the
// host's sink and the views it watches; a change of the current sub-channel's bulletin goes to
// the servers and comes back; the managers of a channel file are shown.
#include "tests/e2e/e2e_fixture.h"

namespace e2e {
namespace {

using proxysim::Where;

constexpr uint32_t kUriUpdateChanelInfo = uriOf(65, 7);
constexpr uint32_t kUriSyncManagers = uriOf(62, 2);
constexpr uint32_t kUriGetApps = uriOf(1001, 210);

class E2eChannelInfo : public E2eTest {
 protected:
  void joinUntilInformation() {
    ASSERT_TRUE(join());
    ASSERT_TRUE(pumpUntilSeen("onLoggedIn")) << context();
    ASSERT_TRUE(pumpUntilSeen("onInfoChanged")) << context();
  }
  bool command(sessionhost::Command::Kind kind, const std::string& channel,
               const std::string& field = std::string(), const std::string& value = std::string()) {
    sessionhost::Command c;
    c.kind = kind;
    c.channel = channel;
    c.field = field;
    c.text = value;
    return execute(c);
  }
};

TEST_F(E2eChannelInfo, ThePlainAndTheCompressedAnswerAreApplied) {
  for (const bool zip : {false, true}) {
    SCOPED_TRACE(zip ? "compressed" : "plain");
    proxysim::SimConfig config;
    config.zipChannelInfo = zip;
    startWith(config);
    joinUntilInformation();
    // The apps request follows, over the host's login connection.
    EXPECT_TRUE(pumpUntilSeen("loginSend:" + std::to_string(kUriGetApps))) << context();
    EXPECT_TRUE(sawInOrder({"onLoggedIn", "onNotify", "StatisticsMsg_SyncSessionSid",
                            "loginSend:" + std::to_string(kUriGetApps)}))
        << context();
    EXPECT_TRUE(sawInOrder({"onNotify", "onInfoChanged"})) << context();
    // The watcher asks for the managers; their answer tells the watcher again.
    EXPECT_TRUE(pumpUntil([&] { return received(Where::kSignal, kUriSyncManagers) >= 1; }))
        << context();
    EXPECT_TRUE(pumpUntil([&] { return count("onInfoChanged") >= 2; })) << context();
    EXPECT_EQ(count("onNotify"), 1u) << context();
    EXPECT_EQ(count("StatisticsMsg_SyncSessionSid"), 1u) << context();
    status();
    EXPECT_TRUE(output_.contains("name \"Simulated lounge\", display sid 4242")) << context();
    EXPECT_TRUE(command(sessionhost::Command::Kind::kInfo, "12345"));
    EXPECT_TRUE(output_.contains("info: 12345 bulletin \"Welcome to the lounge\"")) << context();
    EXPECT_TRUE(output_.contains("info: 12345 1 managers: 2001_@U \"alice\" (role 200)"))
        << context();
    endCase();
  }
}

TEST_F(E2eChannelInfo, ABulletinSetOnTheCurrentSubChannelComesBack) {
  start();
  joinUntilInformation();
  const size_t changedBefore = count("onInfoChanged");
  ASSERT_TRUE(command(sessionhost::Command::Kind::kSetInfo, "12345", "bulletin", "Hello, all"));
  EXPECT_TRUE(pumpUntilSeen("onBulletinChanged")) << context();
  EXPECT_TRUE(pumpUntil([&] { return count("onInfoChanged") > changedBefore; })) << context();
  // One copy per signal link; the second link's copy may still be on its way.
  EXPECT_TRUE(pumpUntil([&] { return received(Where::kSignal, kUriUpdateChanelInfo) >= 2u; }))
      << context();
  EXPECT_EQ(received(Where::kSignal, kUriUpdateChanelInfo), 2u) << context();
  EXPECT_EQ(simLines("1 properties of channel 12345 changed by uid " + std::to_string(uid_)), 1u)
      << context();
  EXPECT_TRUE(command(sessionhost::Command::Kind::kInfo, "12345"));
  EXPECT_TRUE(output_.contains("info: 12345 bulletin \"Hello, all\"")) << context();
}

}  // namespace
}  // namespace e2e
