// The wrapper of the module's service messages to the host, and the messages it carries that
// the session manager sends.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "protocol/module_exchange_msg.h"

namespace protocol {

// A service message of the channel `sid`; the inner message is owned by the wrapper.
struct ServiceMsg_CommonMsg : ModuleExchangeMsg {
  static constexpr int32_t kType = 4000;
  static constexpr int32_t kChannel = kChannelService;
  ServiceMsg_CommonMsg(int32_t topSid, std::unique_ptr<ModuleExchangeMsg> msg)
      : ModuleExchangeMsg(kType), sid(topSid), inner(std::move(msg)) {}

  int32_t sid = 0;
  std::unique_ptr<ModuleExchangeMsg> inner;
};

// The session lost its proxies and starts over: the host re-sends its initial channel
// requests. No payload.
struct ServiceMsg_InitialChannels : ModuleExchangeMsg {
  static constexpr int32_t kType = 4014;
  ServiceMsg_InitialChannels() : ModuleExchangeMsg(kType) {}
};

// The local user changed the bulletin of a channel; `channel` is the parent of the user's
// sub-channel, or the top channel.
struct ServiceMsg_NotifyBulletinChanged : ModuleExchangeMsg {
  static constexpr int32_t kType = 4015;
  ServiceMsg_NotifyBulletinChanged() : ModuleExchangeMsg(kType) {}

  int32_t channel = 0;
  std::u16string bulletin;
};

}  // namespace protocol
