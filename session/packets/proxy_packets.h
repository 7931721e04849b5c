// The packets that move the client between proxies: redirects, proxy lists and updates, the
// proxy-list requests, the proxy parameters, and the proxies' ping and login answers.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "packing/pack.h"
#include "session/packets/proxy_records.h"
#include "transport/ip_info.h"
#include "transport/link_packets.h"
#include "transport/media_proxy_info.h"

namespace protocol::session {

// A redirect to other signal proxies.
struct PSessionDirect4 : public sox::Marshallable {
  static constexpr uint32_t uri = uriOf(822, 2);  // 210434

  uint32_t value1 = 0;  // carried
  uint32_t value2 = 0;  // carried
  std::vector<IpInfo> signalProxies;

  void marshal(sox::Pack& p) const override;
  void unmarshal(const sox::Unpack& up) override;
};

// Adds (add true) or removes one proxy from the sets that the three flags select.
struct PSessionProxyUpdate3 : public sox::Marshallable {
  static constexpr uint32_t uri = uriOf(13004, 2);  // 3329026

  bool add = false;
  bool updateSignal = false;
  bool updateMedia = false;
  bool updateVideo = false;
  proxyInfo3 proxy;

  void marshal(sox::Pack& p) const override;
  void unmarshal(const sox::Unpack& up) override;
};

// The layout of the proxy-list packets below: a vector of IpInfo.
struct ProxyInfoList : public sox::Marshallable {
  std::vector<IpInfo> proxies;

  void marshal(sox::Pack& p) const override;
  void unmarshal(const sox::Unpack& up) override;
};

struct POnGetMediaProxyInfo : public ProxyInfoList {
  static constexpr uint32_t uri = uriOf(821, 2);  // 210178
};

struct PForceConnectMediaProxy : public ProxyInfoList {
  static constexpr uint32_t uri = uriOf(837, 2);  // 214274
};

struct POnGetSignalProxyInfo : public ProxyInfoList {
  static constexpr uint32_t uri = uriOf(825, 2);  // 211202
};

struct PGetAllMediaProxyInfoRes : public sox::Marshallable {
  static constexpr uint32_t uri = uriOf(13501, 2);  // 3456258

  std::vector<MediaProxyInfo> proxies;

  void marshal(sox::Pack& p) const override;
  void unmarshal(const sox::Unpack& up) override;
};

// The layout of the proxy-list requests below: the asking user's uid.
struct ProxyInfoRequest : public sox::Marshallable {
  uint32_t uid = 0;

  void marshal(sox::Pack& p) const override { p.push_uint32(uid); }
  void unmarshal(const sox::Unpack& up) override { uid = up.pop_uint32(); }
};

// Answered by POnGetMediaProxyInfo.
struct PGetMediaProxyInfo : public ProxyInfoRequest {
  static constexpr uint32_t uri = uriOf(820, 2);  // 209922
};

// Answered by POnGetSignalProxyInfo.
struct PGetSignalProxyInfo : public ProxyInfoRequest {
  static constexpr uint32_t uri = uriOf(824, 2);  // 210946
};

// Answered by PGetAllMediaProxyInfoRes.
struct PGetAllMediaProxyInfo : public ProxyInfoRequest {
  static constexpr uint32_t uri = uriOf(13500, 2);  // 3456002
};

struct PSetProxyParameter : public sox::Marshallable {
  static constexpr uint32_t uri = uriOf(838, 2);  // 214530

  std::map<uint32_t, uint32_t> parameters;

  void marshal(sox::Pack& p) const override { p << parameters; }
  void unmarshal(const sox::Unpack& up) override { up >> parameters; }
};

// The layout of the ping and check answers: the request's timeGetTime value first.
struct ProxyPingAnswer : public sox::Marshallable {
  uint32_t sendTime = 0;
  uint32_t value1 = 0;  // not read
  uint32_t value2 = 0;  // not read

  void marshal(sox::Pack& p) const override;
  void unmarshal(const sox::Unpack& up) override;
};

struct PSignalProxyPingRes : public ProxyPingAnswer {
  static constexpr uint32_t uri = uriOf(813, 2);  // 208130
};

struct PMediaProxyPingRes : public ProxyPingAnswer {
  static constexpr uint32_t uri = uriOf(815, 2);  // 208642
};

struct PMediaProxyCheckRes : public ProxyPingAnswer {
  static constexpr uint32_t uri = uriOf(817, 2);  // 209154
};

// The three answer fields, then receiveTime (filled in by the network event pump).
struct PMediaProxyPingRes2 : public ProxyPingAnswer {
  static constexpr uint32_t uri = uriOf(840, 2);  // 215042

  uint32_t receiveTime = 0;

  void marshal(sox::Pack& p) const override;
  void unmarshal(const sox::Unpack& up) override;
};

struct PLoginMediaProxyRes : public sox::Marshallable {
  static constexpr uint32_t uri = uriOf(804, 2);  // 205826

  uint32_t value1 = 0;
  uint32_t value2 = 0;

  void marshal(sox::Pack& p) const override { p.push_uint32(value1).push_uint32(value2); }
  void unmarshal(const sox::Unpack& up) override {
    value1 = up.pop_uint32();
    value2 = up.pop_uint32();
  }
};

}  // namespace protocol::session
