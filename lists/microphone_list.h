// The channel's microphone queue.
#pragma once

#include "wire/form_entry.h"

namespace protocol::session {

class SessionImp;

// Stand-in, replaced by the real microphone queue: it registers no packets.
class MicrophoneListImp : public FormFuncBase::FormFuncClass {
 public:
  explicit MicrophoneListImp(SessionImp* session) : session_(session) {}
  MicrophoneListImp(const MicrophoneListImp&) = delete;
  MicrophoneListImp& operator=(const MicrophoneListImp&) = delete;

  FormEntry* getFormMap() { return entries_; }
  SessionImp* getSession() const { return session_; }

 private:
  SessionImp* session_;
  FormEntry entries_[1] = {};
};

}  // namespace protocol::session
