/*
 * Puts the login packet on the wire and reads back two packets whose trailing word may be absent,
 * which then counts as 0.
 */
#include "media/video_link_packets.h"

namespace protocol::session {

void PLoginVideoServer::marshal(sox::Pack& p) const {
  p << uid << sid << subSid << loginStr3 << loginStr1 << appId;
}

void PLoginVideoServer::unmarshal(const sox::Unpack& up) {
  up >> uid >> sid >> subSid >> loginStr3 >> loginStr1;
  appId = up.empty() ? 0 : up.pop_uint32();
}

void PVideoServiceReady::unmarshal(const sox::Unpack& up) {
  codeRate = up.empty() ? 0 : up.pop_uint32();
}

}  // namespace protocol::session
