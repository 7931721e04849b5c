// ctest-label: threaded
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>
#include <vector>

#include "platform/os/clock.h"
#include "platform/os/lock.h"
#include "platform/os/message_loop.h"
#include "platform/os/timers.h"
#include "platform/os/window.h"

namespace {

// A cap on how long a passing test may wait, not a delay: runUntil returns as soon as its
// predicate holds, so a large value costs time only on failure.
constexpr uint32_t kWaitMs = 5000;

// Payload that counts its live instances, so a test can tell whether a posted pointer was freed
// exactly once. The count is atomic because records are created and destroyed on different
// threads. Tests compare it with absolute numbers, so one that leaks a record breaks those after
// it.
struct Record {
  static std::atomic<int> alive;
  Record() { ++alive; }
  ~Record() { --alive; }
};
std::atomic<int> Record::alive{0};

TEST(MessageLoop, PostsFromSeveralThreadsKeepEachPostersOrderWithoutReentry) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 500;
  os::MessageLoop& loop = os::MessageLoop::current();
  std::map<uintptr_t, intptr_t> lastSeen;
  int depth = 0;
  int maxDepth = 0;
  int outOfOrder = 0;
  int handled = 0;
  int wrongThread = 0;
  // The counters are plain ints because the handler is expected to run on the loop's thread alone,
  // which wrongThread checks. Depth would exceed 1 if a message were dispatched while another was
  // still being handled.
  os::Window window([&](uint32_t, uintptr_t poster, intptr_t seq) {
    maxDepth = std::max(maxDepth, ++depth);
    auto it = lastSeen.find(poster);
    // The first message of a poster has no predecessor to compare with. After that the sequence
    // must grow by exactly one: once 7 was seen, only 8 passes, so both a swap and a gap are
    // counted.
    if (it != lastSeen.end() && it->second + 1 != seq) {
      ++outOfOrder;
    }
    lastSeen[poster] = seq;
    if (std::this_thread::get_id() != loop.ownerThread()) {
      ++wrongThread;
    }
    ++handled;
    --depth;
  });
  const os::WindowHandle handle = window.handle();
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([handle, t] {
      for (int i = 0; i < kPerThread; ++i) {
        ASSERT_TRUE(os::post(handle, 100, static_cast<uintptr_t>(t), i));
      }
    });
  }
  // The loop runs while the posters are still posting, so queueing and dispatching overlap. EXPECT
  // rather than ASSERT keeps going after a timeout, because destroying the threads unjoined would
  // terminate the process.
  EXPECT_TRUE(loop.runUntil([&] { return handled == kThreads * kPerThread; }, kWaitMs));
  for (auto& p : posters) {
    p.join();
  }
  EXPECT_EQ(outOfOrder, 0);
  EXPECT_EQ(maxDepth, 1);
  EXPECT_EQ(wrongThread, 0);
  EXPECT_EQ(lastSeen.size(), static_cast<size_t>(kThreads));
}

TEST(MessageLoop, MessagePostedInsideHandlerRunsAfterItReturns) {
  os::MessageLoop& loop = os::MessageLoop::current();
  std::vector<std::string> log;
  os::Window* self = nullptr;
  os::Window window([&](uint32_t msg, uintptr_t, intptr_t) {
    log.push_back("begin " + std::to_string(msg));
    if (msg == 1) {
      self->post(2);
    }
    log.push_back("end " + std::to_string(msg));
  });
  // The handler posts through this pointer, so it must be set before the first message is pumped.
  self = &window;
  window.post(1);
  EXPECT_TRUE(loop.runUntil([&] { return log.size() == 4; }, kWaitMs));
  // The size alone proves nothing: a nested dispatch would also leave four entries, as begin 1,
  // begin 2, end 2, end 1. The order is what tells them apart.
  EXPECT_EQ(log, (std::vector<std::string>{"begin 1", "end 1", "begin 2", "end 2"}));
}

TEST(MessageLoop, ATurnHandlesOnlyWhatWasPostedBeforeItInOrder) {
  os::MessageLoop& loop = os::MessageLoop::current();
  std::vector<intptr_t> order;
  os::Window* self = nullptr;
  os::Window window([&](uint32_t, uintptr_t, intptr_t n) {
    order.push_back(n);
    // Numbers below 100 are answered with n + 100, so 1 brings 101 and 50 brings 150. Answers are
    // not answered again, which lets the queue run dry.
    if (n < 100) {
      self->post(1, 0, n + 100);
    }
    if (n == 1) {
      const os::WindowHandle handle = self->handle();
      // Joining inside the handler fixes where the foreign post lands: behind 101, which was
      // posted just before, and ahead of 102, which the handling of 2 posts later.
      std::thread([handle] { os::post(handle, 1, 0, 50); }).join();
    }
  });
  self = &window;
  for (intptr_t n = 1; n <= 3; ++n) {
    window.post(1, 0, n);
  }
  // A turn is limited to what was queued when it began. The first handles 1, 2 and 3 and leaves
  // the four messages posted meanwhile to the second.
  EXPECT_EQ(loop.pumpPending(), 3u);
  EXPECT_EQ(order, (std::vector<intptr_t>{1, 2, 3}));
  EXPECT_EQ(loop.pumpPending(), 4u);
  EXPECT_EQ(order, (std::vector<intptr_t>{1, 2, 3, 101, 50, 102, 103}));
  EXPECT_EQ(loop.pumpPending(), 1u);  // 50's own answer
  EXPECT_EQ(order.back(), 150);
  EXPECT_EQ(loop.pumpPending(), 0u);
}

