// The channel's member list and channel tree.
#pragma once

#include "userstore/userstore.h"
#include "wire/form_entry.h"

namespace protocol::session {

class SessionImp;
class SessionServiceBridge;

// Stand-in, replaced by the real member list: it registers no packets and knows no members.
class SessionMemberListImp : public FormFuncBase::FormFuncClass {
 public:
  SessionMemberListImp(SessionImp* session, SessionServiceBridge* bridge,
                       Userstore::IChannelTable* channels, Userstore::IUserTable* users)
      : session_(session), bridge_(bridge), channels_(channels), users_(users) {}
  SessionMemberListImp(const SessionMemberListImp&) = delete;
  SessionMemberListImp& operator=(const SessionMemberListImp&) = delete;

  FormEntry* getFormMap() { return entries_; }
  void startQueryUInfo() {}
  void stopQueryUInfo() {}
  SessionImp* getSession() const { return session_; }
  SessionServiceBridge* getBridge() const { return bridge_; }

 private:
  SessionImp* session_;
  SessionServiceBridge* bridge_;
  Userstore::comptr<Userstore::IChannelTable> channels_;
  Userstore::comptr<Userstore::IUserTable> users_;
  FormEntry entries_[1] = {};
};

}  // namespace protocol::session
