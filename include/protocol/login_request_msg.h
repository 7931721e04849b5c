// The module message that carries a request for the host's login connection.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include "packing/out_packet.h"
#include "protocol/module_exchange_msg.h"

namespace protocol {

// A built packet for the host to send on its login connection; the answer comes back as host
// message 4. The header is not filled in: the host calls packet->packHeader() first, then sends
// packet->data() for headerSize() + bodySize() bytes.
struct LoginMsg_RequestToSend : ModuleExchangeMsg {
  static constexpr int32_t kType = 2000;
  static constexpr int32_t kChannel = kChannelLogin;
  explicit LoginMsg_RequestToSend(std::unique_ptr<core::OutPacket> out)
      : ModuleExchangeMsg(kType), packet(std::move(out)) {}

  std::unique_ptr<core::OutPacket> packet;
};

}  // namespace protocol
