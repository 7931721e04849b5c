// The module object: the one object the host creates through getModule.
#pragma once

#include <cstdint>
#include <memory>

#include "protocol/isession_module.h"
#include "protocol/module_msg_handler.h"

namespace protocol {

class WinEventHandler;
struct HostMsg_LocalUser;
struct HostMsg_LoginInfo;
namespace uinfo {
class ModuleLocalUInfo;
}
namespace session {
class SessionManager;
}

// The module version this build is.
inline constexpr uint32_t kSessionModuleVersion = 3570301;

// Owns the network event pump, the local user record and the session manager. Every operation
// runs on the host's user-interface thread.
class SessionModuleImp : public ModuleMsgHandler, public ISessionModule {
 public:
  SessionModuleImp();
  ~SessionModuleImp() override;

  void onModuleMsg(ModuleExchangeMsg* msg) override;
  uint32_t getModuleVersion() override { return kSessionModuleVersion; }
  bool isIdle() override;

  void init() override;
  bool isInited() override { return inited_; }
  session::ISessionManager* getSessionManager() override;

  WinEventHandler* getEventHandler() const { return eventHandler_.get(); }
  uinfo::ModuleLocalUInfo* getLocalUInfo() const { return localUInfo_.get(); }
  session::SessionManager* getManager() const { return sessionManager_.get(); }

 private:
  void onLocalUser(const HostMsg_LocalUser& msg);
  void onLoginInfo(const HostMsg_LoginInfo& msg);

  bool inited_ = false;
  std::unique_ptr<WinEventHandler> eventHandler_;
  std::unique_ptr<uinfo::ModuleLocalUInfo> localUInfo_;
  std::unique_ptr<session::SessionManager> sessionManager_;
};

}  // namespace protocol
