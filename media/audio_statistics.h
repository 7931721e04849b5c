// The bookkeeping of a session's received voice on the user-interface thread: the window that
// carries the receive path's and the playback's notices there, and the records of the packets
// the resend logic asked for again, reported every minute.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/os/window.h"

namespace protocol::session {

class AudioHandler;
struct PChatQualityVoiceExRes;

// What happened to one requested or lost packet. Its wire form is the report's record.
struct VoiceSeqStat {
  uint32_t reportTime = 0;   // first played or lost report
  uint32_t requestTime = 0;  // first resend request
  uint8_t state = 0;         // kPlayed, kLost, kReportedAgain
  bool firstLinkFlag = true;
  uint32_t firstLink = 0;
  uint32_t otherLink = 0;
  uint32_t gapLastSeq = 0;
  uint32_t gapLastTime = 0;
  uint32_t finalSeq = 0;
  uint32_t finalTime = 0;
  uint8_t linkMask = 0;
  std::vector<uint32_t> arrivalTimes;

  static constexpr uint8_t kPlayed = 1;
  static constexpr uint8_t kLost = 2;
  static constexpr uint8_t kReportedAgain = 3;
};

// The records of one speaking user.
struct AudioUserStat {
  uint16_t reports = 0;  // played and lost reports since the last report; saturates
  std::map<uint32_t, VoiceSeqStat> packets;
};

// Owned by the session's AudioHandler and made on the user-interface thread with it; its window
// belongs to that thread. Posting works from any thread; everything else runs on the
// user-interface thread.
class AudioStatistics {
 public:
  // A plain packet arrived: lParam is a VoiceArrival.
  static constexpr uint32_t kMsgVoiceArrived = 31314;
  // The host played (31315) or lost (31316) a packet: wParam uid, lParam seq.
  static constexpr uint32_t kMsgVoicePlayed = 31315;
  static constexpr uint32_t kMsgVoiceLost = 31316;
  // A framed packet arrived: wParam the connection id, lParam the parsed packet.
  static constexpr uint32_t kMsgFramedVoice = 31317;

  // recordEvent types.
  static constexpr int kEventReport = 1;
  static constexpr int kEventRequest = 2;
  static constexpr int kEventArrival = 3;
  static constexpr int kEventFinal = 4;
  static constexpr int kEventGap = 5;

  // Arrival times kept for (uid, seq); the lowest pair goes first.
  static constexpr size_t kMaxArrivals = 600;
  // Records held per user; the lowest seq goes first.
  static constexpr size_t kMaxRecordsPerUser = 1024;
  // A record is written once neither of its times is this recent.
  static constexpr uint32_t kOldAfterMs = 2999;
  // What one report holds at most; the rest waits for the next one.
  static constexpr size_t kMaxReportUsers = 255;
  static constexpr size_t kMaxReportRecords = 255;
  static constexpr size_t kMaxReportBytes = 65535;

  struct VoiceArrival {
    uint32_t uid = 0;
    uint32_t seq = 0;
    int32_t connId = 0;
  };

  // Creates the hidden window on the calling (user-interface) thread. handler may be null
  // (tests): arrivals are then only recorded.
  AudioStatistics(AudioHandler* handler, uint32_t uid, uint32_t sid);
  // Destroys the window first (what is still queued for it is freed), then the records.
  ~AudioStatistics();
  AudioStatistics(const AudioStatistics&) = delete;
  AudioStatistics& operator=(const AudioStatistics&) = delete;

  // Any thread; the window owns the records from here on.
  void postVoiceArrived(uint32_t uid, uint32_t seq, int32_t connId);
  void postVoicePlayed(uint32_t uid, uint32_t seq);
  void postVoiceLost(uint32_t uid, uint32_t seq);
  void postFramedVoice(int32_t connId, PChatQualityVoiceExRes* packet);

  // User-interface thread.
  void recordEvent(uint32_t uid, uint32_t seq, uint32_t time, int type, bool create, bool linkFlag,
                   uint32_t linkValue, uint32_t extra);
  // Appends the report (nothing without user entries) and erases what it wrote. Without write,
  // the old records are erased unwritten and nothing is appended.
  void marshalReport(std::string& out, bool write);

  void setSid(uint32_t sid) { sid_ = sid; }
  uint32_t getSid() const { return sid_; }
  uint32_t getUid() const { return uid_; }

  // Inspection (tests).
  const std::map<uint32_t, AudioUserStat>& users() const { return users_; }
  const std::map<std::pair<uint32_t, uint32_t>, uint32_t>& arrivals() const { return arrivals_; }
  uint32_t arrivalsHandled() const { return arrivalsHandled_; }
  uint32_t framedHandled() const { return framedHandled_; }

 private:
  void onMessage(uint32_t msg, uintptr_t w, intptr_t l);
  void onArrival(const VoiceArrival& a);
  void onReport(uint32_t uid, uint32_t seq, bool lost);
  bool isOld(const VoiceSeqStat& s, uint32_t now) const;

  AudioHandler* handler_;
  uint32_t uid_;
  uint32_t sid_;
  std::map<std::pair<uint32_t, uint32_t>, uint32_t> arrivals_;
  std::map<uint32_t, AudioUserStat> users_;
  uint32_t arrivalsHandled_ = 0;
  uint32_t framedHandled_ = 0;
  os::Window window_;
  const os::WindowHandle handle_;  // posted to from other threads
};

}  // namespace protocol::session
