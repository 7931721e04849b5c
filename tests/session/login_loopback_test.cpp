// ctest-label: threaded
// A join to the logged-in session over the real network library and event pump, against a
// signal proxy on 127.0.0.1: the login, the first request, a dropped connection logged in again,
// leave, and a kick out of the channel whose connection closes right after it.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <memory>
#include <string>
#include <vector>

#include "frame/log.h"
#include "frame/module_imp.h"
#include "platform/os/message_loop.h"
#include "protocol/service_answers.h"
#include "session/packets/login_packets.h"
#include "session/packets/session_control_packets.h"
#include "session/session_imp.h"
#include "session/session_manager.h"
#include "session/single_session_manager.h"
#include "tests/support/log_tail.h"
#include "tests/support/recording_host.h"
#include "tests/support/scripted_signal_proxy.h"
#include "userstore/store_admin.h"

namespace {

using protocol::session::PLoginSignalProxy2;
using protocol::session::SessionImp;
using protocol::session::SingleSessionManager;

constexpr uint32_t kWaitMs = 5000;
constexpr uint32_t kUid = 5005;
constexpr uint32_t kSid = 4242;
// The type sits above the low eight bits, so this is 820 * 256 + 2 = 209922; the leave uri below
// is built the same way and gives 206850.
constexpr uint32_t kUriGetMediaProxyInfo = (820u << 8) | 2;
constexpr uint32_t kUriLeaveSignal = (808u << 8) | 2;

// Waits by running the loop on the test's own thread, and returns what runUntil reports within the
// 5000 ms limit. Callers assert on the result, so a stalled step ends the test there.
bool waitFor(const std::function<bool()>& done) {
  return os::MessageLoop::current().runUntil(done, kWaitMs);
}

class LoginLoopbackTest : public ::testing::Test {
 protected:
  // The host is set before init, and the login info for kUid goes in before a test can join; the
  // cookie given here is the one the proxy later reads in the login packet.
  void SetUp() override {
    logtest::setFolders("", ::testing::TempDir());  // the process's own data folder
    Userstore::admin::addUser(kUid);
    module_ = std::make_unique<protocol::SessionModuleImp>();
    module_->setProtocolMgr(&host_);
    module_->init();
    send(test::loginInfoMsg(kUid, 7, 21, {"cookie-1", "text-2", "alice"}));
    send(test::localUserMsg(kUid, true));
  }
  // The module goes first, then the pump runs what its destruction left queued; only after that
  // can the live count be expected to be 0.
  void TearDown() override {
    module_.reset();
    os::MessageLoop::current().pumpPending();
    Userstore::admin::removeAllUsers();
    EXPECT_EQ(SingleSessionManager::liveCount(), 0);
  }
  // The message is a temporary that dies with the caller's statement, so its address is good only
  // during this call.
  void send(protocol::ModuleExchangeMsg&& msg) { module_->onModuleMsg(&msg); }
  protocol::session::SessionManager& manager() { return *module_->getManager(); }

  // Starts the join, then plays the lbs server by handing the module an answer whose two proxy
  // lists both name the same loopback port. The returned pointer doesn't own the session and must
  // not be used once the session has ended.
  SessionImp* joinOn(uint16_t port) {
    auto* s = static_cast<SessionImp*>(manager().join(u"4242", &sink_, u""));
    protocol::session::PSessionRes answer;
    answer.version = protocol::session::PSessionRes::kVersion;
    protocol::session::proxyInfo listed;
    // The address is stored in network byte order, the port just as the proxy reports it.
    listed.ip = htonl(INADDR_LOOPBACK);
    listed.tcpPorts = {port};
    answer.signalProxies.push_back(listed);
    protocol::session::proxyInfo3 candidate;
    candidate.ip = listed.ip;
    candidate.key = 100;
    candidate.areaCode = 21;
    candidate.tcpPorts = {port};
    answer.proxies3.push_back(candidate);
    const protocol::session::PSessionLbsRes4 lbs = test::lbsAnswer(
        200, kSid, kSid,
        {{"session", test::wirePacket(protocol::session::PSessionRes::uri, answer)}});
    send(test::serviceAnswerMsg(protocol::session::kUriSessionLbsRes, 200, lbs));
    return s;
  }
  size_t count(const std::string& event) const {
    size_t n = 0;
    for (const std::string& e : sink_.events)
      n += e == event ? 1 : 0;
    return n;
  }
  static size_t countOf(const std::vector<uint32_t>& uris, uint32_t uri) {
    size_t n = 0;
    for (uint32_t u : uris)
      n += u == uri ? 1 : 0;
    return n;
  }

