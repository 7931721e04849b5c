// ctest-label: threaded
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/os/lock.h"
#include "platform/os/thread.h"

namespace {

TEST(CriticalSection, IsRecursiveAndExcludesOtherThreads) {
  os::CriticalSection cs;
  int counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) {
        os::ScopedLock outer(cs);
        // Takes the same section again on the same thread, which would deadlock if it were not
        // recursive. The counter is a plain int, so poor exclusion would show as a total below
        // 4000.
        os::ScopedLock inner(&cs);
        ++counter;
      }
    });
  }
  for (auto& t : threads) {
    t.join();
  }
  EXPECT_EQ(counter, 4000);
  os::ScopedLock none(nullptr);
}

TEST(AutoResetEvent, ReleasesOneWaitAndResets) {
  os::AutoResetEvent event;
  EXPECT_FALSE(event.wait(10));
  event.set();
  // A successful wait uses up the signal, so the same call fails right afterwards.
  EXPECT_TRUE(event.wait(0));
  EXPECT_FALSE(event.wait(0));

  std::thread setter([&] { event.set(); });
  // The signal may come before or during this wait. Either works, because a set event stays set
  // until a wait takes it.
  EXPECT_TRUE(event.wait(5000));
  setter.join();
}

TEST(Thread, JoinWithTimeoutThenForGood) {
  os::AutoResetEvent release;
  os::Thread thread;
  ASSERT_TRUE(thread.start([&] { release.wait(); }, os::ThreadPriority::BelowNormal));
  // A start is refused until the previous run has been joined. The failed join below leaves the
  // thread joinable, so it can be tried again.
  EXPECT_FALSE(thread.start([] {}));
  EXPECT_FALSE(thread.join(10));
  EXPECT_TRUE(thread.joinable());
  release.set();
  EXPECT_TRUE(thread.join(5000));
  EXPECT_FALSE(thread.joinable());
  EXPECT_TRUE(thread.finished());
  // A joined thread object can run again; raising priority without privileges is harmless.
  std::atomic<uint32_t> tid{0};
  ASSERT_TRUE(thread.start([&] { tid = os::currentThreadId(); }, os::ThreadPriority::Highest));
  EXPECT_TRUE(thread.join());
  EXPECT_NE(tid.load(), 0u);
  EXPECT_NE(tid.load(), os::currentThreadId());
}

TEST(Interlocked, ReturnsTheNewValue) {
  std::atomic<int32_t> value{0};
  EXPECT_EQ(os::interlockedIncrement(value), 1);
  EXPECT_EQ(os::interlockedDecrement(value), 0);
  EXPECT_EQ(os::interlockedDecrement(value), -1);
  // Unlike increment and decrement, exchange returns the value it replaced.
  EXPECT_EQ(os::interlockedExchange(value, 7), -1);
  EXPECT_EQ(value.load(), 7);
}

}  // namespace
