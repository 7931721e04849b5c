// Signal proxies that drop every connection, on the module's clock: whether they reset or close
// it, before or after answering the login, the module dials each of them a bounded number of
// times, gives them up and waits for the paced big reconnect; a proxy whose connections stay up
// for a keep-alive interval is kept.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "platform/os/clock.h"
#include "platform/os/message_loop.h"
#include "session/packets/login_packets.h"
#include "session/session_imp.h"
#include "tests/support/scripted_signal_proxy.h"
#include "transport/session_channel.h"
#include "transport/signal_tcp_channel.h"

namespace {

using protocol::session::PLoginSignalProxy2;
using test::ScriptedSignalProxy;

// The clock runs in steps of the session manager's tick for one minute.
constexpr uint32_t kStepMs = 500;
constexpr uint32_t kMinuteMs = 60000;
// At most this many connections to one proxy in that minute.
constexpr size_t kMaxDialsPerMinute = 30;
// One big reconnect every ten seconds, and the join's own lbs request.
constexpr size_t kMaxLbsPerMinute = kMinuteMs / 10000 + 1;
// Rounds of serving and pumping after one step before the test calls it a storm.
constexpr int kMaxRounds = 2000;

// How a proxy ends each connection: before or after answering the login, by a reset (error
// event) or by closing it (closed event), at once or after it has been up for upMs.
struct Misbehaviour {
  const char* name;
  bool answer;
  bool reset;
  uint32_t upMs;
};

class LoginPacingTest : public test::SignalProxyFixture,
                        public ::testing::WithParamInterface<Misbehaviour> {
 protected:
  // Connections the module opened towards a proxy's address, accepted or not.
  size_t dialled(const ScriptedSignalProxy& proxy) const {
    size_t n = 0;
    for (const test::FakeSockhub::Conn& conn : net_.connections())
      n += conn.attr.ip == proxy.ip() ? 1 : 0;
    return n;
  }

  // The signal links the session's transport holds.
  size_t signalLinks() {
    auto* channel = dynamic_cast<protocol::channel::SessionChannel*>(session()->getChannel());
    return channel == nullptr ? 0 : channel->signalChannel().linkCount();
  }

  size_t count(const std::string& event) const {
    return static_cast<size_t>(std::count(sink_.events.begin(), sink_.events.end(), event));
  }

  // Ends every open connection whose time has come, as the proxies are scripted to.
  bool misbehave() {
    const Misbehaviour& m = GetParam();
    const uint32_t now = os::timeGetTime();
    bool any = false;
    for (ScriptedSignalProxy* proxy : {&proxyA_, &proxyB_}) {
      for (const int32_t conn : proxy->accepted()) {
        if (!proxy->isOpen(conn))
          continue;
        const uint32_t since = acceptedAt_.try_emplace(conn, now).first->second;
        const std::vector<int32_t>& loggedIn = proxy->loggedIn();
        const std::vector<uint32_t> uris = proxy->uris(conn);
        const bool due =
            (m.answer
                 ? std::find(loggedIn.begin(), loggedIn.end(), conn) != loggedIn.end()
                 : std::find(uris.begin(), uris.end(), PLoginSignalProxy2::uri) != uris.end()) &&
            now - since >= m.upMs;
        if (due)
          any = (m.reset ? proxy->reset(conn) : proxy->drop(conn)) || any;
      }
    }
    return any;
  }

  // Serves, misbehaves and pumps until nothing is left to do; false when that never happens.
  bool play() {
    os::MessageLoop& loop = os::MessageLoop::current();
    for (int round = 0; round < kMaxRounds; ++round) {
      bool any = loop.pumpPending() != 0;
      any = proxyA_.serve() || any;
      any = proxyB_.serve() || any;
      any = misbehave() || any;
      if (!any && loop.pumpPending() == 0)
        return true;
    }
    return false;
  }

  // Answers every lbs request not answered yet with both proxies as candidates.
  void answerLbsRequests() {
    for (; answered_ < lbsRequests(); ++answered_)
      answerLbs(proxyAnswer({candidate(kLoopback, {4000}), candidate(kLoopback2, {5000}, 120)}));
  }

  // Joins and runs the clock for ms, answering the lbs step each time it is asked.
  void joinAndRun(uint32_t ms) {
    proxyA_.setAnswering(GetParam().answer);
    proxyB_.setAnswering(GetParam().answer);
    manager().join(u"4242", &sink_, u"");
    answerLbsRequests();
    ASSERT_TRUE(play()) << "dialled at once, without end";
    for (uint32_t moved = 0; moved < ms; moved += kStepMs) {
      clock_.advance(kStepMs);
      answerLbsRequests();
      ASSERT_TRUE(play()) << "dialled without end at " << moved + kStepMs << " ms";
    }
  }

  std::map<int32_t, uint32_t> acceptedAt_;  // connection -> clock when first seen accepted
  size_t answered_ = 0;
};

using DroppingProxyTest = LoginPacingTest;

TEST_P(DroppingProxyTest, IsDialledBoundedTimesAndTheSessionWaitsForTheBigReconnect) {
  joinAndRun(kMinuteMs);
  EXPECT_LE(dialled(proxyA_), kMaxDialsPerMinute);
  EXPECT_LE(dialled(proxyB_), kMaxDialsPerMinute);
  // Each answer gave the links another try; the next comes with the big reconnect.
  EXPECT_GE(dialled(proxyA_), 2 * lbsRequests());
  EXPECT_GE(lbsRequests(), kMaxLbsPerMinute - 1);
  EXPECT_LE(lbsRequests(), kMaxLbsPerMinute);
  ASSERT_NE(instance(), nullptr);
  EXPECT_TRUE(instance()->isReconnectTimerRunning());
  EXPECT_EQ(signalLinks(), 0u);
  // The channel keeps trying: nothing ends it.
  EXPECT_EQ(count("onGaveUp 1") + count("onGaveUp 0"), 0u);
  EXPECT_EQ(count("onError 3 0"), 0u);
  EXPECT_EQ(count("onLoggedIn"), GetParam().answer ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Proxies, DroppingProxyTest,
                         ::testing::Values(Misbehaviour{"ResetBeforeAnswering", false, true, 0},
                                           Misbehaviour{"CloseBeforeAnswering", false, false, 0},
                                           Misbehaviour{"AnswerThenReset", true, true, 0},
                                           Misbehaviour{"AnswerThenClose", true, false, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

using LastingProxyTest = LoginPacingTest;

// Connections that stay up for one keep-alive interval prove the proxy: it is dialled again
// each time and never given up, and the lbs step is not asked again.
TEST_P(LastingProxyTest, IsKeptAndDialledAgainEachTime) {
  joinAndRun(kMinuteMs);
  const size_t lives = kMinuteMs / GetParam().upMs + 1;
  EXPECT_LE(dialled(proxyA_), lives);
  EXPECT_LE(dialled(proxyB_), lives);
  EXPECT_GE(dialled(proxyA_), lives - 1);
  EXPECT_EQ(lbsRequests(), 1u);
  ASSERT_NE(session(), nullptr);
  EXPECT_FALSE(instance()->isReconnectTimerRunning());
  EXPECT_EQ(signalLinks(), 2u);
  EXPECT_EQ(session()->getLoginState(), protocol::session::SessionImp::kLoginDone);
  EXPECT_EQ(count("onLoggedIn"), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Proxies, LastingProxyTest,
    ::testing::Values(Misbehaviour{"AnswerThenResetAfterAKeepAlive", true, true,
                                   protocol::channel::kSignalKeepAliveMs},
                      Misbehaviour{"AnswerThenCloseAfterAKeepAlive", true, false,
                                   protocol::channel::kSignalKeepAliveMs}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
