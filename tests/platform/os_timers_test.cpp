// ctest-label: threaded
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/os/clock.h"
#include "platform/os/lock.h"
#include "platform/os/message_loop.h"
#include "platform/os/timers.h"

namespace {

// Runs thread timers against a manual clock and records the names of those that fire. The
// destructor must kill the timers because their callbacks hold this; its body runs before the
// members go, so the clock and the list still exist.
class ThreadTimers : public ::testing::Test {
 protected:
  ~ThreadTimers() override {
    for (os::TimerId id : ids_) {
      os::killThreadTimer(id);
    }
  }
  // Registers a repeating timer that logs its name, and remembers the id for the destructor.
  os::TimerId start(uint32_t ms, const std::string& name) {
    ids_.push_back(os::setThreadTimer(ms, [this, name] { fired_.push_back(name); }));
    return ids_.back();
  }

  os::ManualClock clock_;
  std::vector<os::TimerId> ids_;
  std::vector<std::string> fired_;
};

TEST_F(ThreadTimers, FireInDueOrderWithTiesInRegistrationOrder) {
  start(300, "c");
  start(100, "a");
  start(200, "b1");
  start(200, "b2");
  // The timer a fires at 100 and is due again at 200, where it ties with b1 and b2.
  clock_.advance(250);
  // a again at 200, before b1 and b2 that were registered after it.
  EXPECT_EQ(fired_, (std::vector<std::string>{"a", "a", "b1", "b2"}));
  fired_.clear();
  // At 300, c and a are both due, and c was registered first. The b timers wait until 400.
  clock_.advance(50);
  EXPECT_EQ(fired_, (std::vector<std::string>{"c", "a"}));
}

TEST_F(ThreadTimers, AdvanceFiresEveryElapsedPeriodAtItsDueTime) {
  std::vector<uint32_t> at;
  const uint32_t t0 = os::timeGetTime();
  // The callback reads the clock itself, which shows that advance stops at each due time (500,
  // 1000 and so on) instead of jumping to 5000 first.
  ids_.push_back(os::setThreadTimer(500, [&] { at.push_back(os::timeGetTime() - t0); }));
  clock_.advance(5000);
  ASSERT_EQ(at.size(), 10u);
  EXPECT_EQ(at.front(), 500u);
  EXPECT_EQ(at.back(), 5000u);
  EXPECT_EQ(os::timeGetTime() - t0, 5000u);
}

TEST_F(ThreadTimers, FiresOnlyWhileTheOwningLoopPumps) {
  start(100, "x");
  // Another thread moves the clock: this loop is not pumped, so nothing fires yet.
  std::thread([this] { clock_.advance(1000); }).join();
  EXPECT_TRUE(fired_.empty());
  // A timer that fell behind fires once and re-arms from now.
  os::MessageLoop::current().pumpPending();
  EXPECT_EQ(fired_.size(), 1u);
  // Rearmed at 1000, the timer is next due at 1100. This moves the clock to 1099, one short, and
  // the last millisecond below completes the period.
  std::thread([this] { clock_.advance(99); }).join();
  os::MessageLoop::current().pumpPending();
  EXPECT_EQ(fired_.size(), 1u);
  clock_.advance(1);
  EXPECT_EQ(fired_.size(), 2u);
}

TEST_F(ThreadTimers, KilledDuringARoundIsNotCalled) {
  os::TimerId second = 0;
  // Both timers are due at 100, and this one runs first because it was registered first. It
  // captures second by reference because that id is assigned only afterwards.
  ids_.push_back(os::setThreadTimer(100, [&] {
    fired_.push_back("first");
    EXPECT_TRUE(os::killThreadTimer(second));
  }));
  second = start(100, "second");
  clock_.advance(100);
  EXPECT_EQ(fired_, (std::vector<std::string>{"first"}));
}

TEST_F(ThreadTimers, CallbackMayKillItselfAndFreeWhatItOwns) {
  struct Owner {
    os::TimerId id = 0;
    int calls = 0;
  };
  auto* owner = new Owner;
  int calls = 0;
  owner->id = os::setThreadTimer(100, [owner, &calls] {
    ++calls;
    // The id is read before the owner is deleted. Ten periods elapse in the advance below, so a
    // timer still armed would call again with a dangling owner.
    os::killThreadTimer(owner->id);
    delete owner;
  });
  clock_.advance(1000);
  EXPECT_EQ(calls, 1);
}

TEST_F(ThreadTimers, KillIsHarmlessForUnknownIdsAndFromOtherThreads) {
  EXPECT_FALSE(os::killThreadTimer(0));
  EXPECT_FALSE(os::killThreadTimer(0xFFFFFFF0u));
  const os::TimerId id = start(100, "x");
  bool killed = false;
  std::thread([&] { killed = os::killThreadTimer(id); }).join();
  EXPECT_TRUE(killed);
  // The id was used up by the kill on the other thread. The fixture's destructor tries it once
  // more, which does no harm.
  EXPECT_FALSE(os::killThreadTimer(id));
  clock_.advance(1000);
  EXPECT_TRUE(fired_.empty());
}

TEST_F(ThreadTimers, TimersOfAnEndedThreadCanStillBeKilled) {
  os::TimerId id = 0;
  std::thread([&] { id = os::setThreadTimer(100, [] {}); }).join();
  EXPECT_NE(id, 0u);
  // The timer went away with its thread, so there is nothing left to kill although the id was
  // valid.
  EXPECT_FALSE(os::killThreadTimer(id));
}

TEST(Clock, SwitchingClocksKeepsEachTimersRemainingTime) {
  int calls = 0;
  // Set on the real clock with 1000 ms to go. The manual clock takes over what remains, so 900 is
  // not enough and 100 more fires it.
  const os::TimerId realTimer = os::setThreadTimer(1000, [&] { ++calls; });
  {
    os::ManualClock clock;
    clock.advance(900);
    EXPECT_EQ(calls, 0);
    clock.advance(100);
    EXPECT_EQ(calls, 1);
  }
  os::killThreadTimer(realTimer);

  os::TimerId manualTimer = 0;
  {
    os::ManualClock clock;
    // Leaves the manual clock with 59600 ms to go. Back on the real clock the timer must not look
    // overdue, so the pump below fires nothing.
    manualTimer = os::setThreadTimer(60000, [&] { ++calls; });
    clock.advance(400);
  }
  os::MessageLoop::current().pumpPending();
  EXPECT_EQ(calls, 1);
  os::killThreadTimer(manualTimer);
}

TEST(Clock, TimeWrapsAsU32) {
  os::ManualClock clock(0xFFFFFF00u);
  const uint32_t before = os::timeGetTime();
  // 0xFFFFFF00 plus 0x200 wraps to 0x100. Unsigned subtraction still gives the elapsed 0x200, so
  // callers should compare differences and not absolute times.
  clock.advance(0x200);
  EXPECT_EQ(os::timeGetTime(), 0x100u);
  EXPECT_EQ(os::getTickCount(), 0x100u);
  EXPECT_EQ(static_cast<uint32_t>(os::timeGetTime() - before), 0x200u);
}

TEST(Clock, NestedManualClocksRestoreThePreviousOne) {
  os::ManualClock outer(5000);
  {
    os::ManualClock inner(100);
    EXPECT_EQ(os::timeGetTime(), 100u);
  }
  EXPECT_EQ(os::timeGetTime(), 5000u);
}

TEST(Rand, RuntimeSequenceAndInjectedSource) {
  os::srand(1);
  EXPECT_EQ(os::rand(), 41);
  EXPECT_EQ(os::rand(), 18467);
  // An injected source is clamped to 0..32767: -5 comes out as 0 and 99999 as 32767.
  std::vector<int> values = {16384, -5, 99999};
  size_t next = 0;
  os::setRandSource([&] { return values[next++]; });
  EXPECT_EQ(os::rand(), 16384);
  EXPECT_EQ(os::rand(), 0);
  EXPECT_EQ(os::rand(), 32767);
  // Goes back to the built-in generator. The source refers to locals of this test, so it must not
  // stay installed after the test returns.
  os::setRandSource(nullptr);
  os::srand(1);
  EXPECT_EQ(os::rand(), 41);
}

}  // namespace
