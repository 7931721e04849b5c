// A host audio sink that does nothing; sinks of tests, fuzz targets and benchmarks override
// what they look at.
#pragma once

#include <cstdint>

#include "protocol/iaudio_sink.h"

namespace test {

class NullAudioSink : public protocol::session::IAudioSink {
 public:
  void onVoiceFrame(uint32_t, uint32_t, uint32_t, const char*, uint32_t, uint32_t, uint8_t,
                    uint16_t, uint8_t) override {}
  void onVoicePacket(uint32_t, uint32_t, uint32_t, const char*, uint32_t, uint32_t) override {}
  void onIgnoreVoice(uint32_t, bool) override {}
  void onStopVoice(uint32_t) override {}
  void setPacketNotifyer(protocol::session::IPacketNotifyer*) override {}
  void setVoicePullNotifyer(protocol::session::IVoicePullNotifyer*) override {}
  uint32_t getResendInterval(uint32_t, uint32_t) override { return 0; }
  uint32_t getJitterDelay(uint32_t) override { return 0; }
};

}  // namespace test
