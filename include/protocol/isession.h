// A joined channel as the host sees it.
#pragma once

namespace protocol::session {

// Handed out by ISessionManager::join and kept by the host until the session reports its end.
// Its operations are declared with the session object; until then the interface has no slots.
class __attribute__((visibility("default"))) ISession {
 protected:
  ~ISession() = default;
};

}  // namespace protocol::session
