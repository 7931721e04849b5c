// The channel's microphone queue.
#pragma once

#include <cstdint>
#include <vector>

#include "session/ruler_facts.h"
#include "wire/form_entry.h"

namespace protocol::session {

class SessionImp;

// Stand-in, replaced by the real microphone queue: it registers no packets and records the
// queue resets it is asked for. The permission checker hears what an empty queue, neither
// muted nor disabled and without a chorus, says.
class MicrophoneListImp final : public FormFuncBase::FormFuncClass, public RulerQueueFacts {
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

  // RulerQueueFacts of the empty queue.
  bool canJoinQueue() const override { return true; }
  bool isSelfInQueue() const override { return false; }
  bool isSpeaker(uint32_t /*uid*/) const override { return false; }
  bool isQueueHead(uint32_t /*uid*/) const override { return false; }
  bool canTopQueue(uint32_t /*uid*/) const override { return false; }
  bool canMoveQueue(uint32_t /*uid*/, bool /*down*/) const override { return false; }
  // The member list knows nobody, so nobody shares my sub-channel.
  bool canTuoRenQueue(uint32_t /*uid*/) const override { return false; }
  // Whoever is asked about is not the head and not in the chorus: the top channel decides.
  bool canInviteChorusUser(uint32_t uid) const override;
  bool canRemoveChorusUser(uint32_t /*uid*/) const override { return false; }
  bool isQueueMuted() override { return false; }
  bool isQueueDisabled() override { return false; }

 private:
  SessionImp* session_;
  FormEntry entries_[1] = {};
};

}  // namespace protocol::session
