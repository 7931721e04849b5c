// A signal proxy for session tests, played over the scripted network library: it accepts the
// connections the module opens to its address, answers each signal login with the answer the
// test chose, sends redirects and other packets, drops or resets connections on command, and
// records every packet the module sent it (the channel's 800|2 wrappers unwrapped).
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <memory>

#include "frame/log.h"
#include "frame/module_imp.h"
#include "packing/pack.h"
#include "platform/os/clock.h"
#include "platform/os/message_loop.h"
#include "protocol/service_answers.h"
#include "session/packets/login_packets.h"
#include "session/session_manager.h"
#include "session/single_session_manager.h"
#include "tests/support/fake_sockhub.h"
#include "tests/support/recording_host.h"
#include "transport/ip_info.h"
#include "userstore/store_admin.h"
#include "utilkit/minfo.h"

namespace test {

// A server of the scripted network library: serve() connects what is new, reads what the module
// sent and answers it; true when anything happened.
class ScriptedServer {
 public:
  virtual bool serve() = 0;

 protected:
  ~ScriptedServer() = default;
};

class ScriptedSignalProxy : public ScriptedServer {
 public:
  // How the proxy answers one signal login (831|2) with its login answer (802|2).
  struct LoginAnswer {
    uint16_t resCode = 200;
    uint8_t resultKind = 3;  // 0, 1 and 2 are refusals
    uint32_t loginValue = 0x5151;
  };

  // One packet the module sent, as the proxy read it.
  struct Received {
    int32_t connId = -1;
    uint32_t uri = 0;  // the inner URI of a wrapper
    uint16_t resCode = 0;
    std::string body;  // without the header
    bool wrapped = false;
  };

  // Serves the TCP connections to ip (network byte order) on any of ports.
  ScriptedSignalProxy(FakeSockhub& net, uint32_t ip, std::vector<uint16_t> ports);
  ScriptedSignalProxy(const ScriptedSignalProxy&) = delete;
  ScriptedSignalProxy& operator=(const ScriptedSignalProxy&) = delete;

  // Connects the new connections to this proxy (unless connecting is off), reads what the
  // module sent since the last call and answers each login as scripted. True when anything
  // happened. Call it between pump turns, or use settle().
  bool serve() override;

  // --- script ---
  // The answer of every login without a queued one.
  void setLoginAnswer(const LoginAnswer& answer) { defaultAnswer_ = answer; }
  // The answer of the next login only; queued answers are used in order.
  void queueLoginAnswer(const LoginAnswer& answer) { queued_.push_back(answer); }
  // Logins are read and recorded but not answered.
  void setAnswering(bool on) { answering_ = on; }
  // New connections stay connecting (their connect times out on the module's clock).
  void setConnecting(bool on) { connecting_ = on; }
  // Each request with this URI (wrapped or not) is answered, on its connection, with `answer`
  // (a whole packet), sent plain.
  void answerRequests(uint32_t uri, std::string answer) { answers_[uri] = std::move(answer); }

  // --- commands; false when the connection is gone ---
  bool sendPacket(int32_t connId, uint32_t uri, const sox::Marshallable& body,
                  uint16_t resCode = 200);
  bool sendBytes(int32_t connId, const std::string& bytes);
  // A redirect (822|2) to the given signal proxies.
  bool redirect(int32_t connId, const std::vector<protocol::session::IpInfo>& proxies,
                uint16_t resCode = 200);
  // The peer closed the connection (closed event) or reset it (error event).
  bool drop(int32_t connId);
  bool reset(int32_t connId);

  // --- records ---
  const std::vector<Received>& received() const { return received_; }
  // The URIs received, in order; on one connection only when connId is not -1.
  std::vector<uint32_t> uris(int32_t connId = -1) const;
  std::vector<Received> receivedOf(uint32_t uri) const;
  void clearReceived() { received_.clear(); }
  // Connections accepted, in order, and those whose login was accepted.
  const std::vector<int32_t>& accepted() const { return accepted_; }
  const std::vector<int32_t>& loggedIn() const { return loggedIn_; }
  // The latest accepted connection that is still open, else -1.
  int32_t current() const;
  bool isOpen(int32_t connId) const;
  uint32_t ip() const { return ip_; }
  const std::vector<uint16_t>& ports() const { return ports_; }

