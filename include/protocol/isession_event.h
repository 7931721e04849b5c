// The host's event sink of one joined channel.
#pragma once

#include <cstdint>
#include <string>

namespace protocol::session {

class ISession;

// Implemented by the host and handed to ISessionManager::join; the session keeps it and the host
// keeps it alive until the session is gone. Called on the host's user-interface thread. The host
// acts on an event in a later loop turn, never inside the call.
class __attribute__((visibility("default"))) ISessionEvent {
 public:
  // The first accepted login of the session.
  virtual void onLoggedIn(ISession* session) = 0;  // 0
  // A failed login, or the channel information has been applied.
  virtual void onNotify(ISession* session) = 0;  // 1
  // 0 created; 5 lbs error; 7, 8, 9 refused; 12/15 frozen (value 0 / non-zero); 14 not found;
  // 16/17 locked (value 0 / non-zero).
  virtual void onState(int32_t code, ISession* session) = 0;  // 2
  // 3 network failure (value: the last socket error); 6 kicked off; 13 access denied.
  virtual void onError(int32_t kind, ISession* session, uint32_t value) = 0;  // 3
  // The servers refused the join by name; text is theirs.
  virtual void onNameRefused(ISession* session, uint32_t asid, uint32_t sid,
                             const std::u16string& text) = 0;  // 4
  // The reconnects gave up; flag: the session has not logged in since its last reset.
  virtual void onGaveUp(bool flag, ISession* session) = 0;  // 5
  // The signal proxy addresses arrived.
  virtual void onProxyAddrReceived(ISession* session) = 0;  // 6

 protected:
  ~ISessionEvent() = default;
};

}  // namespace protocol::session
