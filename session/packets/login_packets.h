// The packets of a channel's entry: the proxy answer of the lbs step, the signal-proxy login
// and its answer, the channel-information request, the refusals and the leave.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "packing/pack.h"
#include "session/packets/proxy_records.h"
#include "transport/link_packets.h"

namespace protocol::session {

// The proxy answer, replayed from the lbs answer. The four trailing fields are each read only
// while bytes remain; marshal always writes them all.
struct PSessionRes : public sox::Marshallable {
  static constexpr uint32_t uri = uriOf(312, 2);  // 79874
  // The only version the client accepts.
  static constexpr uint8_t kVersion = 3;

  uint32_t resultValue = 0;  // carried
  uint8_t version = 0;
  std::vector<proxyInfo> signalProxies;
  std::vector<proxyInfo2> proxies2;                           // carried
  std::vector<uint16_t> ports;                                // carried
  std::vector<std::pair<uint32_t, uint32_t>> moduleVersions;  // (module id, wanted version)
  std::string downloadUrl;
  std::vector<proxyInfo3> proxies3;  // the signal-proxy candidates
  std::vector<proxyInfo2> proxies4;  // carried

  void marshal(sox::Pack& p) const override;
  void unmarshal(const sox::Unpack& up) override;
};

// The signal-proxy login. Only PLoginSignalProxy2 is ever sent.
struct PLoginSignalProxy : public sox::Marshallable {
  uint32_t uid = 0;
  uint32_t sid = 0;
  uint32_t subSid = 0;
  uint32_t reserved = 0;  // written as 0
  std::string cookie;     // secret: never logged
  std::string loginText2;
  std::string loginText3;
  std::string infoText1;
  std::string infoText2;
  std::string machineId;
  uint8_t infoByte = 0;

  void marshal(sox::Pack& p) const override;
  void unmarshal(const sox::Unpack& up) override;
};

struct PLoginSignalProxy2 : public PLoginSignalProxy {
  static constexpr uint32_t uri = uriOf(831, 2);  // 212738
};

// resultKind 0, 1 and 2 are refusals, any other kind an acceptance.
struct PLoginSignalProxyRes : public sox::Marshallable {
  static constexpr uint32_t uri = uriOf(802, 2);  // 205314

  uint32_t value1 = 0;
  uint32_t value2 = 0;
  uint32_t value3 = 0;
  uint32_t loginValue = 0;
  uint8_t resultKind = 0;
  std::string text;

  bool isRefusal() const { return resultKind <= 2; }

  void marshal(sox::Pack& p) const override;
  void unmarshal(const sox::Unpack& up) override;
};

// Asks for the channel information.
struct PGetSessionInfo : public sox::Marshallable {
  static constexpr uint32_t uri = uriOf(823, 2);  // 210690

  uint32_t sid = 0;
  uint32_t uid = 0;

  void marshal(sox::Pack& p) const override { p.push_uint32(sid).push_uint32(uid); }
  void unmarshal(const sox::Unpack& up) override {
    sid = up.pop_uint32();
    uid = up.pop_uint32();
  }
};

// The first of the leave packets.
struct PLeaveSignalProxy : public sox::Marshallable {
  static constexpr uint32_t uri = uriOf(808, 2);  // 206850

  uint32_t uid = 0;
  uint32_t sid = 0;

  void marshal(sox::Pack& p) const override { p.push_uint32(uid).push_uint32(sid); }
  void unmarshal(const sox::Unpack& up) override {
    uid = up.pop_uint32();
    sid = up.pop_uint32();
  }
};

struct ChannelRefuseType : public sox::Marshallable {
  static constexpr uint32_t uri = uriOf(310, 2);  // 79362

  uint32_t kind = 0;

  void marshal(sox::Pack& p) const override { p.push_uint32(kind); }
  void unmarshal(const sox::Unpack& up) override { kind = up.pop_uint32(); }
};

struct PDenyAccessSession : public sox::Marshallable {
  static constexpr uint32_t uri = uriOf(851, 2);  // 217858

  uint32_t value1 = 0;
  uint32_t value2 = 0;
  uint32_t denyValue = 0;

  void marshal(sox::Pack& p) const override {
    p.push_uint32(value1).push_uint32(value2).push_uint32(denyValue);
  }
  void unmarshal(const sox::Unpack& up) override {
    value1 = up.pop_uint32();
    value2 = up.pop_uint32();
    denyValue = up.pop_uint32();
  }
};

struct PReconnectSess : public sox::Marshallable {
  static constexpr uint32_t uri = uriOf(74, 2);  // 18946

  std::string text;

  void marshal(sox::Pack& p) const override { p.push_varstr(text); }
  void unmarshal(const sox::Unpack& up) override { text = up.pop_varstr(); }
};

}  // namespace protocol::session
