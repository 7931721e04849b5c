// The service-proxy list of the lbs answer. Its records, the service addresses and the property
// blob of a corps member are shared with the host (protocol/service_proxy_records.h).
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "packing/pack.h"
#include "protocol/service_proxy_records.h"
#include "session/packets/zip_marshal.h"
#include "transport/link_packets.h"

namespace protocol::session {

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
