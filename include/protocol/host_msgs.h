// Messages the host sends to the module object (ModuleMsgHandler::onModuleMsg). The host builds
// them and keeps ownership; the module reads them during the call only.
#pragma once

#include <cstdint>
#include <string>

#include "protocol/module_exchange_msg.h"

namespace protocol {

// 0: the local user was attached (flag set) or logged out (flag clear).
struct HostMsg_LocalUser : ModuleExchangeMsg {
  static constexpr int32_t kType = 0;
  HostMsg_LocalUser() : ModuleExchangeMsg(kType) {}

  uint32_t uid = 0;
  uint8_t attached = 0;
};

// 2: the local user's personal information. Strings are UTF-8.
struct HostMsg_UserInfo : ModuleExchangeMsg {
  static constexpr int32_t kType = 2;
  HostMsg_UserInfo() : ModuleExchangeMsg(kType) {}

  std::string infoStr1;
  std::string infoStr2;
  std::string infoStr3;
  std::string infoStr4;
  int32_t infoInt = 0;
  int32_t moreInts[6] = {};
  int32_t infoInt2 = 0;
  int32_t lastInts[2] = {};
};

// 3: the local user's login. Strings are UTF-8.
struct HostMsg_LoginInfo : ModuleExchangeMsg {
  static constexpr int32_t kType = 3;
  HostMsg_LoginInfo() : ModuleExchangeMsg(kType) {}

  uint32_t uid = 0;
  int32_t loginInt1 = 0;
  int32_t loginInt2 = 0;
  std::string loginStr1;
  std::string loginStr2;
  std::string loginStr3;
  std::string loginStr4;
  std::string loginStr5;
};

// 4: the answer to a request the module sent through the host's login connection. The answer
// object is the host's; its type is fixed by the URI.
struct HostMsg_ServiceAnswer : ModuleExchangeMsg {
  static constexpr int32_t kType = 4;
  HostMsg_ServiceAnswer() : ModuleExchangeMsg(kType) {}

  int32_t uri = 0;
  int32_t resCode = 0;
  const void* answer = nullptr;
};

// 11: a sid exempt from the module-version check.
struct HostMsg_IgnoreSid : ModuleExchangeMsg {
  static constexpr int32_t kType = 11;
  HostMsg_IgnoreSid() : ModuleExchangeMsg(kType) {}

  uint32_t sid = 0;
};

// 1000: a service message for the session of sid. The host keeps the inner message too.
struct HostMsg_ServiceMsg : ModuleExchangeMsg {
  static constexpr int32_t kType = 1000;
  HostMsg_ServiceMsg() : ModuleExchangeMsg(kType) {}

  uint32_t sid = 0;
  ModuleExchangeMsg* inner = nullptr;
};

// 1001: the settle flag of the session of sid.
struct HostMsg_SetSettle : ModuleExchangeMsg {
  static constexpr int32_t kType = 1001;
  HostMsg_SetSettle() : ModuleExchangeMsg(kType) {}

  uint32_t sid = 0;
  uint8_t flag = 0;
};

// 1009: log the session of sid in again through the lbs step.
struct HostMsg_Relogin : ModuleExchangeMsg {
  static constexpr int32_t kType = 1009;
  HostMsg_Relogin() : ModuleExchangeMsg(kType) {}

  uint32_t sid = 0;
  uint8_t flag = 0;
};

// 1012: apply to join the guild of the session of sid.
struct HostMsg_ApplyGuild : ModuleExchangeMsg {
  static constexpr int32_t kType = 1012;
  HostMsg_ApplyGuild() : ModuleExchangeMsg(kType) {}

  uint32_t sid = 0;
};

// 1013: synchronise the local user's role in the session of sid.
struct HostMsg_SyncUserRole : ModuleExchangeMsg {
  static constexpr int32_t kType = 1013;
  HostMsg_SyncUserRole() : ModuleExchangeMsg(kType) {}

  uint32_t sid = 0;
};

}  // namespace protocol
