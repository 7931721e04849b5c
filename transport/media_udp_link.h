// The UDP link to one media proxy: usable only once the proxy has answered
// its login (main link) or check (slave link).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "transport/multi_port_link.h"
#include "transport/rtt_samples.h"

namespace protocol::channel {

constexpr uint32_t kUdpConnectTimeoutMs = 2000;
constexpr uint32_t kUdpLoginIntervalMs = 2000;

class MediaUdpLink : public MultiPortLink {
 public:
  MediaUdpLink(IChannelHandler* sink = nullptr, IDataHandler* dataSink = nullptr);
  ~MediaUdpLink() override;

  // On the sending thread: the user-interface thread or the voice worker.
  void onSent() override { sent_.fetch_add(1, std::memory_order_relaxed); }
  void onReceived() override { received_.fetch_add(1, std::memory_order_relaxed); }
  bool connect() override;
  void reset() override;

  void setLoginInfo(uint32_t uid, uint32_t sid, const std::string& cookie);
  void setLoginValue(uint32_t value) { loginValue_ = value; }
  uint32_t getLoginValue() const { return loginValue_; }
  void setMain(bool isMain) { isMain_ = isMain; }
  bool isMain() const { return isMain_; }
  uint32_t getSid() const { return sid_; }
  uint32_t getUid() const { return uid_; }

  void sendLogin();  // PLoginMediaProxyUdp2
  void sendCheck();  // PMediaProxyCheck
  // sendLogin on a main link, sendCheck on a slave link.
  void onLoginTimer();
  void startLoginTimer();
  void restartLoginTimer();
  void stopLoginTimer();

  void sendVoicePkgNum2(uint32_t voicePlayed, uint32_t voiceLost);
  void sendVoicePkgNum3(uint32_t voicePlayed, uint32_t voiceLost, uint32_t framesArrived,
                        uint32_t framesMissing, uint32_t framesLate);
  void sendVoicePkgLoss(uint32_t proxyCount);

  // Also on the voice worker thread.
  void countVoiceSent() { voiceSent_.fetch_add(1, std::memory_order_relaxed); }
  void clearReceived() { received_.store(0, std::memory_order_relaxed); }
  void clearSent() { sent_.store(0, std::memory_order_relaxed); }
  void clearVoiceSent() { voiceSent_.store(0, std::memory_order_relaxed); }
  void setLossBase(uint32_t base) { lossBase_ = base; }
  uint32_t getReceived() const { return received_.load(std::memory_order_relaxed); }
  uint32_t getSent() const { return sent_.load(std::memory_order_relaxed); }
  uint32_t getVoiceSent() const { return voiceSent_.load(std::memory_order_relaxed); }
  uint32_t getLossBase() const { return lossBase_; }

  void addRttSample(uint32_t rtt) { rtts_.add(rtt); }
  uint32_t averageRtt() const { return rtts_.average(); }
  uint32_t lastRtt() const { return rtts_.last(); }
  const std::vector<uint32_t>& rttHistory() const { return rtts_.history(); }

 private:
  void onLoginTimerFired();
  std::unique_ptr<core::OutPacket> buildLogin() const;
  std::unique_ptr<core::OutPacket> buildCheck() const;

  TimerHandler<MediaUdpLink> loginTimer_;
  RttSamples rtts_;
  uint32_t sid_ = 0;
  uint32_t uid_ = 0;
  uint32_t loginValue_ = 0;
  std::atomic<uint32_t> received_{0};
  std::atomic<uint32_t> sent_{0};
  uint32_t lossBase_ = 0;
  std::atomic<uint32_t> voiceSent_{0};
  bool isMain_ = true;
  std::string cookie_;  // a secret: never logged
};

}  // namespace protocol::channel
