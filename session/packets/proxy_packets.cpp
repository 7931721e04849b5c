/*
 * Writes and reads the redirect, proxy-update, proxy-list and ping-answer bodies as fields in a
 * fixed order. Packets that share a layout inherit these bodies and differ in their uri.
 */
#include "session/packets/proxy_packets.h"

namespace protocol::session {

void PSessionDirect4::marshal(sox::Pack& p) const {
  p << value1 << value2 << signalProxies;
}

void PSessionDirect4::unmarshal(const sox::Unpack& up) {
  up >> value1 >> value2 >> signalProxies;
}

void PSessionProxyUpdate3::marshal(sox::Pack& p) const {
  // The four one-byte flags precede the proxy record, in the order the reader takes them.
  p << add << updateSignal << updateMedia << updateVideo << proxy;
}

void PSessionProxyUpdate3::unmarshal(const sox::Unpack& up) {
  up >> add >> updateSignal >> updateMedia >> updateVideo >> proxy;
}

void ProxyInfoList::marshal(sox::Pack& p) const {
  p << proxies;
}

void ProxyInfoList::unmarshal(const sox::Unpack& up) {
  up >> proxies;
}

void PGetAllMediaProxyInfoRes::marshal(sox::Pack& p) const {
  p << proxies;
}

void PGetAllMediaProxyInfoRes::unmarshal(const sox::Unpack& up) {
  up >> proxies;
}

void ProxyPingAnswer::marshal(sox::Pack& p) const {
  p << sendTime << value1 << value2;
}

void ProxyPingAnswer::unmarshal(const sox::Unpack& up) {
  up >> sendTime >> value1 >> value2;
}

void PMediaProxyPingRes2::marshal(sox::Pack& p) const {
  ProxyPingAnswer::marshal(p);
  p << receiveTime;
}

void PMediaProxyPingRes2::unmarshal(const sox::Unpack& up) {
  ProxyPingAnswer::unmarshal(up);
  // Read without a test for remaining bytes, so the receive time must already follow the three
  // answer fields when this runs.
  up >> receiveTime;
}

}  // namespace protocol::session
