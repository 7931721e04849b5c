/*
 * Plays signal proxies in two settings that share readPacket() for decoding and wirePacket() for
 * encoding. ScriptedSignalProxy has no thread: it moves when serve() is called, reading
 * FakeSockhub's connections and delivering events back, and settle() alternates that with the
 * message loop until both are quiet. LoopbackSignalProxy does the same job over a real socket,
 * where its own thread accepts, cuts the byte stream into packets and answers logins. There mu_
 * guards the client descriptor, the scripted answer and the records, which test threads also
 * touch.
 */
#include "tests/support/scripted_signal_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "packing/byte_order.h"
#include "platform/os/message_loop.h"
#include "session/packets/login_packets.h"
#include "session/packets/proxy_packets.h"
#include "sockhub/sockhub.h"
#include "transport/serial_pack.h"
#include "wire/packet.h"

namespace test {

namespace {

constexpr size_t kHeaderSize = 10;
// Bounds how long run() can sleep before it looks at stop_ again, and so how long the destructor
// waits.
constexpr int kPollMs = 10;
constexpr uint32_t kMaxPacket = 1u << 20;

// The packet, with a wrapper's inner packet in its place.
ScriptedSignalProxy::Received readPacket(int32_t connId, const std::string& bytes) {
  // Callers pass at least kHeaderSize bytes; the loads below do not check. The header holds the
  // length at 0, the URI at 4 and the result code at 8, all little-endian.
  ScriptedSignalProxy::Received r;
  r.connId = connId;
  r.uri = sox::loadLe32(bytes.data() + 4);
  r.resCode = sox::loadLe16(bytes.data() + 8);
  r.body = bytes.substr(kHeaderSize);
  if (r.uri == protocol::session::PSerialPack::uri) {
    protocol::session::PSerialPack wrapper;
    sox::Unpack up(r.body.data(), r.body.size());
    wrapper.unmarshal(up);
    // An inner packet too short for a header leaves the wrapper's own URI, code and body in the
    // record.
    if (wrapper.packet.size() >= kHeaderSize) {
      r.wrapped = true;
      r.uri = sox::loadLe32(wrapper.packet.data() + 4);
      r.resCode = sox::loadLe16(wrapper.packet.data() + 8);
      r.body = wrapper.packet.substr(kHeaderSize);
    }
  }
  return r;
}

}  // namespace

std::string wirePacket(uint32_t uri, const sox::Marshallable& body, uint16_t resCode) {
  core::OutPacket packet(uri, body);
  // The code has to be in place before packHeader() writes the header. The string is built with an
  // explicit size because packets may contain zero bytes.
  packet.resCode = resCode;
  packet.packHeader();
  return std::string(packet.data(), packet.packetSize());
}

ScriptedSignalProxy::ScriptedSignalProxy(FakeSockhub& net, uint32_t ip, std::vector<uint16_t> ports)
    : net_(net), ip_(ip), ports_(std::move(ports)) {}

bool ScriptedSignalProxy::ours(const FakeSockhub::Conn& conn) const {
  return conn.attr.type == core::Sockhub::kConnTcp && conn.attr.ip == ip_ &&
         std::find(ports_.begin(), ports_.end(), conn.attr.port) != ports_.end();
}

bool ScriptedSignalProxy::isOpen(int32_t connId) const {
  const FakeSockhub::Conn conn = net_.conn(connId);
  return conn.attr.connId == connId && conn.connectCalled && !conn.closeCalled && !conn.finished;
}

int32_t ScriptedSignalProxy::current() const {
  for (auto it = accepted_.rbegin(); it != accepted_.rend(); ++it) {
    if (isOpen(*it))
      return *it;
  }
  return -1;
}

bool ScriptedSignalProxy::serve() {
  bool any = false;
  for (const FakeSockhub::Conn& conn : net_.connections()) {
    const int32_t id = conn.attr.connId;
    if (!ours(conn) || !conn.connectCalled)
      continue;
    const bool known = std::find(accepted_.begin(), accepted_.end(), id) != accepted_.end();
    // While connecting is off, the connection is not remembered, so the first serve() after it is
    // turned on again connects it. The same retry happens when deliverConnected() returns false.
    if (!known && !connecting_ && !conn.closeCalled && !conn.finished) {
      if (net_.deliverConnected(id)) {
        accepted_.push_back(id);
        any = true;
      }
    }
    // What the module sent, connected or not (a connecting link holds its first packet).
    size_t& done = readCount_[id];
    for (; done < conn.sent.size(); ++done) {
      onPacket(id, conn.sent[done]);
      any = true;
    }
  }
  return any;
}

void ScriptedSignalProxy::onPacket(int32_t connId, const std::string& bytes) {
  if (bytes.size() < kHeaderSize)
    return;
  received_.push_back(readPacket(connId, bytes));
  // This is the inner URI for a wrapped packet, so wrapped logins and requests match too. The
  // answers_ lookup is independent of answering_: a login with an entry there gets that packet
  // even when login answers are off, or after the login answer when they are on.
  const uint32_t uri = received_.back().uri;
  if (uri == protocol::session::PLoginSignalProxy2::uri && answering_)
    answerLogin(connId);
  const auto answer = answers_.find(uri);
  if (answer != answers_.end())
    sendBytes(connId, answer->second);
}

void ScriptedSignalProxy::answerLogin(int32_t connId) {
  LoginAnswer answer = defaultAnswer_;
  // A queued answer is used up even if sending it then fails.
  if (!queued_.empty()) {
    answer = queued_.front();
    queued_.pop_front();
  }
  protocol::session::PLoginSignalProxyRes res;
  res.loginValue = answer.loginValue;
  res.resultKind = answer.resultKind;
  // A login counts only if the answer was delivered, carries 200 and is no refusal. The default
  // answer (200, kind 3) qualifies; kind 1 with 200 is sent but not counted.
  if (sendPacket(connId, protocol::session::PLoginSignalProxyRes::uri, res, answer.resCode) &&
      answer.resCode == 200 && !res.isRefusal()) {
    loggedIn_.push_back(connId);
  }
}

bool ScriptedSignalProxy::sendPacket(int32_t connId, uint32_t uri, const sox::Marshallable& body,
                                     uint16_t resCode) {
  return sendBytes(connId, wirePacket(uri, body, resCode));
}

bool ScriptedSignalProxy::sendBytes(int32_t connId, const std::string& bytes) {
  if (!isOpen(connId))
    return false;
  return net_.deliverData(connId, bytes);
}

bool ScriptedSignalProxy::redirect(int32_t connId,
                                   const std::vector<protocol::session::IpInfo>& proxies,
                                   uint16_t resCode) {
  protocol::session::PSessionDirect4 packet;
  packet.signalProxies = proxies;
  return sendPacket(connId, protocol::session::PSessionDirect4::uri, packet, resCode);
}

bool ScriptedSignalProxy::drop(int32_t connId) {
  return isOpen(connId) && net_.deliverClosed(connId);
}

bool ScriptedSignalProxy::reset(int32_t connId) {
  return isOpen(connId) && net_.deliverError(connId);
}

std::vector<uint32_t> ScriptedSignalProxy::uris(int32_t connId) const {
  std::vector<uint32_t> out;
  for (const Received& r : received_) {
    if (connId == -1 || r.connId == connId)
      out.push_back(r.uri);
  }
  return out;
}

std::vector<ScriptedSignalProxy::Received> ScriptedSignalProxy::receivedOf(uint32_t uri) const {
  std::vector<Received> out;
  for (const Received& r : received_) {
    if (r.uri == uri)
      out.push_back(r);
  }
  return out;
}

LoopbackSignalProxy::LoopbackSignalProxy() {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  // The zeroed address leaves the port at 0, so the system picks a free one and getsockname()
  // below reads it back.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
      ::listen(listenFd_, 4) != 0) {
    ADD_FAILURE() << "loopback signal proxy: bind or listen failed";
  }
  socklen_t len = sizeof(addr);
  ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // Started last, because run() uses the listening socket at once.
  thread_ = std::thread([this] { run(); });
}