TEST(MessageLoop, AHandlerThatKeepsPostingLetsTimersAndDeadlinesThrough) {
  os::MessageLoop& loop = os::MessageLoop::current();
  bool flooding = true;
  bool timerFired = false;
  uint64_t handled = 0;
  os::Window* self = nullptr;
  os::Window window([&](uint32_t, uintptr_t, intptr_t) {
    ++handled;
    // While flooding is set, each message posts its successor, so the queue is not empty at the
    // end of a turn.
    if (flooding) {
      self->post(1);
    }
  });
  self = &window;
  window.post(1);
  // The predicate can't become true, so only the deadline ends this call. A loop that drained the
  // queue until it was empty would hang here.
  EXPECT_FALSE(loop.runUntil([] { return false; }, 30));
  const uint64_t afterDeadline = handled;
  EXPECT_GT(afterDeadline, 0u);
  const os::TimerId timer = os::setThreadTimer(20, [&] { timerFired = true; });
  EXPECT_TRUE(loop.runUntil([&] { return timerFired; }, kWaitMs));
  EXPECT_GT(handled, afterDeadline);
  os::killThreadTimer(timer);
  // The flood leaves one message queued. The first pump handles it without a successor, and the
  // second must then find nothing.
  flooding = false;
  loop.pumpPending();
  EXPECT_EQ(loop.pumpPending(), 0u);
}

TEST(MessageLoop, TasksShareTheFifoWithWindowMessages) {
  os::MessageLoop& loop = os::MessageLoop::current();
  std::vector<int> order;
  os::Window window([&](uint32_t msg, uintptr_t, intptr_t) { order.push_back(msg); });
  window.post(1);
  // The join guarantees that the task is queued before 3 is posted, so the expected order does not
  // depend on thread timing.
  std::thread([&] { EXPECT_TRUE(loop.postTask([&] { order.push_back(2); })); }).join();
  window.post(3);
  EXPECT_TRUE(loop.runUntil([&] { return order.size() == 3; }, kWaitMs));
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(MessageLoop, DestroyedWindowDiscardsQueuedAndLaterRecords) {
  os::MessageLoop& loop = os::MessageLoop::current();
  int handled = 0;
  // A delivered record belongs to the handler, an undelivered one to the discard function given to
  // post. Exactly one of them may free it.
  auto window = std::make_unique<os::Window>([&](uint32_t, uintptr_t, intptr_t l) {
    ++handled;
    delete reinterpret_cast<Record*>(l);
  });
  const os::WindowHandle handle = window->handle();
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(
        window->post(7, 0, reinterpret_cast<intptr_t>(new Record), os::discardDelete<Record>));
  }
  EXPECT_EQ(Record::alive, 3);
  // Destroying the window frees its three queued records at once; the count is checked before the
  // loop is pumped again.
  window.reset();
  EXPECT_EQ(Record::alive, 0);
  EXPECT_FALSE(os::isWindow(handle));
  // A refused post runs the discard function too, so the caller must not free the payload after
  // getting false.
  EXPECT_FALSE(
      os::post(handle, 7, 0, reinterpret_cast<intptr_t>(new Record), os::discardDelete<Record>));
  EXPECT_EQ(Record::alive, 0);
  loop.pumpPending();
  EXPECT_EQ(handled, 0);
}

TEST(MessageLoop, WindowDestroyedInsideItsHandlerDropsTheRest) {
  os::MessageLoop& loop = os::MessageLoop::current();
  int handled = 0;
  auto window = std::make_unique<os::Window>();
  window->setHandler([&](uint32_t, uintptr_t, intptr_t l) {
    ++handled;
    delete reinterpret_cast<Record*>(l);
    // This destroys the window whose handler is running, so it comes last. Of the three records,
    // one was deleted by the handler above and the other two are discarded with the window.
    window.reset();
  });
  for (int i = 0; i < 3; ++i) {
    window->post(7, 0, reinterpret_cast<intptr_t>(new Record), os::discardDelete<Record>);
  }
  loop.pumpPending();
  EXPECT_EQ(handled, 1);
  EXPECT_EQ(Record::alive, 0);
}

