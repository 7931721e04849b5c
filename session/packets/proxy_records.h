// The address records of one proxy inside the proxy answer and the proxy updates. Their port
// lists are list8: a one-byte count, then that many u16.
#pragma once

#include <cstdint>
#include <vector>

#include "packing/pack.h"

namespace protocol::session {

// A list8 carries at most this many ports.
inline constexpr size_t kMaxList8Ports = 255;

// Writes min(size, 255) as the count and exactly that many ports, so the stream stays readable
// when a list holds more than a list8 can carry.
void marshalList8(sox::Pack& p, const std::vector<uint16_t>& ports);
// Appends the ports to `ports`.
void unmarshalList8(const sox::Unpack& up, std::vector<uint16_t>& ports);

// ip u32; key u16; netType u8; tcpPorts list8; udpPorts list8.
struct proxyInfo : public sox::Marshallable {
  uint32_t ip = 0;  // network byte order
  uint16_t key = 0;
  uint8_t netType = 0;
  std::vector<uint16_t> tcpPorts;
  std::vector<uint16_t> udpPorts;

  void marshal(sox::Pack& p) const override;
  void unmarshal(const sox::Unpack& up) override;
  bool operator==(const proxyInfo& o) const {
    return ip == o.ip && key == o.key && netType == o.netType && tcpPorts == o.tcpPorts &&
           udpPorts == o.udpPorts;
  }
};

// ip u32; value u32; key u16; netType u8; tcpPorts list8; udpPorts list8.
struct proxyInfo2 : public sox::Marshallable {
  uint32_t ip = 0;
  uint32_t value = 0;  // carried
  uint16_t key = 0;
  uint8_t netType = 0;
  std::vector<uint16_t> tcpPorts;
  std::vector<uint16_t> udpPorts;

  void marshal(sox::Pack& p) const override;
  void unmarshal(const sox::Unpack& up) override;
  bool operator==(const proxyInfo2& o) const {
    return ip == o.ip && value == o.value && key == o.key && netType == o.netType &&
           tcpPorts == o.tcpPorts && udpPorts == o.udpPorts;
  }
};

// ip u32; key u16; netType u8; areaCode u32; tcpPorts list8; udpPorts list8.
struct proxyInfo3 : public sox::Marshallable {
  uint32_t ip = 0;
  uint16_t key = 0;
  uint8_t netType = 0;
  uint32_t areaCode = 0;
  std::vector<uint16_t> tcpPorts;
  std::vector<uint16_t> udpPorts;

  void marshal(sox::Pack& p) const override;
  void unmarshal(const sox::Unpack& up) override;
  bool operator==(const proxyInfo3& o) const {
    return ip == o.ip && key == o.key && netType == o.netType && areaCode == o.areaCode &&
           tcpPorts == o.tcpPorts && udpPorts == o.udpPorts;
  }
};

}  // namespace protocol::session
