// The channel's microphone queue.
#pragma once

#include <cstdint>
#include <vector>

#include "wire/form_entry.h"

namespace protocol::session {

class SessionImp;

// Stand-in, replaced by the real microphone queue: it registers no packets and records the
// queue resets it is asked for.
class MicrophoneListImp : public FormFuncBase::FormFuncClass {
 public:
  explicit MicrophoneListImp(SessionImp* session) : session_(session) {}
  MicrophoneListImp(const MicrophoneListImp&) = delete;
  MicrophoneListImp& operator=(const MicrophoneListImp&) = delete;

  FormEntry* getFormMap() { return entries_; }
  SessionImp* getSession() const { return session_; }

  // The queue of a channel starts afresh in a new mode.
  struct QueueReset {
    uint32_t channel;
    int32_t mode;
    uint32_t time;
  };
  void resetQueue(uint32_t channel, int32_t mode, uint32_t time) {
    resets.push_back({channel, mode, time});
  }
  std::vector<QueueReset> resets;

 private:
  SessionImp* session_;
  FormEntry entries_[1] = {};
};

}  // namespace protocol::session
