// Thread timers without a window: periodic callbacks on the loop of the thread that set them,
// fired only while that thread pumps (see message_loop.h for the order within a turn).
//
// On the real clock a timer that fell behind by a period or more fires once and re-arms from now;
// ManualClock::advance fires every elapsed period. A timer killed before its turn in a round is
// not called, even when it was already due; a callback may kill itself or other timers, and free
// what they point to.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/os/api.h"

namespace os {

using TimerId = uint32_t;
using TimerCallback = std::function<void()>;

// Shortest interval; 0 is taken as this.
inline constexpr uint32_t kMinTimerIntervalMs = 1;

// Starts a periodic timer on the calling thread's loop; returns its id (never 0, never reused).
OS_API TimerId setThreadTimer(uint32_t intervalMs, TimerCallback callback);
// Stops a timer. Any thread; harmless for an unknown or killed id, and when no loop runs any more
// (e.g. from an atexit handler). Returns whether a timer was stopped.
OS_API bool killThreadTimer(TimerId id);

}  // namespace os
