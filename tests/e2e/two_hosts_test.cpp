// ctest-label: threaded
// The two-host fixture itself: a sessionhost child on the test's simulator joins the channel the
// test's host is in, logs in, reports through its event file, leaves and quits.
#include "tests/e2e/two_hosts.h"

namespace e2e {
namespace {

using proxysim::Where;

class E2eTwoHosts : public TwoHostTest {};

TEST_F(E2eTwoHosts, TheChildJoinsTheSameChannelReportsAndQuits) {
  start();
  ASSERT_TRUE(join());
  ASSERT_TRUE(pumpUntilSeen("onLoggedIn")) << context();
  ASSERT_TRUE(startChild());
  ASSERT_TRUE(child().command("join " + kJoinText));
  ASSERT_TRUE(child().waitFor("onLoggedIn")) << bothContexts();
  // Both users logged in to both signal proxies, each on the channel's own sid.
  EXPECT_TRUE(pumpUntil([&] { return received(Where::kSignal, kUriLoginSignal) == 4; }))
      << bothContexts();
  EXPECT_EQ(simLines(": login of uid " + std::to_string(childUid_) + " to sid 12345"), 2u)
      << bothContexts();
  const auto joins = child().matching("join");
  ASSERT_EQ(joins.size(), 1u);
  EXPECT_EQ(joins[0].text("sid"), kJoinText);

  ASSERT_TRUE(child().command("leave"));
  ASSERT_TRUE(child().waitFor("moduleReleased")) << bothContexts();
  EXPECT_EQ(child().quit(), 0) << bothContexts();
  EXPECT_TRUE(pumpUntil([&] { return received(Where::kSignal, kUriLeaveSignal) >= 2; }))
      << bothContexts();
}

}  // namespace
}  // namespace e2e
