// The role table of a joined channel.
#pragma once

namespace protocol::session {

class SessionImp;

// Stand-in, replaced by the real role table: it knows no roles.
class RolerTable {
 public:
  explicit RolerTable(SessionImp* session) : session_(session) {}
  RolerTable(const RolerTable&) = delete;
  RolerTable& operator=(const RolerTable&) = delete;
  SessionImp* getSession() const { return session_; }

 private:
  SessionImp* session_;
};

}  // namespace protocol::session
