// The thread timer of the utility library: listeners called every interval on the thread that
// registered them (the user-interface thread), while that thread pumps its message loop.
//
// Registering a registered listener restarts its interval from now. Unregistering is harmless
// for an unknown listener. Inside a callback a listener may unregister or re-register itself,
// unregister and destroy other listeners, or be destroyed (after unregistering itself, as its
// destructor should); a listener unregistered during a round is not called in it.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>

#include "utilkit/api.h"

class UTILKIT_API ITimerSenseObj {
 public:
  virtual void onTimerSense() = 0;

 protected:
  virtual ~ITimerSenseObj() = default;
};

class UTILKIT_API CThreadTimer {
 public:
  CThreadTimer() = default;
  CThreadTimer(const CThreadTimer&) = delete;
  CThreadTimer& operator=(const CThreadTimer&) = delete;

  // intervalMs 0 is taken as 1 ms. Any thread may call; the callbacks come on the calling
  // thread's loop.
  void RegisterListener(ITimerSenseObj* listener, unsigned intervalMs);
  void UnRegisterListener(ITimerSenseObj* listener);
  bool IsRegistered(ITimerSenseObj* listener) const;

 private:
  void fire(ITimerSenseObj* listener, uint32_t timerId);

  mutable std::mutex mutex_;
  std::map<ITimerSenseObj*, uint32_t> timers_;  // listener -> its os timer; guarded by mutex_
};

class UTILKIT_API CTimer {
 public:
  // The process-wide thread timer.
  static CThreadTimer* Instance();
};

namespace Utilkit {
using ::CThreadTimer;
using ::CTimer;
using ::ITimerSenseObj;
}  // namespace Utilkit
