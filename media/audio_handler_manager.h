// The voice receive path of the module.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "transport/audio_handler_manager_iface.h"

namespace protocol::session {

// Stand-in, replaced by the real voice receiver of a session: it keeps the statistics bytes it
// is given and counts the idle purges the session manager's tick asks for.
class AudioHandler {
 public:
  // Drops the senders that have been silent for a long time.
  void purgeIdleUsers() { ++purgeCount; }
  // Appends this session's voice statistics to out.
  void marshalStatistics(std::string& out) const { out += statistics; }

  // Whether the session's own resend handling takes over, for the channel's resend value.
  bool enableResend(int32_t /*resendParam*/) { return false; }

  std::string statistics;
  int purgeCount = 0;
};

// The voice transfer settings of one sid.
struct AudioTransferMode {
  uint8_t framesA = 0;
  uint8_t framesB = 0;
  int32_t mode = 0;
};

// Stand-in, replaced by the real voice dispatcher: it counts the voice packets it is handed.
class AudioHandlerManager final : public channel::IAudioHandlerManager {
 public:
  AudioHandlerManager() = default;
  AudioHandlerManager(const AudioHandlerManager&) = delete;
  AudioHandlerManager& operator=(const AudioHandlerManager&) = delete;

  // Network thread, or the user-interface thread for voice injected by a session.
  void onData(const char* data, uint32_t length, uint32_t sid, int32_t connId) override;

  // The channel's voice settings, kept per sid for the sid's audio handler.
  void setTransferMode(uint32_t sid, uint8_t framesA, uint8_t framesB, int32_t mode);
  void setSenderLimit(uint32_t sid, uint8_t limit);
  // What was last set for sid; false when nothing was.
  bool getTransferMode(uint32_t sid, AudioTransferMode& out) const;
  bool getSenderLimit(uint32_t sid, uint8_t& out) const;

  // How many packets arrived, and the sid and connection of the last one.
  uint32_t packetCount() const;
  uint32_t lastSid() const;
  int32_t lastConnId() const;

 private:
  mutable std::mutex lock_;
  uint32_t packets_ = 0;                                 // guarded by lock_
  uint32_t lastSid_ = 0;                                 // guarded by lock_
  int32_t lastConnId_ = 0;                               // guarded by lock_
  std::map<uint32_t, AudioTransferMode> transferModes_;  // guarded by lock_
  std::map<uint32_t, uint8_t> senderLimits_;             // guarded by lock_
};

}  // namespace protocol::session
