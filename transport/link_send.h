// Builds a packet and sends it on one link.
#pragma once

#include <memory>

#include "transport/multi_port_link.h"
#include "wire/packet.h"

namespace protocol::channel {

// A body that cannot be built is logged by makeOutPacket and not sent.
template <typename P>
void sendOn(MultiPortLink& link, const P& body) {
  std::unique_ptr<core::OutPacket> packet = core::makeOutPacket(P::uri, body);
  if (packet != nullptr) {
    link.send(packet.get());
  }
}

}  // namespace protocol::channel
