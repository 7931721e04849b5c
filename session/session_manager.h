// The module's one owner of sessions.
#pragma once

#include <cstdint>
#include <set>

#include "frame/module_msg_handler_aware.h"
#include "protocol/isession_manager.h"
#include "protocol/uinfo_watch.h"

namespace protocol {
class WinEventHandler;
class IProxySettingProvider;
class ModuleExchangeMsg;
namespace uinfo {
class ModuleLocalUInfo;
}
}  // namespace protocol

namespace protocol::session {

// Stand-in, replaced by the real session manager: it holds no sessions yet, so it is always idle
// and every per-session host message finds no session. It keeps the state the module object
// hands it.
class SessionManager final : public ISessionManager,
                             public uinfo::IUInfoWatcher,
                             public ModuleMsgHandlerAware {
 public:
  explicit SessionManager(WinEventHandler* eventHandler);
  ~SessionManager();
  SessionManager(const SessionManager&) = delete;
  SessionManager& operator=(const SessionManager&) = delete;

  void setHostValue(IProxySettingProvider* provider) { proxyProvider_ = provider; }
  IProxySettingProvider* getHostValue() const { return proxyProvider_; }

  WinEventHandler* getEventHandler() const { return eventHandler_; }

  // True when no session is joined (sessions waiting for deletion do not count).
  bool isIdle() const { return true; }

  // Host messages, as the module object forwards them.
  void setLocalUInfo(uinfo::ModuleLocalUInfo* info);
  void setLocalUid(uint32_t uid);
  void detachLocalUInfo();
  void setHostVersion(uint32_t versionKey, uint32_t extra);
  void onServiceAnswer(int32_t uri, int32_t resCode, const void* answer);
  void setIgnoreSid(uint32_t sid);
  void dispatchServiceMsg(uint32_t sid, ModuleExchangeMsg* inner);
  void onSetSettle(uint32_t sid, uint8_t flag);
  void relogin(uint32_t sid, uint8_t flag);
  void applyGuild(uint32_t sid);
  void syncUserRole(uint32_t sid);

  void onUInfoChanged() override;

 private:
  WinEventHandler* eventHandler_;
  uinfo::ModuleLocalUInfo* localUInfo_ = nullptr;
  IProxySettingProvider* proxyProvider_ = nullptr;
  std::set<uint32_t> ignoreSids_;
  uint32_t versionKey_ = 0;
};

}  // namespace protocol::session
