// The faces of a joined channel that the host's audio engine drives, on its own threads.
#pragma once

#include <cstdint>

namespace protocol::session {

// The host's audio engine. Only the calls the session makes are relied on.
class IAudioSink;

// Voice going out. Slots 2 to 4 run on the host's audio threads.
class __attribute__((visibility("default"))) IAudioSession {
 public:
  virtual void setAudioCallback(IAudioSink* sink) = 0;  // 0
  virtual void stopVoice() = 0;                         // 1
  virtual int32_t sendBroadcastVoice(const char* data, uint32_t size,
                                     uint32_t timestamp) = 0;                          // 2
  virtual int32_t sendVoice(const char* data, uint32_t size, uint32_t timestamp) = 0;  // 3
  virtual int32_t sendFrame(const char* data, uint32_t size, uint32_t frame) = 0;      // 4

 protected:
  ~IAudioSession() = default;
};

// Resends asked for by the playback side; host playback thread.
class __attribute__((visibility("default"))) IPacketNotifyer {
 public:
  virtual void requestVoiceResend(uint32_t uid, uint32_t seq) = 0;  // 0

 protected:
  ~IPacketNotifyer() = default;
};

// Playback notices; host playback threads.
class __attribute__((visibility("default"))) IVoicePullNotifyer {
 public:
  virtual void onVoicePlayed(uint32_t uid, uint32_t subSid, uint32_t seq, uint32_t extra) = 0;  // 0
  virtual void onVoiceLost(uint32_t a, uint32_t b, uint32_t c) = 0;                             // 1
  virtual void onLossReset() = 0;                                                               // 2
  virtual void onVoiceFrameArrived(uint32_t uid, uint32_t frame) = 0;                           // 3
  virtual void onVoiceFrameMissing(uint32_t uid, uint32_t frame) = 0;                           // 4
  virtual void onVoiceFrameLate(uint32_t uid, uint32_t frame) = 0;                              // 5

 protected:
  ~IVoicePullNotifyer() = default;
};

}  // namespace protocol::session
