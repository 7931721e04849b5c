// ctest-label: threaded
// The blocks that buffers keep for reuse per thread: buffers that move between threads, runs
// of several blocks, and threads that end with blocks kept or with buffers still alive.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "packing/block_buffer.h"

namespace {

using Buffer = sox::BlockBuffer<>;

std::unique_ptr<Buffer> filled(char c, size_t n) {
  auto buffer = std::make_unique<Buffer>();
  const std::string bytes(n, c);
  EXPECT_TRUE(buffer->append(bytes.data(), bytes.size()));
  return buffer;
}

bool holds(const Buffer& buffer, char c, size_t n) {
  if (buffer.size() != n)
    return false;
  for (size_t i = 0; i < n; ++i) {
    if (buffer.data()[i] != c)
      return false;
  }
  return true;
}

TEST(BlockCache, ReusedBlocksCarryOnlyTheNewBytes) {
  for (int round = 0; round < 20; ++round) {
    std::vector<std::unique_ptr<Buffer>> live;
    for (int i = 0; i < 6; ++i)
      live.push_back(filled(static_cast<char>('a' + i), 100 + i));
    for (int i = 0; i < 6; ++i)
      EXPECT_TRUE(holds(*live[i], static_cast<char>('a' + i), 100 + i));
  }
  // A buffer taken from a kept block and grown past it moves to a run of blocks intact.
  auto buffer = filled('x', 16000);
  const std::string more(20000, 'x');
  ASSERT_TRUE(buffer->append(more.data(), more.size()));
  EXPECT_EQ(buffer->blocks(), 3u);
  EXPECT_TRUE(holds(*buffer, 'x', 36000));
  buffer->resize(10);
  buffer.reset();
  EXPECT_TRUE(holds(*filled('y', 50), 'y', 50));
}

TEST(BlockCache, BuffersFreedOnAnotherThread) {
  constexpr int kRounds = 200;
  std::vector<std::unique_ptr<Buffer>> fromWorker;
  std::thread worker([&] {
    for (int i = 0; i < kRounds; ++i)
      fromWorker.push_back(filled('w', 64));
  });
  worker.join();
  std::vector<std::unique_ptr<Buffer>> fromMain;
  for (int i = 0; i < kRounds; ++i)
    fromMain.push_back(filled('m', 64));
  for (const auto& buffer : fromWorker)
    EXPECT_TRUE(holds(*buffer, 'w', 64));

  // The main thread frees what the worker built, and a second worker frees the main thread's
  // buffers while it builds its own: both keep and reuse blocks they did not take.
  fromWorker.clear();
  std::thread second([&] {
    for (auto& buffer : fromMain) {
      buffer.reset();
      auto own = filled('s', 32);
      EXPECT_TRUE(holds(*own, 's', 32));
    }
  });
  for (int i = 0; i < kRounds; ++i)
    EXPECT_TRUE(holds(*filled('n', 16), 'n', 16));
  second.join();
}

TEST(BlockCache, ThreadsEndingWithBlocksKeptOrBuffersAlive) {
  // Each worker ends with blocks kept; one of them also holds a buffer of its own that is
  // destroyed only after its kept blocks were handed back. The leak checker sees either
  // going wrong.
  for (int i = 0; i < 8; ++i) {
    std::thread worker([i] {
      thread_local Buffer late;
      if (i % 2 == 0) {
        const char c = 'l';
        ASSERT_TRUE(late.append(&c, 1));
      }
      for (int n = 0; n < 6; ++n)
        filled('t', 10);
    });
    worker.join();
  }
}

}  // namespace
