// A periodic timer bound to one member function of its owner, on the thread
// timers of the user-interface loop. Starting a running timer restarts it from
// now; stopping is idempotent; the owner may stop or free it inside its own
// callback.
#pragma once

#include <cstdint>

#include "platform/os/timers.h"

namespace protocol::channel {

template <typename T>
class LinkTimer {
 public:
  using Callback = void (T::*)();

  LinkTimer(T* owner, Callback callback) : owner_(owner), callback_(callback) {}
  ~LinkTimer() { stop(); }
  LinkTimer(const LinkTimer&) = delete;
  LinkTimer& operator=(const LinkTimer&) = delete;

  void start(uint32_t intervalMs) {
    stop();
    T* owner = owner_;
    Callback callback = callback_;
    id_ = os::setThreadTimer(intervalMs, [owner, callback] { (owner->*callback)(); });
  }

  void stop() {
    if (id_ != 0) {
      os::killThreadTimer(id_);
      id_ = 0;
    }
  }

  bool isRunning() const { return id_ != 0; }

 private:
  T* owner_;
  Callback callback_;
  os::TimerId id_ = 0;
};

}  // namespace protocol::channel
