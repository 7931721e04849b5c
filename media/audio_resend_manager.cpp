/*
 * Detects missing plain voice packets per user and asks for them again, either when a later packet
 * reveals a gap or when the next one is overdue. Each new highest packet moves the user's state
 * forward and arms a timer for the seq two above it, since seqs advance by two. Each timeout asks
 * for the expected seq, steps past it and rearms until the limit is reached. Requests and their
 * statistics events go out through the owner.
 */
#include "media/audio_resend_manager.h"

#include <algorithm>
#include <new>

#include "frame/log.h"
#include "media/audio_statistics.h"
#include "platform/os/clock.h"

namespace protocol::session {

void AudioResendTimer::onTimer(uint32_t) {
  manager_->onTimeout(*this);
}

void AudioResendTimer::start(uint32_t intervalMs) {
  // An armed timer must be killed first, or its id would be overwritten and could no longer be
  // stopped.
  stop();
  timerId = Utilkit::CWinTimer::SetTimer(intervalMs, this);
}

void AudioResendTimer::stop() {
  if (timerId != 0) {
    Utilkit::CWinTimer::KillTimer(timerId);
    timerId = 0;
  }
}

// A setting of 0x00C80064 gives a base interval of 100 ms and a threshold of 200 ms.
AudioResendManager::AudioResendManager(IResendOwner* owner, uint32_t setting)
    : owner_(owner),
      baseInterval_(static_cast<uint16_t>(setting & 0xFFFF)),
      rttThreshold_(static_cast<uint16_t>(setting >> 16)) {}

AudioResendManager::~AudioResendManager() = default;

const AudioResendTimer* AudioResendManager::find(uint32_t uid) const {
  auto it = timers_.find(uid);
  return it != timers_.end() ? it->second.get() : nullptr;
}

void AudioResendManager::onPacket(uint32_t uid, uint32_t seq) {
  auto it = timers_.find(uid);
  if (it == timers_.end()) {
    // A failed allocation gives null, and the packet is then logged and left untracked.
    auto timer = std::unique_ptr<AudioResendTimer>(new (std::nothrow) AudioResendTimer(this, uid));
    if (timer)
      it = timers_.emplace(uid, std::move(timer)).first;
  }
  if (it == timers_.end()) {
    WriteLog(kLogInfo, "can't find resend timer for user %u", uid);
    return;
  }
  AudioResendTimer& timer = *it->second;
  if (seq <= timer.last)
    return;  // old or repeated
  // After a timeout has asked for 102, expected is 104 while last is still 100; a late 102 stops
  // here and leaves both unchanged.
  if (seq < timer.expected)
    return;  // already asked for; the timer runs on
  const uint32_t now = os::timeGetTime();
  if (timer.requested != 0)
    owner_->recordResendEvent(uid, timer.requested, now, AudioStatistics::kEventFinal, false, seq);
  // Must come before last and lastTime are updated, because the gap events record the previous
  // arrival. A zero expected means the user's first packet.
  if (timer.expected != 0 && timer.expected < seq)
    requestMissing(uid, timer, seq);
  timer.last = seq;
  timer.lastTime = now;
  timer.stop();
  timer.expected = seq + 2;
  timer.start(resendInterval(uid, seq));
}

void AudioResendManager::requestMissing(uint32_t uid, AudioResendTimer& timer, uint32_t seq) {
  // With 102 expected, packet 142 asks for the 20 packets from 102 to 140, while packet 144 asks
  // for none.
  if ((seq - timer.expected) / 2 > kMaxGapPackets)
    return;
  const uint32_t now = os::timeGetTime();
  // Counted by the distance, so that a seq near the top of the range cannot wrap the walk.
  const uint32_t gap = seq - timer.expected;
  for (uint32_t d = 0; d < gap; d += 2) {
    const uint32_t i = timer.expected + d;
    request(uid, i);
    // Only this event passes true for create, so it precedes the two that refer to the same seq.
    owner_->recordResendEvent(uid, i, now, AudioStatistics::kEventRequest, true, 0);
    owner_->recordResendEvent(uid, i, timer.lastTime, AudioStatistics::kEventGap, false,
                              timer.last);
    owner_->recordResendEvent(uid, i, now, AudioStatistics::kEventFinal, false, seq);
  }
}

void AudioResendManager::onTimeout(AudioResendTimer& timer) {
  const uint32_t now = os::timeGetTime();
  request(timer.uid, timer.expected);
  owner_->recordResendEvent(timer.uid, timer.expected, now, AudioStatistics::kEventRequest, true,
                            0);
  owner_->recordResendEvent(timer.uid, timer.expected, timer.lastTime, AudioStatistics::kEventGap,
                            false, timer.last);
  timer.requested = timer.expected;
  timer.expected += 2;
  timer.stop();
  // With last at 100, timeouts ask for 102 through 118; expected then reaches 120, the distance is
  // 20, and the timer stays off until a newer packet arrives.
  if (timer.expected - timer.last < kTimeoutSpan)
    timer.start(baseInterval_);
}

void AudioResendManager::removeUser(uint32_t uid) {
  timers_.erase(uid);  // the timer kills its window timer as it goes
}

uint32_t AudioResendManager::resendInterval(uint32_t uid, uint32_t seq) {
  if (rttThreshold_ == 0)
    return baseInterval_;
  const uint32_t rtt = owner_->minRecentUdpRtt();
  uint32_t sinkValue = 0;
  // The sink is consulted only when a round trip is known and lies below the threshold.
  if (rtt == 0 || rtt >= rttThreshold_ || !owner_->sinkResendInterval(uid, seq, sinkValue))
    return baseInterval_;
  // In 64 bits: a sink answering near 2^32 must not wrap into a small interval.
  const uint64_t v = uint64_t{sinkValue} + kSinkIntervalExtraMs;
  // The first test keeps the subtraction from wrapping, and the second keeps the result above the
  // base. With base 100 and threshold 200, a sink value of 300 gives 346 - 200 = 146 ms, while 250
  // gives 96 and falls back to 100.
  if (v > rttThreshold_ && v - rttThreshold_ > baseInterval_)
    return static_cast<uint32_t>(std::min<uint64_t>(v - rttThreshold_, UINT32_MAX));
  return baseInterval_;
}

void AudioResendManager::request(uint32_t uid, uint32_t seq) {
  owner_->requestResend(uid, seq);
}

}  // namespace protocol::session
