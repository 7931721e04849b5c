// A timer of an owner object on the utility library's thread timer.
#pragma once

#include <cstdint>

#include "utilkit/thread_timer.h"

// Calls a member function of its owner every interval while started. The callbacks come on the
// thread that started the timer (the user-interface thread) while it pumps its loop. An owner
// holds one TimerHandler per timer; a one-shot timer is one whose callback stops it. The owner
// may stop, restart or destroy the handler from inside the callback.
template <class T>
class TimerHandler : public ITimerSenseObj {
 public:
  using Callback = void (T::*)();

  TimerHandler() = default;
  TimerHandler(T* owner, Callback callback) : owner_(owner), callback_(callback) {}
  ~TimerHandler() override { stop(); }

  TimerHandler(const TimerHandler&) = delete;
  TimerHandler& operator=(const TimerHandler&) = delete;

  void setOwner(T* owner, Callback callback) {
    owner_ = owner;
    callback_ = callback;
  }

  // Starts the timer; a running timer restarts its interval from now.
  void start(uint32_t intervalMs) {
    CThreadTimer* timer = CTimer::Instance();
    timer->UnRegisterListener(this);
    timer->RegisterListener(this, intervalMs);
  }

  // Harmless when the timer is not running.
  void stop() { CTimer::Instance()->UnRegisterListener(this); }

  bool isRunning() const {
    return CTimer::Instance()->IsRegistered(const_cast<TimerHandler*>(this));
  }

  void onTimerSense() override {
    if (owner_ != nullptr && callback_ != nullptr)
      (owner_->*callback_)();
  }

 private:
  T* owner_ = nullptr;
  Callback callback_ = nullptr;
};
