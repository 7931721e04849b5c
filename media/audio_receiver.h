// The receive side of a session's voice: parsing, splitting and delivery to the host's sink.
#pragma once

#include <atomic>
#include <cstdint>
#include <set>
#include <string_view>
#include <vector>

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

 private:
  void parse(const char* data, uint32_t length);
  void deliver();

  IAudioOwner* owner_;
  AudioStatistics* statistics_;
  IAudioSink* sink_ = nullptr;
  std::atomic<int32_t> lastCodec_{-1};
  ReceivedVoice current_;
};

}  // namespace protocol::session
