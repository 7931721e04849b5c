/*
 * Drives the listener timer and the window timer from a manual clock, so tests step through time
 * with advance() and check the calls right after it. Listeners append their names to one shared
 * log, whose order shows who was called first. Optional actions run inside a callback to stop,
 * restart or destroy timers while a round is in progress.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/os/clock.h"
#include "utilkit/thread_timer.h"
#include "utilkit/win_timer.h"

namespace {

// A listener that records its calls and runs an optional action inside them.
class Listener : public ITimerSenseObj {
 public:
  Listener(std::string name, std::vector<std::string>* log) : name_(std::move(name)), log_(log) {}
  // Unregistering here keeps the timer from calling a listener that no longer exists.
  ~Listener() override { CTimer::Instance()->UnRegisterListener(this); }
  void onTimerSense() override {
    log_->push_back(name_);
    if (action) {
      action();
    }
  }
  void start(unsigned ms) { CTimer::Instance()->RegisterListener(this, ms); }

  std::function<void()> action;

 private:
  std::string name_;
  std::vector<std::string>* log_;
};

// The clock and log are fixture members, so they outlive the listeners a test body declares on its
// stack.
class ThreadTimer : public ::testing::Test {
 protected:
  os::ManualClock clock_;
  std::vector<std::string> log_;
};

TEST_F(ThreadTimer, RegisteringAgainRestartsTheInterval) {
  Listener a("a", &log_);
  a.start(10000);
  clock_.advance(5000);
  // Moves the due time from 10000 to 15000, so 14999 is still silent and the next millisecond
  // fires. Another 20000 ms adds the calls at 25000 and 35000, three in all.
  a.start(10000);
  clock_.advance(9999);
  EXPECT_TRUE(log_.empty());
  clock_.advance(1);
  EXPECT_EQ(log_, (std::vector<std::string>{"a"}));
  clock_.advance(20000);
  EXPECT_EQ(log_.size(), 3u);
}

TEST_F(ThreadTimer, UnregisteringIsHarmlessAndStopsTheListener) {
  Listener a("a", &log_);
  CTimer::Instance()->UnRegisterListener(&a);
  CTimer::Instance()->UnRegisterListener(nullptr);
  a.start(100);
  EXPECT_TRUE(CTimer::Instance()->IsRegistered(&a));
  CTimer::Instance()->UnRegisterListener(&a);
  CTimer::Instance()->UnRegisterListener(&a);
  EXPECT_FALSE(CTimer::Instance()->IsRegistered(&a));
  clock_.advance(1000);
  EXPECT_TRUE(log_.empty());
}

TEST_F(ThreadTimer, ListenerMayStopOrRestartItselfInItsCallback) {
  Listener oneShot("once", &log_);
  oneShot.action = [&] { CTimer::Instance()->UnRegisterListener(&oneShot); };
  Listener stretching("stretch", &log_);
  stretching.action = [&] { stretching.start(300); };
  oneShot.start(100);
  stretching.start(100);
  clock_.advance(1000);
  // stretch: at 100, then every 300 ms: 400, 700, 1000.
  EXPECT_EQ(log_, (std::vector<std::string>{"once", "stretch", "stretch", "stretch", "stretch"}));
}

// Destroys itself in its callback, as an owner torn down by its own timeout does.
class SelfDestroying : public ITimerSenseObj {
 public:
  SelfDestroying(std::vector<std::string>* log, bool* destroyed)
      : log_(log), destroyed_(destroyed) {}
  ~SelfDestroying() override {
    CTimer::Instance()->UnRegisterListener(this);
    *destroyed_ = true;
  }
  void onTimerSense() override {
    log_->push_back("self");
    // Must stay the last statement, since log_ and the other members are gone after it.
    delete this;
  }

 private:
  std::vector<std::string>* log_;
  bool* destroyed_;
};

TEST_F(ThreadTimer, ListenerMayDestroyOthersAndItselfInACallback) {
  auto* victim = new Listener("victim", &log_);
  bool selfDestroyed = false;
  auto* self = new SelfDestroying(&log_, &selfDestroyed);
  Listener killer("killer", &log_);
  killer.action = [&] {
    delete victim;
    // The action runs again every 100 ms; with the pointer cleared, later deletes do nothing.
    victim = nullptr;
  };
  killer.start(100);  // first in the round
  victim->start(100);
  CTimer::Instance()->RegisterListener(self, 100);
  clock_.advance(500);
  // All three are due at 100, but victim is deleted before its turn and self goes after one call,
  // leaving killer alone at 200, 300, 400 and 500.
  EXPECT_EQ(log_,
            (std::vector<std::string>{"killer", "self", "killer", "killer", "killer", "killer"}));
  EXPECT_EQ(victim, nullptr);
  EXPECT_TRUE(selfDestroyed);
}

// Does not kill its timer when destroyed, so a test must kill it before the object goes out of
// scope.
class WinTimerFunc : public Utilkit::ITimerFunc {
 public:
  void onTimer(uint32_t timerId) override {
    ids.push_back(timerId);
    if (action) {
      action();
    }
  }
  std::vector<uint32_t> ids;
  std::function<void()> action;
};

TEST_F(ThreadTimer, WindowTimerStopsAtKillEvenWhenAlreadyDue) {
  WinTimerFunc first;
  WinTimerFunc second;
  // Set first so that it is called first when both are due. At 600 it kills the other timer before
  // that one's third call, leaving three calls against two.
  const uint32_t secondId = Utilkit::CWinTimer::SetTimer(200, &second);
  const uint32_t firstId = Utilkit::CWinTimer::SetTimer(200, &first);
  ASSERT_NE(firstId, 0u);
  ASSERT_NE(secondId, 0u);
  EXPECT_NE(firstId, secondId);
  clock_.advance(400);
  EXPECT_EQ(second.ids, (std::vector<uint32_t>{secondId, secondId}));
  // Both due at 600: the earlier one kills the later one.
  second.action = [&] { Utilkit::CWinTimer::KillTimer(firstId); };
  clock_.advance(200);
  EXPECT_EQ(first.ids.size(), 2u);
  Utilkit::CWinTimer::KillTimer(secondId);
  Utilkit::CWinTimer::KillTimer(secondId);
  Utilkit::CWinTimer::KillTimer(0);
  clock_.advance(1000);
  EXPECT_EQ(second.ids.size(), 3u);
  EXPECT_EQ(Utilkit::CWinTimer::SetTimer(100, nullptr), 0u);
}

}  // namespace
