// The faces of a joined channel that the host's audio engine drives, on its own threads.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace sox {
class Marshallable;
}

namespace protocol::session {

// The host's audio engine (protocol/iaudio_sink.h). Only the calls the session makes are
// relied on.
class IAudioSink;

// Voice going out. Slot 0 runs on the user-interface thread, slots 1 to 4 on the host's audio
// threads. Results: 0 taken (or nothing to do), 2 refused (a payload over 900 bytes, a frame
// its codec header or one packet cannot carry).
class __attribute__((visibility("default"))) IAudioSession {
 public:
  // Attaches the sink (null detaches it). Refused from inside the sink's own slots 0 and 1.
  virtual void setAudioCallback(IAudioSink* sink) = 0;  // 0
  // The local user stopped talking: held frames go out, then the stop notice, to the current
  // sub-channel or, with `all`, to every one.
  virtual void stopVoice(bool all) = 0;  // 1
  // Broadcast voice to the channel whose decimal id is `channelText`; `voice` is a VoiceChat,
  // marshalled before the call returns; `extra` goes to the receivers' broadcast rule.
  virtual int32_t sendBroadcastVoice(const sox::Marshallable& voice,
                                     const std::u16string& channelText, uint32_t seq,
                                     uint32_t extra) = 0;  // 2
  // Transfer mode 0: one whole voice record (a VoiceChat) with the host's own sequence number
  // (advancing by 2). Ignored in the other modes.
  virtual int32_t sendVoice(const sox::Marshallable& voice, uint32_t seq) = 0;  // 3
  // Transfer modes 1 and 2: one codec frame with the host's frame counter, its flag byte, value
  // byte and mark. The module packs the frames into packets. Ignored in mode 0.
  virtual int32_t sendFrame(uint32_t counter, std::string_view frame, int32_t codec, uint8_t flags,
                            uint8_t value, bool mark) = 0;  // 4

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
