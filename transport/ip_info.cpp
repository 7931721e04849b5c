/*
 * Writes and reads proxy address records as a 32-bit address followed by two counted port lists,
 * TCP before UDP. Lists of records use the same count-then-elements form, so both directions must
 * keep this order.
 */
#include "transport/ip_info.h"

namespace protocol::session {

void marshalPorts(sox::Pack& p, const std::vector<uint16_t>& ports) {
  p.push_uint32(static_cast<uint32_t>(ports.size()));
  for (uint16_t port : ports) {
    p.push_uint16(port);
  }
}

void unmarshalPorts(const sox::Unpack& up, std::vector<uint16_t>& ports) {
  uint32_t count = up.pop_uint32();
  for (uint32_t i = 0; i < count; ++i) {
    // Appends without clearing, so decoding into a record that already holds ports keeps the old
    // ones in front.
    ports.push_back(up.pop_uint16());
  }
}

void IpInfo::marshal(sox::Pack& p) const {
  p.push_uint32(ip);
  marshalPorts(p, tcpPorts);
  marshalPorts(p, udpPorts);
}

void IpInfo::unmarshal(const sox::Unpack& up) {
  ip = up.pop_uint32();
  unmarshalPorts(up, tcpPorts);
  unmarshalPorts(up, udpPorts);
}

void marshalIpInfos(sox::Pack& p, const std::vector<IpInfo>& list) {
  p.push_uint32(static_cast<uint32_t>(list.size()));
  for (const IpInfo& info : list) {
    info.marshal(p);
  }
}

void unmarshalIpInfos(const sox::Unpack& up, std::vector<IpInfo>& list) {
  uint32_t count = up.pop_uint32();
  for (uint32_t i = 0; i < count; ++i) {
    // A fresh record per element keeps one proxy's ports out of the next.
    IpInfo info;
    info.unmarshal(up);
    list.push_back(std::move(info));
  }
}

}  // namespace protocol::session
