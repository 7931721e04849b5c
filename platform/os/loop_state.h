// Inner state of a message loop, shared by the loop, its windows and its timers. Private to the
// platform layer.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/os/timers.h"
#include "platform/os/window.h"

namespace os::detail {

struct Message {
  WindowHandle window;
  uint32_t msg;
  uintptr_t w;
  intptr_t l;
  DiscardFn discard;
  std::shared_ptr<std::function<void()>> task;  // a posted task instead of a window message
  uint64_t seq = 0;  // posting order within its loop (LoopState::nextSeq when queued)
};

struct TimerRecord {
  TimerId id = 0;
  uint64_t due = 0;  // clockMs() value; guarded by the loop's mutex
  uint32_t period = 0;
  uint64_t order = 0;  // registration order, for ties
  bool alive = true;   // guarded by the loop's mutex
  TimerCallback callback;
};

struct LoopState {
  std::thread::id owner;
  std::mutex mutex;
  std::condition_variable cv;
  // All guarded by mutex.
  std::deque<Message> queue;
  std::map<TimerId, std::shared_ptr<TimerRecord>> timers;
  std::vector<std::function<void()>> deferred;
  uint64_t nextOrder = 1;
  uint64_t nextSeq = 1;     // the seq the next queued message gets
  uint64_t lastOwnSeq = 0;  // the seq of the last message the owner thread posted itself
  bool woken = false;
  bool quitting = false;
  bool dead = false;
  // Owner thread only.
  int depth = 0;
};

// Queues m behind what is already posted. Caller holds s.mutex.
inline void enqueue(LoopState& s, Message m) {
  m.seq = s.nextSeq++;
  if (std::this_thread::get_id() == s.owner) {
    s.lastOwnSeq = m.seq;
  }
  s.queue.push_back(std::move(m));
  s.cv.notify_all();
}

struct WindowState {
  WindowHandle handle = kNoWindow;
  std::weak_ptr<LoopState> loop;
  Window::Handler handler;  // owner thread only
};

// Keeps the remaining time of every timer when the clock is switched (a manual clock installed
// or removed): dues move from the old clock's now to the new one's.
void rebaseTimers(uint64_t oldNow, uint64_t newNow);

}  // namespace os::detail
