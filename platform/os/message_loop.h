// The per-thread message loop. Each thread has at most one loop, created on first use of
// MessageLoop::current(); hidden windows (window.h) and thread timers (timers.h) belong to the loop
// of the thread that created them and are served only while that thread pumps it.
//
// A pump turn handles the messages posted before it began first (FIFO), then the timers that
// were due when it began, in due-time order. A message posted during a turn (by a handler or
// another thread) runs in the next turn, so a flood of posts never holds one turn open. Handlers
// are never re-entered by a post: a message posted inside a handler runs after it returns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include "platform/os/api.h"

namespace os {

class ManualClock;

namespace detail {
struct LoopState;
}

class OS_API MessageLoop {
 public:
  // The calling thread's loop, created on first use; destroyed when the thread ends (its queued
  // messages are discarded, its timers dropped, pending deleteLater objects freed).
  static MessageLoop& current();

  ~MessageLoop();
  MessageLoop(const MessageLoop&) = delete;
  MessageLoop& operator=(const MessageLoop&) = delete;

  // Pumps until quit() is called. Owner thread only.
  void run();
  // Makes run() return after the current turn. Any thread.
  void quit();
  // Pumps until done() is true or timeoutMs of real time have passed; returns false on timeout.
  // done() is checked before waiting and after every message and timer callback, so the pump
  // stops right after the one that made it true. Owner thread only.
  bool runUntil(const std::function<bool()>& done, uint32_t timeoutMs);
  // One pump turn without waiting: the messages posted before the call, then due timers.
  // Returns how many messages and timer callbacks ran. Owner thread only.
  size_t pumpPending();
  // Makes a waiting run()/runUntil() look again (e.g. at a predicate). Any thread.
  void wakeUp();

  // Frees p after the dispatch that is running on this loop returns (or at the next pump turn
  // when none is running). Any thread; the delete runs on the owner thread.
  template <class T>
  void deleteLater(T* p) {
    if (p != nullptr) {
      deferDelete([p] { delete p; });
    }
  }
  // Runs fn where deleteLater would free an object. Any thread.
  void deferDelete(std::function<void()> fn);

  // Queues a task behind the messages already posted to this loop's windows (same FIFO). Any
  // thread. False, and the task is dropped, when the loop's thread has ended.
  bool postTask(std::function<void()> task);

  // True while a message handler or timer callback of this loop is on the stack. Owner thread.
  bool isDispatching() const;
  // The thread that owns this loop.
  std::thread::id ownerThread() const;
  // Whether the calling thread owns this loop.
  bool isOwnerThread() const { return std::this_thread::get_id() == ownerThread(); }

  // For the platform layer.
  const std::shared_ptr<detail::LoopState>& state() const { return state_; }

 private:
  friend class ManualClock;
  MessageLoop();
  size_t pumpTurn(const std::function<bool()>* stop);
  void advanceManual(ManualClock& clock, uint64_t target);

  std::shared_ptr<detail::LoopState> state_;
};

// deleteLater on the calling thread's loop.
template <class T>
void deleteLater(T* p) {
  MessageLoop::current().deleteLater(p);
}

}  // namespace os
