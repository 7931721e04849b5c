// The channel's statistics about its proxies: the query text with the current proxy addresses.
#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "frame/scoped_lock.h"
#include "frame/text_helpers.h"
#include "transport/session_channel.h"

namespace protocol::channel {

namespace {

// Each piece of the query text is formatted into this many bytes at most (the last one ends it).
constexpr std::size_t kPieceBytes = 256;

__attribute__((format(printf, 2, 3))) void appendPiece(std::string& text, const char* format, ...) {
  char piece[kPieceBytes];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(piece, sizeof piece, format, args);
  va_end(args);
  if (n > 0) {
    text.append(piece, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof piece - 1));
  }
}

const char* trueFalse(bool value) {
  return value ? "true" : "false";
}

}  // namespace

// Under lock_. One media proxy's piece: its address, its loss ratio in percent and whether its
// UDP link is ready.
void SessionChannel::appendMediaStatistics(std::string& text, const char* role, int32_t tcpId) {
  appendPiece(text, "&%sMediaProxyIp=%s&lossPacketRatio=%u&IsConnected=%s", role,
              mediaTcp_->getLinkName(tcpId).c_str(),
              LossRateTracker::lossPacketRatio(lossManager_->getLossMap(), tcpId),
              trueFalse(mediaUdp_->isLinkReady(tcpId)));
}

void SessionChannel::getProxyStatistics(std::u16string& text) {
  ScopedLock lock(lock_);
  std::string narrow;
  appendPiece(narrow, "uid=%u&localip=192.168.0.1&localport=0", uid_);
  uint32_t n = 1;
  for (const auto& [id, entry] : signal_->links()) {
    appendPiece(narrow, "&signalProxyIp%u=%s", n++, signal_->getLinkName(id).c_str());
  }
  appendMediaStatistics(narrow, "Main", mediaTcp_->getMainLinkId());
  appendMediaStatistics(narrow, "Slave", mediaTcp_->getSlaveLinkId());
  appendPiece(narrow, "&IsDoubleMedia=%s", trueFalse(mediaUdp_->isDoubleMain()));
  appendPiece(narrow, "&ReceiveRate=%u&SendRate=%u", 0u, 0u);
  text = StringToWString(narrow, kCodePageUtf8);
}

}  // namespace protocol::channel

namespace protocol::channel {

// --- statistics texts ---

// Under lock_.
std::u16string SessionChannel::formatStatRecord(uint32_t type, std::deque<uint32_t>& history) {
  uint32_t first = 0;
  uint32_t second = 0;
  std::size_t found = 0;
  for (uint32_t ip : history) {
    if (found == 0) {
      first = ip;
      found = 1;
    } else if (ip != first) {
      second = ip;
      found = 2;
      break;
    }
  }
  history.clear();
  if (found < 2)
    return {};
  return formatStatText(type, {type, uid_, sid_, std::min(first, second), std::max(first, second)});
}

void SessionChannel::addStatRecord(uint32_t type) {
  ScopedLock lock(lock_);
  std::u16string text;
  switch (type) {
    case kStatSignalProxiesFailed:
      text = formatStatRecord(type, signalIpHistory_);
      break;
    case kStatMediaTcpOpenings:
      text = formatStatRecord(type, mediaIpHistory_);
      break;
    case kStatMediaUdpOpenings:
      if (!mediaIpHistory_.empty())
        text = formatStatText(type, {type, uid_, sid_, mediaIpHistory_.front()});
      break;
    case kStatDoubleMediaLogin:
      if (mediaStyle_ == kMediaStyleFree) {
        text = formatStatText(
            type, {type, uid_, sid_, linkAddress(mainLinkId()), linkAddress(checkLinkId())});
      }
      break;
    default:
      break;
  }
  reportList_.append(type, std::move(text));
}

// Called by the loss decisions, under lock_.
void SessionChannel::addLossStatRecord(const LossStatRecord& record) {
  reportList_.append(record.type, lossStatText(record));
}

void SessionChannel::getStatRecords(std::vector<std::pair<uint32_t, std::u16string>>& records) {
  ScopedLock lock(lock_);
  records = reportList_.records();
}

}  // namespace protocol::channel
