// The apps of a joined channel.
#pragma once

#include "wire/form_entry.h"

namespace protocol::session {

class SessionImp;

// Stand-in, replaced by the real app manager: it registers no packets.
class SessionAppMgr : public FormFuncBase::FormFuncClass {
 public:
  explicit SessionAppMgr(SessionImp* session) : session_(session) {}
  SessionAppMgr(const SessionAppMgr&) = delete;
  SessionAppMgr& operator=(const SessionAppMgr&) = delete;

  FormEntry* getFormMap() { return entries_; }
  SessionImp* getSession() const { return session_; }

 private:
  SessionImp* session_;
  FormEntry entries_[1] = {};
};

}  // namespace protocol::session
