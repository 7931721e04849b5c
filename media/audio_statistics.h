// The bookkeeping of a session's received voice on the user-interface thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/os/window.h"

namespace protocol::session {

struct PChatQualityVoiceExRes;

// Stand-in, replaced by the statistics of requested packets and their report: its hidden window
// takes the receive path's two messages and frees the records they carry (also those it never
// handles), and the report it writes is the text a test gave it.
class AudioStatistics {
 public:
  // A plain packet arrived: lParam is a VoiceArrival.
  static constexpr uint32_t kMsgVoiceArrived = 31314;
  // A framed packet arrived: wParam the connection id, lParam the parsed packet.
  static constexpr uint32_t kMsgFramedVoice = 31317;

  struct VoiceArrival {
    uint32_t uid = 0;
    uint32_t seq = 0;
    int32_t connId = 0;
  };

  // Creates the hidden window on the calling (user-interface) thread.
  AudioStatistics(uint32_t uid, uint32_t sid);
  // Destroys the window; what is still queued for it is freed.
  ~AudioStatistics();
  AudioStatistics(const AudioStatistics&) = delete;
  AudioStatistics& operator=(const AudioStatistics&) = delete;

  // Any thread; the window owns the records from here on.
  void postVoiceArrived(uint32_t uid, uint32_t seq, int32_t connId);
  void postFramedVoice(int32_t connId, PChatQualityVoiceExRes* packet);

  // User-interface thread: appends this session's report (the stand-in's: `report`).
  void marshalStatistics(std::string& out) const { out += report; }
  void setSid(uint32_t sid) { sid_ = sid; }
  uint32_t getSid() const { return sid_; }
  uint32_t getUid() const { return uid_; }

  // Messages handled so far (tests).
  uint32_t arrivalsHandled() const { return arrivals_.load(); }
  uint32_t framedHandled() const { return framed_.load(); }

  std::string report;

 private:
  void onMessage(uint32_t msg, uintptr_t w, intptr_t l);

  uint32_t uid_;
  uint32_t sid_;
  os::Window window_;
  const os::WindowHandle handle_;  // posted to from the network thread
  std::atomic<uint32_t> arrivals_{0};
  std::atomic<uint32_t> framed_{0};
};

}  // namespace protocol::session
