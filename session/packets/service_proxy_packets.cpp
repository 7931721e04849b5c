/*
 * Packs and unpacks the service-proxy list, whose later fields are optional on reading.
 */
#include "session/packets/service_proxy_packets.h"

namespace protocol::session {

void PServiceProxyAddrList2::marshal(sox::Pack& p) const {
  p << kind << serviceTypes << proxiesA << proxiesB << pairsByType;
  p << value1 << value2 << pairsA << pairsB;
  p << value3 << value4;
}

void PServiceProxyAddrList2::unmarshal(const sox::Unpack& up) {
  up >> kind >> serviceTypes >> proxiesA >> proxiesB >> pairsByType;
  // The checks follow wire order: a body ending after pairsByType skips both groups.
  if (!up.empty())
    up >> value1 >> value2 >> pairsA >> pairsB;
  if (!up.empty())
    up >> value3 >> value4;
}

}  // namespace protocol::session
