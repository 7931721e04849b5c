// The process clock and the random source. Every millisecond time in the system comes from one
// injectable clock: timeGetTime and getTickCount are its low 32 bits (they wrap after 49.7 days;
// compare them with unsigned differences). Timers run on its 64-bit form, which never wraps.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/os/api.h"

namespace os {

class MessageLoop;

// Milliseconds of the active clock, wrapping u32. Any thread.
OS_API uint32_t timeGetTime();
OS_API uint32_t getTickCount();
// The same clock as 64-bit milliseconds (never wraps). Any thread.
OS_API uint64_t clockMs();

// Load runs only: the real clock runs `rate` times as fast from now on (1 restores real time).
// timeGetTime, the timers and the message loop's waits all follow it; a manual clock still wins
// while one is installed. Call it before any timer is set.
OS_API void setClockRate(uint32_t rate);
OS_API uint32_t clockRate();
// The real milliseconds a span of `clockSpanMs` of the clock takes at the current rate (rounded
// up).
OS_API uint64_t realSpanMs(uint64_t clockSpanMs);

// A test clock. While one is alive it replaces the real clock process-wide (the latest installed
// wins; destruction restores the previous one). Time moves only through advance().
class OS_API ManualClock {
 public:
  static constexpr uint32_t kDefaultStartMs = 1000000;

  explicit ManualClock(uint32_t startMs = kDefaultStartMs);
  ~ManualClock();
  ManualClock(const ManualClock&) = delete;
  ManualClock& operator=(const ManualClock&) = delete;

  // Moves time forward by ms on the calling thread, which must be the thread whose loop owns the
  // timers: posted messages are handled first, then every timer that falls due within the span
  // fires at its due time (due-time order, ties in registration order), a periodic timer once for
  // every elapsed period, with posted messages handled between firings and at the end. Time
  // stands still while they run, so what the handlers post runs there too; what other threads
  // post meanwhile may wait for the next of these drains (or the next pump turn).
  void advance(uint32_t ms);

  // Current value of the installed manual clock, as timeGetTime reads it.
  uint32_t now() const;
  uint64_t now64() const;

 private:
  friend class MessageLoop;
  void setNow(uint64_t ms);

  bool previousActive_;
  uint64_t previousNow_;
};

// rand() of the C runtime: 0 to 32767. Any thread. Deterministic sequence from srand's seed
// (1 at start) unless a source is installed.
OS_API int rand();
OS_API void srand(unsigned seed);
// Tests fix the values the random picks draw. The source's values are clamped to 0..32767.
// An empty function restores the built-in generator.
OS_API void setRandSource(std::function<int()> source);

}  // namespace os
