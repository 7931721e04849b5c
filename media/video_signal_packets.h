// The video signalling exchanged with the signal proxies: the streams of a channel, the video
// proxies and configuration of an app id, and the removal of a stream.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "packing/pack.h"
#include "transport/ip_info.h"
#include "transport/link_packets.h"

namespace protocol::session {

// Both ways: the streams of a channel, stream id -> app id. From the module it names the
// process's own stream; from the signal proxy every current stream.
struct PNotifyCurrentStream3 : public sox::Marshallable {
  static constexpr uint32_t uri = uriOf(10031, 2);  // 2567938

  uint32_t uid = 0;
  uint32_t sid = 0;
  uint32_t subSid = 0;
  std::map<uint64_t, uint32_t> streams;

  void marshal(sox::Pack& p) const override { p << uid << sid << subSid << streams; }
  void unmarshal(const sox::Unpack& up) override { up >> uid >> sid >> subSid >> streams; }
};

// Sent: asks for the video proxies of an app id at a code rate.
struct PGetVideoProxyInfo2 : public sox::Marshallable {
  static constexpr uint32_t uri = uriOf(10035, 2);  // 2568962

  uint32_t uid = 0;
  uint32_t reserved = 0;  // always 0
  uint32_t appId = 0;
  uint32_t codeRate = 0;

  void marshal(sox::Pack& p) const override { p << uid << reserved << appId << codeRate; }
  void unmarshal(const sox::Unpack& up) override { up >> uid >> reserved >> appId >> codeRate; }
};

// Received: the answer, the video proxies and the video configuration (key -> value).
struct PGetVideoProxyInfoRes2 : public sox::Marshallable {
  static constexpr uint32_t uri = uriOf(10036, 2);  // 2569218

  uint32_t appId = 0;
  std::vector<IpInfo> proxies;
  std::map<uint8_t, uint32_t> config;

  void marshal(sox::Pack& p) const override;
  void unmarshal(const sox::Unpack& up) override;
};

// Received: a new video configuration of an app id.
struct PUpdateVideoConfig2 : public sox::Marshallable {
  static constexpr uint32_t uri = uriOf(10037, 2);  // 2569474

  uint32_t appId = 0;
  std::map<uint8_t, uint32_t> config;

  void marshal(sox::Pack& p) const override { p << appId << config; }
  void unmarshal(const sox::Unpack& up) override { up >> appId >> config; }
};

// Sent: the process stopped sending these streams.
struct PNotifyRemoveStream2 : public PNotifyCurrentStream3 {
  static constexpr uint32_t uri = uriOf(10038, 2);  // 2569730
};

}  // namespace protocol::session
