// ctest-label: threaded
// The signal login of a channel on two signal proxies on 127.0.0.1, over the real network
// library and the real event pump.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/message_loop.h"
#include "session/packets/login_packets.h"
#include "session/packets/proxy_packets.h"
#include "sockhub/sockhub.h"
#include "transport/serial_pack.h"
#include "transport/session_channel.h"
#include "transport/win_event_handler.h"
#include "wire/packet.h"
#include "wire/win_data_handler.h"

namespace {

using namespace protocol::channel;
using namespace protocol::session;

// Logs a channel in on two proxies over real loopback sockets. Each SignalProxy listens on its own
// thread, answers the login and records what it received under a mutex. The test thread opens a
// link to each proxy, queues the login and pumps the message loop in waitFor. Answers then reach
// LoginSession, which reports each one to the channel and sends the first request from inside the
// first answer. The test ends by comparing the packets the proxies recorded with the bytes it
// expects.
constexpr uint32_t kWaitMs = 5000;
// Bounds how long a proxy thread takes to notice stop_, and so how long its destructor waits in
// join.
constexpr int kPollMs = 20;
constexpr uint32_t kUid = 1001;
constexpr uint32_t kSid = 2002;

uint32_t loopback() {
  return htonl(INADDR_LOOPBACK);
}

// The uri sits in bytes 4 to 7, behind the four-byte length. Input shorter than 8 bytes gives 0.
// memcpy avoids a misaligned read.
uint32_t uriOfPacket(const std::string& bytes) {
  uint32_t uri = 0;
  if (bytes.size() >= 8)
    std::memcpy(&uri, bytes.data() + 4, 4);
  return uri;
}

// The header has to be packed before the bytes are copied. The string owns its copy, so it
// outlives the local packet.
std::string wireForm(uint32_t uri, const sox::Marshallable& body) {
  core::OutPacket packet(uri, body);
  packet.packHeader();
  return std::string(packet.data(), packet.packetSize());
}

// A signal proxy that accepts one client, answers its login with a login answer carrying
// loginValue, and keeps every packet it receives.
class SignalProxy {
 public:
  explicit SignalProxy(uint32_t loginValue) : loginValue_(loginValue) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = loopback();
    // sin_port is still 0 from the zero-initialised address, so the kernel picks a free port and
    // parallel runs do not collide. getsockname below reads back which one.
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    listen(fd_, 4);
    socklen_t len = sizeof(addr);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Started last, because run() uses fd_ at once. A client that connects before the thread polls
    // waits in the listen backlog.
    thread_ = std::thread([this] { run(); });
  }
  // run() uses peer_ and fd_ without a lock, so the thread must be joined before either descriptor
  // is closed.
  ~SignalProxy() {
    stop_.store(true);
    thread_.join();
    if (peer_ != -1)
      close(peer_);
    close(fd_);
  }
  uint16_t port() const { return port_; }
  // Returns a copy taken under the lock, since the proxy thread may append while the test is
  // reading.
  std::vector<std::string> packets() const {
    std::lock_guard<std::mutex> g(mu_);
    return packets_;
  }

 private:
  void run() {
    std::string stream;
    while (!stop_.load()) {
      // One descriptor is polled at a time: the listening socket until a client is accepted, then
      // that client until it goes away.
      pollfd p{peer_ != -1 ? peer_ : fd_, POLLIN, 0};
      if (poll(&p, 1, kPollMs) <= 0)
        continue;
      if (peer_ == -1) {
        peer_ = accept(fd_, nullptr, nullptr);
        continue;
      }
      char buf[4096];
      ssize_t n = recv(peer_, buf, sizeof(buf), 0);
      if (n <= 0) {
        close(peer_);
        peer_ = -1;
        continue;
      }
      stream.append(buf, static_cast<std::size_t>(n));
      // TCP keeps no packet boundaries, so packets are cut by their leading length, which counts
      // itself. With 30 bytes buffered and a length of 24, one packet is taken and 6 bytes wait
      // for the next recv.
      while (stream.size() >= 4) {
        uint32_t length = 0;
        std::memcpy(&length, stream.data(), 4);
        // Without the lower bound a length of 0 would erase nothing and this loop would spin
        // forever.
        if (length < 10 || stream.size() < length)
          break;
        std::string packet = stream.substr(0, length);
        stream.erase(0, length);
        {
          // Recorded before the answer is sent, so a client that has seen its answer can rely on
          // the login being in packets().
          std::lock_guard<std::mutex> g(mu_);
          packets_.push_back(packet);
        }
        if (uriOfPacket(packet) == PLoginSignalProxy2::uri) {
          PLoginSignalProxyRes res;
          res.loginValue = loginValue_;
          res.resultKind = 3;
          const std::string answer = wireForm(PLoginSignalProxyRes::uri, res);
          ::send(peer_, answer.data(), answer.size(), MSG_NOSIGNAL);
        }
      }
    }
  }

  uint32_t loginValue_;
  int fd_ = -1;
  int peer_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mu_;
  std::vector<std::string> packets_;
  std::thread thread_;
};

// Plays the session's part in the login: each login answer goes to onSignalProxyConnected, and
// the first link to log in gets the channel's first steps.
class LoginSession : public IDataHandler {
 public:
  SessionChannel* channel = nullptr;
  // Grows in step with links: entry i of both belongs to the i-th login answer.
  std::vector<bool> results;
  std::vector<IConnectionBase*> links;

