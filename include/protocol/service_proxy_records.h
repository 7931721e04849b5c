// The addresses of the service proxies (service byte 88), as a signal proxy and the service
// proxy list give them, and the property blob of a corps member. The module hands these records
// to the host's service module, and the host builds corps blobs of its own, so both read them
// from here.
//
// Little-endian; a container is a u32 count and its elements, a map is written in ascending key
// order and a key read twice keeps its first value. A short read throws sox::UnpackError.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "packing/pack.h"

namespace protocol::session {

// ip u32; ports vector of u16.
struct PServiceAddr : public sox::Marshallable {
  uint32_t ip = 0;
  std::vector<uint16_t> ports;

  void marshal(sox::Pack& p) const override { p << ip << ports; }
  void unmarshal(const sox::Unpack& up) override { up >> ip >> ports; }
  bool operator==(const PServiceAddr& o) const { return ip == o.ip && ports == o.ports; }
};

// Two lists of addresses.
struct PServiceAddrList : public sox::Marshallable {
  std::vector<PServiceAddr> firstList;
  std::vector<PServiceAddr> secondList;

  void marshal(sox::Pack& p) const override { p << firstList << secondList; }
  void unmarshal(const sox::Unpack& up) override { up >> firstList >> secondList; }
  bool operator==(const PServiceAddrList& o) const {
    return firstList == o.firstList && secondList == o.secondList;
  }
};

// The service addresses by service type, as a signal proxy sends them; forwarded to the host
// uninterpreted.
struct PType2ServiceAddr : public sox::Marshallable {
  static constexpr uint32_t uri = (35 << 8) | 88;  // 9048

  std::map<uint32_t, PServiceAddrList> addrs;

  void marshal(sox::Pack& p) const override { p << addrs; }
  void unmarshal(const sox::Unpack& up) override { up >> addrs; }
};

// ip u32; value u32; two vectors of u16 ports.
struct PServiceProxyAddr : public sox::Marshallable {
  uint32_t ip = 0;
  uint32_t value = 0;
  std::vector<uint16_t> firstPorts;
  std::vector<uint16_t> secondPorts;

  void marshal(sox::Pack& p) const override { p << ip << value << firstPorts << secondPorts; }
  void unmarshal(const sox::Unpack& up) override { up >> ip >> value >> firstPorts >> secondPorts; }
  bool operator==(const PServiceProxyAddr& o) const {
    return ip == o.ip && value == o.value && firstPorts == o.firstPorts &&
           secondPorts == o.secondPorts;
  }
};

struct PServiceProxys : public sox::Marshallable {
  std::vector<PServiceProxyAddr> proxies;

  void marshal(sox::Pack& p) const override { p << proxies; }
  void unmarshal(const sox::Unpack& up) override { up >> proxies; }
  bool operator==(const PServiceProxys& o) const { return proxies == o.proxies; }
};

}  // namespace protocol::session

namespace protocol::corpsservice {

// The property blob of a corps member: u32 key -> short string. Key 1 is the member's title.
struct UserAdditionProperty : public sox::Marshallable {
  static constexpr uint32_t kTitleKey = 1;

  std::map<uint32_t, std::string> props;

  void marshal(sox::Pack& p) const override { p << props; }
  void unmarshal(const sox::Unpack& up) override { up >> props; }
};

}  // namespace protocol::corpsservice
