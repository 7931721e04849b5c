// Asking again for plain voice that did not come in time: one timer per speaking user.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "utilkit/win_timer.h"

namespace protocol::session {

class AudioResendManager;

// The waiting for one user's next packet. Its window timer calls back on the user-interface
// thread.
class AudioResendTimer final : public Utilkit::ITimerFunc {
 public:
  AudioResendTimer(AudioResendManager* manager, uint32_t uid) : uid(uid), manager_(manager) {}
  ~AudioResendTimer() override { stop(); }
  AudioResendTimer(const AudioResendTimer&) = delete;
  AudioResendTimer& operator=(const AudioResendTimer&) = delete;

  void onTimer(uint32_t timerId) override;
  void start(uint32_t intervalMs);
  void stop();

  uint32_t expected = 0;  // next seq expected; 0 = none yet
  uint32_t last = 0;      // highest seq received
  const uint32_t uid;
  uint32_t timerId = 0;    // 0 = not armed
  uint32_t lastTime = 0;   // when `last` arrived
  uint32_t requested = 0;  // seq asked for by the latest timeout; 0 = none (never reset)

 private:
  AudioResendManager* manager_;
};

// What the manager needs of its audio handler.
class IResendOwner {
 public:
  // Sends the request for uid's packet seq (once).
  virtual void requestResend(uint32_t uid, uint32_t seq) = 0;
  // The statistics event of a request (AudioStatistics::recordEvent).
  virtual void recordResendEvent(uint32_t uid, uint32_t seq, uint32_t time, int type, bool create,
                                 uint32_t extra) = 0;
  // The transport's smallest recent UDP round trip; 0 when none.
  virtual uint32_t minRecentUdpRtt() = 0;
  // The host sink's resend interval for uid's seq; false without a sink.
  virtual bool sinkResendInterval(uint32_t uid, uint32_t seq, uint32_t& interval) = 0;

 protected:
  ~IResendOwner() = default;
};

// Exists while the channel's resend value (low 16 bits: base interval, high 16 bits: round-trip
// threshold, both in milliseconds) is non-zero and voice goes plain. Everything runs on the
// user-interface thread.
class AudioResendManager {
 public:
  // A gap of more than this many packets is not asked for.
  static constexpr uint32_t kMaxGapPackets = 20;
  // Timeouts go on while the expected seq is less than this far past the last one received.
  static constexpr uint32_t kTimeoutSpan = 20;
  // What the sink's interval has added before it is compared with the threshold.
  static constexpr uint64_t kSinkIntervalExtraMs = 46;

  AudioResendManager(IResendOwner* owner, uint32_t setting);
  // Kills and deletes every timer.
  ~AudioResendManager();
  AudioResendManager(const AudioResendManager&) = delete;
  AudioResendManager& operator=(const AudioResendManager&) = delete;

  void onPacket(uint32_t uid, uint32_t seq);
  void removeUser(uint32_t uid);
  uint32_t resendInterval(uint32_t uid, uint32_t seq);
  void onTimeout(AudioResendTimer& timer);

  uint16_t baseInterval() const { return baseInterval_; }
  uint16_t rttThreshold() const { return rttThreshold_; }
  // Inspection (tests).
  const AudioResendTimer* find(uint32_t uid) const;
  size_t timerCount() const { return timers_.size(); }

 private:
  void request(uint32_t uid, uint32_t seq);
  void requestMissing(uint32_t uid, AudioResendTimer& timer, uint32_t seq);

  IResendOwner* owner_;
  std::map<uint32_t, std::unique_ptr<AudioResendTimer>> timers_;
  uint16_t baseInterval_;
  uint16_t rttThreshold_;
};

}  // namespace protocol::session
