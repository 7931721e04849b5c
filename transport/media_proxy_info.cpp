/*
 * Packs and unpacks a media proxy entry by position, so both methods must keep the same field
 * order and widths.
 */
#include "transport/media_proxy_info.h"

namespace protocol::session {

void MediaProxyInfo::marshal(sox::Pack& p) const {
  IpInfo::marshal(p);
  p.push_uint32(ispId).push_uint16(usable).push_uint16(extra);
}

void MediaProxyInfo::unmarshal(const sox::Unpack& up) {
  IpInfo::unmarshal(up);
  ispId = up.pop_uint32();
  usable = up.pop_uint16();
  extra = up.pop_uint16();
}

}  // namespace protocol::session
