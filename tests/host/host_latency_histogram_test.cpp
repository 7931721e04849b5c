// The one-way latency histogram of the host's audio sink and the send time its talker writes
// into each frame.
#include <gtest/gtest.h>

#include "host/latency_histogram.h"
#include "host/test_frames.h"

namespace {

using sessionhost::LatencyHistogram;

TEST(LatencyHistogram, PercentilesAreTheUpperEndsOfTheirBuckets) {
  LatencyHistogram h;
  EXPECT_EQ(h.percentileMs(0.99), 0u);
  EXPECT_EQ(h.summary(), "no latency");
  for (int i = 0; i < 98; ++i)
    h.add(2500);  // 2.5 ms: bucket 2
  h.add(40000);
  h.add(-5);                // never below the first bucket
  h.add(int64_t{1} << 40);  // far beyond the last bucket: counted there
  EXPECT_EQ(h.count(), 101u);
  EXPECT_EQ(h.percentileMs(0.5), 3u);
  EXPECT_EQ(h.percentileMs(0.98), 3u);
  EXPECT_EQ(h.percentileMs(0.99), 41u);
  EXPECT_EQ(h.percentileMs(1.0), LatencyHistogram::kBuckets);
  EXPECT_EQ(h.bucketsJson(), "[[0,1],[2,98],[40,1],[1999,1]]");
}

TEST(TestFrames, TheSendTimeTravelsOutsideThePattern) {
  const int64_t sent = (int64_t{1} << 33) + 12345;
  std::string frame = sessionhost::makeTestFrame(7, 9, 40);
  sessionhost::stampTestFrame(frame, sent);
  uint32_t uid = 0, counter = 0;
  int64_t sendUs = 0;
  ASSERT_TRUE(sessionhost::checkTestFrame(frame, uid, counter, &sendUs));
  EXPECT_EQ(uid, 7u);
  EXPECT_EQ(counter, 9u);
  EXPECT_EQ(sendUs, sent);
  frame[sessionhost::kTestFrameHead] ^= 1;
  EXPECT_FALSE(sessionhost::checkTestFrame(frame, uid, counter));
}

}  // namespace
