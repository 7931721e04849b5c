// The host's face of the session manager, reached through ISessionModule::getSessionManager.
#pragma once

namespace protocol::session {

// Its operations (joining a channel, searching the channel directory) are declared with the
// session manager itself; until then the interface has no slots.
class __attribute__((visibility("default"))) ISessionManager {
 protected:
  ~ISessionManager() = default;
};

}  // namespace protocol::session
