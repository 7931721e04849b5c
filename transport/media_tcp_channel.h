// The TCP links of one channel to its media proxies: one main link M that
// logs in, one check link C kept alive with checks.
#pragma once

#include <cstdint>

#include "transport/multi_channel_handler.h"

namespace protocol::channel {

constexpr uint32_t kMediaTcpKeepAliveMs = 20000;

class MultiMediaTcpChannel : public MultiChannelHandler<TcpMultiPortLink> {
 public:
  using Base = MultiChannelHandler<TcpMultiPortLink>;

  int32_t getMainLinkId() const { return mainId_; }
  int32_t getSlaveLinkId() const { return checkId_; }
  void setMainOrSlave(int32_t id, bool isMain);

  // The proxy's IPv4 address, or -1.
  int64_t openMainLink(int32_t id);
  bool openSlaveLink(int32_t id);
  void loginLink(int32_t id);
  void checkLink(int32_t id);
  void onMainReady(int32_t id);
  void onCheckReady(int32_t id);

  bool isMainPending() const { return mainPending_; }
  bool isCheckPending() const { return checkPending_; }
  void clearMainPending() { mainPending_ = false; }
  void clearCheckPending() { checkPending_ = false; }

  void setLoginValue(uint32_t value);

  // In any state: a connecting link holds one packet.
  void sendToMainLink(core::OutPacket* packet);
  void sendToSlaveLink(core::OutPacket* packet);
  // Only while the link is ready.
  void sendOnMain(core::OutPacket* packet);
  void sendOnSlave(core::OutPacket* packet);

  uint32_t getMainRtt() const;
  int64_t getMainIp() const;
  int64_t getSlaveIp() const;

  void sendKeepAlive(int32_t id) override;
  void onLinkClosed(int32_t id) override;
  void onLinkReconnect(int32_t id) override;
  void onLinkAdded(int32_t id) override;
  void onLinkRemoved(int32_t id) override;

 private:
  void sendCheckOn(Entry& entry);
  void sendPingOn(Entry& entry);

  int32_t mainId_ = -1;
  int32_t checkId_ = -1;
  bool mainPending_ = false;
  bool checkPending_ = false;
};

}  // namespace protocol::channel