TEST(MessageLoop, LoopOfAnEndedThreadDiscardsAndRefusesPosts) {
  os::WindowHandle handle = os::kNoWindow;
  std::unique_ptr<os::Window> window;
  // This thread's loop is never pumped, so the record is still queued when the thread ends.
  std::thread owner([&] {
    window = std::make_unique<os::Window>([](uint32_t, uintptr_t, intptr_t) {});
    handle = window->handle();
    window->post(1, 0, reinterpret_cast<intptr_t>(new Record), os::discardDelete<Record>);
  });
  // The join orders the writes to window and handle before the reads below, and by then the ended
  // thread must have discarded the queued record.
  owner.join();
  EXPECT_EQ(Record::alive, 0);
  EXPECT_FALSE(
      os::post(handle, 1, 0, reinterpret_cast<intptr_t>(new Record), os::discardDelete<Record>));
  EXPECT_EQ(Record::alive, 0);
  // The window outlives the thread that created it and is destroyed from another one.
  window.reset();
}

TEST(MessageLoop, DeleteLaterFreesAfterTheDispatchReturns) {
  os::MessageLoop& loop = os::MessageLoop::current();
  bool aliveAfterCall = false;
  bool done = false;
  os::Window window([&](uint32_t, uintptr_t, intptr_t) {
    auto* record = new Record;
    loop.deleteLater(record);
    // The record must still exist right after deleteLater, since code further up the call stack
    // may be using it.
    aliveAfterCall = Record::alive == 1;
    done = true;
  });
  window.post(1);
  EXPECT_TRUE(loop.runUntil([&] { return done; }, kWaitMs));
  EXPECT_TRUE(aliveAfterCall);
  // runUntil returned straight after this one message, so the record was freed as its dispatch
  // ended and not in a later turn.
  EXPECT_EQ(Record::alive, 0);

  // Outside a dispatch, and from another thread: freed by the next turn.
  os::deleteLater(new Record);
  std::thread([&] { loop.deleteLater(new Record); }).join();
  EXPECT_EQ(Record::alive, 2);
  loop.pumpPending();
  EXPECT_EQ(Record::alive, 0);
}

TEST(MessageLoop, PostedMessagesRunBeforeTimersDueInTheSameTurn) {
  os::ManualClock clock;
  os::MessageLoop& loop = os::MessageLoop::current();
  std::vector<std::string> order;
  const os::TimerId timer = os::setThreadTimer(100, [&] { order.push_back("timeout"); });
  os::Window window([&](uint32_t, uintptr_t, intptr_t) { order.push_back("connected"); });
  // Move the clock past the due time without firing: advance on a thread that owns no timer.
  std::thread([&] { clock.advance(500); }).join();
  // The timer was due at 100 and the clock stands at 500, so it is overdue before this message is
  // even posted. The message still goes first.
  window.post(1);
  loop.pumpPending();
  EXPECT_EQ(order, (std::vector<std::string>{"connected", "timeout"}));
  os::killThreadTimer(timer);
}

TEST(MessageLoop, RunUntilStopsRightAfterTheMessageThatSatisfiesIt) {
  os::MessageLoop& loop = os::MessageLoop::current();
  int handled = 0;
  os::Window window([&](uint32_t, uintptr_t, intptr_t) { ++handled; });
  for (int i = 0; i < 3; ++i) {
    window.post(1);
  }
  // The predicate is tested after each message rather than once a turn, so two of the three
  // messages stay queued for the pump below.
  EXPECT_TRUE(loop.runUntil([&] { return handled == 1; }, kWaitMs));
  EXPECT_EQ(handled, 1);
  EXPECT_EQ(loop.pumpPending(), 2u);
}

TEST(MessageLoop, RunUntilTimesOutAndWakesForOtherThreads) {
  os::MessageLoop& loop = os::MessageLoop::current();
  EXPECT_FALSE(loop.runUntil([] { return false; }, 30));

  std::atomic<bool> flag{false};
  std::thread setter([&] {
    // The flag is set before the wake-up. The other way round, the loop could wake, see false and
    // go back to sleep.
    flag = true;
    loop.wakeUp();
  });
  EXPECT_TRUE(loop.runUntil([&] { return flag.load(); }, kWaitMs));
  setter.join();
}

TEST(MessageLoop, QuitFromAnotherThreadEndsRun) {
  os::MessageLoop& loop = os::MessageLoop::current();
  bool handled = false;
  os::Window window([&](uint32_t, uintptr_t, intptr_t) { handled = true; });
  const os::WindowHandle handle = window.handle();
  std::thread other([&] {
    os::post(handle, 1);
    loop.quit();
  });
  // quit may arrive before run has started, and the test finishes only if that request still
  // counts.
  loop.run();
  other.join();
  // run may return with the message still queued, so one more turn picks it up before the check.
  loop.pumpPending();
  EXPECT_TRUE(handled);
}

}  // namespace
