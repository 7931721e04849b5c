// The TCP links of one channel to its signal proxies.
#pragma once

#include <cstdint>
#include <vector>

#include "transport/multi_channel_handler.h"

namespace protocol::channel {

constexpr uint32_t kSignalKeepAliveMs = 20000;

class MultiSignalTcpChannel : public MultiChannelHandler<TcpMultiPortLink> {
 public:
  using Base = MultiChannelHandler<TcpMultiPortLink>;
  using Base::openLink;

  // Opens an idle link picked by weight; its proxy's IPv4 address, -1 when no
  // idle link is left.
  int64_t openLink();

  // Weighted random pick among the idle links: weight 2 * M - estimate, where
  // M is the largest idle estimate. Weights and sums are 64-bit, so estimates
  // near 2^32 keep their order instead of wrapping.
  int32_t pickIdleLink() override;

  void setSignalRtts(const std::vector<uint32_t>& rtts);
  void shareRtt(int32_t id);

  void sendKeepAlive(int32_t id) override;
  void onLinkClosed(int32_t id) override;
  void onLinkReconnect(int32_t id) override;
  void onLinkAdded(int32_t id) override;
  void onLinkRemoved(int32_t id) override;
};

}  // namespace protocol::channel
