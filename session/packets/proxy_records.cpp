/*
 * Writes and reads the three proxy address records. Each puts its fixed fields first, then the TCP
 * and UDP port lists through the shared list8 helpers. The records differ in those fixed fields,
 * so one cannot be read as another.
 */
#include "session/packets/proxy_records.h"

#include <algorithm>

namespace protocol::session {

void marshalList8(sox::Pack& p, const std::vector<uint16_t>& ports) {
  // With 300 ports the count is 255 and the last 45 are dropped. An unclamped cast would write 44,
  // and the reader would take the remaining ports for the next field.
  const size_t count = std::min(ports.size(), kMaxList8Ports);
  p.push_uint8(static_cast<uint8_t>(count));
  for (size_t i = 0; i < count; ++i)
    p.push_uint16(ports[i]);
}

void unmarshalList8(const sox::Unpack& up, std::vector<uint16_t>& ports) {
  // A count of 0 reads no ports. Ports already in the vector stay, so a record that is
  // unmarshalled twice holds both lists.
  for (uint8_t count = up.pop_uint8(); count > 0; --count)
    ports.push_back(up.pop_uint16());
}

void proxyInfo::marshal(sox::Pack& p) const {
  p.push_uint32(ip).push_uint16(key).push_uint8(netType);
  marshalList8(p, tcpPorts);
  marshalList8(p, udpPorts);
}

void proxyInfo::unmarshal(const sox::Unpack& up) {
  ip = up.pop_uint32();
  key = up.pop_uint16();
  netType = up.pop_uint8();
  unmarshalList8(up, tcpPorts);
  unmarshalList8(up, udpPorts);
}

void proxyInfo2::marshal(sox::Pack& p) const {
  p.push_uint32(ip).push_uint32(value).push_uint16(key).push_uint8(netType);
  marshalList8(p, tcpPorts);
  marshalList8(p, udpPorts);
}

void proxyInfo2::unmarshal(const sox::Unpack& up) {
  ip = up.pop_uint32();
  value = up.pop_uint32();
  key = up.pop_uint16();
  netType = up.pop_uint8();
  unmarshalList8(up, tcpPorts);
  unmarshalList8(up, udpPorts);
}

void proxyInfo3::marshal(sox::Pack& p) const {
  p.push_uint32(ip).push_uint16(key).push_uint8(netType).push_uint32(areaCode);
  marshalList8(p, tcpPorts);
  marshalList8(p, udpPorts);
}

void proxyInfo3::unmarshal(const sox::Unpack& up) {
  ip = up.pop_uint32();
  key = up.pop_uint16();
  netType = up.pop_uint8();
  areaCode = up.pop_uint32();
  unmarshalList8(up, tcpPorts);
  unmarshalList8(up, udpPorts);
}

}  // namespace protocol::session
