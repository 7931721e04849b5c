// ctest-label: threaded
// Channels the module gives up without a sink call that says so, while another channel keeps the
// module loaded: a signal login refused with a result code that has no state of its own, and a
// join displaced when the lbs answer meant for it is taken by a join waiting under the servers'
// sid. The host lets each session go when the module announces it, shows why the channel ended,
// and status, leave and quit touch only live sessions (the address sanitizer build runs the same
// table). An access refusal keeps the session, and quitting leaves it.
#include "tests/e2e/e2e_fixture.h"

namespace e2e {
namespace {

using proxysim::Where;

class E2eEndedChannels : public E2eTest {
 protected:
  void quit() {
    run(sessionhost::Command::Kind::kQuit);
    host_->shutdown();
  }
};

TEST_F(E2eEndedChannels, ASessionTheModuleGivesUpIsNeverTouchedAgain) {
  struct Case {
    std::string name;
    std::vector<std::string> faults;
    std::vector<std::string> joins;  // in this order; the last one ends
    std::string ended;               // the channel that ends
    std::string endLine;             // part of its end line
    std::string survivor;            // the channel that keeps the module loaded
    std::string survivorState;       // what status shows of it
  };
  const std::vector<Case> cases = {
      // The survivor's lbs request is never answered, so it waits; the other's signal login is
      // refused with 500.
      {"refused with 500",
       {"ignore-lbs=777@login", "login-rescode=500"},
       {"777", kJoinText},
       kJoinText,
       "ended: signal login refused",
       "777",
       "joining"},
      // The join of 12345 waits (its lbs requests go unanswered) when the answer for the join of
      // 100 names sid 12345: the waiting join takes it and logs in, the join of 100 is displaced.
      {"displaced by a re-key",
       {"ignore-lbs=12345@login"},
       {"12345", "100"},
       "100",
       "ended: displaced: the lbs answer for 100 named sid 12345, which the join of 12345 took",
       "12345",
       "logged in"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start(faults(c.faults));
    for (const std::string& sid : c.joins)
      ASSERT_TRUE(join(sid));
    ASSERT_TRUE(pumpUntil([&] { return output_.contains("channel " + c.ended + ": ended: "); }))
        << context();
    if (c.survivorState == "logged in") {
      ASSERT_TRUE(pumpUntilSeen("onLoggedIn")) << context();
    }
    // Let the module's tick free the session it gave up.
    pumpAndWatch([] { return false; }, 1200);

    status();
    EXPECT_TRUE(output_.contains("channel " + c.ended + ": " + c.endLine)) << context();
    EXPECT_TRUE(output_.contains("status: channel " + c.ended + ": " + c.endLine)) << context();
    EXPECT_TRUE(output_.contains("status: channel " + c.survivor + ": " + c.survivorState + ";"))
        << context();
    EXPECT_EQ(count("ServiceMsg_InstanceManage"), 1u) << context();
    EXPECT_FALSE(saw("moduleReleased")) << context();

    // Only the survivor is left; with it gone the module is released.
    const uint32_t leavesBefore = received(Where::kSignal, kUriLeaveSignal);
    leave();
    EXPECT_TRUE(output_.contains("channel " + c.survivor + ": leaving")) << context();
    EXPECT_FALSE(output_.contains("channel " + c.ended + ": leaving")) << context();
    EXPECT_TRUE(pumpUntilSeen("moduleReleased")) << context();
    if (c.survivorState == "logged in") {
      EXPECT_TRUE(pumpUntil([&] {
        return received(Where::kSignal, kUriLeaveSignal) > leavesBefore;
      })) << context();
    }
    status();
    quit();
    EXPECT_TRUE(channelData().empty()) << context();
    endCase();
  }
}

// 851|2 after each accepted login: the sink hears access denied, the module keeps the session
// logged in and so does the host, which leaves it at quit.
TEST_F(E2eEndedChannels, AnAccessRefusalKeepsTheChannelUntilQuit) {
  start(faults({"deny-access=9"}));
  ASSERT_TRUE(join());
  ASSERT_TRUE(pumpUntilSeen("onError:13")) << context();
  ASSERT_TRUE(pumpUntilSeen("onLoggedIn")) << context();
  EXPECT_FALSE(pumpAndWatch([&] { return saw("ServiceMsg_InstanceManage"); }, 1200)) << context();
  EXPECT_TRUE(output_.contains("channel 4242: access denied (9); the channel stays")) << context();
  status();
  EXPECT_TRUE(output_.contains("status: channel 4242: logged in;")) << context();
  EXPECT_EQ(received(Where::kSignal, kUriLeaveSignal), 0u);

  quit();
  EXPECT_TRUE(output_.contains("channel 4242: leaving")) << context();
  EXPECT_TRUE(pumpUntil([&] { return received(Where::kSignal, kUriLeaveSignal) >= 1; }))
      << context();
  EXPECT_TRUE(saw("moduleReleased")) << context();
}

}  // namespace
}  // namespace e2e
