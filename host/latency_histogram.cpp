/*
 * Counts latencies in fixed millisecond buckets, so memory stays constant however many frames are
 * added, and a percentile comes from one walk over the counts. The maximum is kept apart from the
 * buckets, which lets it exceed their range.
 */
#include "host/latency_histogram.h"

#include <time.h>

#include <algorithm>
#include <cmath>

namespace sessionhost {

int64_t monotonicUs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

void LatencyHistogram::add(int64_t latencyUs) {
  if (buckets_.empty())
    buckets_.assign(kBuckets, 0);
  // A clock step backwards between processes cannot happen on one machine's monotonic clock,
  // but a negative difference still lands in the first bucket.
  const int64_t ms = std::max<int64_t>(latencyUs, 0) / 1000;
  // A latency of 5000 ms lands in bucket 1999, the last one, while maxMs_ still records 5000.
  const auto bucket = static_cast<uint32_t>(std::min<int64_t>(ms, kBuckets - 1));
  ++buckets_[bucket];
  ++count_;
  maxMs_ = std::max(maxMs_, static_cast<uint32_t>(std::min<int64_t>(ms, UINT32_MAX)));
}

uint32_t LatencyHistogram::percentileMs(double share) const {
  if (count_ == 0)
    return 0;
  // The rank is the number of frames that must be covered: for 3 frames, a share of 0.5 gives
  // ceil(1.5) = 2.
  const auto rank = static_cast<uint64_t>(std::ceil(std::clamp(share, 0.0, 1.0) * count_));
  uint64_t seen = 0;
  for (uint32_t ms = 0; ms < kBuckets; ++ms) {
    seen += buckets_[ms];
    // Rank 0 is raised to 1, or a share of 0 would stop at bucket 0 even when that is empty.
    if (seen >= std::max<uint64_t>(rank, 1))
      return ms + 1;
  }
  return kBuckets;
}

std::string LatencyHistogram::summary() const {
  if (count_ == 0)
    return "no latency";
  return "p50 " + std::to_string(percentileMs(0.5)) + " ms, p99 " +
         std::to_string(percentileMs(0.99)) + " ms, max " + std::to_string(maxMs_) + " ms over " +
         std::to_string(count_) + " frames";
}

std::string LatencyHistogram::bucketsJson() const {
  std::string out = "[";
  for (uint32_t ms = 0; ms < buckets_.size(); ++ms) {
    if (buckets_[ms] == 0)
      continue;
    if (out.size() > 1)
      out += ',';
    out += "[" + std::to_string(ms) + "," + std::to_string(buckets_[ms]) + "]";
  }
  return out + "]";
}

}  // namespace sessionhost
