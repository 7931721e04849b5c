// The first face of a module object: what the host holds after getModule.
#pragma once

#include <cstdint>

namespace protocol {

class IProtocolMgr;
class ModuleExchangeMsg;

// The module id of this module, carried by every message it posts to the host.
inline constexpr uint32_t kSessionModuleId = 401;

// Base of the module object. Holds the host's module manager and posts module messages to it.
// Called on the host's user-interface thread.
class __attribute__((visibility("default"))) ModuleMsgHandler {
 public:
  ModuleMsgHandler() = default;
  virtual ~ModuleMsgHandler() = default;  // 0
  // A host-to-module message. The host keeps ownership; the module only reads it during the call.
  virtual void onModuleMsg(ModuleExchangeMsg* msg) { (void)msg; }  // 1
  virtual uint32_t getModuleVersion() = 0;                         // 2
  // True when the module holds no joined channel, so the host may release it.
  virtual bool isIdle() { return false; }  // 3

  ModuleMsgHandler(const ModuleMsgHandler&) = delete;
  ModuleMsgHandler& operator=(const ModuleMsgHandler&) = delete;

  // Hands msg to the host on the given channel with this module's id. A disabled path, or one
  // without a host, deletes msg unsent. Called by the module only.
  void postMsg(int32_t channel, ModuleExchangeMsg* msg);

  IProtocolMgr* getProtocolMgr() const { return protocolMgr_; }
  void setProtocolMgr(IProtocolMgr* mgr) { protocolMgr_ = mgr; }
  uint32_t getModuleId() const { return moduleId_; }
  void setModuleId(uint32_t id) { moduleId_ = id; }
  bool isDisabled() const { return disabled_; }
  void setDisabled(bool disabled) { disabled_ = disabled; }

 private:
  IProtocolMgr* protocolMgr_ = nullptr;
  uint32_t moduleId_ = 0;
  bool disabled_ = false;
};

}  // namespace protocol
