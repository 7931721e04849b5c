// The scaled clock of load runs: timeGetTime, the timers and the loop's waits all run the
// given number of times as fast, and rate 1 brings real time back without a jump backwards.
#include <gtest/gtest.h>

#include <chrono>

#include "platform/os/clock.h"
#include "platform/os/message_loop.h"
#include "platform/os/timers.h"

namespace {

constexpr uint32_t kRate = 20;
constexpr uint32_t kTimerMs = 2000;  // 100 ms of real time at the rate

TEST(ClockRate, TimersAndTheLoopsWaitsFollowTheRate) {
  const auto realStart = std::chrono::steady_clock::now();
  os::setClockRate(kRate);
  EXPECT_EQ(os::clockRate(), kRate);
  EXPECT_EQ(os::realSpanMs(kTimerMs), kTimerMs / kRate);
  const uint64_t clockStart = os::clockMs();
  int fired = 0;
  const os::TimerId id = os::setThreadTimer(kTimerMs, [&] { ++fired; });
  // Bounded by less than the timer's interval in real time: it can only fire in time when the
  // loop's wait is scaled too.
  EXPECT_TRUE(os::MessageLoop::current().runUntil([&] { return fired > 0; }, kTimerMs / 2));
  os::killThreadTimer(id);
  const auto realMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - realStart)
                          .count();
  const uint64_t clockSpan = os::clockMs() - clockStart;
  EXPECT_GE(clockSpan, kTimerMs);
  EXPECT_LT(realMs, kTimerMs / 2);
  const uint64_t before = os::clockMs();
  os::setClockRate(1);
  EXPECT_GE(os::clockMs(), before);
  EXPECT_EQ(os::realSpanMs(kTimerMs), kTimerMs);
}

}  // namespace
