/*
 * Ranks the usable proxies by round-trip time and turns a comparison with the current pair into
 * steps and targets. loadCandidates fills candidates_, rank sorts it into ranking_, and decide
 * leaves a program that popDecision and takeCurrent consume from the back. ranking_ and rttOf_
 * refer to positions in candidates_, so a reload needs a new rank before anything is picked.
 */
#include "transport/media_proxy_selector.h"

#include <algorithm>

#include "frame/log.h"
#include "platform/os/clock.h"
#include "transport/media_stat_packets.h"

namespace protocol::channel {

namespace {

// One integer sort orders by time and then by list position: time 35 at index 2 becomes 35 * 65536
// + 2 = 2293762. Times must fit in 16 bits, or their high bits are shifted out.
constexpr uint32_t kRankShift = 16;
constexpr uint32_t kRankIndexMask = 0xFFFF;

}  // namespace

void MediaProxySelector::loadCandidates(const std::vector<session::MediaProxyInfo>& list) {
  loadedAt_ = os::timeGetTime();
  candidates_.clear();
  uint32_t ignored = 0;
  for (const session::MediaProxyInfo& entry : list) {
    if (entry.usable == session::MediaProxyInfo::kNotUsable) {
      continue;
    }
    // The cap keeps real indexes at 9998 or below, so kNoCandidate can never name an entry.
    if (candidates_.size() == kMaxCandidates) {
      ++ignored;
      continue;
    }
    candidates_.push_back(entry);
  }
  if (ignored != 0) {
    WriteLog(kLogWarn, "too many media proxies, %u kept and %u ignored",
             static_cast<uint32_t>(candidates_.size()), ignored);
  }
}

bool MediaProxySelector::isExpired() const {
  return static_cast<uint32_t>(os::timeGetTime() - loadedAt_) > kCandidatesLifetimeMs;
}

void MediaProxySelector::rank(const std::map<uint32_t, uint32_t>& rttMap) {
  if (!hasEnoughCandidates()) {
    return;
  }
  ranking_.clear();
  rttOf_.clear();
  for (uint32_t i = 0; i < candidates_.size(); ++i) {
    auto found = rttMap.find(candidates_[i].ispId);
    const uint32_t rtt = found == rttMap.end() ? kUnknownRtt : found->second;
    ranking_.push_back((rtt << kRankShift) | i);
    rttOf_.push_back(rtt);
  }
  std::sort(ranking_.begin(), ranking_.end());
}

// Walks the ranking from the fastest and takes a candidate when its ISP differs from the one last
// taken. For ISPs 7, 7, 3 it takes the first and third; for 7, 7, 7 the second comes in as a
// spare. prevIsp starts at 0, so leading candidates with ispId 0 become spares.
std::pair<uint32_t, uint32_t> MediaProxySelector::pickTwo() const {
  uint32_t taken[2] = {kNoCandidate, kNoCandidate};
  uint32_t spares[2] = {kNoCandidate, kNoCandidate};
  size_t takenCount = 0;
  size_t spareCount = 0;
  uint32_t prevIsp = 0;
  for (uint32_t key : ranking_) {
    const uint32_t i = key & kRankIndexMask;
    const uint32_t isp = candidates_[i].ispId;
    if (isp != prevIsp) {
      taken[takenCount++] = i;
      prevIsp = isp;
      if (takenCount == 2) {
        break;
      }
    } else if (spareCount < 2) {
      spares[spareCount++] = i;
    }
  }
  for (size_t s = 0; takenCount < 2 && s < spareCount; ++s) {
    taken[takenCount++] = spares[s];
  }
  return {taken[0], taken[1]};
}

std::vector<session::IpInfo> MediaProxySelector::chosenIpInfos() const {
  std::vector<session::IpInfo> out;
  const auto [best, second] = pickTwo();
  for (uint32_t i : {best, second}) {
    if (i != kNoCandidate) {
      out.push_back(targetAt(i));
    }
  }
  return out;
}

uint32_t MediaProxySelector::indexOfIp(uint32_t ip) const {
  if (ip == kNoIp) {
    return kNoCandidate;
  }
  for (uint32_t i = 0; i < candidates_.size(); ++i) {
    if (candidates_[i].ip == ip) {
      return i;
    }
  }
  return kNoCandidate;
}

bool MediaProxySelector::sameIsp(uint32_t i, uint32_t j) const {
  if (i >= candidates_.size() || j >= candidates_.size()) {
    return false;
  }
  return candidates_[i].ispId == candidates_[j].ispId;
}

// An address outside the list counts as ISP 0. If no ranked candidate has another ISP, the fastest
// with a different address will do.
uint32_t MediaProxySelector::otherIspIndex(uint32_t ip) const {
  const uint32_t own = indexOfIp(ip);
  const uint32_t isp = own == kNoCandidate ? 0 : candidates_[own].ispId;
  for (uint32_t key : ranking_) {
    const uint32_t i = key & kRankIndexMask;
    if (candidates_[i].ispId != isp) {
      return i;
    }
  }
  for (uint32_t key : ranking_) {
    const uint32_t i = key & kRankIndexMask;
    if (candidates_[i].ip != ip) {
      return i;
    }
  }
  return kNoCandidate;
}

uint32_t MediaProxySelector::rttOf(uint32_t index) const {
  return index < rttOf_.size() ? rttOf_[index] : kUnknownRtt;
}

session::IpInfo MediaProxySelector::targetAt(uint32_t index) const {
  if (index >= candidates_.size()) {
    return session::IpInfo{};
  }
  const session::MediaProxyInfo& c = candidates_[index];
  return session::IpInfo(c.ip, c.tcpPorts, c.udpPorts);
}

uint32_t MediaProxySelector::decide(uint32_t mainIp, uint32_t checkIp,
                                    session::PMediaChosenStat& record) {
  steps_.clear();
  targets_.clear();
  const uint32_t m = indexOfIp(mainIp);
  const uint32_t s = indexOfIp(checkIp);
  const uint32_t mainRtt = rttOf(m);
  const uint32_t checkRtt = rttOf(s);
  const auto [b1, b2] = pickTwo();
  const uint32_t best = rttOf(b1);
  const uint32_t second = rttOf(b2);
  lastPopped_ = 0;

  uint32_t code;
  // A proxy outside the list has time 9999 and so loses to measured ones. Main 40, check 90, best
  // 20, second 50 gives code 1: main is beaten only by the best. Main 80, check 30, best 30,
  // second 50 gives code 5: check should lead and main is too slow to stay.
  if (mainRtt <= checkRtt) {
    if (mainRtt <= best) {
      code = checkRtt > second || sameIsp(m, s) ? 2 : 0;
    } else {
      code = mainRtt > second ? 6 : 1;
    }
  } else if (checkRtt > best) {
    code = 6;
  } else {
    code = mainRtt > second || sameIsp(m, s) ? 5 : 4;
  }

  // Steps are listed in reverse, as they are popped from the back. Code 6 replaces the check proxy
  // with b1, goes double, swaps so that b1 leads, then replaces the old main with b2; b1 is
  // therefore pushed last. Each kStepReplaceCheck needs exactly one target, even an empty one, to
  // keep both stacks in line.
  switch (code) {
    case 0:
      steps_ = {kStepEnd};
      break;
    case 1:
      steps_ = {kStepEnd, kStepSwap, kStepGoDouble, kStepReplaceCheck};
      targets_.push_back(targetAt(otherIspIndex(mainIp)));
      break;
    case 2:
      steps_ = {kStepEnd, kStepReplaceCheck};
      targets_.push_back(targetAt(otherIspIndex(mainIp)));
      break;
    case 4:
      steps_ = {kStepEnd, kStepSwap, kStepGoDouble};
      break;
    case 5:
      steps_ = {kStepEnd, kStepReplaceCheck, kStepSwap, kStepGoDouble};
      targets_.push_back(targetAt(otherIspIndex(checkIp)));
      break;
    default:  // 6
      steps_ = {kStepEnd, kStepReplaceCheck, kStepSwap, kStepGoDouble, kStepReplaceCheck};
      targets_.push_back(targetAt(b2));
      targets_.push_back(targetAt(b1));
      break;
  }

  record.values.insert(record.values.end(), {mainRtt, checkRtt, best, second, code});
  record.addresses.push_back(mainIp);
  record.addresses.push_back(checkIp);
  for (const session::IpInfo& target : targets_) {
    record.addresses.push_back(target.ip);
  }
  return code;
}

session::IpInfo MediaProxySelector::takeCurrent() {
  if (targets_.empty()) {
    return session::IpInfo{};
  }
  session::IpInfo target = std::move(targets_.back());
  targets_.pop_back();
  return target;
}

// A new decision starts with done 0, matching the reset lastPopped_. Code 4 then yields 5, 2 and 4
// for done 0, 5 and 2, and 0 after that. kStepEnd is handed out whatever done says.
uint32_t MediaProxySelector::popDecision(uint32_t done) {
  if (steps_.empty()) {
    return kStepNone;
  }
  if (done != lastPopped_ && steps_.back() != kStepEnd) {
    return kStepNone;
  }
  lastPopped_ = steps_.back();
  steps_.pop_back();
  return lastPopped_;
}

}  // namespace protocol::channel
