// The addresses of the service proxies (service byte 88) and the property blob of a corps
// member. Maps are written in ascending key order; a key read twice keeps its first value.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "packing/pack.h"
#include "session/packets/zip_marshal.h"
#include "transport/link_packets.h"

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
  static constexpr uint32_t uri = uriOf(35, 88);  // 9048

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

// The service-proxy list, read only from inside its compressed envelope. The two trailing
// groups (four fields, then two) are each read whole when bytes remain and left at zero and
// empty otherwise; marshal always writes them.
struct PServiceProxyAddrList2 : public sox::Marshallable {
  uint8_t kind = 0;
  std::set<uint16_t> serviceTypes;
  std::map<uint16_t, PServiceProxys> proxiesA;
  std::map<uint16_t, PServiceProxys> proxiesB;
  std::map<uint16_t, std::pair<uint32_t, uint32_t>> pairsByType;  // type -> (from, to)
  uint32_t value1 = 0;
  uint32_t value2 = 0;
  std::vector<std::pair<uint32_t, uint32_t>> pairsA;
  std::vector<std::pair<uint32_t, uint32_t>> pairsB;
  uint32_t value3 = 0;
  uint32_t value4 = 0;

  void marshal(sox::Pack& p) const override;
  void unmarshal(const sox::Unpack& up) override;
};

// The compressed service-proxy list inside the lbs answer's "ServiceProxy2" value.
using PServiceProxyAddrList2Zip = ZipMarshal<PServiceProxyAddrList2, uriOf(190, 88)>;  // 48728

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
