/*
 * Passes the probes' calls straight to the session, which is held by reference and so must outlive
 * this object; nothing is cached, so each read asks the session again.
 */
#include "session/p2p_probe_session.h"

#include "session/session_imp.h"

namespace protocol::session {

uint32_t P2pProbeSession::getSubSid() const {
  return session_.getSubSid();
}

uint32_t P2pProbeSession::getUid() const {
  return session_.getUid();
}

uint32_t P2pProbeSession::getMediaRtt() {
  return session_.getMediaRtt();
}

bool P2pProbeSession::send(uint32_t uri, const sox::Marshallable& packet) {
  return session_.send(uri, packet);
}

void P2pProbeSession::updateMemberP2pRtt(uint32_t uid, uint32_t value) {
  session_.updateMemberP2pRtt(uid, value);
}

}  // namespace protocol::session
