// The channel's microphone queue: the client's copy of the servers' queue and chorus, the
// host's requests, the permission checker's questions and the servers' pushes.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "lists/queue_member_facts.h"
#include "lists/queue_packets.h"
#include "protocol/imicrophone_list.h"
#include "protocol/isession_watcher.h"
#include "session/ruler_facts.h"
#include "wire/form_entry.h"
#include "wire/op_watch_base.h"
#include "wire/timer_handler.h"
#include "wire/watch_helper.h"

namespace protocol::session {

class SessionImp;

// One per session, created and deleted by it. Everything runs on the user-interface thread:
// the host's calls, the pushes and the join timer's callback. The servers own the queue; no
// request changes the copy by itself.
class MicrophoneListImp final : public IMicrophoneList,
                                public WatchHelper<IListWatchBaseEx, IListWatcherEx, 200>,
                                public OpWatchBaseImp,
                                public RulerQueueFacts,
                                public FormFuncBase::FormFuncClass {
 public:
  // A second join request waits this long after the first.
  static constexpr uint32_t kJoinDebounceMs = 1000;
  // The chorus holds the head and at most four further users.
  static constexpr size_t kChorusCapacity = 5;
  // Entries of the form map, without its terminator.
  static constexpr size_t kFormEntryCount = 20;
  // No uid: the head of an empty queue, a host's "nobody".
  static constexpr uint32_t kNoUid = 0xFFFFFFFFu;

  explicit MicrophoneListImp(SessionImp* session);
  ~MicrophoneListImp() override;
  MicrophoneListImp(const MicrophoneListImp&) = delete;
  MicrophoneListImp& operator=(const MicrophoneListImp&) = delete;

  using WatchHelper<IListWatchBaseEx, IListWatcherEx, 200>::revoke;
  using WatchHelper<IListWatchBaseEx, IListWatcherEx, 200>::watch;
  using OpWatchBaseImp::revoke;
  using OpWatchBaseImp::watch;

  // The member list the queue reads names and attributes from; null: a list that knows nobody.
  void setMemberFacts(QueueMemberFacts* members);

  // --- For the session and the member list.

  FormEntry* getFormMap() { return entries_.data(); }
  SessionImp* getSession() const { return session_; }
  // The head's uid, kNoUid when the queue is empty.
  uint32_t getHead() const;
  bool isInQueue(uint32_t uid) const { return queued_.count(uid) != 0; }
  // Empties the queue and the chorus and clears both switches, telling nobody (the local user
  // changed sub-channel).
  void clearQueue();
  // A user's information changed: the list watchers hear of it when the user is queued.
  void notifyUserChanged(uint32_t uid);
  const ChannelQueueMar& getState() const { return state_; }
  const std::set<uint32_t>& getChorus() const { return chorus_; }
  bool isJoinPending() const { return joinPending_; }

  // --- IListBaseEx.

  bool isFolder(const ItemId& item) override;
  std::u16string getName(const ItemId& item) override;
  void getParents(const ItemId& item, std::vector<ItemId>& out) override;
  std::u16string getItemKey(const ItemId& item) override;
  void getTreeData(std::vector<TreeEntry>& out) override;
  void getChildren(const ItemId& item, std::vector<ItemId>& out) override;
  bool hasItem(const ItemId& item) override;

  // --- IMicrophoneList.

  void addQueueWatcher(IMicrophoneListWatcher* watcher) override;
  void removeQueueWatcher(IMicrophoneListWatcher* watcher) override;
  void joinQueue() override;
  void leaveQueue() override;
  void muteQueue(bool muted) override;
  void kickOffQueue(const uint32_t& uid) override;
  void doubleTimeQueue() override;
  void moveQueue(const uint32_t& uid, bool down) override;
  void disableQueue() override;
  void enableQueue() override;
  uint32_t getLeftTime() override;
  bool isQueueMuted() override { return state_.muted; }
  bool isQueueDisabled() override { return state_.disabled; }
  uint8_t getUserByteAttr(const uint32_t& uid) override;
  int32_t getUserRole(const uint32_t& uid) override;
  void kickAllQueue() override;
  void topQueue(const uint32_t& uid) override;
  std::u16string getFirstKey() override;
  void inviteChorus(const uint32_t& uid, bool invite) override;
  void answerChorus(const uint32_t& inviterUid, bool accept) override;
  void setChorus(const uint32_t& uid, bool add) override;
  bool isInChorus(const uint32_t& uid) override { return inChorus(uid); }
  bool canInviteChorus(const uint32_t& uid) override;
  bool canRemoveChorus(const uint32_t& uid) override;
  void tuoRenQueue(const uint32_t& uid) override;
  void resetQueue(uint32_t channel, int32_t mode, uint32_t time) override;

  // --- RulerQueueFacts.

  bool canJoinQueue() const override;
  bool isSelfInQueue() const override;
  bool isSpeaker(uint32_t uid) const override;
  bool isQueueHead(uint32_t uid) const override;
  bool canTopQueue(uint32_t uid) const override;
  bool canMoveQueue(uint32_t uid, bool down) const override;
  bool canTuoRenQueue(uint32_t uid) const override;
  bool canInviteChorusUser(uint32_t uid) const override;
  bool canRemoveChorusUser(uint32_t uid) const override;

  // --- Pushes of the servers (the form map).

  void onDisableQueue(PDisableQueue* packet, uint16_t resCode);
  void onJoinQueue(PJoinQueue* packet, uint16_t resCode);
  void onJoinQueueRes(PJoinQueueRes* packet, uint16_t resCode);
  void onLeaveQueue(PLeaveQueue* packet, uint16_t resCode);
  void onLeaveQueueBatch(PLeaveQueueBatch* packet, uint16_t resCode);
  void onKickOffQueue(PKickOffQueue* packet, uint16_t resCode);
  void onDoubleTimeQueue(PDoubleTimeQueue* packet, uint16_t resCode);
  void onMuteQueue(PMuteQueue* packet, uint16_t resCode);
  void onMoveQueue2(PMoveQueue2* packet, uint16_t resCode);
  void onTurnQueue(PTurnQueue* packet, uint16_t resCode);
  void onTimeOutQueue(PTimeOutQueue* packet, uint16_t resCode);
  void onTuoRenQueue(PTuoRenQueue* packet, uint16_t resCode);
  void onKickAllQueue(PKickAllQueue* packet, uint16_t resCode);
  void onTopQueue2(PTopQueue2* packet, uint16_t resCode);
  void onMaixuJoin(PMaixuJoin* packet);
  void onGetChorusListRes(PGetChorusListRes* packet);
  void onInviteChorus(PInviteChorus* packet);
  void onInviteChorusRes(PInviteChorusRes* packet);
  void onAddChorus(PAddChorus* packet);
  void onRemoveChorus(PRemoveChorus* packet);

 private:
  static const FormTemplate& formTemplate();

  uint32_t me() const;
  bool hasHead() const { return !state_.queue.empty(); }
  bool inChorus(uint32_t uid) const { return chorus_.size() >= 2 && chorus_.count(uid) != 0; }
  // Whether a request may name uid (kNoUid names nobody).
  static bool names(uint32_t uid) { return uid != kNoUid; }
  void send(uint32_t uri, const sox::Marshallable& packet);

  // The queue and its index of queued uids, kept together.
  void append(uint32_t uid);
  void removeEvery(uint32_t uid);
  void replaceQueue(const std::vector<uint32_t>& uids);
  void emptyQueue();
  // The join debounce timer fired.
  void onJoinTimer();

  // Fan-outs. The queue watchers are walked over a copy; a watcher removed during the walk is
  // not called.
  template <class... P, class... A>
  void tellQueueWatchers(void (IMicrophoneListWatcher::*op)(P...), const A&... args);
  template <class... P, class... A>
  void tellSessionWatchers(void (ISessionWatcher::*op)(P...), const A&... args);
  void tellListAdded(uint32_t uid);
  void tellListRemoved(uint32_t uid);
  void tellListMoved(uint32_t uid, uint32_t front);
  void tellListReload();
  void sync();

  // Chorus steps.
  void addChorusMember(uint32_t uid);
  void endChorus();
  void dropChorusMember(uint32_t uid);
  void removeFromChorus(uint32_t uid);

  void applyJoin(uint32_t uid);

  SessionImp* session_;
  NoQueueMembers noMembers_;
  QueueMemberFacts* members_ = &noMembers_;
  ChannelQueueMar state_;
  std::unordered_map<uint32_t, uint32_t> queued_;  // uid -> occurrences in the queue
  std::vector<IMicrophoneListWatcher*> queueWatchers_;
  std::set<uint32_t> chorus_;
  bool joinPending_ = false;
  TimerHandler<MicrophoneListImp> joinTimer_;
  FormEntries entries_;
};

}  // namespace protocol::session
