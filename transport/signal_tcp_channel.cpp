/*
 * Keeps a round-trip estimate for the signal proxy links, uses it to choose which idle link to
 * open, and passes link events on to the owner. Estimates come from a supplied list or, for an
 * added link, from the average of the others. The weighted pick then favours the low ones.
 */
#include "transport/signal_tcp_channel.h"

#include "frame/log.h"
#include "platform/os/clock.h"
#include "transport/link_packets.h"
#include "transport/link_send.h"

namespace protocol::channel {

constexpr uint32_t kRandRange = 32768;
constexpr uint32_t kDefaultSignalRtt = 600;

// The result is 64 bits wide so that a high IPv4 address cannot be mistaken for the -1 of a failed
// open.
int64_t MultiSignalTcpChannel::openLink() {
  int32_t id = Base::openLink(-1);
  if (id == -1) {
    return -1;
  }
  const Entry* entry = find(id);
  return entry == nullptr ? -1 : static_cast<int64_t>(entry->address.ip);
}

int32_t MultiSignalTcpChannel::pickIdleLink() {
  uint64_t largest = 0;
  bool anyIdle = false;
  for (const auto& [id, entry] : links()) {
    if (entry->entryState == kEntryIdle) {
      anyIdle = true;
      largest = std::max<uint64_t>(largest, entry->rttEstimate);
    }
  }
  if (!anyIdle) {
    return -1;
  }
  std::vector<std::pair<int32_t, uint64_t>> cumulative;
  uint64_t total = 0;
  for (const auto& [id, entry] : links()) {
    if (entry->entryState == kEntryIdle) {
      // Cannot wrap, as largest covers the same idle links. Estimates 100 and 300 weigh 500 and
      // 300, so the sums are 500 and 800; a draw of 0.7 gives t = 560 and picks the second.
      total += 2 * largest - entry->rttEstimate;
      cumulative.emplace_back(id, total);
    }
  }
  const double draw = static_cast<double>(os::rand()) * (1.0 / kRandRange);
  const auto t = static_cast<uint64_t>(draw * static_cast<double>(total));
  for (const auto& [id, weight] : cumulative) {
    if (weight > t) {
      return id;
    }
  }
  // Reached when all idle estimates are 0: the total is then 0 and no sum exceeds t.
  return cumulative.back().first;
}

// Values go to links in iteration order, not by id. With 100 and 200 for three links, the third
// gets 150.
void MultiSignalTcpChannel::setSignalRtts(const std::vector<uint32_t>& rtts) {
  std::size_t used = 0;
  uint64_t sum = 0;
  auto it = links().begin();
  for (; it != links().end() && used < rtts.size(); ++it, ++used) {
    it->second->rttEstimate = rtts[used];
    sum += rtts[used];
  }
  const uint32_t average =
      rtts.empty() ? kDefaultSignalRtt : static_cast<uint32_t>(sum / rtts.size());
  for (; it != links().end(); ++it) {
    it->second->rttEstimate = average;
  }
}

void MultiSignalTcpChannel::shareRtt(int32_t id) {
  Entry* entry = find(id);
  // A lone link has no others to average, and the division below would be by zero.
  if (entry == nullptr || linkCount() < 2) {
    return;
  }
  uint64_t sum = 0;
  for (const auto& [otherId, other] : links()) {
    sum += other->rttEstimate;
  }
  // The average of the others.
  entry->rttEstimate = static_cast<uint32_t>((sum - entry->rttEstimate) / (linkCount() - 1));
}

void MultiSignalTcpChannel::sendKeepAlive(int32_t id) {
  Entry* entry = find(id);
  if (entry == nullptr) {
    return;
  }
  WriteLog(kLogInfo, "signal proxy tcp ping, sid %u", sid());
  session::PSignalProxyPing ping;
  ping.uid = uid();
  ping.sid = sid();
  ping.sendTime = os::timeGetTime();
  sendOn(*entry, ping);
}

void MultiSignalTcpChannel::onLinkClosed(int32_t id) {
  WriteLog(kLogInfo, "signal proxy channel closed");
  if (owner() != nullptr) {
    owner()->onSignalProxyClosed(id);
  }
}

// The owner hears of a removal through the same call as a close.
void MultiSignalTcpChannel::onLinkRemoved(int32_t id) {
  WriteLog(kLogInfo, "signal proxy removed");
  if (owner() != nullptr) {
    owner()->onSignalProxyClosed(id);
  }
}

void MultiSignalTcpChannel::onLinkReconnect(int32_t id) {
  WriteLog(kLogInfo, "signal proxy channel reconnect");
  if (owner() != nullptr) {
    owner()->onSignalProxyReconnect(id);
  }
}

void MultiSignalTcpChannel::onLinkAdded(int32_t id) {
  WriteLog(kLogInfo, "signal proxy added");
  // Done before the owner is told, so a pick made from its callback already weighs the new link by
  // a shared estimate.
  shareRtt(id);
  if (owner() != nullptr) {
    owner()->onSignalProxyAdded(id);
  }
}

}  // namespace protocol::channel
