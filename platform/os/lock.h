// Locks and interlocked counters.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "platform/os/api.h"

namespace os {

inline constexpr uint32_t kInfinite = 0xFFFFFFFF;

// A recursive critical section: the thread that holds it may enter it again.
class OS_API CriticalSection {
 public:
  CriticalSection() = default;
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;

  void enter() { mutex_.lock(); }
  void leave() { mutex_.unlock(); }
  bool tryEnter() { return mutex_.try_lock(); }

  // For std::lock_guard and friends.
  void lock() { enter(); }
  void unlock() { leave(); }
  bool try_lock() { return tryEnter(); }

 private:
  std::recursive_mutex mutex_;
};

// Holds a critical section for its scope; a null section means no lock.
class ScopedLock {
 public:
  explicit ScopedLock(CriticalSection* cs) : cs_(cs) {
    if (cs_ != nullptr) {
      cs_->enter();
    }
  }
  explicit ScopedLock(CriticalSection& cs) : ScopedLock(&cs) {}
  ~ScopedLock() {
    if (cs_ != nullptr) {
      cs_->leave();
    }
  }
  ScopedLock(const ScopedLock&) = delete;
  ScopedLock& operator=(const ScopedLock&) = delete;

 private:
  CriticalSection* cs_;
};

// An auto-reset event: set() releases one waiter (or the next wait) and the event resets itself.
class OS_API AutoResetEvent {
 public:
  explicit AutoResetEvent(bool initiallySet = false) : set_(initiallySet) {}
  AutoResetEvent(const AutoResetEvent&) = delete;
  AutoResetEvent& operator=(const AutoResetEvent&) = delete;

  void set();
  void reset();
  // True when the event was set within timeoutMs (kInfinite waits for ever); the event is then
  // reset again.
  bool wait(uint32_t timeoutMs = kInfinite);

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool set_;  // guarded by mutex_
};

// Interlocked operations: they return the new value.
template <class T>
T interlockedIncrement(std::atomic<T>& value) {
  return value.fetch_add(1) + 1;
}
template <class T>
T interlockedDecrement(std::atomic<T>& value) {
  return value.fetch_sub(1) - 1;
}
// Returns the previous value.
template <class T>
T interlockedExchange(std::atomic<T>& value, T next) {
  return value.exchange(next);
}

}  // namespace os
