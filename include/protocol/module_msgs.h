// Messages the module posts to the host (IProtocolMgr::onModuleMsg). The host owns each message
// it receives and must delete it while the module is still loaded: the destructors live in the
// module.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "protocol/module_exchange_msg.h"

namespace protocol {

// Common channel.

// The servers want another module version for the session of sid.
struct CommonMsg_NotifyModuleUpgrade : ModuleExchangeMsg {
  static constexpr int32_t kType = 5;
  static constexpr int32_t kChannel = kChannelCommon;
  static constexpr int32_t kUpgradeKind = 2;
  CommonMsg_NotifyModuleUpgrade() : ModuleExchangeMsg(kType) {}

  int32_t kind = kUpgradeKind;
  int32_t wantedVersion = 0;
  int32_t sid = 0;
};

// The last session is gone: the host may delete the module. No module message follows.
struct CommonMsg_DelayDeleteModule : ModuleExchangeMsg {
  static constexpr int32_t kType = 8;
  static constexpr int32_t kChannel = kChannelCommon;
  CommonMsg_DelayDeleteModule() : ModuleExchangeMsg(kType) {}

  int32_t moduleId = 0;
};

// Where the module version the servers want can be downloaded (UTF-8).
struct CommonMsg_SetDownloadUrl : ModuleExchangeMsg {
  static constexpr int32_t kType = 9;
  static constexpr int32_t kChannel = kChannelCommon;
  CommonMsg_SetDownloadUrl() : ModuleExchangeMsg(kType) {}

  std::string url;
};

// Login channel.

// The session of sid is not joined: the host's settle request comes back to it.
struct SessMsg_SetSettle : ModuleExchangeMsg {
  static constexpr int32_t kType = 1001;
  static constexpr int32_t kChannel = kChannelLogin;
  SessMsg_SetSettle() : ModuleExchangeMsg(kType) {}

  int32_t sid = 0;
  uint8_t flag = 0;
};

// The result of a settle request.
struct LoginMsg_SetSettleRes : ModuleExchangeMsg {
  static constexpr int32_t kType = 2002;
  static constexpr int32_t kChannel = kChannelLogin;
  LoginMsg_SetSettleRes() : ModuleExchangeMsg(kType) {}

  int32_t value = 0;
  int32_t result = 0;
  int32_t flag = 0;
};

// A joined channel for the host's own channel list.
struct LoginMsg_SyncMyList : ModuleExchangeMsg {
  static constexpr int32_t kType = 2004;
  static constexpr int32_t kChannel = kChannelLogin;
  LoginMsg_SyncMyList() : ModuleExchangeMsg(kType) {}

  uint8_t topChannelProp = 0;
  uint8_t reserved = 0;
  uint8_t flag = 0;
  int32_t displaySid = 0;
  int32_t sid = 0;
  int32_t reservedInt = 0;
  int32_t guildLogoIndex = 0;
  std::u16string guildLogoUrl;
  std::u16string channelName;
  std::u16string text;
  int32_t role = 0;
};

// Service channel.

// A session instance came up (alive) or went away.
struct ServiceMsg_InstanceManage : ModuleExchangeMsg {
  static constexpr int32_t kType = 4001;
  static constexpr int32_t kChannel = kChannelService;
  ServiceMsg_InstanceManage() : ModuleExchangeMsg(kType) {}

  int32_t sid = 0;
  int32_t asid = 0;
  uint8_t alive = 0;
  uint8_t relogin = 0;
  std::u16string loginStr3;
  std::vector<uint32_t> list;
};

// Statistics channel.

// One statistics report for the host to send on.
struct StatisticsMsg_SendStatistics : ModuleExchangeMsg {
  static constexpr int32_t kType = 5000;
  static constexpr int32_t kChannel = kChannelStatistics;
  StatisticsMsg_SendStatistics() : ModuleExchangeMsg(kType) {}

  std::u16string text;
  int32_t key = 0;
};

// The channel information of the session of sid has been applied.
struct StatisticsMsg_SyncSessionSid : ModuleExchangeMsg {
  static constexpr int32_t kType = 5001;
  static constexpr int32_t kChannel = kChannelStatistics;
  StatisticsMsg_SyncSessionSid() : ModuleExchangeMsg(kType) {}

  int32_t sid = 0;
};

}  // namespace protocol
