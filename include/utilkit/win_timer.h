// The window timer of the utility library: a timer object called every interval on the thread
// that set the timer (the user-interface thread) until KillTimer; never called after KillTimer,
// even when the timer was already due in the running round.
#pragma once

#include <cstdint>

#include "utilkit/api.h"

namespace Utilkit {

class UTILKIT_API ITimerFunc {
 public:
  // Called each interval with the id SetTimer returned.
  virtual void onTimer(uint32_t timerId) = 0;

 protected:
  virtual ~ITimerFunc() = default;
};

class UTILKIT_API CWinTimer {
 public:
  // Returns a non-zero id. intervalMs 0 is taken as 1 ms. A null func gives 0.
  static uint32_t SetTimer(uint32_t intervalMs, ITimerFunc* func);
  // Harmless for 0 or an unknown id.
  static void KillTimer(uint32_t timerId);
};

}  // namespace Utilkit
