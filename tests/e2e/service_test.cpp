// ctest-label: threaded
// The service side through the simulator: the service proxies of the lbs answer reach the
// host's service module with the service types the session supports, and the signal proxies'
// service addresses follow the login; the app servers add their apps and echo the host's data.
#include <set>
#include <string>

#include "sim/sim_options.h"
#include "tests/e2e/e2e_fixture.h"

namespace e2e {
namespace {

class E2eService : public E2eTest {};

TEST_F(E2eService, TheServiceProxiesAndAddressesReachTheServiceModule) {
  proxysim::SimConfig config;
  std::string error;
  ASSERT_TRUE(proxysim::parseSimOptions({"--service-types", "1,2,6,7"}, config, error)) << error;
  startWith(config);
  ASSERT_TRUE(join());
  ASSERT_TRUE(pumpUntilSeen("onLoggedIn")) << context();
  // Every type is supported for the channel; none is open, as property 8192 stays clear.
  EXPECT_TRUE(pumpUntil([&] {
    return output_.contains(
        "service message (4000) for channel 12345: service proxy addresses (4009), service types "
        "1,2,6,7, proxies of 4 types, kind 1, in range 1, cookie of 0 bytes");
  })) << context();
  EXPECT_TRUE(pumpUntil([&] {
    return output_.contains(
        "service message (4000) for channel 12345: service address (4004), resCode 200, 4 types");
  })) << context();
  // One copy from each signal link; the second link may log in a little later.
  EXPECT_TRUE(pumpUntil([&] { return simLines("service addresses of 4 service types") >= 2; }))
      << context();
  EXPECT_EQ(simLines("service addresses of 4 service types"), 2u) << context();
}

TEST_F(E2eService, TheAppServersAddTheirAppsAndEchoTheHostsData) {
  proxysim::SimConfig config;
  std::string error;
  ASSERT_TRUE(proxysim::parseSimOptions({"--app=7001:2", "--app", "7002:3"}, config, error))
      << error;
  startWith(config);
  ASSERT_TRUE(join());
  // Each app server adds its app after the login; the apps answer lists both.
  EXPECT_TRUE(pumpUntil([&] { return count("onAppAdded") >= 2; })) << context();
  EXPECT_TRUE(pumpUntilSeen("onAppsAdded")) << context();
  for (uint32_t app : {7001u, 7002u}) {
    SCOPED_TRACE(app);
    const size_t before = count("onAppData");
    sessionhost::Command c;
    c.kind = sessionhost::Command::Kind::kApp;
    c.ids[0] = app;
    c.text = "hello " + std::to_string(app);
    ASSERT_TRUE(execute(c));
    EXPECT_TRUE(output_.contains("app " + std::to_string(app) + " data of 10 bytes sent"))
        << context();
    // The echo comes back as the app's data (a late copy of another app's may come first).
    const std::string heard = "app " + std::to_string(app) + ": 10 bytes";
    EXPECT_TRUE(pumpUntil([&] { return output_.contains(heard); })) << context();
    EXPECT_GT(count("onAppData"), before) << context();
    // Version 2 goes out plain on both signal links, version 3 wrapped, its copy recognised.
    const std::string echoed = "app " + std::to_string(app) + " data of 10 bytes echoed";
    const size_t copies = app == 7001 ? 2 : 1;
    EXPECT_TRUE(pumpUntil([&] { return simLines(echoed) >= copies; })) << context();
    EXPECT_EQ(simLines(echoed), copies) << context();
  }
  EXPECT_EQ(count("onAppAdded"), 2u) << context();
}

TEST_F(E2eService, BadServiceTypesAndAppsAreRefused) {
  proxysim::SimConfig config;
  std::string error;
  EXPECT_FALSE(proxysim::parseSimOptions({"--service-types=1,5"}, config, error));
  EXPECT_NE(error.find("other than 5"), std::string::npos) << error;
  for (const char* bad : {"", "1,,2", "0", "65536", "x"}) {
    EXPECT_FALSE(proxysim::parseSimOptions({std::string("--service-types=") + bad}, config, error))
        << bad;
  }
  for (const char* bad : {"7", "7:4", "x:2", "7:"})
    EXPECT_FALSE(proxysim::parseSimOptions({std::string("--app=") + bad}, config, error)) << bad;
  EXPECT_TRUE(proxysim::parseSimOptions({"--service-types=3"}, config, error)) << error;
  EXPECT_EQ(config.serviceTypes, std::set<uint16_t>{3});
}

}  // namespace
}  // namespace e2e
