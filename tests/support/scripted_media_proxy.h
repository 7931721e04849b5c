// A media proxy for tests, played over the scripted network library: it takes the TCP and UDP
// connections the module opens to its address, answers media logins (803|2 with 804|2), checks
// (816|2 with 817|2) and pings (814|2 with 815|2), stays silent, closes or refuses on cue, and
// records every packet the module sent it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "packing/pack.h"
#include "tests/support/fake_sockhub.h"
#include "tests/support/scripted_signal_proxy.h"
#include "transport/ip_info.h"

namespace test {

class ScriptedMediaProxy : public ScriptedServer {
 public:
  // What the proxy does with a new connection of one transport, and with what arrives on it.
  enum class Mode {
    kAnswer,   // connects it and answers logins, checks and pings
    kSilent,   // connects it, reads and records, never answers
    kClose,    // connects it, then closes it at once (the module sees it closed)
    kReset,    // connects it, then resets it at once (the module sees an error)
    kRefuse,   // refuses it (the module sees an error without a connection)
    kPending,  // leaves it connecting
  };

  // One packet the module sent, as the proxy read it.
  struct Received {
    int32_t connId = -1;
    bool udp = false;
    uint32_t uri = 0;
    std::string body;  // without the header
  };

  ScriptedMediaProxy(FakeSockhub& net, uint32_t ip, uint16_t tcpPort, uint16_t udpPort);
  ScriptedMediaProxy(const ScriptedMediaProxy&) = delete;
  ScriptedMediaProxy& operator=(const ScriptedMediaProxy&) = delete;

  bool serve() override;

  // --- script ---
  void setMode(Mode mode) { tcpMode_ = udpMode_ = mode; }
  void setTcpMode(Mode mode) { tcpMode_ = mode; }
  void setUdpMode(Mode mode) { udpMode_ = mode; }
  // Check and ping answers echo the request's send time minus this, so the module measures at
  // least this round trip.
  void setDelay(uint32_t ms) { delay_ = ms; }

  // --- commands on the open connections; false when there is none ---
  bool sendPacket(bool udp, uint32_t uri, const sox::Marshallable& body);
  // The peer closed the connection (closed event) or reset it (error event).
  bool drop(bool udp);
  bool reset(bool udp);

  // --- records ---
  const std::vector<Received>& received() const { return received_; }
  size_t count(uint32_t uri, bool udp) const;
  std::vector<Received> receivedOf(uint32_t uri, bool udp) const;
  void clearReceived() { received_.clear(); }
  // Connections seen, per transport.
  size_t connectionsSeen(bool udp) const;
  // The latest open connection of the transport, else -1.
  int32_t current(bool udp) const;
  uint32_t ip() const { return ip_; }
  // The proxy as a list entry.
  protocol::session::IpInfo info() const;

 private:
  bool ours(const FakeSockhub::Conn& conn, bool& udp) const;
  bool isOpen(int32_t connId) const;
  void onPacket(int32_t connId, bool udp, const std::string& bytes);

  FakeSockhub& net_;
  uint32_t ip_;
  uint16_t tcpPort_;
  uint16_t udpPort_;
  Mode tcpMode_ = Mode::kAnswer;
  Mode udpMode_ = Mode::kAnswer;
  uint32_t delay_ = 0;
  std::map<int32_t, bool> seen_;         // connection -> udp
  std::map<int32_t, size_t> readCount_;  // connection -> sends already read
  std::vector<Received> received_;
};

}  // namespace test
