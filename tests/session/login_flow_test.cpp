// The way into a channel end to end: the lbs answer's proxy answer, the signal login on a
// scripted signal proxy over the real transport, the first requests, refusals, redirects, lost
// links with the small and the big reconnect, and leaving.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "packing/pack.h"
#include "protocol/isession_event.h"
#include "protocol/session_channel.h"
#include "session/packets/login_packets.h"
#include "session/packets/proxy_packets.h"
#include "session/session_imp.h"
#include "tests/support/scripted_signal_proxy.h"

namespace {

using protocol::session::IpInfo;
using protocol::session::PLoginSignalProxy2;
using protocol::session::PLoginSignalProxyRes;
using protocol::session::SessionImp;
using test::ScriptedSignalProxy;
using FakeConn = test::FakeSockhub::Conn;

constexpr uint32_t kUriGetMediaProxyInfo = (820u << 8) | 2;
constexpr uint32_t kSecondProxyIp = 0x0200007F;  // proxy B
constexpr uint32_t kUriGetSessionInfo = (823u << 8) | 2;
constexpr uint32_t kUriLeaveSignal = (808u << 8) | 2;
constexpr uint32_t kUriLeaveMediaUdp = (888u << 8) | 2;
constexpr uint32_t kUriLeaveMedia = (809u << 8) | 2;

class LoginFlowTest : public test::SignalProxyFixture {
 protected:
  PLoginSignalProxy2 loginAt(size_t index) {
    const auto logins = allLogins();
    PLoginSignalProxy2 login;
    if (index < logins.size()) {
      sox::Unpack up(logins[index].body.data(), logins[index].body.size());
      login.unmarshal(up);
    }
    return login;
  }
  std::vector<ScriptedSignalProxy::Received> allLogins() const {
    std::vector<ScriptedSignalProxy::Received> all = proxyA_.receivedOf(PLoginSignalProxy2::uri);
    for (const auto& r : proxyB_.receivedOf(PLoginSignalProxy2::uri))
      all.push_back(r);
    return all;
  }
  size_t count(const std::string& event) const {
    size_t n = 0;
    for (const std::string& e : sink_.events)
      n += e == event ? 1 : 0;
    return n;
  }
};

TEST_F(LoginFlowTest, LogsInOnTheChosenProxyAndSendsTheFirstRequests) {
  SessionImp* s = joinAndLogIn();
  EXPECT_EQ(sink_.events,
            (std::vector<std::string>{"onState 0", "onProxyAddrReceived", "onLoggedIn"}));
  EXPECT_EQ(sink_.lastSession, s);
  EXPECT_EQ(s->getLoggedInSid(), kSid);

  // One connection, to the last port of the list first; the login is the first packet on it
  // and carries the local user's record.
  ASSERT_EQ(proxyA_.accepted().size(), 1u);
  EXPECT_EQ(net_.conn(proxyA_.accepted()[0]).attr.port, 4000);
  ASSERT_EQ(allLogins().size(), 1u);
  EXPECT_EQ(proxyA_.received().front().uri, PLoginSignalProxy2::uri);
  EXPECT_FALSE(proxyA_.received().front().wrapped);
  const PLoginSignalProxy2 login = loginAt(0);
  EXPECT_EQ(login.uid, kUid);
  EXPECT_EQ(login.sid, kSid);
  EXPECT_EQ(login.subSid, kSid);
  EXPECT_EQ(login.cookie, "cookie-1");
  EXPECT_EQ(login.loginText2, "text-2");
  EXPECT_EQ(login.loginText3, "alice");
  EXPECT_EQ(login.infoText1, "nick");
  EXPECT_EQ(login.infoText2, "sign");
  EXPECT_EQ(login.infoByte, 9);
  EXPECT_EQ(login.machineId, kMachineId);

  // After the login the media proxies are asked for, wrapped with the channel's counter.
  const auto asks = proxyA_.receivedOf(kUriGetMediaProxyInfo);
  ASSERT_EQ(asks.size(), 1u);
  EXPECT_TRUE(asks[0].wrapped);
  EXPECT_EQ(s->getChannel()->getState(), 0u);

  // The media proxy list moves the channel on and asks for the channel information.
  protocol::session::POnGetMediaProxyInfo media;
  media.proxies.emplace_back(kLoopback, std::vector<uint16_t>{6000}, std::vector<uint16_t>{6001});
  proxyA_.sendPacket(proxyA_.current(), protocol::session::POnGetMediaProxyInfo::uri, media);
  ASSERT_TRUE(test::settle({&proxyA_}));
  EXPECT_EQ(s->getChannel()->getState(), 1u);
  const auto infos = proxyA_.receivedOf(kUriGetSessionInfo);
  ASSERT_EQ(infos.size(), 1u);
  protocol::session::PGetSessionInfo info;
  sox::Unpack up(infos[0].body.data(), infos[0].body.size());
  info.unmarshal(up);
  EXPECT_EQ(info.sid, kSid);
  EXPECT_EQ(info.uid, kUid);
}

TEST_F(LoginFlowTest, EachRefusalOfTheLoginAnswerIsReportedAndEndsTheSession) {
  const struct {
    uint16_t resCode;
    uint8_t kind;
    const char* event;
  } cases[] = {
      {403, 3, "onState 7"}, {404, 3, "onState 14"}, {500, 3, "onNotify"},
      {200, 0, "onState 7"}, {200, 1, "onState 8"},  {200, 2, "onState 9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.resCode) + " kind " + std::to_string(c.kind));
    sink_.events.clear();
    proxyA_.queueLoginAnswer({c.resCode, c.kind, 1});
    SessionImp* s = join();
    ASSERT_TRUE(test::settle({&proxyA_}));
    EXPECT_EQ(sink_.events,
              (std::vector<std::string>{"onState 0", "onProxyAddrReceived", c.event}));
    EXPECT_EQ(s->getLoginState(), SessionImp::kLoginNone);
    EXPECT_EQ(session(), nullptr);  // waiting for deletion
    EXPECT_FALSE(proxyA_.isOpen(proxyA_.accepted().back()));
    EXPECT_EQ(protocol::session::SingleSessionManager::liveCount(), 1);
    clock_.advance(kTickMs);
    EXPECT_EQ(protocol::session::SingleSessionManager::liveCount(), 0);
  }
}

TEST_F(LoginFlowTest, ARefusalIsReportedOnlyOnce) {
  proxyA_.setLoginAnswer({200, 1, 1});
  SessionImp* s = join();
  ASSERT_TRUE(test::settle({&proxyA_}));
  ASSERT_EQ(count("onState 8"), 1u);
  // A later refusal of the channel itself, fed before the tick, is not reported again.
  protocol::session::ChannelRefuseType refuse;
  refuse.kind = 2;
  const std::string bytes = test::wirePacket(protocol::session::ChannelRefuseType::uri, refuse);
  s->getOwner()->feedData(bytes.data(), bytes.size());
  EXPECT_EQ(count("onState 9"), 0u);
  EXPECT_EQ(sink_.events.size(), 3u);
}

TEST_F(LoginFlowTest, AcceptedLoginFedWithoutALinkIsNotTakenAsALogin) {
  SessionImp* s = join();
  proxyA_.setAnswering(false);
  ASSERT_TRUE(test::settle({&proxyA_}));
  PLoginSignalProxyRes res;
  res.resultKind = 3;
  const std::string bytes = test::wirePacket(PLoginSignalProxyRes::uri, res);
  s->getOwner()->feedData(bytes.data(), bytes.size());
  os::MessageLoop::current().pumpPending();
  EXPECT_EQ(count("onLoggedIn"), 0u);
  EXPECT_EQ(s->getLoginState(), SessionImp::kLoginNone);
}

TEST_F(LoginFlowTest, RedirectLogsInOnTheNewProxiesWithoutReportingTheLoginAgain) {
  SessionImp* s = joinAndLogIn();
  const int32_t first = proxyA_.current();
  // Ports 0 are dropped; a record left without a port is dropped whole.
  proxyA_.redirect(first, {IpInfo(kLoopback2, {0, 5000}, {}), IpInfo(kLoopback, {0}, {})});
  ASSERT_TRUE(test::settle({&proxyA_, &proxyB_}));

  EXPECT_FALSE(proxyA_.isOpen(first));
  ASSERT_EQ(proxyB_.loggedIn().size(), 1u);
  EXPECT_EQ(proxyB_.uris(proxyB_.loggedIn()[0]).front(), PLoginSignalProxy2::uri);
  EXPECT_EQ(proxyA_.accepted().size(), 1u);  // nothing opened towards the dropped record
  EXPECT_EQ(count("onProxyAddrReceived"), 2u);
  EXPECT_EQ(count("onLoggedIn"), 1u);
  EXPECT_EQ(s->getLoginState(), SessionImp::kLoginDone);
  EXPECT_EQ(proxyB_.receivedOf(kUriGetMediaProxyInfo).size(), 1u);
  EXPECT_FALSE(instance()->isReconnectTimerRunning());
}

// A redirect without a usable proxy: one whose ports are all 0, an empty list, a failed
// redirect.
struct UnusableRedirect {
  const char* name;
  uint16_t resCode;
  std::vector<IpInfo> proxies;
};

class UnusableRedirectTest : public LoginFlowTest,
                             public ::testing::WithParamInterface<UnusableRedirect> {};

TEST_P(UnusableRedirectTest, StartsTheBigReconnect) {
  joinAndLogIn();
  host_.clear();
  proxyA_.redirect(proxyA_.current(), GetParam().proxies, GetParam().resCode);
  ASSERT_TRUE(test::settle({&proxyA_, &proxyB_}));
  EXPECT_EQ(proxyA_.current(), -1);
  EXPECT_TRUE(proxyB_.accepted().empty());
  EXPECT_EQ(count("onProxyAddrReceived"), 1u);
  EXPECT_TRUE(instance()->isReconnectTimerRunning());
  EXPECT_EQ(instance()->getBigReconnectCount(), 1u);
  // The reconnect timer repeats the lbs request.
  advance(kLbsRetryMs);
  EXPECT_EQ(lbsRequests(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Redirects, UnusableRedirectTest,
    ::testing::Values(UnusableRedirect{"OnlyPortZero", 200, {IpInfo(kSecondProxyIp, {0}, {})}},
                      UnusableRedirect{"Empty", 200, {}},
                      UnusableRedirect{"Failed", 500, {IpInfo(kSecondProxyIp, {5000}, {})}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LoginFlowTest, SmallReconnectBeforeLoginMovesToTheNextPortAndLogsInThere) {
  // The first port refuses the connection: the link moves on to the next port and the login
  // goes out again there.
  proxyA_.setConnecting(true);
  SessionImp* s = join();
  ASSERT_TRUE(test::settle({&proxyA_}));
  const std::vector<FakeConn> conns = net_.connections();
  ASSERT_EQ(conns.size(), 1u);
  const int32_t first = conns[0].attr.connId;
  EXPECT_EQ(conns[0].attr.port, 4000);
  ASSERT_TRUE(net_.deliverError(first));
  proxyA_.setConnecting(false);
  ASSERT_TRUE(test::settle({&proxyA_}));

  ASSERT_EQ(proxyA_.accepted().size(), 1u);
  const int32_t second = proxyA_.accepted()[0];
  EXPECT_EQ(net_.conn(second).attr.port, 4001);
  EXPECT_EQ(proxyA_.uris(second).front(), PLoginSignalProxy2::uri);
  EXPECT_EQ(proxyA_.loggedIn(), std::vector<int32_t>{second});
  EXPECT_EQ(count("onLoggedIn"), 1u);
  EXPECT_EQ(s->getLoginState(), SessionImp::kLoginDone);
  EXPECT_FALSE(instance()->isReconnectTimerRunning());
}

TEST_F(LoginFlowTest, LinkLostAfterLoginLogsInAgainWithoutReportingIt) {
  SessionImp* s = joinAndLogIn();
  const int32_t first = proxyA_.current();
  proxyA_.drop(first);
  // Before the proxy answers again the session is back at the gate.
  os::MessageLoop::current().pumpPending();
  os::MessageLoop::current().pumpPending();
  EXPECT_EQ(s->getLoginState(), SessionImp::kLoginNone);
  ASSERT_TRUE(test::settle({&proxyA_}));

  ASSERT_EQ(proxyA_.loggedIn().size(), 2u);
  EXPECT_NE(proxyA_.loggedIn()[1], first);
  EXPECT_EQ(s->getLoginState(), SessionImp::kLoginDone);
  EXPECT_EQ(count("onLoggedIn"), 1u);
  // The first requests start over on the new link.
  EXPECT_EQ(proxyA_.receivedOf(kUriGetMediaProxyInfo).size(), 2u);
  EXPECT_FALSE(instance()->isReconnectTimerRunning());
}

TEST_F(LoginFlowTest, ProxyLostForGoodStartsTheBigReconnectUntilANewAnswerLogsIn) {
  SessionImp* s = joinAndLogIn();
  host_.clear();
  // The proxy drops every connection: after its second failure the link is given up, no
  // signal link is left and the session starts over with the lbs step.
  proxyA_.setAnswering(false);
  for (int i = 0; i < 2; ++i) {
    ASSERT_NE(proxyA_.current(), -1) << i;
    proxyA_.drop(proxyA_.current());
    ASSERT_TRUE(test::settle({&proxyA_}));
  }
  EXPECT_EQ(proxyA_.current(), -1);
  EXPECT_EQ(s->getLoginState(), SessionImp::kLoginNone);
  EXPECT_TRUE(instance()->isReconnectTimerRunning());
  EXPECT_EQ(instance()->getBigReconnectCount(), 1u);
  EXPECT_EQ(lbsRequests(), 0u);

  // Every 10 s the lbs request goes out again, until an answer comes.
  advance(kLbsRetryMs - 1);
  EXPECT_EQ(lbsRequests(), 0u);
  advance(1);
  EXPECT_EQ(lbsRequests(), 1u);
  advance(kLbsRetryMs);
  EXPECT_EQ(lbsRequests(), 2u);

  proxyA_.setAnswering(true);
  answerLbs(proxyAnswer({candidate(kLoopback, {4000})}));
  ASSERT_TRUE(test::settle({&proxyA_}));
  EXPECT_FALSE(instance()->isReconnectTimerRunning());
  EXPECT_EQ(instance()->getBigReconnectCount(), 0u);
  EXPECT_EQ(s->getLoginState(), SessionImp::kLoginDone);
  EXPECT_EQ(count("onLoggedIn"), 1u);
  EXPECT_EQ(count("onProxyAddrReceived"), 2u);
  EXPECT_EQ(proxyA_.loggedIn().size(), 2u);
}

TEST_F(LoginFlowTest, ProxyUnreachableBeforeLoginGivesUpAfterTheBigReconnects) {
  // The proxy never accepts: each connect times out on the module's clock, the link tries its
  // other port, then gives up; with no link left the big reconnect repeats the lbs request.
  proxyA_.setConnecting(true);
  join();
  ASSERT_TRUE(test::settle({&proxyA_}));
  for (int i = 0; i < 8 && !instance()->isReconnectTimerRunning(); ++i)
    advance(5000);
  ASSERT_TRUE(instance()->isReconnectTimerRunning());
  EXPECT_EQ(count("onLoggedIn"), 0u);
  // Without an answer the reconnect timer gives up after its sixth request.
  for (int i = 0; i < 7 && session() != nullptr; ++i)
    advance(kLbsRetryMs);
  EXPECT_EQ(session(), nullptr);
  EXPECT_EQ(sink_.events.back(), "onError 3 0");
  EXPECT_EQ(sink_.events[sink_.events.size() - 2], "onGaveUp 1");
}

TEST_F(LoginFlowTest, TwoLinksLogInButTheLoginIsReportedAndFollowedUpOnce) {
  manager().join(u"4242", &sink_, u"");
  answerLbs(proxyAnswer({candidate(kLoopback, {4000}), candidate(kSecondProxyIp, {5000}, 120)}));
  ASSERT_TRUE(test::settle({&proxyA_, &proxyB_}));
  EXPECT_EQ(proxyA_.loggedIn().size(), 1u);
  EXPECT_EQ(proxyB_.loggedIn().size(), 1u);
  EXPECT_EQ(count("onLoggedIn"), 1u);
  EXPECT_EQ(proxyA_.receivedOf(kUriGetMediaProxyInfo).size() +
                proxyB_.receivedOf(kUriGetMediaProxyInfo).size(),
            1u);
}

// Two logged-in links, the media list received (state 1) and perhaps the member list too
// (state 2, running); then one link fails and reconnects.
struct LinkLoss {
  const char* name;
  bool running;
  bool loseInfoLink;  // the link that carried the channel-information request
  bool asksAgain;
};

class RunningChannelTest : public LoginFlowTest, public ::testing::WithParamInterface<LinkLoss> {
 protected:
  SessionImp* startRunning(bool running) {
    manager().join(u"4242", &sink_, u"");
    answerLbs(proxyAnswer({candidate(kLoopback, {4000}), candidate(kSecondProxyIp, {5000}, 120)}));
    EXPECT_TRUE(test::settle({&proxyA_, &proxyB_}));
    SessionImp* s = session();
    protocol::session::POnGetMediaProxyInfo media;
    media.proxies.emplace_back(kLoopback, std::vector<uint16_t>{6000}, std::vector<uint16_t>{6001});
    proxyA_.sendPacket(proxyA_.current(), protocol::session::POnGetMediaProxyInfo::uri, media);
    EXPECT_TRUE(test::settle({&proxyA_, &proxyB_}));
    if (running)
      s->handleAfterRecvUserList();  // the member list has its ids
    EXPECT_EQ(s->getChannel()->getState(), running ? 2u : 1u);
    return s;
  }
};

TEST_P(RunningChannelTest, ReconnectingLinkLogsInAgainAndTheInformationIsAskedOnlyWhileAwaited) {
  const LinkLoss& c = GetParam();
  SessionImp* s = startRunning(c.running);
  ScriptedSignalProxy& info = proxyA_.receivedOf(kUriGetSessionInfo).empty() ? proxyB_ : proxyA_;
  ScriptedSignalProxy& other = &info == &proxyA_ ? proxyB_ : proxyA_;
  ASSERT_EQ(info.receivedOf(kUriGetSessionInfo).size(), 1u);
  const bool loseInfoLink = c.loseInfoLink;
  ScriptedSignalProxy& failing = loseInfoLink ? info : other;
  ScriptedSignalProxy& staying = loseInfoLink ? other : info;
  const int32_t failed = failing.current();
  proxyA_.clearReceived();
  proxyB_.clearReceived();

  failing.reset(failed);
  ASSERT_TRUE(test::settle({&proxyA_, &proxyB_}));

  // The link came back on a new connection, logged in there, and nothing else started over.
  const int32_t again = failing.current();
  ASSERT_NE(again, -1);
  EXPECT_NE(again, failed);
  EXPECT_EQ(failing.uris(again).front(), PLoginSignalProxy2::uri);
  EXPECT_EQ(failing.loggedIn().back(), again);
  EXPECT_EQ(s->getChannel()->getState(), c.running ? 2u : 1u);
  EXPECT_EQ(s->getLoginState(), SessionImp::kLoginDone);
  EXPECT_TRUE(proxyA_.receivedOf(kUriGetMediaProxyInfo).empty());
  EXPECT_TRUE(proxyB_.receivedOf(kUriGetMediaProxyInfo).empty());
  EXPECT_TRUE(staying.receivedOf(PLoginSignalProxy2::uri).empty());
  EXPECT_EQ(staying.receivedOf(kUriGetSessionInfo).size(), c.asksAgain ? 1u : 0u);
  EXPECT_TRUE(failing.receivedOf(kUriGetSessionInfo).empty());
  EXPECT_EQ(count("onLoggedIn"), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Links, RunningChannelTest,
    ::testing::Values(LinkLoss{"WaitingInformationLinkLost", false, true, true},
                      LinkLoss{"WaitingOtherLinkLost", false, false, false},
                      LinkLoss{"RunningInformationLinkLost", true, true, false},
                      LinkLoss{"RunningOtherLinkLost", true, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LoginFlowTest, LeaveSendsOnlyTheSignalLeaveBeforeMediaLinksAndDeletesOnTheNextTick) {
  SessionImp* s = joinAndLogIn();
  const int32_t link = proxyA_.current();
  proxyA_.clearReceived();
  s->leave();
  proxyA_.serve();
  const auto leaves = proxyA_.received();
  ASSERT_EQ(leaves.size(), 1u);
  EXPECT_EQ(leaves[0].uri, kUriLeaveSignal);
  EXPECT_FALSE(leaves[0].wrapped);
  protocol::session::PLeaveSignalProxy leave;
  sox::Unpack up(leaves[0].body.data(), leaves[0].body.size());
  leave.unmarshal(up);
  EXPECT_EQ(leave.uid, kUid);
  EXPECT_EQ(leave.sid, kSid);
  EXPECT_TRUE(proxyA_.receivedOf(kUriLeaveMediaUdp).empty());
  EXPECT_TRUE(proxyA_.receivedOf(kUriLeaveMedia).empty());

  // The session is out of the map at once, its links are closed, and it is freed on the next
  // tick.
  EXPECT_EQ(session(), nullptr);
  EXPECT_FALSE(proxyA_.isOpen(link));
  EXPECT_EQ(protocol::session::SingleSessionManager::liveCount(), 1);
  clock_.advance(kTickMs);
  EXPECT_EQ(protocol::session::SingleSessionManager::liveCount(), 0);
}

}  // namespace
