// The host's module manager: the host object a module is created with.
#pragma once

#include <cstdint>

namespace protocol {

class ModuleExchangeMsg;
class IProxySettingProvider;

// Implemented by the host. The module calls slots 0, 3, 4 and 6 on the host's user-interface
// thread; the other slots are the host's own and have empty defaults.
class __attribute__((visibility("default"))) IProtocolMgr {
 public:
  // Receives a module-to-host message on one of the ModuleMsgChannel channels; the host takes
  // ownership of msg.
  virtual void onModuleMsg(uint32_t moduleId, int32_t channel, ModuleExchangeMsg* msg) = 0;  // 0
  virtual void reserved1() {}                                                                // 1
  virtual void reserved2() {}                                                                // 2
  // The key under which the servers' module-version lists name the version this host wants.
  virtual uint32_t getVersionKey() = 0;  // 3
  // A second version number of the host; read with the version key, not used.
  virtual uint32_t getVersionExtra() = 0;  // 4
  virtual void reserved5() {}              // 5
  // May be null: then no TCP link uses a proxy.
  virtual IProxySettingProvider* getProxySettingProvider() = 0;  // 6

 protected:
  ~IProtocolMgr() = default;
};

}  // namespace protocol
