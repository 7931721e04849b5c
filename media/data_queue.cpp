/*
 * Queues outgoing voice packets and sends them from a worker thread, repeating them on a timer. A
 * push stores a packet twice: in history_, where findHistory looks it up by sequence number, and
 * in pending_, which the worker walks through, sending and retiring entries. Broadcasts, stop
 * notices and owner notices go through a window instead and are sent from its message handler.
 * Code that needs both list locks takes the history lock first and the pending lock second.
 */
#include "media/data_queue.h"

#include <chrono>

#include "frame/log.h"
#include "platform/os/clock.h"

namespace protocol::session {

DataQueue::DataQueue(IDataQueueOwner* owner, bool startWorker, uint32_t idleWaitMs)
    : owner_(owner),
      idleWaitMs_(idleWaitMs),
      window_([this](uint32_t msg, uintptr_t w, intptr_t l) { onMessage(msg, w, l); }) {
  // Started in the body, when the lists, locks and window it may use are initialised. Without a
  // worker, stop returns at once and sendPending has to be called directly.
  if (startWorker)
    worker_.start([this] { workerLoop(); }, os::ThreadPriority::Highest);
}

DataQueue::~DataQueue() {
  stop();
  window_.destroy();
}

void DataQueue::stop() {
  // Makes a second call harmless, such as the destructor's after an explicit stop.
  if (!worker_.joinable())
    return;
  // The flag is set before the event, so a worker woken by it sees the flag and leaves without
  // another send pass.
  stopFlag_.store(true);
  wakeEvent_.set();
  const auto started = std::chrono::steady_clock::now();
  // Joined however long it takes: the lists and locks it uses must outlive it.
  worker_.join();
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - started)
                        .count();
  if (took > kStopWarnMs)
    WriteLog(kLogWarn, "voice send thread stopped only after %u ms", static_cast<uint32_t>(took));
}

// ---------------------------------------------------------------------------------------------
// Queueing (host audio thread)

int32_t DataQueue::pushVoice(uint32_t subSid, const sox::Marshallable& voice, uint32_t seq,
                             uint32_t uid) {
  return pushPayload(subSid, voice, seq, uid, PChatQualityVoice::uri);
}

int32_t DataQueue::pushVoiceEx(uint32_t subSid, const sox::Marshallable& voice, uint32_t seq,
                               uint32_t uid) {
  return pushPayload(subSid, voice, seq, uid, PChatQualityVoice::uriEx);
}

int32_t DataQueue::pushPayload(uint32_t subSid, const sox::Marshallable& voice, uint32_t seq,
                               uint32_t uid, uint32_t uri) {
  QueuedVoice item;
  const uint32_t now = os::getTickCount();
  item.voice.seq = seq;
  item.voice.timestamp = now;
  item.voice.uid = uid;
  item.voice.subSid = subSid;
  item.voice.payload = voice.packToString();
  item.lastTick = now;
  // Decided once, at queueing: an entry in acknowledgement mode is sent a single time by the
  // worker, others are kept for repeats.
  item.ackMode = owner_->isRttBelowAckLimit();
  item.uri = uri;
  return push(item);
}

// The caller holds the lock of the list. A full list loses its oldest entry, which in pending_ may
// be one that was never sent.
void DataQueue::append(std::deque<QueuedVoice>& list, const QueuedVoice& item) {
  if (list.size() >= kMaxEntries)
    list.pop_front();
  list.push_back(item);
}

int32_t DataQueue::push(const QueuedVoice& item) {
  {
    // The newest packet went out in acknowledgement mode and no acknowledgement came: it is
    // queued once more, and then goes out only over UDP (its sends is no longer 0).
    os::ScopedLock history(historyLock_);
    if (!history_.empty() && history_.back().ackMode && !topMatched_.load()) {
      os::ScopedLock pending(pendingLock_);
      QueuedVoice& top = history_.back();
      ++top.sends;
      // Also keeps the packet from being queued again should the new one be refused below and
      // leave it on top. The copy in pending_ has lastTick from when it was first queued, since
      // the worker updates only its own copy.
      top.ackMode = false;
      append(pending_, top);
    }
  }
  // Reset before the new packet becomes the top, so that its own acknowledgement cannot be wiped
  // out.
  topMatched_.store(false);
  if (item.voice.payload.size() > PChatVoice::kMaxPayload)
    return kRefused;
  {
    // History comes first: once the packet is in pending_ the worker may send it, and an answer to
    // it must already find it here.
    os::ScopedLock history(historyLock_);
    append(history_, item);
  }
  {
    os::ScopedLock pending(pendingLock_);
    append(pending_, item);
  }
  wakeEvent_.set();
  return kAccepted;
}

int32_t DataQueue::pushBroadcastVoice(uint32_t targetSid, const sox::Marshallable& voice,
                                      uint32_t seq, uint32_t uid, uint32_t extra) {
  PBroadcastVoice3 packet;
  packet.seq = seq;
  packet.uid = uid;
  packet.subSid = targetSid;
  packet.payload = voice.packToString();
  packet.extra = extra;
  if (packet.payload.size() > PChatVoice::kMaxPayload)
    return kRefused;
  {
    os::ScopedLock lock(broadcastLock_);
    broadcasts_.push_back(std::move(packet));
  }
  // One message is posted per packet, but the first one handled sends the whole list; later ones
  // may find it empty.
  window_.post(kMsgBroadcasts);
  return kAccepted;
}

// ---------------------------------------------------------------------------------------------
// The worker

// Worker thread.
void DataQueue::workerLoop() {
  while (!stopFlag_.load()) {
    // The timeout matters as much as the event: nothing sets the event when a repeat falls due.
    wakeEvent_.wait(idleWaitMs_);
    if (stopFlag_.load())
      break;
    sendPending();
  }
}

