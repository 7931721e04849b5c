// ctest-label: threaded
// Flows that wait tens of seconds, on a clock the test moves: a login server that never answers,
// signal proxies that never answer, and the big reconnect when no signal link can be opened.
// The sockets are real; only the module's timers run on the moved clock.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "session/packets/service_proxy_packets.h"
#include "sim/answers.h"
#include "tests/e2e/e2e_fixture.h"
#include "tests/host/tiny_login_server.h"

namespace e2e {
namespace {

using proxysim::Where;

// The module's wait for an lbs answer; how many requests a join sends before it gives up, and
// how many a big reconnect sends after the first one.
constexpr uint32_t kLbsRetryMs = 10000;
constexpr uint32_t kLbsRequests = 6;
constexpr uint32_t kReconnectRequests = 6;
// One minute of the moved clock.
constexpr uint32_t kMinuteMs = 60 * 1000;

// A port on 127.0.0.1 that nothing listens on: connecting to it is refused at once.
uint16_t closedPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  uint16_t port = 0;
  if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  if (fd >= 0)
    close(fd);
  return port;
}

class E2eTimers : public E2eClockTest {};

// The login server reads but never answers: the lbs request is sent again every ten seconds,
// and after the last one the channel fails as a network failure without a give-up notice.
TEST_F(E2eTimers, ASilentLoginServerIsAskedAgainAndTheJoinFails) {
  start(faults({"silent@login"}));
  ASSERT_TRUE(join());
  ASSERT_TRUE(pumpUntil([&] { return received(Where::kLogin, kUriLbs) == 1; })) << context();
  for (uint32_t sent = 2; sent <= kLbsRequests; ++sent) {
    // Not before the wait is over.
    clock_.advance(kLbsRetryMs - 1);
    EXPECT_FALSE(pumpAndWatch([&] { return received(Where::kLogin, kUriLbs) == sent; }, 50));
    clock_.advance(1);
    ASSERT_TRUE(pumpUntil([&] { return received(Where::kLogin, kUriLbs) == sent; })) << sent << "\n"
                                                                                     << context();
  }
  EXPECT_FALSE(saw("onError"));
  clock_.advance(kLbsRetryMs);
  EXPECT_TRUE(pumpUntilSeen("onError:3")) << context();
  EXPECT_TRUE(pumpUntilSeen("moduleReleased")) << context();
  EXPECT_FALSE(saw("onGaveUp"));
  EXPECT_FALSE(saw("onProxyAddrReceived"));
  EXPECT_EQ(received(Where::kLogin, kUriLbs), kLbsRequests);
  EXPECT_TRUE(channelData().empty());
  // The host says what went wrong, not the empty socket error the module reports.
  EXPECT_TRUE(output_.contains(
      "channel 4242: ended: the login server never answered the lbs request (6 requests sent)"))
      << context();
}

// The signal proxies take the connections but never answer the login: no login reaches the
// sink, the links are closed and dialled again, and the channel stays until it is left.
TEST_F(E2eTimers, SilentSignalProxiesAreDialledAgainWithoutALogin) {
  start(faults({"silent@signal"}));
  ASSERT_TRUE(join());
  ASSERT_TRUE(pumpUntil([&] { return received(Where::kSignal, kUriLoginSignal) == 2; }))
      << context();
  EXPECT_TRUE(advanceUntil([&] {
    return sim_.accepted(Where::kSignal) >= 4 && received(Where::kSignal, kUriLoginSignal) >= 4;
  })) << context();
  EXPECT_FALSE(saw("onLoggedIn"));
  EXPECT_FALSE(saw("onError")) << context();
  EXPECT_EQ(channelData(), std::vector<uint32_t>{kChannelSid});
  status();
  EXPECT_TRUE(output_.contains("status: channel 4242: joining")) << context();
  leave();
  EXPECT_TRUE(pumpUntilSeen("moduleReleased")) << context();
  EXPECT_TRUE(channelData().empty());
}

// Every signal connection is closed at once: each time the links are lost the module starts a
// big reconnect, which asks the login server again after ten seconds; the answered lbs request
// starts the count over, so the channel keeps trying.
TEST_F(E2eTimers, LostSignalLinksStartABigReconnectThroughTheLbsStep) {
  start(faults({"drop=0@signal"}));
  ASSERT_TRUE(join());
  ASSERT_TRUE(pumpUntilSeen("onProxyAddrReceived")) << context();
  for (uint32_t lbs = 2; lbs <= 4; ++lbs) {
    EXPECT_TRUE(
        advanceUntil([&] { return received(Where::kLogin, kUriLbs) >= lbs; }, 2 * kLbsRetryMs))
        << lbs << "\n"
        << context();
    EXPECT_TRUE(pumpUntil([&] { return count("onProxyAddrReceived") >= lbs; })) << context();
  }
  // Per lbs answer each of the two proxies is dialled at most twice a round for two rounds.
  EXPECT_LE(sim_.accepted(Where::kSignal), 2 * 4 * received(Where::kLogin, kUriLbs)) << context();
  EXPECT_EQ(simLines("too many connections"), 0u) << context();
  EXPECT_FALSE(saw("onLoggedIn"));
  EXPECT_FALSE(saw("onGaveUp"));
  EXPECT_FALSE(saw("onError"));
  leave();
  EXPECT_TRUE(pumpUntilSeen("moduleReleased")) << context();
}

// Every signal proxy answers the login and closes the connection: each proxy is given up after
// two short lives and the channel waits for the big reconnect, which asks the login server
// again every ten seconds. A minute of it costs a few dozen connections.
TEST_F(E2eTimers, ProxiesThatDropEveryLoginAreGivenUpUntilTheBigReconnect) {
  start(faults({"drop=1@signal"}));
  ASSERT_TRUE(join());
  ASSERT_TRUE(pumpUntilSeen("onLoggedIn")) << context();
  for (uint32_t moved = 0; moved < kMinuteMs; moved += kClockStepMs) {
    pumpAndWatch([] { return false; }, kNetworkTurnMs);
    clock_.advance(kClockStepMs);
  }
  pumpAndWatch([] { return false; }, kNetworkTurnMs);
  const uint32_t lbs = received(Where::kLogin, kUriLbs);
  EXPECT_GE(lbs, 2u) << context();
  EXPECT_LE(lbs, kMinuteMs / kLbsRetryMs + 1) << context();
  // Each of the two proxies: two short lives per lbs answer, and one retry more after a reset.
  EXPECT_LE(sim_.accepted(Where::kSignal), 2 * 3 * lbs) << context();
  EXPECT_EQ(simLines("too many connections"), 0u) << context();
  EXPECT_EQ(count("onLoggedIn"), 1u);
  EXPECT_FALSE(saw("onGaveUp")) << context();
  EXPECT_FALSE(saw("onError")) << context();
  leave();
  EXPECT_TRUE(pumpUntilSeen("moduleReleased")) << context();
}

// The login server names signal proxies nobody listens on and then falls silent: the big
// reconnect asks it again every ten seconds and, unanswered, gives the channel up as one that
// never logged in.
TEST_F(E2eTimers, ABigReconnectThatIsNeverAnsweredGivesTheChannelUp) {
  hosttest::TinyLoginServer server;
  startHost(server.port());
  ASSERT_TRUE(join());
  std::optional<hosttest::ReceivedPacket> lbs;
  ASSERT_TRUE(pumpUntil([&] {
    if (!lbs)
      lbs = server.nextPacket(0);
    return lbs.has_value();
  })) << context();

  proxysim::SimPorts dead;
  dead.signal[0] = closedPort();
  dead.signal[1] = closedPort();
  const std::string proxies =
      proxysim::framePacket(protocol::session::PSessionRes::uri, proxysim::buildProxyAnswer(dead));
  const std::string body =
      proxysim::buildLbsAnswerBody(200, kChannelSid, 4242, 0, {{"session", proxies}});
  ASSERT_TRUE(server.send(hosttest::frame(uriOf(281, 8), 200, body)));
  ASSERT_TRUE(pumpUntilSeen("onProxyAddrReceived")) << context();

  // The refused links start the big reconnect, which asks the login server again.
  size_t asked = 1;
  const auto countRequests = [&] {
    while (server.nextPacket(0))
      ++asked;
    return asked;
  };
  EXPECT_TRUE(advanceUntil([&] { return countRequests() >= 2; }, 2 * kLbsRetryMs)) << context();
  EXPECT_TRUE(advanceUntil([&] { return saw("onGaveUp"); })) << context();
  countRequests();
  EXPECT_EQ(asked, 1u + kReconnectRequests);
  EXPECT_TRUE(sawInOrder({"onProxyAddrReceived", "onGaveUp", "onError:3"})) << context();
  EXPECT_TRUE(output_.contains("gave up reconnecting (never logged in)")) << context();
  // The requests since the last answer are the big reconnect's.
  EXPECT_TRUE(output_.contains(
      "channel 4242: the login server never answered the lbs request (6 requests sent)"))
      << context();
  EXPECT_TRUE(pumpUntilSeen("moduleReleased")) << context();
  EXPECT_FALSE(saw("onLoggedIn"));
  EXPECT_TRUE(channelData().empty());
}

}  // namespace
}  // namespace e2e
