// The permission checker of a joined channel.
#pragma once

#include <cstdint>
#include <vector>

#include "session/packets/channel_info_packets.h"

namespace protocol::session {

class SessionImp;

// Stand-in, replaced by the real permission checker: it only keeps what it is given.
class RulerChecker {
 public:
  RulerChecker(SessionImp* session, uint32_t uid) : session_(session), uid_(uid) {}
  RulerChecker(const RulerChecker&) = delete;
  RulerChecker& operator=(const RulerChecker&) = delete;
  SessionImp* getSession() const { return session_; }
  uint32_t getUid() const { return uid_; }
  // The channel's permission triples, in the order they came.
  void addAuthCode(const AuthCode& code) { authCodes.push_back(code); }
  std::vector<AuthCode> authCodes;

 private:
  SessionImp* session_;
  uint32_t uid_;
};

}  // namespace protocol::session
