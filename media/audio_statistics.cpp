#include "media/audio_statistics.h"

#include "media/voice_packets.h"

namespace protocol::session {

AudioStatistics::AudioStatistics(uint32_t uid, uint32_t sid)
    : uid_(uid),
      sid_(sid),
      window_([this](uint32_t msg, uintptr_t w, intptr_t l) { onMessage(msg, w, l); }),
      handle_(window_.handle()) {}

AudioStatistics::~AudioStatistics() {
  window_.destroy();
}

// Network thread.
void AudioStatistics::postVoiceArrived(uint32_t uid, uint32_t seq, int32_t connId) {
  auto* record = new VoiceArrival{uid, seq, connId};
  os::post(handle_, kMsgVoiceArrived, 0, reinterpret_cast<intptr_t>(record),
           &os::discardDelete<VoiceArrival>);
}

// Network thread.
void AudioStatistics::postFramedVoice(int32_t connId, PChatQualityVoiceExRes* packet) {
  os::post(handle_, kMsgFramedVoice, static_cast<uintptr_t>(static_cast<uint32_t>(connId)),
           reinterpret_cast<intptr_t>(packet), &os::discardDelete<PChatQualityVoiceExRes>);
}

void AudioStatistics::onMessage(uint32_t msg, uintptr_t, intptr_t l) {
  switch (msg) {
    case kMsgVoiceArrived:
      delete reinterpret_cast<VoiceArrival*>(l);
      arrivals_.fetch_add(1);
      break;
    case kMsgFramedVoice:
      delete reinterpret_cast<PChatQualityVoiceExRes*>(l);
      framed_.fetch_add(1);
      break;
    default:
      break;
  }
}

}  // namespace protocol::session