  void onRawData(const char* data, uint32_t size, IConnectionBase* link) override {
    core::Request request(data, size);
    request.unpackHeader();
    if (request.uri != PLoginSignalProxyRes::uri)
      return;
    PLoginSignalProxyRes res;
    res.unmarshal(request.unpack());
    // True for the link that logs in first and false for the second, whichever proxy that turns
    // out to be.
    const bool first = channel->onSignalProxyConnected(link);
    results.push_back(first);
    links.push_back(link);
    if (first) {
      channel->setSignalLoginValue(res.loginValue);
      channel->closeMediaChannel();
      // Must come before the request below, whose wrapper is expected to carry counter 0.
      channel->resetSerialCounter();
      // Sent while just one link is ready, so this request reaches a single proxy. The count of
      // three wrappers in the test rests on that.
      channel->getMediaProxyInfo();
    }
  }
};

bool waitFor(const std::function<bool()>& done) {
  return os::MessageLoop::current().runUntil(done, kWaitMs);
}

TEST(SessionChannelLoopbackTest, LogsInOnTwoSignalProxies) {
  SignalProxy a(77);
  SignalProxy b(78);
  protocol::WinEventHandler pump;
  LoginSession session;
  auto channel = std::make_unique<SessionChannel>(&session, &pump);
  // The channel needs the session in its constructor, so the pointer back can be set only now,
  // before any answer is pumped.
  session.channel = channel.get();

  channel->attachHandlers(nullptr);
  channel->setLoginInfo(kUid, kSid, "cookie");
  channel->resetChannels();
  channel->setSignalProxyList(
      {IpInfo(loopback(), {a.port()}, {}), IpInfo(loopback(), {b.port()}, {})});
  channel->setSignalProxyRtts(nullptr);
  // Each call opens one link that is not yet open. With two proxies the third call finds none left
  // and returns false.
  ASSERT_TRUE(channel->openSignalChannel());
  ASSERT_TRUE(channel->openSignalChannel());
  EXPECT_FALSE(channel->openSignalChannel());
  EXPECT_TRUE(channel->anySignalLinkActive());

  // The login goes to every link still logging in; each holds it until it has connected.
  PLoginSignalProxy2 login;
  login.uid = kUid;
  login.sid = kSid;
  login.cookie = "cookie";
  core::OutPacket loginPacket(PLoginSignalProxy2::uri, login);
  EXPECT_TRUE(channel->sendMsg(&loginPacket));

  ASSERT_TRUE(waitFor([&] { return session.results.size() == 2; }));
  EXPECT_EQ(session.results, (std::vector<bool>{true, false}));
  EXPECT_NE(session.links[0], session.links[1]);
  EXPECT_EQ(channel->signalChannel().countReady(), 2u);
  EXPECT_TRUE(channel->isTimerRunning());

  // After the first login the channel's own request goes wrapped, counter 0, to the ready
  // links; a second one carries 1.
  channel->getMediaProxyInfo();
  PGetMediaProxyInfo request;
  request.uid = kUid;
  const std::string inner = wireForm(PGetMediaProxyInfo::uri, request);
  // Takes a fresh snapshot of the proxy's packets on each call, so waitFor can poll it. Wrappers
  // stay in order of arrival, which the counter checks below depend on.
  auto wrappers = [&](const SignalProxy& proxy) {
    std::vector<PSerialPack> out;
    for (const std::string& packet : proxy.packets()) {
      if (uriOfPacket(packet) != PSerialPack::uri)
        continue;
      core::Request r(packet.data(), static_cast<uint32_t>(packet.size()));
      r.unpackHeader();
      PSerialPack wrapper;
      wrapper.unmarshal(r.unpack());
      out.push_back(wrapper);
    }
    return out;
  };
  // The proxy that answered second saw only the second request.
  ASSERT_TRUE(waitFor([&] { return wrappers(a).size() + wrappers(b).size() == 3; }));
  for (const SignalProxy* proxy : {&a, &b}) {
    const std::vector<std::string> packets = proxy->packets();
    ASSERT_FALSE(packets.empty());
    EXPECT_EQ(uriOfPacket(packets[0]), PLoginSignalProxy2::uri);
    for (const PSerialPack& wrapper : wrappers(*proxy)) {
      EXPECT_EQ(wrapper.packet, inner);
    }
  }
  // Either proxy may answer first, so the number of wrappers tells them apart: the first got
  // counters 0 and 1, the other just 1.
  const auto& first = wrappers(a).size() == 2 ? a : b;
  const auto& second = wrappers(a).size() == 2 ? b : a;
  ASSERT_EQ(wrappers(first).size(), 2u);
  EXPECT_EQ(wrappers(first)[0].counter, 0u);
  EXPECT_EQ(wrappers(first)[1].counter, 1u);
  ASSERT_EQ(wrappers(second).size(), 1u);
  EXPECT_EQ(wrappers(second)[0].counter, 1u);

  channel->closeAllChannels();
  EXPECT_FALSE(channel->anySignalLinkActive());
  EXPECT_FALSE(channel->isTimerRunning());
  // The channel was built on the pump and the session, so it goes first. The pump is then
  // unregistered, and the last call runs what is still queued in the loop.
  channel.reset();
  core::Sockhub::UnregEvHandler(&pump);
  os::MessageLoop::current().pumpPending();
}

}  // namespace
