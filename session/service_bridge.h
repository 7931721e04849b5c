// The bridge between a joined channel and its service proxies.
#pragma once

namespace protocol::session {

class SessionImp;
class SessionMemberListImp;

// Stand-in, replaced by the real service bridge: it keeps the member list it is given.
class SessionServiceBridge {
 public:
  explicit SessionServiceBridge(SessionImp* session) : session_(session) {}
  SessionServiceBridge(const SessionServiceBridge&) = delete;
  SessionServiceBridge& operator=(const SessionServiceBridge&) = delete;

  void setMemberList(SessionMemberListImp* list) { memberList_ = list; }
  SessionImp* getSession() const { return session_; }

 private:
  SessionImp* session_;
  SessionMemberListImp* memberList_ = nullptr;
};

}  // namespace protocol::session
