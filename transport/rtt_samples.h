// Round-trip bookkeeping shared by the TCP and UDP links.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

namespace protocol::channel {

constexpr std::size_t kRecentRttCount = 6;
constexpr std::size_t kRttHistoryCount = 40;

// The newest six samples with their sum, and the newest forty for statistics.
class RttSamples {
 public:
  void add(uint32_t rtt) {
    uint32_t oldest = 0;
    if (recent_.size() == kRecentRttCount) {
      oldest = recent_.front();
      recent_.pop_front();
    }
    recent_.push_back(rtt);
    sum_ += rtt - oldest;
    history_.push_back(rtt);
    if (history_.size() > kRttHistoryCount) {
      history_.erase(history_.begin());
    }
  }

  // Truncated mean of the recent samples; 0 when there is none.
  uint32_t average() const {
    return recent_.empty() ? 0 : sum_ / static_cast<uint32_t>(recent_.size());
  }
  uint32_t last() const { return recent_.empty() ? 0 : recent_.back(); }
  uint32_t sum() const { return sum_; }
  std::size_t count() const { return recent_.size(); }
  const std::vector<uint32_t>& history() const { return history_; }

  void clear() {
    recent_.clear();
    history_.clear();
    sum_ = 0;
  }

 private:
  std::deque<uint32_t> recent_;
  std::vector<uint32_t> history_;  // oldest first
  uint32_t sum_ = 0;
};

}  // namespace protocol::channel
