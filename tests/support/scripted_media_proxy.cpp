/*
 * Plays the far end of the module's media connections inside FakeSockhub. serve() walks the
 * connections, settles the fate of a new one by its transport's mode, and hands sends not yet read
 * to onPacket(), which records them and may answer. seen_ holds the transport of connections
 * already handled and readCount_ how far their sends were read, so a repeated serve() picks up
 * just what is new. The commands sendPacket(), drop() and reset() act on whatever current() finds.
 */
#include "tests/support/scripted_media_proxy.h"

#include "packing/byte_order.h"
#include "session/packets/proxy_packets.h"
#include "sockhub/sockhub.h"
#include "transport/link_packets.h"

namespace test {

namespace {

constexpr size_t kHeaderSize = 10;

}  // namespace

ScriptedMediaProxy::ScriptedMediaProxy(FakeSockhub& net, uint32_t ip, uint16_t tcpPort,
                                       uint16_t udpPort)
    : net_(net), ip_(ip), tcpPort_(tcpPort), udpPort_(udpPort) {}

protocol::session::IpInfo ScriptedMediaProxy::info() const {
  return protocol::session::IpInfo(ip_, {tcpPort_}, {udpPort_});
}

// udp is written only once the address matches, so callers initialise it. TCP and UDP ports are
// compared separately: the same number on the other transport does not match.
bool ScriptedMediaProxy::ours(const FakeSockhub::Conn& conn, bool& udp) const {
  if (conn.attr.ip != ip_)
    return false;
  udp = conn.attr.type == core::Sockhub::kConnUdp;
  return udp ? conn.attr.port == udpPort_
             : conn.attr.type == core::Sockhub::kConnTcp && conn.attr.port == tcpPort_;
}

bool ScriptedMediaProxy::isOpen(int32_t connId) const {
  const FakeSockhub::Conn conn = net_.conn(connId);
  return conn.attr.connId == connId && conn.connectCalled && !conn.closeCalled && !conn.finished;
}

bool ScriptedMediaProxy::serve() {
  bool any = false;
  for (const FakeSockhub::Conn& conn : net_.connections()) {
    bool udp = false;
    const int32_t id = conn.attr.connId;
    if (!ours(conn, udp) || !conn.connectCalled)
      continue;
    // The mode applies once, on first sight. A connection left pending is already in seen_, so
    // changing the mode later does not connect it. One the module closed before this point never
    // enters seen_, yet its sends are still read below.
    if (seen_.count(id) == 0 && !conn.closeCalled && !conn.finished) {
      seen_[id] = udp;
      any = true;
      switch (udp ? udpMode_ : tcpMode_) {
        case Mode::kAnswer:
        case Mode::kSilent:
          net_.deliverConnected(id);
          break;
        case Mode::kClose:
          net_.deliverConnected(id);
          net_.deliverClosed(id);
          break;
        case Mode::kReset:
          net_.deliverConnected(id);
          net_.deliverError(id);
          break;
        case Mode::kRefuse:
          net_.deliverError(id);
          break;
        case Mode::kPending:
          break;
      }
    }
    // What the module sent, connected or not.
    const std::vector<std::string> sent = net_.sentOn(id);
    // sent is a copy, so a packet the module sends while onPacket() runs waits for the next
    // serve().
    size_t& done = readCount_[id];
    for (; done < sent.size(); ++done) {
      onPacket(id, udp, sent[done]);
      any = true;
    }
  }
  return any;
}

void ScriptedMediaProxy::onPacket(int32_t connId, bool udp, const std::string& bytes) {
  if (bytes.size() < kHeaderSize)
    return;
  Received r;
  r.connId = connId;
  r.udp = udp;
  r.uri = sox::loadLe32(bytes.data() + 4);
  r.body = bytes.substr(kHeaderSize);
  received_.push_back(r);
  // Recording comes first, so silent modes still log the packet. The open test matters because
  // sends are read even after the module closed the connection.
  if ((udp ? udpMode_ : tcpMode_) != Mode::kAnswer || !isOpen(connId))
    return;
  using namespace protocol::session;
  if (r.uri == PLoginMediaProxy::uri) {
    sendPacket(udp, PLoginMediaProxyRes::uri, PLoginMediaProxyRes());
    return;
  }
  if (r.uri != PMediaProxyCheck::uri && r.uri != PMediaProxyPing::uri)
    return;
  // Pings are decoded with the check's layout too. A body that does not unpack stays recorded but
  // gets no answer.
  PMediaProxyCheck request;
  sox::Unpack up(r.body.data(), r.body.size());
  try {
    request.unmarshal(up);
  } catch (const sox::UnpackError&) {
    return;
  }
  ProxyPingAnswer answer;
  // With a delay of 50, a request sent at 1000 is echoed as 950, so it looks 50 ms older to the
  // module.
  answer.sendTime = request.sendTime - delay_;
  const uint32_t answerUri =
      r.uri == PMediaProxyCheck::uri ? PMediaProxyCheckRes::uri : PMediaProxyPingRes::uri;
  net_.deliverData(connId, wirePacket(answerUri, answer));
}

bool ScriptedMediaProxy::sendPacket(bool udp, uint32_t uri, const sox::Marshallable& body) {
  const int32_t id = current(udp);
  return id != -1 && net_.deliverData(id, wirePacket(uri, body));
}

bool ScriptedMediaProxy::drop(bool udp) {
  const int32_t id = current(udp);
  return id != -1 && net_.deliverClosed(id);
}

bool ScriptedMediaProxy::reset(bool udp) {
  const int32_t id = current(udp);
  return id != -1 && net_.deliverError(id);
}

size_t ScriptedMediaProxy::count(uint32_t uri, bool udp) const {
  size_t n = 0;
  for (const Received& r : received_)
    n += r.uri == uri && r.udp == udp ? 1 : 0;
  return n;
}

std::vector<ScriptedMediaProxy::Received> ScriptedMediaProxy::receivedOf(uint32_t uri,
                                                                         bool udp) const {
  std::vector<Received> out;
  for (const Received& r : received_) {
    if (r.uri == uri && r.udp == udp)
      out.push_back(r);
  }
  return out;
}

// Refused and pending connections count as well, since seen_ is filled before the mode is applied.
size_t ScriptedMediaProxy::connectionsSeen(bool udp) const {
  size_t n = 0;
  for (const auto& [id, isUdp] : seen_)
    n += isUdp == udp ? 1 : 0;
  return n;
}

// Latest means the highest id, as seen_ is ordered by id. With TCP 3 open, UDP 5 open and TCP 7
// closed, current(false) gives 3.
int32_t ScriptedMediaProxy::current(bool udp) const {
  for (auto it = seen_.rbegin(); it != seen_.rend(); ++it) {
    if (it->second == udp && isOpen(it->first))
      return it->first;
  }
  return -1;
}

}  // namespace test
