/*
 * Writes and reads the video proxy answer field by field; both directions must keep the same
 * order.
 */
#include "media/video_signal_packets.h"

namespace protocol::session {

void PGetVideoProxyInfoRes2::marshal(sox::Pack& p) const {
  p << appId;
  marshalIpInfos(p, proxies);
  p << config;
}

void PGetVideoProxyInfoRes2::unmarshal(const sox::Unpack& up) {
  up >> appId;
  unmarshalIpInfos(up, proxies);
  up >> config;
}

}  // namespace protocol::session
