// The packets that switch one user's voice or text in one sub-channel. The servers push them to
// the session, the member list sends them, and a host may hand a packet it decoded itself to
// ISession::onDisableVoice and ISession::onDisableText.
//
// Body, little-endian: u32 uid; disabled as one byte (written 0 or 1, any non-zero byte reads
// as true); u32 subSid; u32 actorUid.
#pragma once

#include <cstdint>

#include "packing/pack.h"

namespace protocol::session {

// The layout both packets share.
struct UserSwitchBody : public sox::Marshallable {
  uint32_t uid = 0;  // the user switched
  bool disabled = false;
  uint32_t subSid = 0;    // the sub-channel the switch applies to
  uint32_t actorUid = 0;  // who switched; the local uid in the member list's requests

  void marshal(sox::Pack& p) const override { p << uid << disabled << subSid << actorUid; }
  void unmarshal(const sox::Unpack& up) override { up >> uid >> disabled >> subSid >> actorUid; }
};

struct PDisableVoice : public UserSwitchBody {
  static constexpr uint32_t uri = (48 << 8) | 2;  // 12290
};

struct PDisableText : public UserSwitchBody {
  static constexpr uint32_t uri = (49 << 8) | 2;  // 12546
};

}  // namespace protocol::session
