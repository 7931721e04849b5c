#include "platform/os/clock.h"

#include <time.h>

#include <algorithm>
#include <mutex>

#include "platform/os/loop_state.h"
#include "platform/os/message_loop.h"

namespace os {
namespace {

constexpr int kRandMax = 32767;

// The manual clock lives in globals rather than in the ManualClock object, so a thread that
// reads the time while a test ends its clock never touches freed memory.
std::atomic<bool> g_manualActive{false};
std::atomic<uint64_t> g_manualNow{0};

uint64_t monotonicUs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

// The scaled clock of load runs: from the real time g_rateSinceUs on, it runs g_rate times as
// fast, starting at g_rateBaseUs.
std::atomic<uint32_t> g_rate{1};
std::atomic<uint64_t> g_rateSinceUs{0};
std::atomic<uint64_t> g_rateBaseUs{0};

uint64_t realMs() {
  const uint64_t now = monotonicUs();
  const uint32_t rate = g_rate.load(std::memory_order_acquire);
  // Until a rate is set, base and start are 0: the real clock itself.
  return (g_rateBaseUs.load() + (now - g_rateSinceUs.load()) * rate) / 1000u;
}

struct RandState {
  std::mutex mutex;
  uint32_t seed = 1;            // guarded by mutex
  std::function<int()> source;  // guarded by mutex
};

RandState& randState() {
  static auto* state = new RandState;  // never destroyed: usable from exit handlers
  return *state;
}

}  // namespace

uint64_t clockMs() {
  return g_manualActive.load(std::memory_order_acquire) ? g_manualNow.load() : realMs();
}

void setClockRate(uint32_t rate) {
  rate = std::max<uint32_t>(rate, 1);
  const uint64_t now = monotonicUs();
  const uint64_t before =
      g_rateBaseUs.load() + (now - g_rateSinceUs.load()) * g_rate.load(std::memory_order_acquire);
  g_rateBaseUs.store(before);
  g_rateSinceUs.store(now);
  g_rate.store(rate, std::memory_order_release);
}

uint32_t clockRate() {
  return g_rate.load(std::memory_order_acquire);
}

uint64_t realSpanMs(uint64_t clockSpanMs) {
  const uint32_t rate = g_manualActive.load(std::memory_order_acquire) ? 1 : clockRate();
  return (clockSpanMs + rate - 1) / rate;
}

uint32_t timeGetTime() {
  return static_cast<uint32_t>(clockMs());
}

uint32_t getTickCount() {
  return static_cast<uint32_t>(clockMs());
}

ManualClock::ManualClock(uint32_t startMs)
    : previousActive_(g_manualActive.load()), previousNow_(g_manualNow.load()) {
  const uint64_t before = clockMs();
  g_manualNow.store(startMs);
  g_manualActive.store(true, std::memory_order_release);
  detail::rebaseTimers(before, startMs);
}

ManualClock::~ManualClock() {
  const uint64_t before = clockMs();
  g_manualNow.store(previousNow_);
  g_manualActive.store(previousActive_, std::memory_order_release);
  detail::rebaseTimers(before, clockMs());
}

uint32_t ManualClock::now() const {
  return static_cast<uint32_t>(g_manualNow.load());
}

uint64_t ManualClock::now64() const {
  return g_manualNow.load();
}

void ManualClock::setNow(uint64_t ms) {
  g_manualNow.store(ms);
}

void ManualClock::advance(uint32_t ms) {
  MessageLoop::current().advanceManual(*this, now64() + ms);
}

int rand() {
  RandState& state = randState();
  std::function<int()> source;
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    if (!state.source) {
      // The C runtime's linear congruential generator.
      state.seed = state.seed * 214013u + 2531011u;
      return static_cast<int>((state.seed >> 16) & 0x7FFF);
    }
    source = state.source;
  }
  return std::clamp(source(), 0, kRandMax);
}

void srand(unsigned seed) {
  RandState& state = randState();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.seed = seed;
}

void setRandSource(std::function<int()> source) {
  RandState& state = randState();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.source = std::move(source);
}

}  // namespace os