LoopbackSignalProxy::~LoopbackSignalProxy() {
  // The order matters: the thread must have ended before its descriptors are closed, or it could
  // poll or read a number already reused.
  stop_.store(true);
  thread_.join();
  closeClient();
  ::close(listenFd_);
}

void LoopbackSignalProxy::setLoginAnswer(const ScriptedSignalProxy::LoginAnswer& answer) {
  std::lock_guard<std::mutex> g(mu_);
  answer_ = answer;
}

bool LoopbackSignalProxy::sendPacket(uint32_t uri, const sox::Marshallable& body,
                                     uint16_t resCode) {
  const std::string bytes = wirePacket(uri, body, resCode);
  // Holding mu_ across send() keeps the descriptor from being closed midway and keeps these bytes
  // from mixing with a login answer. MSG_NOSIGNAL turns a vanished peer into a false result
  // instead of a SIGPIPE that would end the test process.
  std::lock_guard<std::mutex> g(mu_);
  return client_ != -1 && ::send(client_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
                              static_cast<ssize_t>(bytes.size());
}

void LoopbackSignalProxy::dropClient() {
  // Only the proxy's thread closes the socket (after its read sees the end), so no other
  // thread can meet the number reused.
  std::lock_guard<std::mutex> g(mu_);
  if (client_ != -1)
    ::shutdown(client_, SHUT_RDWR);
}

// Takes mu_ itself, so it must not be called with the lock held. A second call does nothing.
void LoopbackSignalProxy::closeClient() {
  std::lock_guard<std::mutex> g(mu_);
  if (client_ != -1) {
    ::close(client_);
    client_ = -1;
  }
}

std::vector<ScriptedSignalProxy::Received> LoopbackSignalProxy::received() const {
  std::lock_guard<std::mutex> g(mu_);
  return received_;
}

std::vector<uint32_t> LoopbackSignalProxy::uris() const {
  std::lock_guard<std::mutex> g(mu_);
  std::vector<uint32_t> out;
  for (const auto& r : received_)
    out.push_back(r.uri);
  return out;
}

size_t LoopbackSignalProxy::clientsAccepted() const {
  std::lock_guard<std::mutex> g(mu_);
  return static_cast<size_t>(clientNumber_);
}

size_t LoopbackSignalProxy::loginsAccepted() const {
  std::lock_guard<std::mutex> g(mu_);
  return loginsAccepted_;
}

// The proxy's own thread.
void LoopbackSignalProxy::run() {
  std::string stream;
  int reading = -1;  // the client this thread reads
  while (!stop_.load()) {
    int client = -1;
    {
      std::lock_guard<std::mutex> g(mu_);
      client = client_;
    }
    // closeClient() sets client_ to -1, so a turn with -1 comes between two clients. Leftover
    // bytes of the old one are therefore dropped even if the new socket gets the same number.
    if (client != reading) {
      stream.clear();
      reading = client;
    }
    // The listening socket is polled only while there is no client; a second client waits in the
    // backlog until the first is gone.
    pollfd p{client != -1 ? client : listenFd_, POLLIN, 0};
    if (::poll(&p, 1, kPollMs) <= 0)
      continue;
    if (client == -1) {
      const int accepted = ::accept(listenFd_, nullptr, nullptr);
      std::lock_guard<std::mutex> g(mu_);
      client_ = accepted;
      ++clientNumber_;
      continue;
    }
    char buf[4096];
    const ssize_t n = ::recv(client, buf, sizeof(buf), 0);
    if (n <= 0) {
      closeClient();
      continue;
    }
    stream.append(buf, static_cast<size_t>(n));
    // One read may hold several packets or part of one. With 40 bytes buffered and packets of 25
    // and 30, the first is handled and the remaining 15 wait for more data.
    while (stream.size() >= kHeaderSize) {
      const uint32_t length = sox::loadLe32(stream.data());
      // The length includes the header. A length of 0 would erase nothing and loop forever, and a
      // huge one would keep buffering, so either ends the connection.
      if (length < kHeaderSize || length > kMaxPacket) {
        closeClient();
        break;
      }
      if (stream.size() < length)
        break;
      const std::string packet = stream.substr(0, length);
      stream.erase(0, length);
      onPacket(client, packet);
    }
  }
}

void LoopbackSignalProxy::onPacket(int client, const std::string& bytes) {
  std::lock_guard<std::mutex> g(mu_);
  // The recorded connId is the client's running number, starting at 1, not its descriptor.
  received_.push_back(readPacket(clientNumber_, bytes));
  if (received_.back().uri != protocol::session::PLoginSignalProxy2::uri || client != client_)
    return;
  protocol::session::PLoginSignalProxyRes res;
  res.loginValue = answer_.loginValue;
  res.resultKind = answer_.resultKind;
  const std::string answer =
      wirePacket(protocol::session::PLoginSignalProxyRes::uri, res, answer_.resCode);
  // The answer is sent and counted under one lock, so a test that has seen the login succeed
  // cannot read loginsAccepted() before the increment.
  if (::send(client, answer.data(), answer.size(), MSG_NOSIGNAL) ==
          static_cast<ssize_t>(answer.size()) &&
      answer_.resCode == 200 && !res.isRefusal()) {
    ++loginsAccepted_;
  }
}

bool settle(std::initializer_list<ScriptedServer*> servers, int maxRounds) {
  os::MessageLoop& loop = os::MessageLoop::current();
  for (int round = 0; round < maxRounds; ++round) {
    bool any = loop.pumpPending() != 0;
    for (ScriptedServer* server : servers)
      any = server->serve() || any;
    // A quiet round needs one more empty pump, since serving may have posted work. A round that
    // did something is followed by another, so with maxRounds 1 any work at all gives false.
    if (!any && loop.pumpPending() == 0)
      return true;
  }
  return false;
}

}  // namespace test
