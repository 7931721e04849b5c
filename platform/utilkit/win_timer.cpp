#include "utilkit/win_timer.h"

#include <memory>

#include "platform/os/timers.h"

namespace Utilkit {

uint32_t CWinTimer::SetTimer(uint32_t intervalMs, ITimerFunc* func) {
  if (func == nullptr) {
    return 0;
  }
  // Killing the os timer stops every later call, even one already due in the running round.
  auto id = std::make_shared<uint32_t>(0);
  *id = os::setThreadTimer(intervalMs, [func, id] { func->onTimer(*id); });
  return *id;
}

void CWinTimer::KillTimer(uint32_t timerId) {
  os::killThreadTimer(timerId);
}

}  // namespace Utilkit
