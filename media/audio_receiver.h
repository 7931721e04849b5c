// The receive side of a session's voice: parsing, splitting and delivery to the host's sink.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "media/voice_seq_tracker.h"

namespace protocol::session {

class AudioStatistics;
class IAudioOwner;
class IAudioSink;
struct PChatQualityVoiceExRes;

// What one frame head byte says.
struct FrameHead {
  uint8_t index = 0;
  bool mark = false;
  bool limit = false;
};

// One parsed incoming packet. Its byte views point into the packet being handled and are valid
// only while it is; the frame lists keep their capacity from packet to packet.
struct ReceivedVoice {
  uint32_t seq = 0;
  uint32_t timestamp = 0;
  uint32_t uid = 0;
  uint32_t subSid = 0;
  uint8_t flags = 0;
  uint8_t count = 0;   // frames, as the count byte says (low 4 bits)
  bool limit = false;  // bit 7 of the count byte
  uint16_t codec = 0;
  uint32_t base = 0;
  bool framed = false;
  uint32_t uri = 0;
  std::string_view payload;
  std::vector<std::string_view> frames;  // without head and codec header
  std::vector<FrameHead> heads;          // one per frame

  void reset();
};

// Parses the voice packets that arrive for its session, drops the users the session ignores,
// splits framed payloads into frames and hands them to the host's sink at once, then posts
// the bookkeeping to the statistics window. Runs on the network thread (the user-interface
// thread for voice returned by a local video process) under the audio handler manager's lock.
class AudioReceiver {
 public:
  AudioReceiver(IAudioOwner* owner, AudioStatistics* statistics);
  AudioReceiver(const AudioReceiver&) = delete;
  AudioReceiver& operator=(const AudioReceiver&) = delete;

  // False only for a null pointer.
  static bool parseFrameHead(const char* bytes, FrameHead& out);
  // Fills the current record from a VoiceChatEx payload: its header fields and one entry per
  // whole frame; stops silently at the first frame that does not check out. Throws
  // sox::UnpackError when the payload's own fields are cut short.
  void splitFrames(std::string_view payload);
  // The frame numbers (base + index) of every frame of the packet; true when the whole frames
  // string was read.
  static bool collectFrameSeqs(const PChatQualityVoiceExRes& packet, std::set<uint32_t>& seqs);

  // One whole packet (header included) of `length` bytes. Throws sox::UnpackError for a packet
  // cut short; the record is released either way.
  void onData(const char* data, uint32_t length, int32_t connId);

  // Manager lock held.
  void setSink(IAudioSink* sink) { sink_ = sink; }
  IAudioSink* getSink() const { return sink_; }
  // Codec of the last delivered packet, -1 before the first. Any thread.
  int32_t lastCodec() const { return lastCodec_.load(std::memory_order_relaxed); }
  // The record being handled (tests).
  const ReceivedVoice& current() const { return current_; }

  // --- Frame tracking of framed voice, under the tracker lock.

  // User-interface thread: a framed packet arrived; a gap since the user's highest packet is
  // asked for (see kMaxGapHalfSteps).
  void onFramedVoice(const PChatQualityVoiceExRes& packet);
  // Host playback threads: a frame was played (or came late): {seq, packet complete}.
  std::pair<uint32_t, bool> resolveFrame(uint32_t uid, uint32_t frame);
  // Host playback threads: every framesPerPacket-th missing frame of a user counts as one lost
  // packet (true).
  bool countMissingFrame(uint32_t uid, size_t framesPerPacket);
  // User-interface thread: forgets the users with no frame outstanding.
  void purgeIdleUsers();
  size_t trackerCount();
  // A copy of uid's tracker (tests); false without one.
  bool trackerOf(uint32_t uid, VoiceSeqTracker& out);

  // A framed gap is asked for while (seq - highest) / 2 is at most this (19 packets missing).
  static constexpr uint32_t kMaxGapHalfSteps = 20;

 private:
  void parse(const char* data, uint32_t length);
  void deliver();

  IAudioOwner* owner_;
  AudioStatistics* statistics_;
  IAudioSink* sink_ = nullptr;
  std::atomic<int32_t> lastCodec_{-1};
  ReceivedVoice current_;
  std::mutex trackerLock_;
  std::map<uint32_t, VoiceSeqTracker> trackers_;  // guarded by trackerLock_
};

}  // namespace protocol::session
