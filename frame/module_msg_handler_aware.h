// The module-message path of an object that posts messages to the host.
#pragma once

#include <cstdint>

namespace protocol {

class ModuleMsgHandler;
class ModuleExchangeMsg;

// Mix-in of the session manager: holds the module object's message handler.
class ModuleMsgHandlerAware {
 public:
  // Hands msg to the host through the attached handler; without one, msg is deleted unsent.
  // Runs on the caller's thread and takes no lock.
  void postMsgToProtocolMgr(int32_t channel, ModuleExchangeMsg* msg);

  void setModuleMsgHandler(ModuleMsgHandler* handler) { handler_ = handler; }
  ModuleMsgHandler* getModuleMsgHandler() const { return handler_; }
  // While disabled every message is deleted unsent; the session manager disables the path for
  // good once it has asked the host to delete the module.
  void setMsgDisabled(bool disabled);

 protected:
  ModuleMsgHandlerAware() = default;
  ~ModuleMsgHandlerAware() = default;

 private:
  ModuleMsgHandler* handler_ = nullptr;
};

}  // namespace protocol
