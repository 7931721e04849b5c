// The host's playback of one channel: a thread that plays each speaker's voice 200 ms after it
// began and reports every packet's or frame's fate to the module, as an audio engine does. Each
// (uid, seq) or (uid, frame) is taken once, whichever link brings it first.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "host/event_log.h"
#include "protocol/iaudio_session.h"

namespace sessionhost {

class Playback {
 public:
  // The playback buffer: voice is played this long after the speaker's first packet.
  static constexpr uint32_t kBufferMs = 200;
  // A plain packet holds four 20 ms frames unless its record says otherwise: a speaker's packets
  // play as long as the frames of its first one.
  static constexpr uint32_t kFrameMs = 20;
  static constexpr uint32_t kFramesPerPacket = 4;
  static constexpr uint32_t kPacketMs = kFramesPerPacket * kFrameMs;
  // How often the thread looks at what is due.
  static constexpr uint32_t kStepMs = 5;
  // Entries kept per speaker ahead of play; anything further is dropped.
  static constexpr size_t kMaxPending = 512;
  // Numbers remembered per speaker as taken, so that a copy another link brings (double media,
  // a resend answered twice) is neither played nor reported again, even after the talk ended.
  static constexpr size_t kHeardPerSpeaker = 2048;

  struct Counts {
    uint64_t played = 0;        // packets (mode 0) or frames (modes 1 and 2) played in time
    uint64_t missing = 0;       // frames missing at their play time
    uint64_t late = 0;          // frames that came after their play time
    uint64_t lost = 0;          // packets missing at their play time
    uint64_t resendsAsked = 0;  // requestVoiceResend calls
  };

  explicit Playback(EventLog& log);
  // Stops the thread.
  ~Playback();
  Playback(const Playback&) = delete;
  Playback& operator=(const Playback&) = delete;

  // User-interface thread: the module's faces; null stops the reports (detach, session end).
  void setNotifyers(protocol::session::IPacketNotifyer* packets,
                    protocol::session::IVoicePullNotifyer* pull);
  // Network thread: a plain packet (seq; a resent one carries seq + 1) of `frames` frames or a
  // frame arrived.
  void onPacket(uint32_t uid, uint32_t subSid, uint32_t seq, uint32_t frames = kFramesPerPacket);
  void onFrame(uint32_t uid, uint32_t frame);
  // User-interface thread: the speaker stopped; its buffer plays out, then it starts anew.
  void onStop(uint32_t uid);

  std::map<uint32_t, Counts> counts() const;

 private:
  using Clock = std::chrono::steady_clock;
  struct Speaker {
    bool framed = false;
    bool started = false;
    Clock::time_point base;      // when the first unit plays
    uint32_t unitMs = kFrameMs;  // how long a unit (packet or frame) plays
    uint32_t first = 0;          // its number (seq or frame)
    uint32_t highest = 0;
    uint32_t nextDue = 0;  // the next number to play
    uint32_t subSid = 0;
    std::set<uint32_t> arrived;  // numbers not yet played
    bool stopping = false;
    Counts counts;
  };

  // The numbers of one speaker taken so far, the most recent kHeardPerSpeaker of them.
  struct Heard {
    std::set<uint32_t> numbers;
    std::deque<uint32_t> order;
    // False when `number` was taken already; else remembers it.
    bool take(uint32_t number);
  };

  void run();
  // Under mutex_: plays what is due of one speaker; false once it is done (stopped and empty).
  bool step(uint32_t uid, Speaker& s, Clock::time_point now);
  void arrive(uint32_t uid, Speaker& s, uint32_t number, bool framed, uint32_t unitMs);
  Clock::time_point playTime(const Speaker& s, uint32_t number) const;

  EventLog& log_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool quit_ = false;
  protocol::session::IPacketNotifyer* packets_ = nullptr;  // guarded by mutex_
  protocol::session::IVoicePullNotifyer* pull_ = nullptr;  // guarded by mutex_
  std::map<uint32_t, Speaker> speakers_;                   // guarded by mutex_
  std::map<uint32_t, Counts> finished_;                    // counts of speakers done
  std::map<uint32_t, Heard> heard_;                        // guarded by mutex_
  // Reports the network thread found, for the playback thread to make.
  std::vector<std::pair<uint32_t, uint32_t>> resendAsks_;  // {uid, seq}
  std::vector<std::pair<uint32_t, uint32_t>> lateFrames_;  // {uid, frame}
  std::thread thread_;
};

}  // namespace sessionhost
