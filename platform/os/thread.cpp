/*
 * Maps priority hints to Linux nice values and wraps std::thread with a completion flag, so that a
 * join can time out. The started thread applies its priority, runs the body, then sets done_ under
 * mutex_ and signals doneCv_; join() and finished() read that flag.
 */
#include "platform/os/thread.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <system_error>

namespace os {
namespace {

// Nice values for the hints. Raising a priority needs privileges; the call then fails quietly.
int niceFor(ThreadPriority priority) {
  switch (priority) {
    case ThreadPriority::Idle:
      return 19;
    case ThreadPriority::Lowest:
      return 10;
    case ThreadPriority::BelowNormal:
      return 5;
    case ThreadPriority::Normal:
      return 0;
    case ThreadPriority::AboveNormal:
      return -5;
    case ThreadPriority::Highest:
      return -10;
    case ThreadPriority::TimeCritical:
      return -15;
  }
  // Reached only by a value outside the enum, which is treated as Normal.
  return 0;
}

}  // namespace

void setCurrentThreadPriority(ThreadPriority priority) {
  // On Linux the nice value of a thread id applies to that thread alone.
  (void)setpriority(PRIO_PROCESS, static_cast<id_t>(currentThreadId()), niceFor(priority));
}

uint32_t currentThreadId() {
  return static_cast<uint32_t>(syscall(SYS_gettid));
}

void sleepMs(uint32_t ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

Thread::~Thread() {
  join(kInfinite);
}

bool Thread::start(std::function<void()> body, ThreadPriority priority) {
  if (thread_.joinable()) {
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Clears the flag of an earlier run; left true, a timed join would skip its wait and block in
    // thread_.join().
    done_ = false;
  }
  priority_ = priority;
  try {
    thread_ = std::thread([this, body = std::move(body), priority] {
      if (priority != ThreadPriority::Normal) {
        setCurrentThreadPriority(priority);
      }
      body();
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
      doneCv_.notify_all();
    });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void Thread::setPriority(ThreadPriority priority) {
  priority_ = priority;
  // The nice call acts on the calling thread, so a call from elsewhere only records the value.
  if (thread_.joinable() && std::this_thread::get_id() == thread_.get_id()) {
    setCurrentThreadPriority(priority);
  }
}

bool Thread::join(uint32_t timeoutMs) {
  if (!thread_.joinable()) {
    return true;
  }
  if (timeoutMs != kInfinite) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!doneCv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return done_; })) {
      return false;
    }
  }
  // done_ is set just before the thread exits, so this wait is short after a successful timed
  // wait. On timeout the thread stays joinable and join() can be called again.
  thread_.join();
  return true;
}

bool Thread::finished() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return done_;
}

}  // namespace os
