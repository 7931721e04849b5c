// The sender of a session's voice: it packs the host's frames into packets and numbers them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace sox {
class Marshallable;
}

namespace protocol::session {

class AudioHandler;
class IAudioOwner;

// Collected frame records in one buffer that keeps its capacity between packets.
class FrameList {
 public:
  bool empty() const { return ends_.empty(); }
  size_t size() const { return ends_.size(); }
  size_t bytes() const { return bytes_.size(); }
  // Appends one record: `prefix` (frame head and codec header, as the strategy writes them),
  // then the frame bytes.
  void append(const char* prefix, size_t prefixSize, std::string_view frame);
  // The first n records, concatenated.
  std::string_view first(size_t n) const { return std::string_view(bytes_).substr(0, end(n)); }
  size_t recordSize(size_t i) const { return end(i + 1) - end(i); }
  // Whether the first byte (the frame head) of any of the first n records has `bit`.
  bool anyHeadBit(size_t n, uint8_t bit) const;
  void eraseFirst(size_t n);
  void clear();

  // The frame counter of the first record (frame lists with heads).
  uint32_t base = 0;

 private:
  size_t end(size_t n) const { return n == 0 ? 0 : ends_[n - 1]; }

  std::string bytes_;
  std::vector<size_t> ends_;
};

// Turns what the host's audio engine records into voice packets. In transfer mode 0 the host
// hands whole records with its own sequence numbers; in modes 1 and 2 single codec frames, which
// the strategy of the mode (Continuous, or Interleave with every second frame per packet)
// collects into VoiceChatEx payloads. Packets go to the session's voice hooks.
//
// One sender lock guards the sender's state, the strategies' lists and the handler's transfer
// settings. Taken by the host's audio thread (sendFrame, sendVoice), the thread that stops the
// voice (flush) and the user-interface thread (skipSequence, the setters). Comes after the
// session's handler guard and before the voice queue's locks.
class AudioSender {
 public:
  // A packet carries at most this many frames, so its 4-bit count and indices never wrap;
  // interleaved indices step by 2, so an interleaved packet carries at most 8.
  static constexpr size_t kMaxFramesPerPacket = 15;
  static constexpr size_t kMaxInterleavedFrames = 8;
  static constexpr uint32_t kMaxFrameIndex = 15;
  static constexpr uint32_t kSeqStep = 2;
  static constexpr uint32_t kSeqBump = 1002;
  static constexpr uint32_t kSeqSkip = 1000;
  static constexpr int32_t kRefused = 2;

  class FrameTransStrategy {
   public:
    explicit FrameTransStrategy(AudioSender* sender) : sender_(sender) {}
    virtual ~FrameTransStrategy() = default;
    FrameTransStrategy(const FrameTransStrategy&) = delete;
    FrameTransStrategy& operator=(const FrameTransStrategy&) = delete;
    virtual void push(uint32_t counter, std::string_view frame, int32_t codec, uint8_t flags,
                      uint8_t value, bool mark) = 0;
    virtual void flush() = 0;

   protected:
    AudioSender* sender_;
  };
  class FrameTranditionalTransStrategy;
  class FrameContinuousTransStrategy;
  class FrameInterleaveTransStrategy;

  AudioSender(AudioHandler* handler, IAudioOwner* owner, uint8_t limit);
  // Held frames are dropped.
  ~AudioSender();
  AudioSender(const AudioSender&) = delete;
  AudioSender& operator=(const AudioSender&) = delete;

  // Host audio thread. Mode 0: the record goes to the session's queue with the host's seq;
  // the queue's result. Other modes: dropped, 0.
  int32_t sendVoice(const sox::Marshallable& voice, uint32_t seq);
  // Host audio thread. Modes 1 and 2: the frame is collected; 0, or 2 for a frame its codec
  // header or one packet cannot carry (logged, dropped). Mode 0: nothing, 0.
  int32_t sendFrame(uint32_t counter, std::string_view frame, int32_t codec, uint8_t flags,
                    uint8_t value, bool mark);
  // Sends what the strategy in use holds.
  void flush();
  // The user moved to another sub-channel.
  void skipSequence();
  void setLimit(uint8_t limit);

  // The one frame head byte of a frame: index (low 4 bits), mark, limit bit.
  uint8_t makeFrameHead(uint32_t index, uint8_t value, bool mark) const;

  // The sender lock, for the handler's transfer settings.
  std::mutex& lock() { return lock_; }
  uint8_t limitLocked() const { return static_cast<uint8_t>(limit_); }
  // The sequence number of the next packet (tests).
  uint32_t getSeq();

 private:
  // Under the lock, for the strategies.
  void bumpSequence();
  // Frames per packet of the codec, capped (logged once).
  size_t packetFrames(int32_t codec, size_t cap);
  // Sends the first n records of a list as one VoiceChatEx packet; the number sent.
  size_t sendEx(FrameList& list, size_t n);
  // Sends the first n records as one VoiceChat packet, filled up with zero frames to `fillTo`
  // for codecs without a frame header.
  size_t sendBlock(FrameList& list, size_t n, size_t fillTo);
  // Adds a frame to a list with heads (head, codec header, frame bytes) and sends every
  // packet's worth of frames, at most maxFrames to a packet.
  void collect(FrameList& list, uint32_t counter, std::string_view frame, int32_t codec,
               uint8_t value, bool mark, size_t maxFrames);
  // Stores a new codec and flag byte when they differ, after flushing the strategy; true
  // when they changed.
  bool takeCodec(FrameTransStrategy& strategy, int32_t codec, uint8_t flags);

  AudioHandler* handler_;
  IAudioOwner* owner_;
  std::mutex lock_;
  uint32_t seq_ = 0;     // guarded by lock_
  int32_t codec_ = -1;   // guarded by lock_
  uint8_t flags_ = 0;    // guarded by lock_
  uint32_t limit_ = 0;   // guarded by lock_
  int32_t current_ = 0;  // guarded by lock_
  std::unique_ptr<FrameTransStrategy> strategies_[3];
  bool capLogged_ = false;   // guarded by lock_
  bool dropLogged_ = false;  // guarded by lock_
};

}  // namespace protocol::session
