// The packets of the link to the local video process (service 168) and the video statistics it
// reports (service 13). They travel framed like every other packet, as app data through the
// host: "to" means module to process, "from" process to module.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "packing/pack.h"
#include "transport/ip_info.h"
#include "transport/link_packets.h"

namespace protocol::session {

inline constexpr uint32_t kVideoLinkService = 168;
inline constexpr uint32_t kVideoStatService = 13;
// The head-of-queue uid when the microphone queue is empty.
inline constexpr uint32_t kNoQueueTop = 0xFFFFFFFF;

// To: the session the process serves. The two login strings are secrets: they are never
// logged or traced.
struct PLoginVideoServer : public sox::Marshallable {
  static constexpr uint32_t uri = uriOf(1, kVideoLinkService);  // 424

  uint32_t uid = 0;
  uint32_t sid = 0;
  uint32_t subSid = 0;
  std::string loginStr3;  // the third string of the local user's login information
  std::string loginStr1;  // its first string
  uint32_t appId = 0;     // read only when bytes remain

  void marshal(sox::Pack& p) const override;
  void unmarshal(const sox::Unpack& up) override;
};

// From: the process took the login. No body.
struct PLoginVideoServerRes : public sox::Voidmable {
  static constexpr uint32_t uri = uriOf(2, kVideoLinkService);  // 680
};

// To: who is at the head of the microphone queue.
struct PSyncTopQueue : public sox::Marshallable {
  static constexpr uint32_t uri = uriOf(4, kVideoLinkService);  // 1192

  uint32_t uid = kNoQueueTop;
  uint32_t subSid = 0;

  void marshal(sox::Pack& p) const override { p << uid << subSid; }
  void unmarshal(const sox::Unpack& up) override { up >> uid >> subSid; }
};

// To: the video proxies the signal proxy named.
struct PSyncVideoProxyInfo : public sox::Marshallable {
  static constexpr uint32_t uri = uriOf(5, kVideoLinkService);  // 1448

  std::vector<IpInfo> proxies;

  void marshal(sox::Pack& p) const override { marshalIpInfos(p, proxies); }
  void unmarshal(const sox::Unpack& up) override { unmarshalIpInfos(up, proxies); }
};

// From: the process asks for the video proxies again. No body.
struct PRefetchVideoInfo : public sox::Voidmable {
  static constexpr uint32_t uri = uriOf(6, kVideoLinkService);  // 1704
};

// Both ways: a stream id, whose high 32 bits are the uid of the user sending the stream.
struct PSendStreamId : public sox::Marshallable {
  static constexpr uint32_t uri = uriOf(8, kVideoLinkService);  // 2216

  uint64_t streamId = 0;

  void marshal(sox::Pack& p) const override { p << streamId; }
  void unmarshal(const sox::Unpack& up) override { up >> streamId; }
};

// To: the video configuration, key -> value.
struct PSyncVideoConfig : public sox::Marshallable {
  static constexpr uint32_t uri = uriOf(11, kVideoLinkService);  // 2984

  std::map<uint8_t, uint32_t> config;

  void marshal(sox::Pack& p) const override { p << config; }
  void unmarshal(const sox::Unpack& up) override { up >> config; }
};

// To: one video proxy added (add true) or removed.
struct PUpdateVideoProxyInfo : public sox::Marshallable {
  static constexpr uint32_t uri = uriOf(13, kVideoLinkService);  // 3496

  bool add = false;
  IpInfo proxy;

  void marshal(sox::Pack& p) const override { p << add << proxy; }
  void unmarshal(const sox::Unpack& up) override { up >> add >> proxy; }
};

// The layout of the two status packets: one flag byte.
struct VideoStatusFlag : public sox::Marshallable {
  bool on = false;

  void marshal(sox::Pack& p) const override { p << on; }
  void unmarshal(const sox::Unpack& up) override { up >> on; }
};

// From: the process sends video (true) or stopped sending.
struct PSendingStatus : public VideoStatusFlag {
  static constexpr uint32_t uri = uriOf(14, kVideoLinkService);  // 3752
};

// To: the microphone queue's style changed.
struct PStylechange : public sox::Marshallable {
  static constexpr uint32_t uri = uriOf(15, kVideoLinkService);  // 4008

  uint32_t style = 0;

  void marshal(sox::Pack& p) const override { p << style; }
  void unmarshal(const sox::Unpack& up) override { up >> style; }
};

// From: the process's video service is ready.
struct PVideoServiceReady : public sox::Marshallable {
  static constexpr uint32_t uri = uriOf(16, kVideoLinkService);  // 4264

  uint32_t codeRate = 0;  // read only when bytes remain; 0 when absent

  void marshal(sox::Pack& p) const override { p << codeRate; }
  void unmarshal(const sox::Unpack& up) override;
};

// From: the process asks for the audio jitter belonging to a value.
struct PGetAudioJitter : public sox::Marshallable {
  static constexpr uint32_t uri = uriOf(17, kVideoLinkService);  // 4520

  uint32_t value = 0;

  void marshal(sox::Pack& p) const override { p << value; }
  void unmarshal(const sox::Unpack& up) override { up >> value; }
};

// To: the answer: the request's value and the jitter in milliseconds.
struct PGetAudioJitterRes : public sox::Marshallable {
  static constexpr uint32_t uri = uriOf(18, kVideoLinkService);  // 4776

  uint32_t value = 0;
  uint32_t jitterMs = 0;

  void marshal(sox::Pack& p) const override { p << value << jitterMs; }
  void unmarshal(const sox::Unpack& up) override { up >> value >> jitterMs; }
};

// From: the process receives video (true) or stopped receiving.
struct PRecvingStatus : public VideoStatusFlag {
  static constexpr uint32_t uri = uriOf(19, kVideoLinkService);  // 5032
};

// The layout of the video statistics: N words whose meaning is the process's; the module
// forwards them unchanged.
template <size_t N>
struct VideoStatWords : public sox::Marshallable {
  static constexpr size_t kWords = N;

  std::array<uint32_t, N> words{};

  void marshal(sox::Pack& p) const override {
    for (uint32_t w : words)
      p << w;
  }
  void unmarshal(const sox::Unpack& up) override {
    for (uint32_t& w : words)
      up >> w;
  }
};

struct PVideoResendStat : public VideoStatWords<10> {
  static constexpr uint32_t uri = uriOf(100, kVideoStatService);  // 25613
};

struct PVideoUplinkStat : public VideoStatWords<8> {
  static constexpr uint32_t uri = uriOf(101, kVideoStatService);  // 25869
};

struct PVideoDownlinkStat : public VideoStatWords<9> {
  static constexpr uint32_t uri = uriOf(102, kVideoStatService);  // 26125
};

}  // namespace protocol::session
