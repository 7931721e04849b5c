// The second face of the module object.
#pragma once

namespace protocol::session {
class ISessionManager;
}

namespace protocol {

// Reached from the module object with dynamic_cast. Called on the host's user-interface thread.
class __attribute__((visibility("default"))) ISessionModule {
 public:
  // Prepares the module for use: takes the host's proxy-setting provider, opens the module-message
  // path and hands the local user record to the session manager. Opens no connection.
  virtual void init() = 0;                                              // 0
  virtual bool isInited() = 0;                                          // 1
  virtual protocol::session::ISessionManager* getSessionManager() = 0;  // 2

 protected:
  ~ISessionModule() = default;
};

}  // namespace protocol
