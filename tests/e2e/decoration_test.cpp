// ctest-label: threaded
// The service side and the members' decoration through the simulator: with service types 1, 2,
// 6 and 7 supported (none open) and two app servers, the service module hears of the proxies,
// the start of the services and the comparisons, the apps are added and echo the host's data;
// VIP and mobile pushes and the host's own icon values, all inside 112|88, show in the tree.
#include <string>

#include "host/options.h"
#include "sim/channel_config.h"
#include "sim/sim_options.h"
#include "tests/e2e/e2e_fixture.h"

namespace e2e {
namespace {

class E2eDecoration : public E2eTest {
 protected:
  bool outputHas(const std::string& part) { return output_.text().find(part) != std::string::npos; }
};

TEST_F(E2eDecoration, ServiceSideAppsVipMobileAndOwnIcons) {
  proxysim::SimConfig config;
  std::string error;
  ASSERT_TRUE(proxysim::parseSimOptions(
      {"--service-types=1,2,6,7", "--app=7001:2", "--app=7002:3", "--dl-wrap"}, config, error))
      << error;
  config.channel.pushJoins.clear();
  config.channel.pushLeaves.clear();
  config.channel.decor.vips = {{2001, 3, 1000, {{1, "gold"}}}};
  config.channel.decor.mobiles = {2003};
  startWith(config);
  ASSERT_TRUE(join());
  ASSERT_TRUE(pumpUntilSeen("onLoggedIn")) << context();

  // The service module hears of the proxies and the start of the services; its stand-in's
  // answer makes the comparisons run.
  EXPECT_TRUE(pumpUntil([&] {
    return outputHas("service proxy addresses (4009), service types 1,2,6,7");
  })) << context();
  EXPECT_TRUE(pumpUntil([&] { return outputHas("the channel's services may start (4002)"); }))
      << context();
  EXPECT_TRUE(pumpUntil([&] { return outputHas("comparison result (4006), kind 5"); }))
      << context();

  // Slots 32 and 33: the app servers' adds and the apps answer; slot 36: the echo.
  EXPECT_TRUE(pumpUntil([&] { return count("onAppAdded") >= 2; })) << context();
  EXPECT_TRUE(pumpUntilSeen("onAppsAdded")) << context();
  ASSERT_TRUE(runLine("app 7002 decorated"));
  EXPECT_TRUE(pumpUntil([&] { return outputHas("app 7002: 9 bytes"); })) << context();

  // Type 6 is active: the members' information is the service module's.
  ASSERT_TRUE(pumpUntilSeen("onLoadFinished")) << context();
  ASSERT_TRUE(runLine("icons 3 4 5 7"));
  const std::string me = std::to_string(uid_);
  ASSERT_TRUE(
      runLine("service uinfos " + me + ":me:mine:0,2001:alice:a:0,2002:bob:b:0,2003:carol:c:0"));
  ASSERT_TRUE(pumpUntilSeen("onOwnInfo")) << context();
  EXPECT_TRUE(pumpUntil([&] { return outputHas("comparison result (4006), kind 6"); }))
      << context();
  // The VIP and mobile pushes and my own values, back from the simulator, all inside 112|88.
  EXPECT_TRUE(pumpUntil([&] { return simLines("VIP and 1 mobile users") >= 1; })) << context();
  EXPECT_TRUE(pumpUntil([&] { return simLines("as 176|2") >= 2; })) << context();
  const std::string vip = "alice (2001: vip 1000 1=\"gold\")";
  const std::string mobile = "carol (2003: mobile)";
  const std::string icons = "me (" + me + ": icons 3-4 5-7)";
  bool shown = false;
  for (int i = 0; i < 20 && !shown; ++i) {
    output_.mark();
    ASSERT_TRUE(runLine("tree"));
    shown = outputHas(vip) && outputHas(mobile) && outputHas(icons);
    if (!shown)
      pumpAndWatch([] { return false; }, 100);
  }
  EXPECT_TRUE(shown) << context();
  EXPECT_EQ(simLines("inside 112|88"), 1u) << context();
}

TEST_F(E2eDecoration, SettleAndLeaveTheGuild) {
  start();
  ASSERT_TRUE(join());
  ASSERT_TRUE(pumpUntilSeen("onLoggedIn")) << context();
  ASSERT_TRUE(runLine("settle 1"));
  EXPECT_TRUE(pumpUntil([&] { return outputHas("settle result (2002): 1"); })) << context();
  EXPECT_EQ(simLines("settles with value 12345"), 1u) << context();
  ASSERT_TRUE(runLine("settle 0"));
  EXPECT_TRUE(pumpUntil([&] { return simLines("leaves the guild") == 1; })) << context();
}

TEST_F(E2eDecoration, MalformedStatementsAndCommands) {
  for (const char* bad : {"vip 0 1 1", "vip 7 256 1", "vip 7 1 1 gold", "vip 7 1 1 70000=x",
                          "mobile", "mobile 0", "mobile 7 8"}) {
    const auto parsed = proxysim::parseChannel(std::string("sid 5\n") + bad + "\n");
    EXPECT_FALSE(parsed.channel.has_value()) << bad;
    EXPECT_NE(parsed.error.find("line 2"), std::string::npos) << bad << ": " << parsed.error;
  }
  for (const char* bad :
       {"service", "service event x", "service values 3 1:2:3", "service values 1 1:2",
        "service uinfo 1 a b", "service packet 1 abc", "service corps k name", "invite x",
        "icons 1 2 3", "settle 2", "sync-role now"}) {
    EXPECT_FALSE(sessionhost::parseCommand(bad).ok) << bad;
  }
}

}  // namespace
}  // namespace e2e
