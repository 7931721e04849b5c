// ctest-label: threaded
// One link of each kind against a small proxy on 127.0.0.1, over the real
// network library and the real event pump.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/message_loop.h"
#include "sockhub/sockhub.h"
#include "sockhub/sockhub_observe.h"
#include "transport/channel_handler.h"
#include "transport/link_packets.h"
#include "transport/media_udp_link.h"
#include "transport/tcp_multi_port_link.h"
#include "transport/win_event_handler.h"
#include "wire/packet.h"
#include "wire/win_data_handler.h"

namespace {

using namespace protocol::channel;
using namespace protocol::session;

constexpr uint32_t kWaitMs = 5000;
constexpr uint32_t kReplyUri = (999 << 8) | 2;
// Bounds how long the proxy thread sleeps before it looks at stop_ again, and so how long the
// destructor waits in join.
constexpr int kPollMs = 20;

uint32_t loopback() {
  return htonl(INADDR_LOOPBACK);
}

// Needed because the sockets are bound to port 0 and the system picks the number. The result is in
// host byte order, as the links take it.
uint16_t boundPort(int fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof(addr);
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  return ntohs(addr.sin_port);
}

// Returns a bound socket that the caller must close, or -1 when the bind fails.
int bindLoopback(int type) {
  int fd = socket(AF_INET, type, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = loopback();
  addr.sin_port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// A reply packet whose body is the URI it answers.
std::string reply(uint32_t answeredUri) {
  // 14 bytes are a 10-byte header (length, URI, result) and one 4-byte body word, which
  // RecordingData reads back at offset 10.
  std::string bytes(14, '\0');
  uint32_t length = 14;
  std::memcpy(&bytes[0], &length, 4);
  std::memcpy(&bytes[4], &kReplyUri, 4);
  uint16_t res = 200;
  std::memcpy(&bytes[8], &res, 2);
  std::memcpy(&bytes[10], &answeredUri, 4);
  return bytes;
}

uint32_t uriOfPacket(const std::string& bytes) {
  uint32_t uri = 0;
  // Bytes 4 to 7 hold the URI, so anything shorter than 8 bytes yields 0.
  if (bytes.size() >= 8)
    std::memcpy(&uri, bytes.data() + 4, 4);
  return uri;
}

// Answers every framed packet (TCP) or datagram (UDP) with reply(uri).
class TinyProxy {
 public:
  explicit TinyProxy(int type) : type_(type) {
    // The socket is bound and listening before the thread starts, so a client can connect as soon
    // as the constructor returns, and port_ no longer changes.
    fd_ = bindLoopback(type);
    if (type == SOCK_STREAM)
      listen(fd_, 4);
    port_ = boundPort(fd_);
    thread_ = std::thread([this] { run(); });
  }
  ~TinyProxy() {
    stop_.store(true);
    // The thread uses fd_ and peer_ without a lock, so both may be closed only after it has ended.
    thread_.join();
    if (peer_ != -1)
      close(peer_);
    close(fd_);
  }
  uint16_t port() const { return port_; }
  std::vector<uint32_t> uris() const {
    // The proxy thread may be appending, so the caller gets a copy made under the lock.
    std::lock_guard<std::mutex> g(mu_);
    return uris_;
  }
  bool peerClosed() const { return peerClosed_.load(); }

 private:
  void record(const std::string& packet) {
    std::lock_guard<std::mutex> g(mu_);
    uris_.push_back(uriOfPacket(packet));
  }

  void run() {
    std::string stream;
    while (!stop_.load()) {
      // TCP serves one peer at a time: the listening socket is polled only while there is no peer.
      // UDP stays on the one bound socket.
      pollfd p{type_ == SOCK_STREAM && peer_ != -1 ? peer_ : fd_, POLLIN, 0};
      if (poll(&p, 1, kPollMs) <= 0)
        continue;
      if (type_ == SOCK_DGRAM) {
        char buf[2048];
        sockaddr_in from{};
        socklen_t len = sizeof(from);
        ssize_t n = recvfrom(fd_, buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n <= 0)
          continue;
        std::string packet(buf, static_cast<std::size_t>(n));
        record(packet);
        std::string answer = reply(uriOfPacket(packet));
        sendto(fd_, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
        continue;
      }
      if (peer_ == -1) {
        peer_ = accept(fd_, nullptr, nullptr);
        continue;
      }
      char buf[2048];
      ssize_t n = recv(peer_, buf, sizeof(buf), 0);
      // Zero means the peer ended the stream and a negative value an error; both count as closed,
      // and the next round polls for a new connection.
      if (n <= 0) {
        peerClosed_.store(true);
        close(peer_);
        peer_ = -1;
        continue;
      }
      stream.append(buf, static_cast<std::size_t>(n));
      // TCP may split or join packets, so whole ones are cut off the front. With 20 bytes buffered
      // and a length of 14, one packet is answered and 6 bytes wait for the next recv.
      while (stream.size() >= 4) {
        uint32_t length = 0;
        std::memcpy(&length, stream.data(), 4);
        // The minimum is the header size. A length of 0 would otherwise erase nothing and keep
        // this loop running forever.
        if (length < 10 || stream.size() < length)
          break;
        std::string packet = stream.substr(0, length);
        stream.erase(0, length);
        record(packet);
        std::string answer = reply(uriOfPacket(packet));
        ::send(peer_, answer.data(), answer.size(), MSG_NOSIGNAL);
      }
    }
  }

  int type_;
  int fd_ = -1;
  int peer_ = -1;
  uint16_t port_ = 0;
  // Set by the test thread and read by the proxy thread; peerClosed_ goes the other way.
  std::atomic<bool> stop_{false};
  std::atomic<bool> peerClosed_{false};
  mutable std::mutex mu_;
  std::vector<uint32_t> uris_;
  std::thread thread_;
};

struct RecordingSink : IChannelHandler {
  std::vector<std::string> calls;
  void onChannelKeepAlive(IConnectionBase*) override { calls.push_back("keepalive"); }
  void onChannelReconnect(IConnectionBase*) override { calls.push_back("reconnect"); }
  void onChannelClose(IConnectionBase*) override { calls.push_back("close"); }
  void onChannelConnected(IConnectionBase*) override { calls.push_back("connected"); }
  bool has(const std::string& call) const {
    return std::find(calls.begin(), calls.end(), call) != calls.end();
  }
};

struct RecordingData : IDataHandler {
  std::vector<uint32_t> answered;  // the body of every reply
  std::vector<IConnectionBase*> links;
  void onRawData(const char* data, uint32_t size, IConnectionBase* link) override {
    // The size check keeps the read at offset 10 inside the packet. Other URIs are ignored, so
    // answered and links grow together.
    if (size >= 14 && uriOfPacket(std::string(data, size)) == kReplyUri) {
      uint32_t uri = 0;
      std::memcpy(&uri, data + 10, 4);
      answered.push_back(uri);
      links.push_back(link);
    }
  }
};

// Link events arrive through this thread's message loop, so waiting has to run the loop; sleeping
// would never make done() true. Gives false after kWaitMs.
bool waitFor(const std::function<bool()>& done) {
  return os::MessageLoop::current().runUntil(done, kWaitMs);
}

class LoopbackTest : public ::testing::Test {
 protected:
  ~LoopbackTest() override {
    // Unregistering comes first so that no new events are queued behind the final drain, which
    // still needs the pump alive.
    core::Sockhub::UnregEvHandler(&pump);
    os::MessageLoop::current().pumpPending();
  }
  protocol::WinEventHandler pump;
  RecordingSink sink;
  RecordingData data;
};

TEST_F(LoopbackTest, TcpLinkMovesPastARefusedPortAndTalksToTheProxy) {
  TinyProxy proxy(SOCK_STREAM);
  int unused = bindLoopback(SOCK_STREAM);  // bound, not listening: connects are refused
  uint16_t refused = boundPort(unused);

  TcpMultiPortLink link(34562, &sink, &data, &pump);
  // The last port is tried first, so the refused one goes at the back to force a move to the
  // proxy's port.
  ASSERT_TRUE(link.connectTo(loopback(), {proxy.port(), refused}, &pump));
  EXPECT_EQ(link.getPort(), refused);
  ASSERT_TRUE(waitFor([&] { return sink.has("reconnect"); }));
  EXPECT_EQ(link.getPort(), proxy.port());

  PSignalProxyPing ping;
  auto packet = core::makeOutPacket(PSignalProxyPing::uri, ping);
  // The connection may still be in progress here; the link then holds the packet and sends it once
  // connected, so the proxy sees it exactly once either way.
  link.send(packet.get());
  ASSERT_TRUE(waitFor([&] { return link.isConnected() && !data.answered.empty(); }));
  EXPECT_EQ(data.answered, std::vector<uint32_t>{PSignalProxyPing::uri});
  EXPECT_EQ(data.links, std::vector<IConnectionBase*>{&link});
  // The port that connected is put back in the list, while the refused one is gone.
  EXPECT_EQ(link.getCandidatePorts(), std::vector<uint16_t>{proxy.port()});
  EXPECT_EQ(proxy.uris(), std::vector<uint32_t>{PSignalProxyPing::uri});

  link.close();
  EXPECT_TRUE(waitFor([&] { return proxy.peerClosed(); }));
  // Closing from our own side sends no notice to the sink.
  EXPECT_FALSE(sink.has("close"));
  close(unused);
}

TEST_F(LoopbackTest, UdpLinkSendsItsLoginOnceConnectedAndCarriesVoiceWhenAnswered) {
  TinyProxy proxy(SOCK_DGRAM);
  MediaUdpLink link(&sink, &data);
  link.setLoginInfo(1001, 2002, "ab");
  link.setLoginValue(7);
  ASSERT_TRUE(link.connectTo(loopback(), {proxy.port()}, &pump));
  // Nothing is sent by the test up to here: the link sends its login by itself when the connected
  // event arrives.
  ASSERT_TRUE(waitFor([&] { return !data.answered.empty(); }));
  EXPECT_EQ(data.answered, std::vector<uint32_t>{PLoginMediaProxyUdp2::uri});
  // The link passes the answer on but does not judge it, so it stays unready until
  // markConnected().
  EXPECT_FALSE(link.isConnected());

  // The handler marks the link ready on the answer; then traffic flows.
  link.markConnected();
  PSignalProxyPing body;
  auto voice = core::makeOutPacket((38 << 8) | 2, body);
  link.send(voice.get());
  ASSERT_TRUE(waitFor([&] { return data.answered.size() == 2; }));
  EXPECT_EQ(proxy.uris(), (std::vector<uint32_t>{PLoginMediaProxyUdp2::uri, (38 << 8) | 2}));
  // Both answers count, the one to the login and the one to the voice packet.
  EXPECT_EQ(link.getReceived(), 2u);
  link.close();
}

}  // namespace
