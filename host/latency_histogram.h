// One-way latencies of a speaker's frames in 1 ms buckets: the time a frame was handed to the
// module by its talker (written into the frame) to the time the listener's sink got it, both on
// CLOCK_MONOTONIC, so they compare across the processes of one machine.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sessionhost {

// Microseconds of CLOCK_MONOTONIC: the same clock in every process of the machine.
int64_t monotonicUs();

class LatencyHistogram {
 public:
  // Latencies from this many milliseconds on share the last bucket.
  static constexpr uint32_t kBuckets = 2000;

  void add(int64_t latencyUs);

  uint64_t count() const { return count_; }
  // The latency below which `share` (0 to 1) of the frames came, in whole ms (the bucket's
  // upper end); 0 when nothing was added.
  uint32_t percentileMs(double share) const;
  uint32_t maxMs() const { return maxMs_; }
  // "p50 P ms, p99 P ms, max M ms over N frames", or "no latency" when nothing was added.
  std::string summary() const;
  // The buckets that hold frames, as a JSON array of [ms, count] pairs.
  std::string bucketsJson() const;

 private:
  std::vector<uint32_t> buckets_;  // allocated on the first add
  uint64_t count_ = 0;
  uint32_t maxMs_ = 0;
};

}  // namespace sessionhost
