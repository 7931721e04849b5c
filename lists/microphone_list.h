// The channel's microphone queue.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "frame/call_journal.h"
#include "session/ruler_facts.h"
#include "wire/form_entry.h"

namespace protocol::session {

class SessionImp;

// Stand-in, replaced by the real microphone queue: it registers no packets and records the
// queue resets, user changes, clears and drags it is asked for. The permission checker hears
// what an empty queue, neither muted nor disabled and without a chorus, says.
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
  // Nobody is dragged onto the stand-in queue.
  bool canTuoRenQueue(uint32_t /*uid*/) const override { return false; }
  // Whoever is asked about is not the head and not in the chorus: the top channel decides.
  bool canInviteChorusUser(uint32_t uid) const override;
  bool canRemoveChorusUser(uint32_t /*uid*/) const override { return false; }
  bool isQueueMuted() override { return false; }
  bool isQueueDisabled() override { return false; }

  // A user's information changed (the member list and the session tell it).
  void notifyUserChanged(uint32_t uid) { calls.note("notifyUserChanged", std::to_string(uid)); }
  // The local user changed sub-channel.
  void clearQueue() { calls.note("clearQueue"); }
  // The host drags a user onto the queue.
  void tuoRenQueue(uint32_t uid) { calls.note("tuoRenQueue", std::to_string(uid)); }
  CallJournal calls;

 private:
  SessionImp* session_;
  FormEntry entries_[1] = {};
};

}  // namespace protocol::session
