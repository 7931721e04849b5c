// The host's audio engine as a joined channel calls it: received voice, the notices about
// speakers, and the two faces it uses to report playback.
#pragma once

#include <cstdint>

#include "protocol/iaudio_session.h"

namespace protocol::session {

// Implemented by the host and handed to the session through IAudioSession::setAudioCallback.
//
// Slots 0 and 1 are called on the network library's thread (on the user-interface thread for
// voice returned by a local video process) while the module holds the lock of its voice
// receive path: from inside them the sink must not call back into the module. The bytes they
// get are valid for the call only.
class __attribute__((visibility("default"))) IAudioSink {
 public:
  // One frame of a framed packet: its number (the packet's base + the frame's index), its bytes
  // without frame head and codec header.
  virtual void onVoiceFrame(uint32_t uid, uint32_t subSid, uint32_t frame, const char* data,
                            uint32_t size, uint32_t timestamp, uint8_t flags, uint16_t codec,
                            uint8_t mark) = 0;  // 0
  // One plain packet: the whole payload, a marshalled VoiceChat.
  virtual void onVoicePacket(uint32_t uid, uint32_t subSid, uint32_t seq, const char* data,
                             uint32_t size, uint32_t timestamp) = 0;  // 1
  // User-interface thread: the user started (true) or stopped ignoring uid's voice.
  virtual void onIgnoreVoice(uint32_t uid, bool ignore) = 0;  // 2
  // User-interface thread: uid stopped talking.
  virtual void onStopVoice(uint32_t uid) = 0;  // 3
  // User-interface thread, when the sink is attached: the faces that take playback reports.
  virtual void setPacketNotifyer(IPacketNotifyer* notifyer) = 0;        // 4
  virtual void setVoicePullNotifyer(IVoicePullNotifyer* notifyer) = 0;  // 5
  // How long to wait for uid's packet seq before asking for it again, in milliseconds.
  virtual uint32_t getResendInterval(uint32_t uid, uint32_t seq) = 0;  // 6
  // The playback delay for a value of the local video process, in milliseconds.
  virtual uint32_t getJitterDelay(uint32_t value) = 0;  // 7

 protected:
  ~IAudioSink() = default;
};

}  // namespace protocol::session
