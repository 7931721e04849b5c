// The channel's microphone queue as the host sees it: the users waiting to speak, whose first
// user (the head) holds the microphone, the head's turn, the mute and disable switches and the
// chorus of users who sing with the head.
#pragma once

#include <cstdint>
#include <string>

#include "protocol/ilist_base.h"

namespace protocol::session {

// Implemented by the host, registered through IMicrophoneList::addQueueWatcher. Every watcher
// hears each event once, in the order the watchers were added, on the user-interface thread.
// Keys are user key texts ("<uid>_@U"). A watcher may add or remove watchers, itself included,
// and call the queue back inside an event.
class __attribute__((visibility("default"))) IMicrophoneListWatcher {
 public:
  virtual void onQueueReplaced() = 0;                                // 0
  virtual void onQueueEnabled(const std::u16string& actorKey) = 0;   // 1
  virtual void onQueueDisabled(const std::u16string& actorKey) = 0;  // 2
  virtual void onKickedOffQueue(const std::u16string& actorKey,
                                const std::u16string& userKey) = 0;  // 3
  virtual void onTimeDoubled(const std::u16string& actorKey, const std::u16string& headKey,
                             uint32_t limit) = 0;  // 4
  // A turn began, or the local user heads the queue after a full reload.
  virtual void onTurnBegan(const std::u16string& headKey, uint32_t time) = 0;  // 5
  virtual void onTurnTimedOut(const std::u16string& userKey) = 0;              // 6
  virtual void onLeftQueue(const std::u16string& userKey) = 0;                 // 7
  // The local user was dragged onto the queue.
  virtual void onDraggedOntoQueue(const std::u16string& actorKey,
                                  const std::u16string& ownKey) = 0;          // 8
  virtual void onQueueMuted(const std::u16string& actorKey, bool muted) = 0;  // 9
  virtual void onQueueCleared(const std::u16string& actorKey) = 0;            // 10
  virtual void reserved11() = 0;                                              // 11
  virtual void reserved12() = 0;                                              // 12
  // The local user's join was refused.
  virtual void onJoinRefused() = 0;                                                 // 13
  virtual void onChorusInvite(const std::u16string& inviterKey) = 0;                // 14
  virtual void onChorusAnswer(const std::u16string& memberKey, bool accepted) = 0;  // 15
  virtual void onChorusMember(const std::u16string& memberKey, bool added) = 0;     // 16
  virtual void onChorusRefused(const std::u16string& headKey) = 0;                  // 17
  virtual void onChorusEnded(const std::u16string& headKey) = 0;                    // 18

 protected:
  ~IMicrophoneListWatcher() = default;
};

// Reached through ISession slot 4. Items are users {uid, 0} under the queue's parent {-1, 4}.
// Requests go to the servers, which own the queue: the local copy changes only when their
// pushes arrive. A uid of -1 sends nothing.
class __attribute__((visibility("default"))) IMicrophoneList : public IListBaseEx {
 public:
  virtual void addQueueWatcher(IMicrophoneListWatcher* watcher) = 0;     // 7
  virtual void removeQueueWatcher(IMicrophoneListWatcher* watcher) = 0;  // 8
  // At most one join request per second; further calls within that second send nothing.
  virtual void joinQueue() = 0;                                // 9
  virtual void leaveQueue() = 0;                               // 10
  virtual void muteQueue(bool muted) = 0;                      // 11
  virtual void kickOffQueue(const uint32_t& uid) = 0;          // 12
  virtual void doubleTimeQueue() = 0;                          // 13: needs a head
  virtual void moveQueue(const uint32_t& uid, bool down) = 0;  // 14
  virtual void disableQueue() = 0;                             // 15
  virtual void enableQueue() = 0;                              // 16
  virtual uint32_t getLeftTime() = 0;                          // 17: 0 when empty
  virtual bool isQueueMuted() = 0;                             // 18
  virtual bool isQueueDisabled() = 0;                          // 19
  virtual uint8_t getUserByteAttr(const uint32_t& uid) = 0;    // 20
  // The user's role in the current sub-channel.
  virtual int32_t getUserRole(const uint32_t& uid) = 0;  // 21
  virtual void kickAllQueue() = 0;                       // 22
  virtual void topQueue(const uint32_t& uid) = 0;        // 23
  virtual std::u16string getFirstKey() = 0;              // 24: empty when empty
  // invite true: invites uid into the head's chorus; false: removes uid from it.
  virtual void inviteChorus(const uint32_t& uid, bool invite) = 0;  // 25
  // Answers the head's invitation; nothing unless inviterUid heads the queue.
  virtual void answerChorus(const uint32_t& inviterUid, bool accept) = 0;  // 26
  virtual void setChorus(const uint32_t& uid, bool add) = 0;               // 27: needs a head
  virtual bool isInChorus(const uint32_t& uid) = 0;                        // 28
  virtual bool canInviteChorus(const uint32_t& uid) = 0;                   // 29
  virtual bool canRemoveChorus(const uint32_t& uid) = 0;                   // 30

 protected:
  // Only the session deletes the queue.
  virtual ~IMicrophoneList() = default;  // 31

 public:
  // Drags a user onto the queue.
  virtual void tuoRenQueue(const uint32_t& uid) = 0;  // 32
  // The queue starts afresh with turns of `time` (channel and mode are not read): switches
  // off, queue and chorus empty, every list watcher told to reload.
  virtual void resetQueue(uint32_t channel, int32_t mode, uint32_t time) = 0;  // 33
};

}  // namespace protocol::session
