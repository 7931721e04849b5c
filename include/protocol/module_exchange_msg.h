// The base of every module message exchanged with the host, in both directions.
#pragma once

#include <cstdint>

namespace protocol {

// The type a message carries until its own constructor sets it.
inline constexpr int32_t kUnsetModuleMsgType = 2000000000;

// Channel numbers of the messages the module posts to the host.
enum ModuleMsgChannel : int32_t {
  kChannelCommon = 0,
  kChannelLogin = 1,
  kChannelService = 4,
  kChannelStatistics = 5,
};

// A module message is an in-memory object shared by module and host (both are built from these
// headers): its type number, then the concrete message's payload. The receiver reads the type and
// casts to the concrete message of that type.
class __attribute__((visibility("default"))) ModuleExchangeMsg {
 public:
  ModuleExchangeMsg() = default;
  explicit ModuleExchangeMsg(int32_t msgType) : type(msgType) {}
  virtual ~ModuleExchangeMsg() = default;  // 0

  ModuleExchangeMsg(const ModuleExchangeMsg&) = default;
  ModuleExchangeMsg& operator=(const ModuleExchangeMsg&) = default;

  int32_t type = kUnsetModuleMsgType;
};

}  // namespace protocol
