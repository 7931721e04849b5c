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

// The channel's information was loaded: the host's service module may start for it. The
// address is "ip:port" of the signal proxy that delivered the channel information.
struct ServiceMsg_initService : ModuleExchangeMsg {
  static constexpr int32_t kType = 4002;
  ServiceMsg_initService() : ModuleExchangeMsg(kType) {}

  uint32_t sid = 0;
  uint32_t uid = 0;
  uint32_t subSid = 0;
  uint32_t channelInfoMs = 0;  // between the channel-information request and its answer
  int32_t loginInt1 = 0;       // the local user's first login integer
  std::u16string signalProxy;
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
