// The channel's statistics about its proxies: the query text with the current proxy addresses.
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