 private:
  bool ours(const FakeSockhub::Conn& conn) const;
  void onPacket(int32_t connId, const std::string& bytes);
  void answerLogin(int32_t connId);

  FakeSockhub& net_;
  uint32_t ip_;
  std::vector<uint16_t> ports_;
  LoginAnswer defaultAnswer_;
  std::deque<LoginAnswer> queued_;
  bool answering_ = true;
  bool connecting_ = false;
  std::vector<int32_t> accepted_;
  std::vector<int32_t> loggedIn_;
  std::map<int32_t, size_t> readCount_;      // connection -> sends already read
  std::map<uint32_t, std::string> answers_;  // request URI -> whole answer packet
  std::vector<Received> received_;
};

// A signal proxy on 127.0.0.1 (port 0, read back) over real sockets, for tests over the real
// network library. One client at a time; its own thread accepts, reads whole packets, records
// them (wrappers unwrapped) and answers each login with the scripted answer.
class LoopbackSignalProxy {
 public:
  LoopbackSignalProxy();
  ~LoopbackSignalProxy();
  LoopbackSignalProxy(const LoopbackSignalProxy&) = delete;
  LoopbackSignalProxy& operator=(const LoopbackSignalProxy&) = delete;

  uint16_t port() const { return port_; }
  // Any thread.
  void setLoginAnswer(const ScriptedSignalProxy::LoginAnswer& answer);
  // Sends a packet to the client; false without one.
  bool sendPacket(uint32_t uri, const sox::Marshallable& body, uint16_t resCode = 200);
  // Ends the client's connection (the module sees it closed); the proxy then accepts again.
  void dropClient();
  // Copies of what was received so far, and counts.
  std::vector<ScriptedSignalProxy::Received> received() const;
  std::vector<uint32_t> uris() const;
  size_t clientsAccepted() const;
  size_t loginsAccepted() const;

 private:
  void run();
  void onPacket(int client, const std::string& bytes);
  void closeClient();

  int listenFd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mu_;
  int client_ = -1;  // guarded by mu_
  int clientNumber_ = 0;
  ScriptedSignalProxy::LoginAnswer answer_;
  std::vector<ScriptedSignalProxy::Received> received_;
  size_t loginsAccepted_ = 0;
  std::thread thread_;
};

// Serves the proxies and pumps the calling thread's loop until neither has anything left to do
// (at most maxRounds rounds). Returns false when it did not settle.
bool settle(std::initializer_list<ScriptedServer*> servers, int maxRounds = 200);

// A whole packet: the 10-byte header, then the body.
std::string wirePacket(uint32_t uri, const sox::Marshallable& body, uint16_t resCode = 200);

// A module with a recording host, the manual clock, the scripted network library and two
// signal proxies on 127.0.0.1 (A on ports 4000 and 4001, B on 5000), with the real transport
// under every session.
class SignalProxyFixture : public ::testing::Test {
 protected:
  static constexpr uint32_t kUid = 5005;
  static constexpr uint32_t kSid = 4242;
  static constexpr int32_t kNetType = 7;
  static constexpr int32_t kAreaCode = 21;
  static constexpr uint32_t kTickMs = 500;
  static constexpr uint32_t kLbsRetryMs = 10000;
  static constexpr uint32_t kLoopback = 0x0100007F;   // 127.0.0.1 in network byte order
  static constexpr uint32_t kLoopback2 = 0x0200007F;  // 127.0.0.2
  static constexpr uint32_t kUriLbsRequest = (1 << 8) | 8;
  static constexpr const char* kMachineId = "0123456789abcdef0123456789abcdef";

