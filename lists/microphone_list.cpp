/*
 * Mirrors the server's microphone queue and its chorus, and turns user actions into requests.
 * Requests only send a packet; the local queue changes when the server's push reaches its handler
 * through the form table. A handler typically updates state_ and chorus_, tells the list, queue
 * and session watchers, and ends with sync() if the queue or the turn changed. The front of the
 * queue is the head, on which the speaker and chorus rules depend, so handlers settle the chorus
 * before they take a user out. queued_ counts the occurrences of a uid in the queue and must
 * change together with it.
 */
#include "lists/microphone_list.h"

#include <algorithm>

#include "frame/text_helpers.h"
#include "session/session_imp.h"

namespace protocol::session {

namespace {

constexpr uint16_t kResOk = 200;
// The microphone-queue mode in which users may be dragged onto the queue.
constexpr int32_t kQueueMode = 2;
// The queue's parent item, and the item a move notice names first.
const ItemId kQueueParent{0xFFFFFFFFu, kItemNumber};
const ItemId kMoveMarker{0xFFFFFFFFu, kItemUser};

ItemId userItem(uint32_t uid) {
  return ItemId{uid, kItemUser};
}

}  // namespace

// Built once, on the first call, and shared by all instances; entries_ ties it to one object.
// Handlers entered with fpt_fun_vcr also take a result code and test it and the packet themselves,
// while the fpt_fun_vc ones take the packet alone and read it directly.
const FormTemplate& MicrophoneListImp::formTemplate() {
  using M = MicrophoneListImp;
  static const FormTemplate t{
      formEntry<PDisableQueue, fpt_fun_vcr, &M::onDisableQueue>(PDisableQueue::uri),
      formEntry<PJoinQueue, fpt_fun_vcr, &M::onJoinQueue>(PJoinQueue::uri),
      formEntry<PJoinQueueRes, fpt_fun_vcr, &M::onJoinQueueRes>(PJoinQueueRes::uri),
      formEntry<PLeaveQueue, fpt_fun_vcr, &M::onLeaveQueue>(PLeaveQueue::uri),
      formEntry<PLeaveQueueBatch, fpt_fun_vcr, &M::onLeaveQueueBatch>(PLeaveQueueBatch::uri),
      formEntry<PKickOffQueue, fpt_fun_vcr, &M::onKickOffQueue>(PKickOffQueue::uri),
      formEntry<PDoubleTimeQueue, fpt_fun_vcr, &M::onDoubleTimeQueue>(PDoubleTimeQueue::uri),
      formEntry<PMuteQueue, fpt_fun_vcr, &M::onMuteQueue>(PMuteQueue::uri),
      formEntry<PMoveQueue2, fpt_fun_vcr, &M::onMoveQueue2>(PMoveQueue2::uri),
      formEntry<PTurnQueue, fpt_fun_vcr, &M::onTurnQueue>(PTurnQueue::uri),
      formEntry<PTimeOutQueue, fpt_fun_vcr, &M::onTimeOutQueue>(PTimeOutQueue::uri),
      formEntry<PTuoRenQueue, fpt_fun_vcr, &M::onTuoRenQueue>(PTuoRenQueue::uri),
      formEntry<PKickAllQueue, fpt_fun_vcr, &M::onKickAllQueue>(PKickAllQueue::uri),
      formEntry<PTopQueue2, fpt_fun_vcr, &M::onTopQueue2>(PTopQueue2::uri),
      formEntry<PMaixuJoin, fpt_fun_vc, &M::onMaixuJoin>(PMaixuJoin::uri),
      formEntry<PGetChorusListRes, fpt_fun_vc, &M::onGetChorusListRes>(PGetChorusListRes::uri),
      formEntry<PInviteChorus, fpt_fun_vc, &M::onInviteChorus>(PInviteChorus::uri),
      formEntry<PInviteChorusRes, fpt_fun_vc, &M::onInviteChorusRes>(PInviteChorusRes::uri),
      formEntry<PAddChorus, fpt_fun_vc, &M::onAddChorus>(PAddChorus::uri),
      formEntry<PRemoveChorus, fpt_fun_vc, &M::onRemoveChorus>(PRemoveChorus::uri),
  };
  return t;
}

MicrophoneListImp::MicrophoneListImp(SessionImp* session)
    : session_(session),
      joinTimer_(this, &MicrophoneListImp::onJoinTimer),
      entries_(formTemplate(), this) {
  // The constant has to be raised together with the table above when a handler is added.
  static_assert(kFormEntryCount == 20);
}

MicrophoneListImp::~MicrophoneListImp() {
  // The timer calls back into this object, so it is stopped before anything else is torn down.
  joinTimer_.stop();
  queueWatchers_.clear();
  chorus_.clear();
}

// Null selects the built-in noMembers_, so members_ can be used everywhere without a null test.
void MicrophoneListImp::setMemberFacts(QueueMemberFacts* members) {
  members_ = members != nullptr ? members : &noMembers_;
}

uint32_t MicrophoneListImp::me() const {
  return session_->getUid();
}

uint32_t MicrophoneListImp::getHead() const {
  return state_.queue.empty() ? kNoUid : state_.queue.front();
}

void MicrophoneListImp::send(uint32_t uri, const sox::Marshallable& packet) {
  session_->send(uri, packet);
}

// --- The queue and its index.

void MicrophoneListImp::append(uint32_t uid) {
  // There is no test for duplicates: a uid appended twice stands in the queue twice and has a
  // count of 2.
  state_.queue.push_back(uid);
  ++queued_[uid];
}

// Takes out all copies of uid, not just the first. The erase from queued_ doubles as the
// membership test, so an unqueued uid costs no scan of the queue.
void MicrophoneListImp::removeEvery(uint32_t uid) {
  if (queued_.erase(uid) == 0)
    return;
  auto& q = state_.queue;
  q.erase(std::remove(q.begin(), q.end(), uid), q.end());
}

void MicrophoneListImp::replaceQueue(const std::vector<uint32_t>& uids) {
  state_.queue = uids;
  queued_.clear();
  // The counts are rebuilt from the list, so a uid the server sent twice is counted twice.
  for (uint32_t uid : uids)
    ++queued_[uid];
}

void MicrophoneListImp::emptyQueue() {
  state_.queue.clear();
  queued_.clear();
}

// Silent, unlike resetQueue: no watcher is told, and the turn times keep their values.
void MicrophoneListImp::clearQueue() {
  emptyQueue();
  chorus_.clear();
  state_.muted = false;
  state_.disabled = false;
}

// Starts over with a full turn: time becomes both the turn length and the limit, with nothing
// elapsed. The list watchers get one reload instead of a removal per user.
void MicrophoneListImp::resetQueue(uint32_t /*channel*/, int32_t /*mode*/, uint32_t time) {
  state_.muted = false;
  state_.disabled = false;
  state_.turnTime = time;
  state_.limit = time;
  state_.elapsed = 0;
  emptyQueue();
  chorus_.clear();
  tellListReload();
}

void MicrophoneListImp::notifyUserChanged(uint32_t uid) {
  if (isInQueue(uid))
    forEach(&IListWatcherEx::onItemChanged, userItem(uid), kQueueParent);
}

// --- Fan-outs.

template <class... P, class... A>
void MicrophoneListImp::tellQueueWatchers(void (IMicrophoneListWatcher::*op)(P...),
                                          const A&... args) {
  // A watcher may add or remove watchers while it is called, so the loop runs over a copy. Looking
  // each one up again skips a watcher removed during the round, whose pointer may no longer be
  // valid; one added meanwhile is first called in the next round.
  const std::vector<IMicrophoneListWatcher*> watchers = queueWatchers_;
  for (IMicrophoneListWatcher* w : watchers) {
    if (std::find(queueWatchers_.begin(), queueWatchers_.end(), w) != queueWatchers_.end())
      (w->*op)(args...);
  }
}

template <class... P, class... A>
void MicrophoneListImp::tellSessionWatchers(void (ISessionWatcher::*op)(P...), const A&... args) {
  session_->WatchHelper<ISessionWatchBase, ISessionWatcher, 200>::forEach(op, args...);
}

void MicrophoneListImp::tellListAdded(uint32_t uid) {
  forEach(&IListWatcherEx::onItemAdded, userItem(uid), kQueueParent);
}

void MicrophoneListImp::tellListRemoved(uint32_t uid) {
  forEach(&IListWatcherEx::onItemRemoved, userItem(uid), kQueueParent);
}

// front is the user now directly ahead of uid, so a watcher can place the row without knowing the
// old position.
void MicrophoneListImp::tellListMoved(uint32_t uid, uint32_t front) {
  forEach(&IListWatcherEx::onItemMoved, kMoveMarker, userItem(uid), userItem(front));
}

void MicrophoneListImp::tellListReload() {
  forEach(&IListWatcherEx::onListReload);
}

void MicrophoneListImp::sync() {
  session_->syncTopQueue();
}

// --- IListBaseEx.

bool MicrophoneListImp::isFolder(const ItemId&) {
  return false;
}

std::u16string MicrophoneListImp::getName(const ItemId& item) {
  return members_->getName(item);
}

void MicrophoneListImp::getParents(const ItemId&, std::vector<ItemId>&) {}

std::u16string MicrophoneListImp::getItemKey(const ItemId& item) {
  return formatItemKey(item);
}

// The queue is flat: its entries become rows under the one parent item, front first, and a uid
// queued twice gives two rows.
void MicrophoneListImp::getTreeData(std::vector<TreeEntry>& out) {
  out.clear();
  out.reserve(state_.queue.size());
  for (uint32_t uid : state_.queue)
    out.push_back(TreeEntry{uid, kItemUser, kQueueParent.id, kQueueParent.kind});
}

void MicrophoneListImp::getChildren(const ItemId&, std::vector<ItemId>&) {}

bool MicrophoneListImp::hasItem(const ItemId&) {
  return false;
}

// --- Queue watchers and requests.

void MicrophoneListImp::addQueueWatcher(IMicrophoneListWatcher* watcher) {
  // A watcher already present is not added again, so it hears a call once and one removal is
  // enough.
  if (watcher != nullptr &&
      std::find(queueWatchers_.begin(), queueWatchers_.end(), watcher) == queueWatchers_.end())
    queueWatchers_.push_back(watcher);
}

void MicrophoneListImp::removeQueueWatcher(IMicrophoneListWatcher* watcher) {
  queueWatchers_.erase(std::remove(queueWatchers_.begin(), queueWatchers_.end(), watcher),
                       queueWatchers_.end());
}

// Further calls are dropped until the timer fires, even if the user has joined and left again in
// between.
void MicrophoneListImp::joinQueue() {
  if (joinPending_)
    return;
  PJoinQueue request;
  request.uid = me();
  send(PJoinQueue::uri, request);
  joinPending_ = true;
  joinTimer_.start(kJoinDebounceMs);
}

// Runs on the timer's thread, which is the user-interface thread here.
void MicrophoneListImp::onJoinTimer() {
  // Time alone reopens joinQueue; the server's answer does not touch the flag.
  joinPending_ = false;
  joinTimer_.stop();
}

void MicrophoneListImp::leaveQueue() {
  PLeaveQueue request;
  request.uid = me();
  send(PLeaveQueue::uri, request);
}

void MicrophoneListImp::muteQueue(bool muted) {
  PMuteQueue request;
  request.uid = me();
  request.muted = muted;
  send(PMuteQueue::uri, request);
}

// The actor is not sent, only the user to remove. The queue stays as it is until onKickOffQueue
// receives the push.
void MicrophoneListImp::kickOffQueue(const uint32_t& uid) {
  if (!names(uid))
    return;
  PKickOffQueue request;
  request.kickedUid = uid;
  send(PKickOffQueue::uri, request);
}

void MicrophoneListImp::doubleTimeQueue() {
  if (!hasHead())
    return;
  PDoubleTimeQueue request;
  request.headUid = getHead();
  send(PDoubleTimeQueue::uri, request);
}

// The request goes out as PMoveQueue, but the push that reorders the queue is PMoveQueue2.
// topQueue and PTopQueue2 are paired in the same way.
void MicrophoneListImp::moveQueue(const uint32_t& uid, bool down) {
  if (!names(uid))
    return;
  PMoveQueue request;
  request.uid = uid;
  request.down = down;
  send(PMoveQueue::uri, request);
}

void MicrophoneListImp::disableQueue() {
  PDisableQueue request;
  request.uid = me();
  request.disabled = true;
  send(PDisableQueue::uri, request);
}

void MicrophoneListImp::enableQueue() {
  PDisableQueue request;
  request.uid = me();
  request.disabled = false;
  send(PDisableQueue::uri, request);
}

uint32_t MicrophoneListImp::getLeftTime() {
  // Server data may put elapsed beyond the limit: no time is left then.
  if (!hasHead() || state_.elapsed > state_.limit)
    return 0;
  // The subtraction is unsigned, so the test above is essential: limit 60 and elapsed 61 would
  // wrap to 4294967295. Equal values give 0.
  return state_.limit - state_.elapsed;
}

uint8_t MicrophoneListImp::getUserByteAttr(const uint32_t& uid) {
  return members_->getUserByteAttr(uid);
}

int32_t MicrophoneListImp::getUserRole(const uint32_t& uid) {
  return session_->getUserRole(uid, session_->getSubSid());
}

void MicrophoneListImp::kickAllQueue() {
  send(PKickAllQueue::uri, PKickAllQueue());
}

void MicrophoneListImp::topQueue(const uint32_t& uid) {
  if (!names(uid))
    return;
  PTopQueue request;
  request.uid = uid;
  send(PTopQueue::uri, request);
}

std::u16string MicrophoneListImp::getFirstKey() {
  return hasHead() ? formatUserKey(getHead()) : std::u16string();
}

// Withdrawing is sent as a chorus removal with the caller named as head.
void MicrophoneListImp::inviteChorus(const uint32_t& uid, bool invite) {
  if (!names(uid))
    return;
  if (invite) {
    PInviteChorus request;
    request.sid = session_->getSid();
    request.subSid = session_->getSubSid();
    request.inviterUid = me();
    request.targetUid = uid;
    send(PInviteChorus::uri, request);
    return;
  }
  PRemoveChorus request;
  request.sid = session_->getSid();
  request.subSid = session_->getSubSid();
  // Zero stands for the head itself: onRemoveChorus shows the head's key when the actor is 0.
  request.actorUid = 0;
  request.headUid = me();
  request.memberUid = uid;
  send(PRemoveChorus::uri, request);
}

// An invitation counts only while its sender is still the head. If the turn has passed on since,
// nothing is sent.
void MicrophoneListImp::answerChorus(const uint32_t& inviterUid, bool accept) {
  if (!hasHead() || inviterUid != getHead())
    return;
  PInviteChorusRes request;
  request.sid = session_->getSid();
  request.subSid = session_->getSubSid();
  request.answer = accept ? PInviteChorusRes::kAccepted : PInviteChorusRes::kDeclined;
  request.headUid = getHead();
  request.memberUid = me();
  send(PInviteChorusRes::uri, request);
}

// Adding and removing carry the same fields, and only the uri tells them apart. Unlike
// inviteChorus, the head named here is the current one, who need not be the caller.
void MicrophoneListImp::setChorus(const uint32_t& uid, bool add) {
  if (!names(uid) || !hasHead())
    return;
  ChorusChange change;
  change.sid = session_->getSid();
  change.subSid = session_->getSubSid();
  change.actorUid = me();
  change.headUid = getHead();
  change.memberUid = uid;
  send(add ? PAddChorus::uri : PRemoveChorus::uri, change);
}

// Adds the caller's side to canInviteChorusUser: only the head may invite, and not itself.
bool MicrophoneListImp::canInviteChorus(const uint32_t& uid) {
  return hasHead() && getHead() == me() && uid != me() && canInviteChorusUser(uid);
}

bool MicrophoneListImp::canRemoveChorus(const uint32_t& uid) {
  return hasHead() && getHead() == me() && canRemoveChorusUser(uid);
}

void MicrophoneListImp::tuoRenQueue(const uint32_t& uid) {
  if (!names(uid))
    return;
  PTuoRenQueue request;
  request.uid = uid;
  send(PTuoRenQueue::uri, request);
}

// --- Permission predicates.

bool MicrophoneListImp::canJoinQueue() const {
  // A muted queue can still be joined; only a disabled one, or already being queued, prevents it.
  return !state_.disabled && !isInQueue(me());
}

bool MicrophoneListImp::isSelfInQueue() const {
  return isInQueue(me());
}

// While the queue is muted nobody is a speaker, not even the head.
bool MicrophoneListImp::isSpeaker(uint32_t uid) const {
  return !state_.muted && hasHead() && (uid == getHead() || inChorus(uid));
}

bool MicrophoneListImp::isQueueHead(uint32_t uid) const {
  return !state_.muted && hasHead() && uid == getHead();
}

// Topping means second place, right behind the head, so the first two users have nothing to gain
// and at least three must be queued. Whether uid is queued at all is not tested here; onTopQueue2
// does that for its push.
bool MicrophoneListImp::canTopQueue(uint32_t uid) const {
  const auto& q = state_.queue;
  return q.size() >= 3 && uid != q[0] && uid != q[1];
}

// The head never moves and nobody moves ahead of it. In {4, 5, 6}, 5 may only go down, 6 only up,
// and 4 neither way.
bool MicrophoneListImp::canMoveQueue(uint32_t uid, bool down) const {
  const auto& q = state_.queue;
  // This guard also keeps begin() + 1 valid for the search below.
  if (q.size() < 2)
    return false;
  const auto it = std::find(q.begin() + 1, q.end(), uid);
  if (it == q.end())
    return false;
  return down ? it + 1 != q.end() : it != q.begin() + 1;
}

// Three conditions must hold: the session is in the queue mode, uid is not queued yet, and it is
// known to be in the same channel as this user.
bool MicrophoneListImp::canTuoRenQueue(uint32_t uid) const {
  return session_->getMicQueueMode() == kQueueMode && !isInQueue(uid) &&
         members_->isInSameChannelKnown(me(), uid);
}

// chorus_ includes the head once a chorus exists, so the head takes up one of the kChorusCapacity
// places.
bool MicrophoneListImp::canInviteChorusUser(uint32_t uid) const {
  return chorus_.size() < kChorusCapacity && session_->getOwnChannelFlag313() && uid != getHead() &&
         !inChorus(uid);
}

bool MicrophoneListImp::canRemoveChorusUser(uint32_t uid) const {
  return uid != getHead() && session_->getOwnChannelFlag313() && inChorus(uid);
}

// --- Chorus steps.

void MicrophoneListImp::addChorusMember(uint32_t uid) {
  if (!hasHead())
    return;
  if (chorus_.empty())
    chorus_.insert(getHead());
  if (chorus_.size() < kChorusCapacity)
    chorus_.insert(uid);
}

// Reports members one by one from a copy, because a watcher may change chorus_ during the round;
// those already gone by their turn are skipped. The set is emptied last, so the remaining members
// still count as chorus while watchers run.
void MicrophoneListImp::endChorus() {
  const std::set<uint32_t> members = chorus_;
  for (uint32_t uid : members) {
    if (chorus_.count(uid) != 0)
      tellQueueWatchers(&IMicrophoneListWatcher::onChorusMember, formatUserKey(uid), false);
  }
  chorus_.clear();
}

// The uid leaves the set before anyone is told, and membership is not tested, so callers that need
// the test make it first, as removeFromChorus does. Session watchers hear of it only while there
// is a head to name.
void MicrophoneListImp::dropChorusMember(uint32_t uid) {
  chorus_.erase(uid);
  const std::u16string key = formatUserKey(uid);
  tellQueueWatchers(&IMicrophoneListWatcher::onChorusMember, key, false);
  if (hasHead())
    tellSessionWatchers(&ISessionWatcher::onChorusChanged, key, formatUserKey(getHead()), key,
                        int32_t{0});
}

// A chorus belongs to its head: when an ordinary member goes, only that member is dropped, but
// when the head goes, the whole chorus ends. This compares uid with the current head, so it must
// run before uid is taken out of the queue.
void MicrophoneListImp::removeFromChorus(uint32_t uid) {
  if (chorus_.count(uid) == 0)
    return;
  if (!hasHead() || uid != getHead()) {
    dropChorusMember(uid);
    return;
  }
  tellQueueWatchers(&IMicrophoneListWatcher::onChorusEnded, formatUserKey(uid));
  endChorus();
}

// --- Pushes: membership.

void MicrophoneListImp::applyJoin(uint32_t uid) {
  append(uid);
  members_->addQueryFirst(uid);
  tellListAdded(uid);
}

// A refusal changes no local state and is only reported, yet sync() runs in either case.
void MicrophoneListImp::onJoinQueue(PJoinQueue* packet, uint16_t resCode) {
  if (resCode == kResOk && packet != nullptr)
    applyJoin(packet->uid);
  else if (resCode != kResOk)
    tellQueueWatchers(&IMicrophoneListWatcher::onJoinRefused);
  sync();
}

// Several users join at once: all are appended first, then the list watchers get one call with the
// whole batch.
void MicrophoneListImp::onJoinQueueRes(PJoinQueueRes* packet, uint16_t resCode) {
  if (resCode != kResOk || packet == nullptr)
    return;
  std::vector<TreeEntry> entries;
  for (uint32_t uid : packet->uids) {
    append(uid);
    members_->addQueryFirst(uid);
    entries.push_back(TreeEntry{uid, kItemUser, kQueueParent.id, kQueueParent.kind});
  }
  forEach(&IListWatcherEx::onEntriesAdded, entries);
  sync();
}

void MicrophoneListImp::onTuoRenQueue(PTuoRenQueue* packet, uint16_t resCode) {
  if (resCode != kResOk || packet == nullptr)
    return;
  // Copied, so that the fields read after the watchers have run do not depend on the packet.
  const PTuoRenQueue push = *packet;
  applyJoin(push.uid);
  // Here sync() runs both before the drag is announced and after it, so the announcement comes
  // when the session has already been asked to follow the new queue.
  sync();
  const std::u16string actorKey = formatUserKey(push.actorUid);
  const std::u16string userKey = formatUserKey(push.uid);
  if (push.uid == me())
    tellQueueWatchers(&IMicrophoneListWatcher::onDraggedOntoQueue, actorKey, userKey);
  tellSessionWatchers(&ISessionWatcher::onQueueDrag, actorKey, userKey);
  sync();
}

void MicrophoneListImp::onLeaveQueue(PLeaveQueue* packet, uint16_t resCode) {
  if (resCode != kResOk || packet == nullptr)
    return;
  const uint32_t uid = packet->uid;
  // The order matters: with {7, 8} queued and 7 leaving, removing 7 first would make 8 the head,
  // and the chorus of 7 would not be ended as a whole.
  removeFromChorus(uid);
  removeEvery(uid);
  tellListRemoved(uid);
  tellQueueWatchers(&IMicrophoneListWatcher::onLeftQueue, formatUserKey(uid));
  sync();
}

void MicrophoneListImp::onLeaveQueueBatch(PLeaveQueueBatch* packet, uint16_t resCode) {
  if (resCode != kResOk || packet == nullptr)
    return;
  // Both loops below call watchers, so they run over a copy of the uids.
  const std::vector<uint32_t> uids = packet->uids;
  // The chorus is settled for the whole batch before the queue changes, so all uids are compared
  // with the same head. With {7, 8, 9} queued and {7, 8} leaving, 8 is not mistaken for a new head
  // once 7 is gone.
  for (uint32_t uid : uids) {
    if (hasHead() && uid == getHead()) {
      if (chorus_.count(uid) != 0)
        tellQueueWatchers(&IMicrophoneListWatcher::onChorusEnded, formatUserKey(uid));
      endChorus();
    }
    dropChorusMember(uid);
  }
  for (uint32_t uid : uids) {
    removeEvery(uid);
    tellListRemoved(uid);
    tellQueueWatchers(&IMicrophoneListWatcher::onLeftQueue, formatUserKey(uid));
  }
  sync();
}

void MicrophoneListImp::onKickOffQueue(PKickOffQueue* packet, uint16_t resCode) {
  if (resCode != kResOk || packet == nullptr)
    return;
  const PKickOffQueue push = *packet;
  removeFromChorus(push.kickedUid);
  removeEvery(push.kickedUid);
  // With nobody left no turn is running, so the whole limit counts as used. This is done before
  // the watchers are told, who may read the state.
  if (state_.queue.empty())
    state_.elapsed = state_.limit;
  tellListRemoved(push.kickedUid);
  const std::u16string actorKey = formatUserKey(push.actorUid);
  const std::u16string userKey = formatUserKey(push.kickedUid);
  tellQueueWatchers(&IMicrophoneListWatcher::onKickedOffQueue, actorKey, userKey);
  tellSessionWatchers(&ISessionWatcher::onQueueKick, actorKey, userKey);
  sync();
}

void MicrophoneListImp::onTimeOutQueue(PTimeOutQueue* packet, uint16_t resCode) {
  if (resCode != kResOk || packet == nullptr)
    return;
  const uint32_t uid = packet->uid;
  const std::u16string key = formatUserKey(uid);
  // Asked before removeEvery, while uid can still be recognised as the head. The end is announced
  // only if the head was in a chorus, but endChorus runs in any case and does nothing for an empty
  // one.
  if (hasHead() && uid == getHead() && chorus_.count(uid) != 0)
    tellQueueWatchers(&IMicrophoneListWatcher::onChorusEnded, key);
  endChorus();
  removeEvery(uid);
  tellListRemoved(uid);
  tellQueueWatchers(&IMicrophoneListWatcher::onTurnTimedOut, key);
  sync();
}

void MicrophoneListImp::onKickAllQueue(PKickAllQueue* packet, uint16_t resCode) {
  if (resCode != kResOk || packet == nullptr)
    return;
  const std::u16string actorKey = formatUserKey(packet->actorUid);
  // Members are reported while the queue is still whole; after that, one reload replaces a removal
  // notice per user.
  endChorus();
  emptyQueue();
  tellListReload();
  tellQueueWatchers(&IMicrophoneListWatcher::onQueueCleared, actorKey);
  tellSessionWatchers(&ISessionWatcher::onQueueKickAll, actorKey);
  sync();
}

// --- Pushes: order.

void MicrophoneListImp::onTopQueue2(PTopQueue2* packet, uint16_t resCode) {
  auto& q = state_.queue;
  // With two users or fewer, second place is already taken by the only one who could move there.
  if (resCode != kResOk || packet == nullptr || q.size() <= 2)
    return;
  const PTopQueue2 push = *packet;
  const uint32_t head = q[0];
  // Only a queued user moves: a push naming someone else changes nothing.
  if (push.uid == head || q[1] == push.uid || !isInQueue(push.uid))
    return;
  // All copies behind the head are removed before one is put back. In {4, 5, 6, 7}, topping 7
  // gives {4, 7, 5, 6}.
  q.erase(std::remove(q.begin() + 1, q.end(), push.uid), q.end());
  q.insert(q.begin() + 1, push.uid);
  // Exactly one copy is left, since the head is someone else and the other copies were just
  // erased.
  queued_[push.uid] = 1;
  tellListMoved(push.uid, head);
  tellSessionWatchers(&ISessionWatcher::onQueueTop, formatUserKey(push.actorUid),
                      formatUserKey(push.uid));
  sync();
}

// Swaps the user with one neighbour. queued_ needs no change, as a swap alters no counts.
void MicrophoneListImp::onMoveQueue2(PMoveQueue2* packet, uint16_t resCode) {
  auto& q = state_.queue;
  if (resCode != kResOk || packet == nullptr || q.size() < 2)
    return;
  const PMoveQueue2 push = *packet;
  // Searching from second place keeps the head out of it, even if its uid appears again further
  // back.
  auto it = std::find(q.begin() + 1, q.end(), push.uid);
  if (it == q.end())
    return;
  size_t pos = static_cast<size_t>(it - q.begin());
  if (!push.down) {
    if (pos == 1)
      return;
    std::swap(q[pos], q[pos - 1]);
    --pos;
  } else {
    if (pos + 1 == q.size())
      return;
    std::swap(q[pos], q[pos + 1]);
    ++pos;
  }
  // pos now points to the user's new place. Moving 5 down in {4, 5, 6} gives {4, 6, 5} with pos 2,
  // so front is 6; moving 6 up gives the same order with pos 1 and front 4.
  const uint32_t front = q[pos - 1];
  if (front == kNoUid)
    return;
  tellListMoved(push.uid, front);
  tellSessionWatchers(&ISessionWatcher::onQueueMove, formatUserKey(push.actorUid),
                      formatUserKey(push.uid), push.down);
}

// --- Pushes: turn, mute, disable.

void MicrophoneListImp::onTurnQueue(PTurnQueue* packet, uint16_t resCode) {
  if (resCode != kResOk || packet == nullptr)
    return;
  const PTurnQueue push = *packet;
  // Watchers should use the time passed to them: while they run, state_ still holds the times of
  // the previous turn.
  tellQueueWatchers(&IMicrophoneListWatcher::onTurnBegan, formatUserKey(push.uid), push.time);
  state_.elapsed = 0;
  state_.limit = push.time;
  state_.turnTime = push.time;
  sync();
}

// The push carries the new total limit, so nothing is doubled here, and elapsed keeps running.
// With 20 elapsed, a limit raised from 60 to 120 leaves 100.
void MicrophoneListImp::onDoubleTimeQueue(PDoubleTimeQueue* packet, uint16_t resCode) {
  if (resCode != kResOk || packet == nullptr)
    return;
  const PDoubleTimeQueue push = *packet;
  state_.limit = push.time;
  tellQueueWatchers(&IMicrophoneListWatcher::onTimeDoubled, formatUserKey(push.actorUid),
                    formatUserKey(push.headUid), push.time);
}

void MicrophoneListImp::onMuteQueue(PMuteQueue* packet, uint16_t resCode) {
  if (resCode != kResOk || packet == nullptr)
    return;
  const PMuteQueue push = *packet;
  state_.muted = push.muted;
  // Muting and unmuting both restart the clock with the time from the push; turnTime keeps its
  // value.
  state_.elapsed = 0;
  state_.limit = push.time;
  tellQueueWatchers(&IMicrophoneListWatcher::onQueueMuted, formatUserKey(push.uid), push.muted);
}

// The uid in the push is the one who switched the queue, not one who is affected. Queued users
// stay; canJoinQueue only turns away new ones.
void MicrophoneListImp::onDisableQueue(PDisableQueue* packet, uint16_t resCode) {
  if (resCode != kResOk || packet == nullptr)
    return;
  const PDisableQueue push = *packet;
  state_.disabled = push.disabled;
  const std::u16string actorKey = formatUserKey(push.uid);
  if (push.disabled)
    tellQueueWatchers(&IMicrophoneListWatcher::onQueueDisabled, actorKey);
  else
    tellQueueWatchers(&IMicrophoneListWatcher::onQueueEnabled, actorKey);
}

// --- Pushes: whole state.

void MicrophoneListImp::onMaixuJoin(PMaixuJoin* packet) {
  const ChannelQueueMar& in = packet->queue;
  state_.muted = in.muted;
  state_.disabled = in.disabled;
  state_.turnTime = in.turnTime;
  state_.elapsed = in.elapsed;
  state_.limit = in.limit;
  replaceQueue(in.queue);
  tellListReload();
  tellQueueWatchers(&IMicrophoneListWatcher::onQueueReplaced);
  // A user who finds itself at the head of the new queue learns of its turn here, with the time
  // left and not the full turn: limit 60 and elapsed 15 give 45.
  if (hasHead() && getHead() == me())
    tellQueueWatchers(&IMicrophoneListWatcher::onTurnBegan, formatUserKey(me()), getLeftTime());
  // The set drops duplicates, so a uid queued twice is queried once.
  std::set<uint32_t> uids(state_.queue.begin(), state_.queue.end());
  members_->addQueryFirstList(uids);
  sync();
}

// --- Pushes: chorus. Each belongs to the current head; one naming another head is ignored.

void MicrophoneListImp::onGetChorusListRes(PGetChorusListRes* packet) {
  // An empty list is ignored rather than taken as the end of the chorus, so a chorus already known
  // here stays.
  if (!session_->getOwnChannelFlag313() || !hasHead() || packet->chorus.empty() ||
      packet->headUid != getHead())
    return;
  chorus_ = packet->chorus;
  // The head is added even if the server's list leaves it out, which keeps the rule of
  // addChorusMember that an existing chorus contains its head. No watcher is told.
  chorus_.insert(getHead());
}

void MicrophoneListImp::onInviteChorus(PInviteChorus* packet) {
  if (hasHead() && packet->inviterUid == getHead())
    tellQueueWatchers(&IMicrophoneListWatcher::onChorusInvite, formatUserKey(packet->inviterUid));
}

// Only an acceptance changes the chorus. A declined answer is reported with the member's key, a
// refused one with the head's, and other values are ignored.
void MicrophoneListImp::onInviteChorusRes(PInviteChorusRes* packet) {
  if (!hasHead() || packet->headUid != getHead())
    return;
  const PInviteChorusRes push = *packet;
  const std::u16string memberKey = formatUserKey(push.memberUid);
  const std::u16string headKey = formatUserKey(push.headUid);
  switch (push.answer) {
    case PInviteChorusRes::kAccepted:
      addChorusMember(push.memberUid);
      tellQueueWatchers(&IMicrophoneListWatcher::onChorusMember, memberKey, true);
      tellQueueWatchers(&IMicrophoneListWatcher::onChorusAnswer, memberKey, true);
      // The member joined by its own answer, so it is named as the actor as well as the member. In
      // onAddChorus the actor comes from the push.
      tellSessionWatchers(&ISessionWatcher::onChorusChanged, memberKey, headKey, memberKey,
                          int32_t{1});
      break;
    case PInviteChorusRes::kDeclined:
      tellQueueWatchers(&IMicrophoneListWatcher::onChorusAnswer, memberKey, false);
      break;
    case PInviteChorusRes::kRefused:
      tellQueueWatchers(&IMicrophoneListWatcher::onChorusRefused, headKey);
      break;
    default:
      break;
  }
}

void MicrophoneListImp::onAddChorus(PAddChorus* packet) {
  if (!hasHead() || packet->headUid != getHead())
    return;
  const PAddChorus push = *packet;
  addChorusMember(push.memberUid);
  const std::u16string memberKey = formatUserKey(push.memberUid);
  tellQueueWatchers(&IMicrophoneListWatcher::onChorusMember, memberKey, true);
  tellSessionWatchers(&ISessionWatcher::onChorusChanged, formatUserKey(push.actorUid),
                      formatUserKey(push.headUid), memberKey, int32_t{1});
}

void MicrophoneListImp::onRemoveChorus(PRemoveChorus* packet) {
  if (!hasHead() || packet->headUid != getHead())
    return;
  const PRemoveChorus push = *packet;
  chorus_.erase(push.memberUid);
  const std::u16string memberKey = formatUserKey(push.memberUid);
  const std::u16string headKey = formatUserKey(push.headUid);
  tellQueueWatchers(&IMicrophoneListWatcher::onChorusMember, memberKey, false);
  // Actor 0, as inviteChorus sends it, means the head took the member out, so the head's key is
  // shown as the actor.
  tellSessionWatchers(&ISessionWatcher::onChorusChanged,
                      push.actorUid == 0 ? headKey : formatUserKey(push.actorUid), headKey,
                      memberKey, int32_t{0});
}

}  // namespace protocol::session
