// The address record of one proxy as it reaches the module.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "packing/pack.h"

namespace protocol::session {

struct IpInfo : public sox::Marshallable {
  uint32_t ip = 0;  // network byte order
  std::vector<uint16_t> tcpPorts;
  std::vector<uint16_t> udpPorts;

  IpInfo() = default;
  IpInfo(uint32_t address, std::vector<uint16_t> tcp, std::vector<uint16_t> udp)
      : ip(address), tcpPorts(std::move(tcp)), udpPorts(std::move(udp)) {}

  void marshal(sox::Pack& p) const override;
  void unmarshal(const sox::Unpack& up) override;

  bool operator==(const IpInfo& other) const {
    return ip == other.ip && tcpPorts == other.tcpPorts && udpPorts == other.udpPorts;
  }
};

// Wire helpers for port lists and IpInfo lists. A count from the wire never
// sizes a container: elements are appended as they decode, and a count larger
// than the data fails at the first element that does not fit.
void marshalPorts(sox::Pack& p, const std::vector<uint16_t>& ports);
void unmarshalPorts(const sox::Unpack& up, std::vector<uint16_t>& ports);
void marshalIpInfos(sox::Pack& p, const std::vector<IpInfo>& list);
void unmarshalIpInfos(const sox::Unpack& up, std::vector<IpInfo>& list);

}  // namespace protocol::session
