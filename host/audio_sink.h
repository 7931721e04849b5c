// The host's audio sink of one channel: it counts what each speaker's voice brings and checks
// every frame against the talker's pattern. It never calls the module, and it runs on whatever
// thread the module calls it on (the network library's, for received voice; the user-interface
// thread's, for voice a local video process returned).
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "host/event_log.h"
#include "host/latency_histogram.h"
#include "host/playback.h"
#include "protocol/iaudio_sink.h"

namespace sessionhost {

class HostAudioSink final : public protocol::session::IAudioSink {
 public:
  struct Counts {
    uint64_t packets = 0;
    uint64_t frames = 0;
    int64_t gaps = 0;      // frame numbers passed over and not (yet) arrived
    uint64_t repeats = 0;  // frames that arrived again
    uint64_t bad = 0;      // frames that failed their check
    // Voice calls that came neither on the network library's thread nor on the user-interface
    // thread (the one that created the sink).
    uint64_t offThread = 0;
    // Packets whose first frame comes before the previous packet's first frame: a packet that
    // overtook an earlier one (interleaved packets still start in rising order).
    uint64_t reordered = 0;
  };

  // The playback delay the sink answers for resend intervals.
  static constexpr uint32_t kBufferMs = Playback::kBufferMs;
  // What it answers for jitter queries.
  static constexpr uint32_t kJitterDelayMs = 200;

  HostAudioSink(std::string channel, EventLog& log);
  ~HostAudioSink() = default;

  void onVoiceFrame(uint32_t uid, uint32_t subSid, uint32_t frame, const char* data, uint32_t size,
                    uint32_t timestamp, uint8_t flags, uint16_t codec, uint8_t mark) override;
  void onVoicePacket(uint32_t uid, uint32_t subSid, uint32_t seq, const char* data, uint32_t size,
                     uint32_t timestamp) override;
  void onIgnoreVoice(uint32_t uid, bool ignore) override;
  void onStopVoice(uint32_t uid) override;
  void setPacketNotifyer(protocol::session::IPacketNotifyer* notifyer) override;
  void setVoicePullNotifyer(protocol::session::IVoicePullNotifyer* notifyer) override;
  uint32_t getResendInterval(uint32_t uid, uint32_t seq) override;
  uint32_t getJitterDelay(uint32_t value) override;

  // The module's faces are no longer used (the sink is detached or the session goes).
  void stopReports() { playback_.setNotifyers(nullptr, nullptr); }
  std::map<uint32_t, Playback::Counts> playbackCounts() const { return playback_.counts(); }

  // Per speaker uid, and as one readable line.
  std::map<uint32_t, Counts> counts() const;
  // The one-way latency of each speaker's frames that carried a send time.
  std::map<uint32_t, LatencyHistogram> latencies() const;
  std::string summary() const;

 private:
  struct Speaker {
    Counts counts;
    bool started = false;
    uint32_t first = 0;    // the first frame number heard
    uint32_t highest = 0;  // the highest frame number heard
    uint64_t window = 0;   // bit n: frame highest - n arrived
    uint32_t lastFrame = 0;
    uint32_t lastStamp = 0;
    bool packetStarts = false;  // the next frame checked is the first of its packet
    bool anyPacket = false;     // packetFirst holds a packet's first frame
    uint32_t packetFirst = 0;
    LatencyHistogram latency;
    bool heard = false;     // voiceHeard went out
    bool badNoted = false;  // voiceBad went out
  };

  // Under mutex_: one frame of speaker uid, its number as the module gave it (or none).
  void frame(Speaker& s, uint32_t uid, std::string_view bytes, const uint32_t* number);
  void track(Speaker& s, uint32_t counter);
  Speaker& speaker(uint32_t uid, bool& offThread);

  std::string channel_;
  EventLog& log_;
  mutable std::mutex mutex_;
  std::map<uint32_t, Speaker> speakers_;                           // guarded by mutex_
  protocol::session::IPacketNotifyer* packetNotifyer_ = nullptr;   // user-interface thread
  protocol::session::IVoicePullNotifyer* pullNotifyer_ = nullptr;  // user-interface thread
  const std::thread::id uiThread_;
  Playback playback_;
};

}  // namespace sessionhost
