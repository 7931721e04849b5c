// A view of one channel's information over the session's property store.
#pragma once

#include <cstdint>

namespace protocol::session {

class SessionImp;

// Stand-in, replaced by the real channel-information view: it only knows its channel id.
class SessionInfoImp {
 public:
  SessionInfoImp(SessionImp* session, uint32_t channelId)
      : session_(session), channelId_(channelId) {}
  SessionInfoImp(const SessionInfoImp&) = delete;
  SessionInfoImp& operator=(const SessionInfoImp&) = delete;

  uint32_t getChannelId() const { return channelId_; }
  SessionImp* getSession() const { return session_; }

 private:
  SessionImp* session_;
  uint32_t channelId_;
};

}  // namespace protocol::session