// Worker thread (or a test). Holds pendingLock for the whole pass, sends included.
void DataQueue::sendPending() {
  os::ScopedLock pending(pendingLock_);
  if (pending_.empty())
    return;
  // Read under the lock, after pushPayload stamped the entries, so the unsigned now - lastTick
  // does not wrap below zero.
  const uint32_t now = os::getTickCount();
  for (auto it = pending_.begin(); it != pending_.end();) {
    QueuedVoice& item = *it;
    // An entry is retired in the pass after its last send. Only the copy in pending_ goes;
    // findHistory can still return the packet.
    if (item.sends >= kMaxSends || (item.ackMode && item.sends > 0)) {
      it = pending_.erase(it);
      continue;
    }
    if (item.sends > 0 && now - item.lastTick <= kRepeatAfterMs) {
      ++it;
      continue;
    }
    sendItem(item, now);
    ++it;
  }
}

// Under pendingLock: one send pass of one entry.
void DataQueue::sendItem(QueuedVoice& item, uint32_t now) {
  // The timestamp on the wire is the send time, unless a local video app is sending.
  if (!owner_->isVideoAppActive())
    item.voice.timestamp = now;
  const bool first = item.sends == 0;
  // Without double media a repeat sends nothing, yet sends and lastTick still move on, so the
  // entry runs out on the same schedule. The owner's counter sees a packet once, however often it
  // is repeated.
  if (first || owner_->isDoubleMediaActive()) {
    owner_->send(item.uri, item.voice);
    if (first)
      owner_->countVoiceSent();
  }
  ++item.sends;
  item.lastTick = now;
}

// ---------------------------------------------------------------------------------------------
// User-interface thread

bool DataQueue::findHistory(uint32_t seq, PChatVoice& out, uint32_t& uri) {
  os::ScopedLock history(historyLock_);
  for (auto it = history_.rbegin(); it != history_.rend(); ++it) {
    // Relies on numbers rising towards the back: walking from the newest, a smaller seq means the
    // wanted one is not held. With 10, 12, 16 in the list, a search for 14 ends at 12.
    if (it->voice.seq < seq)
      return false;
    if (it->voice.seq == seq) {
      out = it->voice;
      uri = it->uri;
      // Counts on the history's copy only; the repeats of an entry in pending_ are not affected.
      ++it->sends;
      return true;
    }
  }
  return false;
}

void DataQueue::markTopMatched(uint32_t seq) {
  os::ScopedLock history(historyLock_);
  // Only the newest packet matters, as push asks about no other; a match for an older one is
  // ignored.
  if (!history_.empty() && history_.back().voice.seq == seq)
    topMatched_.store(true);
}

void DataQueue::clear(uint32_t subSid, uint32_t uid) {
  {
    os::ScopedLock history(historyLock_);
    history_.clear();
  }
  {
    // The packet the sender's flush just queued has not met the worker yet: it goes out now,
    // before the stop notice, instead of being dropped with the repeats.
    os::ScopedLock pending(pendingLock_);
    const uint32_t now = os::getTickCount();
    for (QueuedVoice& item : pending_) {
      // Entries with sends above 0 have had their turn and are dropped by the clear below.
      if (item.sends == 0)
        sendItem(item, now);
    }
    pending_.clear();
  }
  // Posted after the sends above, so the stop notice cannot overtake the last voice packet on its
  // way to the owner.
  window_.post(kMsgStopVoice, subSid, static_cast<intptr_t>(uid));
}

void DataQueue::postPingRelays() const {
  window_.post(kMsgPingRelays);
}

void DataQueue::postListenerNotice() const {
  window_.post(kMsgListenerUid);
}

void DataQueue::onMessage(uint32_t msg, uintptr_t w, intptr_t l) {
  switch (msg) {
    case kMsgStopVoice:
      sendStopVoice(static_cast<uint32_t>(w), static_cast<uint32_t>(l));
      break;
    case kMsgBroadcasts:
      sendBroadcasts();
      break;
    case kMsgPingRelays:
      owner_->pingRelays();
      break;
    case kMsgListenerUid:
      owner_->notifyMediaListenersUid();
      break;
    default:
      break;
  }
}

void DataQueue::sendStopVoice(uint32_t subSid, uint32_t uid) {
  PStopVoice stop;
  stop.uid = uid;
  stop.subSid = subSid;
  // The copies go out back to back; the notice never enters pending_, so there is no later repeat.
  for (int i = 0; i < kStopVoiceCopies; ++i)
    owner_->send(PStopVoice::uri, stop);
}

void DataQueue::sendBroadcasts() {
  os::ScopedLock lock(broadcastLock_);
  for (PBroadcastVoice3& packet : broadcasts_) {
    // Stamped at sending, not at queueing. The lock is held across the sends, so
    // pushBroadcastVoice waits until the list is cleared and no packet is lost in between.
    packet.timestamp = os::getTickCount();
    owner_->send(PBroadcastVoice3::uri, packet);
  }
  broadcasts_.clear();
}

// ---------------------------------------------------------------------------------------------
// Inspection

size_t DataQueue::historySize() {
  os::ScopedLock history(historyLock_);
  return history_.size();
}

size_t DataQueue::pendingSize() {
  os::ScopedLock pending(pendingLock_);
  return pending_.size();
}

std::vector<QueuedVoice> DataQueue::pendingCopy() {
  os::ScopedLock pending(pendingLock_);
  // The copy is complete before the lock is released, so the caller can read it while the worker
  // goes on.
  return {pending_.begin(), pending_.end()};
}

}  // namespace protocol::session