  // Declared before module_, so the host and the sink are destroyed after the module that was
  // given their addresses.
  test::RecordingHost host_;
  test::RecordingSink sink_;
  std::unique_ptr<protocol::SessionModuleImp> module_;
};

TEST_F(LoginLoopbackTest, JoinsLogsInAgainAfterADropAndLeaves) {
  test::LoopbackSignalProxy proxy;
  SessionImp* s = joinOn(proxy.port());
  ASSERT_TRUE(waitFor([&] { return count("onLoggedIn") == 1; }));
  EXPECT_EQ(s->getLoginState(), SessionImp::kLoginDone);
  ASSERT_TRUE(waitFor([&] { return countOf(proxy.uris(), kUriGetMediaProxyInfo) == 1; }));
  EXPECT_EQ(proxy.uris().front(), PLoginSignalProxy2::uri);
  PLoginSignalProxy2 login;
  // A copy, because the unpacker reads from these bytes until unmarshal has returned.
  const std::string body = proxy.received().front().body;
  sox::Unpack up(body.data(), body.size());
  login.unmarshal(up);
  EXPECT_EQ(login.uid, kUid);
  EXPECT_EQ(login.sid, kSid);
  EXPECT_EQ(login.cookie, "cookie-1");

  // The proxy ends the connection: the session opens another and logs in there, without
  // telling the host of a new login.
  proxy.dropClient();
  // Both conditions are needed: the state may still be that of the first login, and the proxy may
  // count the second before the session has read its answer.
  ASSERT_TRUE(waitFor([&] { return proxy.loginsAccepted() == 2 && s->getLoginState() == 1; }));
  EXPECT_EQ(proxy.clientsAccepted(), 2u);
  ASSERT_TRUE(waitFor([&] { return countOf(proxy.uris(), kUriGetMediaProxyInfo) == 2; }));
  EXPECT_EQ(count("onLoggedIn"), 1u);

  s->leave();
  ASSERT_TRUE(waitFor([&] { return countOf(proxy.uris(), kUriLeaveSignal) == 1; }));
  ASSERT_TRUE(waitFor([&] { return SingleSessionManager::liveCount() == 0; }));
  EXPECT_EQ(manager().findSession(kSid), nullptr);
}

TEST_F(LoginLoopbackTest, AKickOutOfTheChannelStaysFinalThoughItsLinkClosesRightAfter) {
  test::LoopbackSignalProxy proxy;
  joinOn(proxy.port());
  ASSERT_TRUE(waitFor([&] { return count("onLoggedIn") == 1; }));
  // Opened after the first login, whose own line must not count towards the zero expected below.
  test::LogTail log;
  protocol::session::POnSessKickOff kick;
  kick.uid = kUid;
  kick.channelId = kSid;
  kick.reason = "bye";
  kick.seconds = 60;
  kick.actorUid = 1;
  ASSERT_TRUE(proxy.sendPacket(protocol::session::POnSessKickOff::uri, kick));
  // Follows the kick without pumping in between; a drop alone would make the session log in again,
  // as the test above shows.
  proxy.dropClient();
  ASSERT_TRUE(waitFor([&] { return SingleSessionManager::liveCount() == 0; }));
  EXPECT_EQ(count("onError 6 0"), 1u);
  EXPECT_EQ(sink_.events.back(), "onError 6 0");
  // Everything the session did ran before it was freed: it never tried another login.
  EXPECT_EQ(log.count("login signal proxy"), 0u);
  EXPECT_EQ(proxy.clientsAccepted(), 1u);
  EXPECT_EQ(manager().findSession(kSid), nullptr);
}

}  // namespace
