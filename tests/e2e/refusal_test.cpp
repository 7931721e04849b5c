// ctest-label: threaded
// Joins the servers refuse: at the lbs step (frozen, locked, a refused name, an error) and at the
// signal login (a refusing result kind or a failed answer). Each refusal reaches the sink once and
// the session is deleted: the module reports its last channel gone and drops its channel data.
#include "tests/e2e/e2e_fixture.h"
#include "tests/host/tiny_login_server.h"

namespace e2e {
namespace {

using proxysim::Where;

class E2eRefusal : public E2eTest {
 protected:
  // The refusal was heard once, nothing else ended or entered the channel, and the session is
  // gone.
  void expectRefusedOnce(const std::string& sinkCall) {
    EXPECT_TRUE(pumpUntilSeen("moduleReleased")) << context();
    EXPECT_EQ(count(sinkCall), 1u) << context();
    EXPECT_TRUE(sawInOrder({"join", sinkCall, "CommonMsg_DelayDeleteModule", "moduleReleased"}))
        << context();
    EXPECT_FALSE(saw("onLoggedIn")) << context();
    EXPECT_FALSE(saw("onGaveUp")) << context();
    EXPECT_TRUE(channelData().empty()) << context();
  }
};

// The simulator's lbs refusals: 403 with "frozen" (a non-zero value), 418 with "name", any other
// status with "error".
TEST_F(E2eRefusal, EachLbsRefusalOfTheServersReachesTheSinkAndEndsTheSession) {
  struct Case {
    std::string fault;
    std::string sinkCall;
  };
  const std::vector<Case> cases = {
      {"refuse-lbs=403", "onState:15"},
      {"refuse-lbs=418", "onNameRefused"},
      {"refuse-lbs=500", "onState:5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    start(faults({c.fault}));
    ASSERT_TRUE(join());
    expectRefusedOnce(c.sinkCall);
    // The servers were never asked for a signal login.
    EXPECT_EQ(sim_.accepted(Where::kSignal), 0u);
    if (c.sinkCall == "onNameRefused") {
      EXPECT_TRUE(output_.contains("channel 4242: refused by name: \"refused by the simulator\""))
          << context();
    }
    endCase();
  }
}

// The lbs refusals the simulator does not make, from a scripted login server: frozen and locked
// without and with a value.
TEST_F(E2eRefusal, FrozenAndLockedChannelsAreReportedWithOrWithoutTheirValue) {
  using hosttest::putU32;
  using hosttest::putVarstr;
  using hosttest::putVarstr32;
  struct Case {
    std::string key;
    uint32_t value;
    std::string sinkCall;
  };
  const std::vector<Case> cases = {
      {"frozen", 0, "onState:12"},
      {"frozen", 3, "onState:15"},
      {"locked", 0, "onState:16"},
      {"locked", 9, "onState:17"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key + " " + std::to_string(c.value));
    hosttest::TinyLoginServer server;
    startHost(server.port());
    ASSERT_TRUE(join());
    std::optional<hosttest::ReceivedPacket> lbs;
    ASSERT_TRUE(pumpUntil([&] {
      if (!lbs)
        lbs = server.nextPacket(0);
      return lbs.has_value();
    })) << context();
    EXPECT_EQ(lbs->uri, kUriLbs);

    std::string value;
    putU32(value, c.value);
    std::string body;
    putU32(body, 403);  // status
    putU32(body, kChannelSid);
    putU32(body, 4242);  // asid: the id joined
    putU32(body, 0);     // apps request value
    putU32(body, 1);     // one value
    putVarstr(body, c.key);
    putVarstr32(body, value);
    ASSERT_TRUE(server.send(hosttest::frame(uriOf(281, 8), 200, body)));
    expectRefusedOnce(c.sinkCall);
    endCase();
  }
}

// A signal login refused by its result kind or failed by its header: both links hear it, the
// sink once.
TEST_F(E2eRefusal, ARefusedSignalLoginReachesTheSinkOnceAndEndsTheSession) {
  struct Case {
    std::string fault;
    std::string sinkCall;
  };
  const std::vector<Case> cases = {
      {"refuse-login=0", "onState:7"},     {"refuse-login=1", "onState:8"},
      {"refuse-login=2", "onState:9"},     {"login-rescode=403", "onState:7"},
      {"login-rescode=404", "onState:14"}, {"login-rescode=500", "onNotify"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    start(faults({c.fault}));
    ASSERT_TRUE(join());
    expectRefusedOnce(c.sinkCall);
    EXPECT_GE(received(Where::kSignal, kUriLoginSignal), 1u);
    // Nothing is asked of a proxy that refused the login.
    EXPECT_EQ(received(Where::kSignal, kUriSerialPack), 0u) << context();
    EXPECT_EQ(received(Where::kSignal, kUriGetSessionInfo), 0u) << context();
    endCase();
  }
}

}  // namespace
}  // namespace e2e
