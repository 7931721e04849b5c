// Worker threads with a priority hint and a timed join.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/os/api.h"
#include "platform/os/lock.h"

namespace os {

enum class ThreadPriority { Idle, Lowest, BelowNormal, Normal, AboveNormal, Highest, TimeCritical };

class OS_API Thread {
 public:
  Thread() = default;
  // Joins the thread if it is still running.
  ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Starts body on a new thread. False when a thread is already started and not joined, or the
  // system refused.
  bool start(std::function<void()> body, ThreadPriority priority = ThreadPriority::Normal);
  // Best effort: the system may refuse (raising a priority needs privileges); never fails.
  // Takes effect when called from the thread itself; start() applies its own argument.
  void setPriority(ThreadPriority priority);
  // Waits up to timeoutMs for the thread to end and joins it. True when it ended (or none runs).
  bool join(uint32_t timeoutMs = kInfinite);
  // Started and not yet joined.
  bool joinable() const { return thread_.joinable(); }
  // The body has returned.
  bool finished() const;
  std::thread::id id() const { return thread_.get_id(); }

 private:
  std::thread thread_;
  ThreadPriority priority_ = ThreadPriority::Normal;
  mutable std::mutex mutex_;
  std::condition_variable doneCv_;
  bool done_ = false;  // guarded by mutex_
};

// Applies a priority hint to the calling thread (best effort).
OS_API void setCurrentThreadPriority(ThreadPriority priority);
// A numeric id of the calling thread (the kernel's thread id).
OS_API uint32_t currentThreadId();
OS_API void sleepMs(uint32_t ms);

}  // namespace os