  void SetUp() override {
    logtest::setFolders("", ::testing::TempDir());  // the process's own data folder
    Utilkit::minfo::SetGlobalMidOverride(kMachineId);
    Userstore::admin::addUser(kUid);
    host_.setVersionKey(11);
    module_ = std::make_unique<protocol::SessionModuleImp>();
    module_->setProtocolMgr(&host_);
    module_->init();
    send(loginInfoMsg(kUid, kNetType, kAreaCode, {"cookie-1", "text-2", "alice"}));
    send(userInfoMsg({"nick", "sign"}, 9, 0));
    send(localUserMsg(kUid, true));
    host_.clear();
  }

  void TearDown() override {
    module_.reset();
    os::MessageLoop::current().pumpPending();
    Userstore::admin::removeAllUsers();
    Utilkit::minfo::SetGlobalMidOverride("");
    EXPECT_EQ(protocol::session::SingleSessionManager::liveCount(), 0);
  }

  void send(protocol::ModuleExchangeMsg&& msg) { module_->onModuleMsg(&msg); }
  protocol::session::SessionManager& manager() { return *module_->getManager(); }
  protocol::session::SessionImp* session() { return manager().findSession(kSid); }
  protocol::session::SingleSessionManager* instance() { return manager().findInstance(kSid, kSid); }

  // A candidate signal proxy of the proxy answer, of the local user's area and network type.
  static protocol::session::proxyInfo3 candidate(uint32_t ip, std::vector<uint16_t> ports,
                                                 uint16_t key = 100) {
    protocol::session::proxyInfo3 c;
    c.ip = ip;
    c.key = key;
    c.netType = kNetType;
    c.areaCode = kAreaCode;
    c.tcpPorts = std::move(ports);
    return c;
  }
  // The proxy answer of the lbs step, as the "session" value carries it.
  static std::string proxyAnswer(const std::vector<protocol::session::proxyInfo3>& candidates) {
    protocol::session::PSessionRes answer;
    answer.version = protocol::session::PSessionRes::kVersion;
    protocol::session::proxyInfo listed;
    listed.ip = kLoopback;
    listed.tcpPorts = {4000};
    answer.signalProxies.push_back(listed);
    answer.proxies3 = candidates;
    return wirePacket(protocol::session::PSessionRes::uri, answer);
  }
  void answerLbs(const std::string& session) {
    const protocol::session::PSessionLbsRes4 answer =
        lbsAnswer(200, kSid, kSid, {{"session", session}});
    send(serviceAnswerMsg(protocol::session::kUriSessionLbsRes, 200, answer));
  }
  // Joins kSid and answers its lbs request with proxy A as the one candidate.
  protocol::session::SessionImp* join() {
    auto* joined =
        static_cast<protocol::session::SessionImp*>(manager().join(u"4242", &sink_, u""));
    answerLbs(proxyAnswer({candidate(kLoopback, {4001, 4000})}));
    return joined;
  }
  // Joins and logs in on proxy A.
  protocol::session::SessionImp* joinAndLogIn() {
    protocol::session::SessionImp* joined = join();
    EXPECT_TRUE(settle({&proxyA_, &proxyB_}));
    EXPECT_EQ(joined->getLoginState(), protocol::session::SessionImp::kLoginDone);
    return joined;
  }
  // Moves the clock and lets the proxies answer what the timers sent.
  void advance(uint32_t ms) {
    clock_.advance(ms);
    settle({&proxyA_, &proxyB_});
  }
  // lbs requests the host was asked to send since the last clear.
  size_t lbsRequests() const {
    size_t n = 0;
    for (const RecordingHost::SentPacket& p : host_.sentPackets())
      n += p.uri == kUriLbsRequest ? 1 : 0;
    return n;
  }

  os::ManualClock clock_;  // before the module, so that its timers run on this clock
  FakeSockhub net_;        // outlives the module's event pump
  ScriptedSignalProxy proxyA_{net_, kLoopback, {4000, 4001}};
  ScriptedSignalProxy proxyB_{net_, kLoopback2, {5000}};
  RecordingHost host_;
  RecordingSink sink_;
  std::unique_ptr<protocol::SessionModuleImp> module_;
};

}  // namespace test
