// The servers' orders about how the channel's media travels.
#pragma once

#include <cstdint>

#include "packing/pack.h"
#include "transport/link_packets.h"

namespace protocol::session {

// The layout of the orders below: one bool.
struct MediaOrderFlag : public sox::Marshallable {
  bool flag = false;

  void marshal(sox::Pack& p) const override { p << flag; }
  void unmarshal(const sox::Unpack& up) override { up >> flag; }
};

// Forces double media (flag true) or lifts that force (false).
struct PDoubleVoice : public MediaOrderFlag {
  static constexpr uint32_t uri = uriOf(830, 2);  // 212482
};

// Forces single media (flag true) or lifts that force (false).
struct PForceSingleVoice : public MediaOrderFlag {
  static constexpr uint32_t uri = uriOf(836, 2);  // 214018
};

}  // namespace protocol::session
