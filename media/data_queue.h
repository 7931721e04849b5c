// The voice send queue of a joined channel.
#pragma once

namespace protocol::session {

class SessionImp;

// Stand-in, replaced by the real voice queue and its worker: it sends nothing.
class DataQueue {
 public:
  explicit DataQueue(SessionImp* session) : session_(session) {}
  DataQueue(const DataQueue&) = delete;
  DataQueue& operator=(const DataQueue&) = delete;
  SessionImp* getSession() const { return session_; }

 private:
  SessionImp* session_;
};

}  // namespace protocol::session
