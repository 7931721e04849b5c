/*
 * Drives TimerHandler on simulated time: each test starts timers, moves clock_ forward by hand and
 * counts the ticks that reached an Owner. No real waiting is involved, so the expected counts are
 * exact to the millisecond. Owners are declared before their timers, so they outlive them even
 * when a tick destroys a timer.
 */
#include "wire/timer_handler.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "platform/os/clock.h"
#include "platform/os/message_loop.h"

namespace {

class Owner {
 public:
  int fired = 0;
  std::function<void()> action;

  void onTick() {
    // Counted before the action runs, so a tick whose action stops or destroys the timer still
    // shows up. An empty action must be skipped, since calling an empty std::function throws.
    ++fired;
    if (action)
      action();
  }
};

class TimerHandlerTest : public ::testing::Test {
 protected:
  // Runs after the test's local timers are gone but while clock_ still exists.
  void TearDown() override { os::MessageLoop::current().pumpPending(); }

  os::ManualClock clock_;
};

TEST_F(TimerHandlerTest, FiresEveryIntervalUntilStopped) {
  Owner owner;
  TimerHandler<Owner> timer(&owner, &Owner::onTick);
  timer.start(1000);
  clock_.advance(999);
  EXPECT_EQ(owner.fired, 0);
  clock_.advance(1);
  EXPECT_EQ(owner.fired, 1);
  // One large step delivers each interval it spans: ticks at 2000, 3000 and 4000 bring the count
  // from 1 to 4.
  clock_.advance(3000);
  EXPECT_EQ(owner.fired, 4);
  timer.stop();
  timer.stop();  // harmless when not running
  clock_.advance(5000);
  EXPECT_EQ(owner.fired, 4);
}

TEST_F(TimerHandlerTest, StartingARunningTimerRestartsItFromNow) {
  Owner owner;
  TimerHandler<Owner> timer(&owner, &Owner::onTick);
  timer.start(10000);
  clock_.advance(5000);
  timer.start(10000);
  clock_.advance(9999);  // 14999 ms after the first start
  EXPECT_EQ(owner.fired, 0);
  clock_.advance(1);
  EXPECT_EQ(owner.fired, 1);
}

TEST_F(TimerHandlerTest, WithoutAnOwnerNothingIsCalled) {
  Owner owner;
  TimerHandler<Owner> timer;
  timer.start(10);
  clock_.advance(100);
  // The ownerless timer kept running through 100 ms, so the next tick, at 110, reaches the new
  // owner without another start.
  timer.setOwner(&owner, &Owner::onTick);
  clock_.advance(10);
  EXPECT_EQ(owner.fired, 1);
}

TEST_F(TimerHandlerTest, ACallbackThatStopsItsTimerIsAOneShot) {
  Owner owner;
  TimerHandler<Owner> timer(&owner, &Owner::onTick);
  owner.action = [&] { timer.stop(); };
  timer.start(50);
  clock_.advance(500);
  EXPECT_EQ(owner.fired, 1);
  EXPECT_FALSE(timer.isRunning());
}

// An owner's tick may destroy other owners' timers (and their own): a destroyed timer is
// never called again, not even in the round in which it was due.
TEST_F(TimerHandlerTest, TimersDestroyedInsideACallbackAreNotCalled) {
  Owner first;
  Owner second;
  Owner third;
  auto firstTimer = std::make_unique<TimerHandler<Owner>>(&first, &Owner::onTick);
  auto secondTimer = std::make_unique<TimerHandler<Owner>>(&second, &Owner::onTick);
  auto thirdTimer = std::make_unique<TimerHandler<Owner>>(&third, &Owner::onTick);
  firstTimer->start(100);
  secondTimer->start(100);
  thirdTimer->start(100);
  first.action = [&] {
    secondTimer.reset();  // due in this same round, not yet called
    firstTimer.reset();   // the timer being called
  };
  clock_.advance(100);
  EXPECT_EQ(first.fired, 1);
  EXPECT_EQ(second.fired, 0);
  EXPECT_EQ(third.fired, 1);
  clock_.advance(1000);
  EXPECT_EQ(first.fired, 1);
  // The surviving timer adds ten ticks to its first one.
  EXPECT_EQ(third.fired, 11);
}

TEST_F(TimerHandlerTest, DestructionStopsTheTimer) {
  Owner owner;
  {
    TimerHandler<Owner> timer(&owner, &Owner::onTick);
    timer.start(10);
    EXPECT_TRUE(timer.isRunning());
  }
  clock_.advance(100);
  EXPECT_EQ(owner.fired, 0);
}

}  // namespace
