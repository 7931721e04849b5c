// The UDP links of one channel to its media proxies. Each link is main (logs
// in and carries voice) or slave (only checks); two ready main links are
// double media.
#pragma once

#include <array>
#include <cstdint>
#include <map>

#include "transport/multi_channel_handler.h"

namespace protocol::channel {

constexpr uint32_t kMediaUdpKeepAliveMs = 10000;
constexpr uint32_t kRetryFailureCap = 5;
constexpr std::array<uint32_t, kRetryFailureCap> kRetryStepTicks = {60, 60, 60, 60, 60};
constexpr uint32_t kReSendVoiceUri = (73 << 8) | 2;
constexpr uint32_t kReSendVoice2Uri = (88 << 8) | 2;
constexpr uint32_t kNoRtt = 0xFFFFFFFF;

class MultiMediaUdpChannel : public MultiChannelHandler<MediaUdpLink> {
 public:
  using Base = MultiChannelHandler<MediaUdpLink>;
  using Base::openLink;

  struct RetryRecord {
    uint32_t failures = 0;
    uint32_t dueTick = 0;
  };

  // A UDP link moving to its next port sends its login again by itself.
  void onChannelReconnect(IConnectionBase* /*link*/) override {}
  void setReady(int32_t id) override;

  void setLinkMain(int32_t id, bool isMain);
  bool isMainLink(int32_t id) const;
  int32_t openLink(int32_t id, bool asMain);

  void loginAsMain(int32_t id);
  void loginAsSlave(int32_t id);
  void stopMainLogin(int32_t id);
  void stopSlaveLogin(int32_t id);
  void onMainLoggedIn(int32_t id);
  void onSlaveLoggedIn(int32_t id);
  bool isMainPending() const { return mainPending_; }
  bool isSlavePending() const { return slavePending_; }

  void setLoginValue(uint32_t value);
  void setDoubleSendResend(bool on) { doubleSendResend_ = on; }
  void setVoiceCountV3(bool on) { voiceCountV3_ = on; }

  // Voice worker thread as well, under the owner's lock.
  void sendVoice(core::OutPacket* packet);
  void countVoiceSent();

  void sendVoiceCounts(uint32_t voicePlayed, uint32_t voiceLost, uint32_t framesArrived,
                       uint32_t framesMissing, uint32_t framesLate);
  void sendLossReport(int32_t id, uint32_t proxyCount);
  void sendRealRtt(int32_t id, uint32_t rtt);
  void sendRealRtt2(int32_t id, uint32_t deltaTime, uint32_t recvDeltaTime);

  uint32_t countMainLinks() const;
  bool anyMainReady() const;
  bool isSingleWithSlave() const { return countReady() == 2 && countMainLinks() == 1; }
  bool isDoubleMain() const { return countReady() == 2 && countMainLinks() == 2; }
  uint32_t minMainRtt() const;
  uint32_t minRecentMainRtt() const;

  // Retry records, in ticks of the owner's 1000 ms tick.
  void noteFailure(int32_t id, uint32_t nowTick);
  bool isRetryDue(int32_t id, uint32_t nowTick) const;
  void clearRetry(int32_t id);
  const std::map<int32_t, RetryRecord>& retries() const { return retries_; }

  void sendKeepAlive(int32_t id) override;
  void onLinkClosed(int32_t id) override;
  void onLinkReconnect(int32_t /*id*/) override {}
  void onLinkAdded(int32_t /*id*/) override {}
  void onLinkRemoved(int32_t /*id*/) override {}

 private:
  static void clearCounters(Entry& entry);

  std::map<int32_t, RetryRecord> retries_;
  bool mainPending_ = false;
  bool slavePending_ = false;
  bool doubleSendResend_ = false;
  bool voiceCountV3_ = false;
};

}  // namespace protocol::channel
