// ctest-label: threaded
// A join through the simulator: the lbs step, the signal login on both proxies, the first
// requests, a redirect, a lost signal link, and leaving.
#include "tests/e2e/e2e_fixture.h"

namespace e2e {
namespace {

using proxysim::Where;

class E2eLogin : public E2eTest {
 protected:
  // Joins and waits until the channel information was asked for.
  void joinUntilChannelAsked() {
    ASSERT_TRUE(join());
    ASSERT_TRUE(pumpUntilSeen("onLoggedIn")) << context();
    ASSERT_TRUE(pumpUntil([&] { return received(Where::kSignal, kUriGetSessionInfo) >= 1; }))
        << context();
  }
};

TEST_F(E2eLogin, AJoinLogsInOnBothSignalProxiesAndAsksForTheChannelOnOneLink) {
  start();
  joinUntilChannelAsked();
  EXPECT_TRUE(
      sawInOrder({"join", "loginSend:264", "hostMsg:4", "onProxyAddrReceived", "onLoggedIn"}))
      << context();
  // Both proxies of the answer get a login; the sink hears of the first that succeeds only.
  EXPECT_TRUE(pumpUntil([&] { return received(Where::kSignal, kUriLoginSignal) == 2; }))
      << context();
  EXPECT_EQ(sim_.accepted(Where::kSignal), 2u);
  EXPECT_EQ(simLines(": login of uid " + std::to_string(uid_) + " to sid 12345"), 2u) << context();

  // The media proxy list is asked for inside the ordered wrapper, never bare, and its answer
  // moves the channel on to the channel information, asked on one link only.
  EXPECT_GE(received(Where::kSignal, kUriGetMediaProxyInfo), 1u);
  EXPECT_GE(received(Where::kSignal, kUriSerialPack),
            received(Where::kSignal, kUriGetMediaProxyInfo));
  EXPECT_GE(simLines(": media proxy list, seq "), 1u) << context();
  EXPECT_EQ(simLines("820|2 not answered"), 0u) << context();
  EXPECT_FALSE(pumpAndWatch([&] { return received(Where::kSignal, kUriGetSessionInfo) > 1; }))
      << context();
  EXPECT_EQ(count("onLoggedIn"), 1u);

  // The host sees a logged-in channel under the servers' sid.
  status();
  EXPECT_TRUE(output_.contains("status: channel 4242: logged in; name ")) << context();
  EXPECT_TRUE(output_.contains("; sub-channel ")) << context();
  EXPECT_TRUE(output_.contains(", asid 4242, ")) << context();
  EXPECT_EQ(channelData(), std::vector<uint32_t>{kChannelSid});
  // The sink heard the join start (state 0) and nothing that ends the channel.
  EXPECT_EQ(count("onState"), count("onState:0")) << context();
  EXPECT_FALSE(saw("onError")) << context();
}

// Leaving sends the signal leave at once on both ready links; the last channel gone, the module
// reports it and the host releases the module, which frees the session with it.
TEST_F(E2eLogin, LeaveSendsTheSignalLeaveOnEachReadyLinkAndEndsTheSession) {
  start();
  joinUntilChannelAsked();
  leave();
  EXPECT_TRUE(pumpUntil([&] { return received(Where::kSignal, kUriLeaveSignal) == 2; }))
      << context();
  EXPECT_EQ(simLines("uid " + std::to_string(uid_) + " leaves"), 2u) << context();
  EXPECT_TRUE(pumpUntilSeen("moduleReleased")) << context();
  EXPECT_TRUE(sawInOrder({"leave", "CommonMsg_DelayDeleteModule", "moduleReleased"}));
  EXPECT_TRUE(channelData().empty());
  // Nothing more goes out for the channel, and the sink hears nothing after the leave.
  EXPECT_FALSE(pumpAndWatch([&] { return received(Where::kSignal, kUriLeaveSignal) > 2; }));
  EXPECT_FALSE(sawInOrder({"leave", "onState"}));
  EXPECT_FALSE(sawInOrder({"leave", "onError"}));

  // The host joins again with a new module object.
  ASSERT_TRUE(join());
  EXPECT_TRUE(pumpUntilSeen("onLoggedIn")) << context();
  EXPECT_EQ(count("moduleLoaded"), 2u);
}

// Signal proxy 0 answers the first login with a redirect to proxy 1: the links are rebuilt on
// the one proxy of the redirect, which logs the client in.
TEST_F(E2eLogin, ARedirectRebuildsTheLinksOnTheNamedProxyAndLogsInThere) {
  start(faults({"redirect"}));
  joinUntilChannelAsked();
  EXPECT_EQ(simLines("signal proxy 0: redirecting to signal proxy 1"), 1u) << context();
  EXPECT_EQ(count("onProxyAddrReceived"), 2u) << context();
  EXPECT_EQ(count("onLoggedIn"), 1u) << context();
  // The login after the redirect goes to proxy 1 over a new connection.
  EXPECT_TRUE(pumpUntil([&] { return simLines("signal proxy 1: media proxy list") >= 1; }))
      << context();
  EXPECT_EQ(simLines("signal proxy 0: media proxy list"), 0u) << context();
  EXPECT_EQ(simLines("signal proxy 0: channel information"), 0u) << context();
  EXPECT_GE(sim_.accepted(Where::kSignal), 3u);

  // One ready link after the redirect: one leave.
  leave();
  EXPECT_TRUE(pumpUntil([&] { return received(Where::kSignal, kUriLeaveSignal) == 1; }))
      << context();
  EXPECT_TRUE(pumpUntilSeen("moduleReleased")) << context();
  EXPECT_FALSE(pumpAndWatch([&] { return received(Where::kSignal, kUriLeaveSignal) > 1; }))
      << context();
}

// Each signal proxy closes a connection after its third packet (the login answer, the media
// proxy list, the channel information): the link is opened again and logs in again, and the
// channel information is asked again on a link that is still there. A proxy that drops a link
// twice that soon is given up until the next lbs answer, so the proxies are not redialled
// without end.
TEST_F(E2eLogin, ADroppedSignalLinkIsReconnectedAndLogsInAgain) {
  start(faults({"drop=3@signal"}));
  joinUntilChannelAsked();
  EXPECT_TRUE(pumpUntil([&] {
    return sim_.accepted(Where::kSignal) >= 4 && received(Where::kSignal, kUriLoginSignal) >= 4 &&
           received(Where::kSignal, kUriGetSessionInfo) >= 2;
  })) << context();
  EXPECT_GE(simLines("dropping the connection after 3 packets"), 2u) << context();
  // Per lbs answer each of the two proxies gets two short lives, and a reset one retry more.
  pumpAndWatch([] { return false; });
  EXPECT_LE(sim_.accepted(Where::kSignal), 2 * 3 * received(Where::kLogin, kUriLbs)) << context();
  EXPECT_EQ(simLines("too many connections"), 0u) << context();
  // The sink heard of one login; the links coming back are no news to it.
  EXPECT_EQ(count("onLoggedIn"), 1u);
  EXPECT_FALSE(saw("onError")) << context();
  EXPECT_FALSE(saw("onGaveUp")) << context();
  status();
  EXPECT_TRUE(output_.contains("status: channel 4242: logged in")) << context();
  leave();
  EXPECT_TRUE(pumpUntilSeen("moduleReleased")) << context();
  EXPECT_TRUE(channelData().empty());
}

}  // namespace
}  // namespace e2e
