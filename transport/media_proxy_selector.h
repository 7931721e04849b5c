// Chooses media proxies by the round-trip times the ISP probes measured: ranks the servers'
// full list, picks the best two of different ISPs, and decides whether to keep the main and
// check proxies or move to better ones. A decision is a short program of steps that the channel
// carries out one link change at a time.
#pragma once

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "transport/ip_info.h"
#include "transport/media_proxy_info.h"

namespace protocol::session {
struct PMediaChosenStat;
}

namespace protocol::channel {

// Candidates are loaded again, and a selection runs, at most this often.
constexpr uint32_t kCandidatesLifetimeMs = 240000;
constexpr std::size_t kMinCandidates = 3;
// An index that names no candidate; also the round-trip time of an unknown one.
constexpr uint32_t kNoCandidate = 9999;
constexpr uint32_t kUnknownRtt = 9999;
// The index lives in the ranking key's low 16 bits, and 9999 means none.
constexpr std::size_t kMaxCandidates = 9999;
constexpr uint32_t kNoIp = 0xFFFFFFFF;

// Step codes of a decision's program.
enum ProxyStep : uint32_t {
  kStepNone = 0,
  kStepReplaceCheck = 1,  // the last target replaces the check proxy
  kStepSwap = 2,          // main and check change places (double media only)
  kStepEnd = 4,
  kStepGoDouble = 5,  // the check proxy logs in as a second main link
};

// User-interface thread; no lock.
class MediaProxySelector {
 public:
  // Keeps the usable entries in order (at most 9,999) and notes the time.
  void loadCandidates(const std::vector<session::MediaProxyInfo>& list);
  // More than 240,000 ms since the last load (wrap-safe).
  bool isExpired() const;
  bool hasEnoughCandidates() const { return candidates_.size() >= kMinCandidates; }

  // ispId -> round-trip time; candidates of an ISP without one count 9999.
  void rank(const std::map<uint32_t, uint32_t>& rttMap);
  // The best two of different ISPs, spares filling in; kNoCandidate where there is none.
  std::pair<uint32_t, uint32_t> pickTwo() const;
  // Code 0, 1, 2, 4, 5 or 6; pushes its steps and targets and records it.
  uint32_t decide(uint32_t mainIp, uint32_t checkIp, session::PMediaChosenStat& record);
  std::vector<session::IpInfo> chosenIpInfos() const;

  uint32_t indexOfIp(uint32_t ip) const;
  bool sameIsp(uint32_t i, uint32_t j) const;
  uint32_t otherIspIndex(uint32_t ip) const;
  // The last target, removed; an empty IpInfo (ip 0) when none is left or the decision found
  // none to bring in.
  session::IpInfo takeCurrent();
  // The next step once `done` completed the one before; 0 while it has not.
  uint32_t popDecision(uint32_t done);
  uint32_t decisionCount() const { return static_cast<uint32_t>(steps_.size()); }

  const std::vector<session::MediaProxyInfo>& candidates() const { return candidates_; }
  const std::vector<uint32_t>& ranking() const { return ranking_; }
  const std::vector<uint32_t>& steps() const { return steps_; }  // bottom first
  const std::vector<session::IpInfo>& targets() const { return targets_; }
  uint32_t loadedAt() const { return loadedAt_; }

 private:
  uint32_t rttOf(uint32_t index) const;
  session::IpInfo targetAt(uint32_t index) const;

  std::vector<session::MediaProxyInfo> candidates_;
  uint32_t loadedAt_ = 0;
  std::vector<uint32_t> ranking_;  // (rtt << 16) | index, ascending
  std::vector<uint32_t> rttOf_;
  std::vector<uint32_t> steps_;  // the top is the back
  std::vector<session::IpInfo> targets_;
  uint32_t lastPopped_ = 0;
};

}  // namespace protocol::channel
