#include "utilkit/thread_timer.h"

#include <memory>

#include "platform/os/timers.h"

void CThreadTimer::RegisterListener(ITimerSenseObj* listener, unsigned intervalMs) {
  if (listener == nullptr) {
    return;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = timers_.find(listener);
  if (it != timers_.end()) {
    os::killThreadTimer(it->second);
    timers_.erase(it);
  }
  // The timer fires on this thread's loop only, so its id is stored before the first call.
  auto id = std::make_shared<uint32_t>(0);
  *id = os::setThreadTimer(intervalMs, [this, listener, id] { fire(listener, *id); });
  timers_[listener] = *id;
}

void CThreadTimer::UnRegisterListener(ITimerSenseObj* listener) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = timers_.find(listener);
  if (it == timers_.end()) {
    return;
  }
  os::killThreadTimer(it->second);
  timers_.erase(it);
}

bool CThreadTimer::IsRegistered(ITimerSenseObj* listener) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return timers_.count(listener) != 0;
}

// On the loop thread of the registration, without the lock: the listener may unregister,
// re-register or destroy itself and others.
void CThreadTimer::fire(ITimerSenseObj* listener, uint32_t timerId) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = timers_.find(listener);
    if (it == timers_.end() || it->second != timerId) {
      return;
    }
  }
  listener->onTimerSense();
}

CThreadTimer* CTimer::Instance() {
  static auto* timer = new CThreadTimer;  // never destroyed: listeners may outlive statics
  return timer;
}
