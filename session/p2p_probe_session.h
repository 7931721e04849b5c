// The session as the peer round-trip probes see it.
#pragma once

#include <cstdint>

#include "transport/p2p_rtt_manager.h"

namespace protocol::session {

class SessionImp;

// Hands the probes the session's sub-channel, uid, media round trip and send gate, and passes
// the peer round-trip values of the echoes on towards the member list.
class P2pProbeSession final : public IP2pProbeSession {
 public:
  explicit P2pProbeSession(SessionImp& session) : session_(session) {}

  uint32_t getSubSid() const override;
  uint32_t getUid() const override;
  uint32_t getMediaRtt() override;
  bool send(uint32_t uri, const sox::Marshallable& packet) override;
  // Stand-in until the member list keeps its peer round-trip list (SessionMemberListImp::
  // addP2pRtt, read back by its slot 64): the value is not kept yet.
  void updateMemberP2pRtt(uint32_t uid, uint32_t value) override;

 private:
  SessionImp& session_;
};

}  // namespace protocol::session
