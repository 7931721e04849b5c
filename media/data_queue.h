// The voice send queue of a joined channel.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <vector>

#include "media/data_queue_owner.h"
#include "media/voice_packets.h"
#include "platform/os/lock.h"
#include "platform/os/thread.h"
#include "platform/os/window.h"

namespace protocol::session {

// One queued packet.
struct QueuedVoice {
  PChatVoice voice;
  uint8_t sends = 0;      // send passes so far
  uint32_t lastTick = 0;  // tick of the last pass; at first the queueing time
  bool ackMode = false;   // queued while acknowledgement mode was on
  uint32_t uri = 0;       // 179|2 for a VoiceChat payload, 279|2 for a VoiceChatEx
};

// Queues the local user's voice packets and sends them from a worker thread of its own: each at
// once, a second time more than 40 ms later while voice runs over UDP, the unacknowledged one
// again with the next packet in acknowledgement mode. Keeps the recent packets for the server's
// resend requests, and sends the stop notice and broadcast voice through its hidden window on
// the user-interface thread (the thread that creates the queue).
//
// Lock order: history, then pending; the worker holds pending while it sends, so the channel's
// lock comes after both. topMatched is atomic and outside the locks.
class DataQueue {
 public:
  static constexpr size_t kMaxEntries = 60;
  static constexpr uint32_t kMaxSends = 2;
  static constexpr uint32_t kWorkerWaitMs = 30;
  static constexpr uint32_t kRepeatAfterMs = 40;
  static constexpr uint32_t kStopWarnMs = 1000;
  static constexpr int kStopVoiceCopies = 3;
  // Messages of the hidden window.
  static constexpr uint32_t kMsgStopVoice = 5121;
  static constexpr uint32_t kMsgBroadcasts = 5122;
  static constexpr uint32_t kMsgPingRelays = 5123;
  static constexpr uint32_t kMsgListenerUid = 5124;
  // Results of the pushes.
  static constexpr int32_t kAccepted = 0;
  static constexpr int32_t kRefused = 2;

  // The worker starts at once unless startWorker is false (tests then run the passes); it
  // waits for a push at most idleWaitMs between passes.
  explicit DataQueue(IDataQueueOwner* owner, bool startWorker = true,
                     uint32_t idleWaitMs = kWorkerWaitMs);
  // Stops and joins the worker before anything it uses goes.
  ~DataQueue();
  DataQueue(const DataQueue&) = delete;
  DataQueue& operator=(const DataQueue&) = delete;

  // Host audio thread. The record is marshalled into the queued packet's payload.
  int32_t pushVoice(uint32_t subSid, const sox::Marshallable& voice, uint32_t seq, uint32_t uid);
  int32_t pushVoiceEx(uint32_t subSid, const sox::Marshallable& voice, uint32_t seq, uint32_t uid);
  // 0 accepted, 2 refused (payload over 900 bytes).
  int32_t push(const QueuedVoice& item);
  // Host thread: queues broadcast voice for the user-interface thread to send.
  int32_t pushBroadcastVoice(uint32_t targetSid, const sox::Marshallable& voice, uint32_t seq,
                             uint32_t uid, uint32_t extra);

  // User-interface thread: a copy of the held packet `seq` for a resend request.
  bool findHistory(uint32_t seq, PChatVoice& out, uint32_t& uri);
  // User-interface thread: the server acknowledged `seq`.
  void markTopMatched(uint32_t seq);
  bool isTopMatched() const { return topMatched_.load(); }
  // Any thread: sends what was queued and never sent, forgets the rest, and sends the stop
  // notice for subSid (or 0xFFFFFFFF) and uid from the user-interface thread.
  void clear(uint32_t subSid, uint32_t uid);

  // Any thread: the session's two notices about a packet, run on the user-interface thread.
  void postPingRelays() const;
  void postListenerNotice() const;

  // One pass over pending (the worker's; tests without a worker call it themselves).
  void sendPending();
  // Stops and joins the worker; the queue keeps its packets. Idempotent; user-interface thread.
  void stop();

  // Inspection for tests.
  size_t historySize();
  size_t pendingSize();
  std::vector<QueuedVoice> pendingCopy();

 private:
  int32_t pushPayload(uint32_t subSid, const sox::Marshallable& voice, uint32_t seq, uint32_t uid,
                      uint32_t uri);
  void workerLoop();
  void sendItem(QueuedVoice& item, uint32_t now);
  void onMessage(uint32_t msg, uintptr_t w, intptr_t l);
  void sendStopVoice(uint32_t subSid, uint32_t uid);
  void sendBroadcasts();
  static void append(std::deque<QueuedVoice>& list, const QueuedVoice& item);

  IDataQueueOwner* owner_;
  const uint32_t idleWaitMs_;
  os::CriticalSection historyLock_;
  os::CriticalSection pendingLock_;
  os::CriticalSection broadcastLock_;
  std::deque<QueuedVoice> history_;           // guarded by historyLock_, oldest first
  std::deque<QueuedVoice> pending_;           // guarded by pendingLock_, oldest first
  std::vector<PBroadcastVoice3> broadcasts_;  // guarded by broadcastLock_
  std::atomic<bool> topMatched_{false};
  std::atomic<bool> stopFlag_{false};
  os::AutoResetEvent wakeEvent_;
  os::Thread worker_;
  os::Window window_;
};

}  // namespace protocol::session
