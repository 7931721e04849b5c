/*
 * Packs single codec frames into voice packets, or passes whole records on, depending on the
 * handler's transfer mode. A frame enters through sendFrame, which picks the strategy for the
 * mode; the strategy stores it in a FrameList and calls back into the sender, which builds a
 * payload once a packet's worth is held and hands it to the owner with the next sequence number.
 * The strategies share the sender's codec, flags and sequence number, so held frames are flushed
 * before the mode or codec changes. The owner is called with the sender lock held and must not
 * call back into a method that takes it.
 */
#include "media/audio_sender.h"

#include <algorithm>

#include "frame/log.h"
#include "media/audio_handler.h"
#include "media/audio_owner.h"
#include "media/voice_packets.h"
#include "protocol/voice_records.h"

namespace protocol::session {

namespace {

constexpr size_t kMaxPayload = PChatVoice::kMaxPayload;
// Frame head and the longest codec header.
constexpr size_t kMaxPrefix = 1 + kLongCodecHeader;

}  // namespace

// ---------------------------------------------------------------------------------------------
// FrameList

void FrameList::append(const char* prefix, size_t prefixSize, std::string_view frame) {
  bytes_.append(prefix, prefixSize);
  bytes_.append(frame.data(), frame.size());
  ends_.push_back(bytes_.size());
}

// Record i starts where the one before it ends, so one byte per record is tested. The result has a
// meaning only for lists whose records begin with a frame head, which mode 0 records do not.
bool FrameList::anyHeadBit(size_t n, uint8_t bit) const {
  for (size_t i = 0; i < n && i < ends_.size(); ++i) {
    if ((static_cast<uint8_t>(bytes_[end(i)]) & bit) != 0)
      return true;
  }
  return false;
}

// Offsets in ends_ count from the start of bytes_, so the survivors shift down: with ends 10, 25,
// 40, erasing one record cuts 10 bytes and leaves 15, 30. base stays, because the remaining frame
// heads still count from it.
void FrameList::eraseFirst(size_t n) {
  n = std::min(n, ends_.size());
  const size_t cut = end(n);
  bytes_.erase(0, cut);
  ends_.erase(ends_.begin(), ends_.begin() + static_cast<std::ptrdiff_t>(n));
  for (size_t& e : ends_)
    e -= cut;
}

void FrameList::clear() {
  bytes_.clear();
  ends_.clear();
}

// ---------------------------------------------------------------------------------------------
// The strategies. Each runs under the sender lock.

// Whole VoiceChat records of codec header + bytes (no head). In this system mode 0 frames come
// as whole records through sendVoice, so only its flush ever runs.
class AudioSender::FrameTranditionalTransStrategy final : public FrameTransStrategy {
 public:
  using FrameTransStrategy::FrameTransStrategy;

  void push(uint32_t, std::string_view frame, int32_t codec, uint8_t flags, uint8_t,
            bool) override {
    sender_->takeCodec(*this, codec, flags);
    char header[kMaxPrefix];
    size_t headerSize = 0;
    writeCodecHeader(header, headerSize, frame.size(), codec);
    // The held records go out first, without zero fill, when this one would take the packet past
    // the frame count or the payload size.
    if (!list_.empty() &&
        (list_.size() >= kMaxFramesPerPacket ||
         list_.bytes() + headerSize + frame.size() + kVoiceChatOverhead > kMaxPayload))
      sender_->sendBlock(list_, list_.size(), 0);
    list_.append(header, headerSize, frame);
    const size_t k = sender_->packetFrames(codec, kMaxFramesPerPacket);
    while (k > 0 && list_.size() >= k)
      sender_->sendBlock(list_, k, k);
  }

  void flush() override {
    // codec_ is still the codec of the held frames, as takeCodec flushes before it stores a new
    // one. Less than one packet's worth is discarded. Otherwise the last packet may be short: with
    // k at 5 and 7 records held, 5 go out, then 2 with fill for 3 if the codec has no header.
    const size_t k = sender_->packetFrames(sender_->codec_, kMaxFramesPerPacket);
    if (k == 0 || list_.size() < k) {
      list_.clear();
      return;
    }
    while (!list_.empty())
      sender_->sendBlock(list_, k, k);
  }

 private:
  FrameList list_;
};

// One list of numbered frames; a packet goes out whenever it holds a packet's worth.
class AudioSender::FrameContinuousTransStrategy final : public FrameTransStrategy {
 public:
  using FrameTransStrategy::FrameTransStrategy;

  void push(uint32_t counter, std::string_view frame, int32_t codec, uint8_t flags, uint8_t value,
            bool mark) override {
    // The flush inside takeCodec uses up a sequence number for the old frames, so the bump has to
    // follow it.
    if (sender_->takeCodec(*this, codec, flags))
      sender_->bumpSequence();
    sender_->collect(list_, counter, frame, codec, value, mark, kMaxFramesPerPacket);
  }

  void flush() override { sender_->sendEx(list_, list_.size()); }

 private:
  FrameList list_;
};

// Two lists taking the frames in turn, so each packet carries every second frame and a lost
// packet costs every second frame of a stretch instead of the whole stretch.
class AudioSender::FrameInterleaveTransStrategy final : public FrameTransStrategy {
 public:
  using FrameTransStrategy::FrameTransStrategy;

  void push(uint32_t counter, std::string_view frame, int32_t codec, uint8_t flags, uint8_t value,
            bool mark) override {
    if (sender_->takeCodec(*this, codec, flags))
      sender_->bumpSequence();
    // cur_ is read after takeCodec, whose flush sets it back to 0, so a new codec starts in list
    // 0. With 3 frames per packet, counters 0, 2, 4 fill list 0 and 1, 3, 5 fill list 1; each list
    // has its own base.
    sender_->collect(lists_[cur_], counter, frame, codec, value, mark, kMaxInterleavedFrames);
    cur_ = 1 - cur_;
  }

  void flush() override {
    sender_->sendEx(lists_[0], lists_[0].size());
    sender_->sendEx(lists_[1], lists_[1].size());
    cur_ = 0;
  }

 private:
  FrameList lists_[2];
  int cur_ = 0;
};

// ---------------------------------------------------------------------------------------------
// AudioSender

AudioSender::AudioSender(AudioHandler* handler, IAudioOwner* owner, uint8_t limit)
    : handler_(handler), owner_(owner), limit_(limit) {
  // The index is the transfer mode: sendFrame and flush look the strategy up by it, so the order
  // must not change.
  strategies_[0] = std::make_unique<FrameTranditionalTransStrategy>(this);
  strategies_[1] = std::make_unique<FrameContinuousTransStrategy>(this);
  strategies_[2] = std::make_unique<FrameInterleaveTransStrategy>(this);
}

AudioSender::~AudioSender() = default;

// Host audio thread.
int32_t AudioSender::sendVoice(const sox::Marshallable& voice, uint32_t seq) {
  std::lock_guard<std::mutex> lock(lock_);
  // Mode test and hand-over share one lock, so the mode cannot change in between. seq_ is left
  // alone, as the record carries the host's number.
  if (handler_->transferModeLocked() != 0)
    return 0;
  return owner_->onVoiceSent(voice, seq);
}

// Host audio thread.
int32_t AudioSender::sendFrame(uint32_t counter, std::string_view frame, int32_t codec,
                               uint8_t flags, uint8_t value, bool mark) {
  std::lock_guard<std::mutex> lock(lock_);
  const int32_t mode = handler_->transferModeLocked();
  if (mode < 1 || mode > 2)
    return 0;
  // A frame its header cannot describe, or that fills more than one packet, is never written:
  // its length would clobber the header's marker bits or the packet would be refused.
  if (!codecHeaderFits(codec, frame.size()) ||
      kVoiceChatExOverhead + 1 + codecHeaderSize(codec) + frame.size() > kMaxPayload) {
    // Only the first of a run of refused frames is logged; the next accepted frame arms the
    // warning again.
    if (!dropLogged_)
      WriteLog(kLogWarn, "voice frame of %u bytes cannot be sent with codec %d, dropped",
               static_cast<uint32_t>(frame.size()), codec);
    dropLogged_ = true;
    return kRefused;
  }
  dropLogged_ = false;
  // The old strategy is emptied before the bump, so its frames keep the old numbering. On a fresh
  // sender seq_ goes from 0 to 1002 here, and the bump for the first codec then changes nothing
  // because bit 1 is already set.
  if (mode != current_) {
    strategies_[current_]->flush();
    bumpSequence();
    current_ = mode;
  }
  strategies_[mode]->push(counter, frame, codec, flags, value, mark);
  return 0;
}

// The thread that stops the voice.
void AudioSender::flush() {
  std::lock_guard<std::mutex> lock(lock_);
  // Goes by the mode of the last collected frame, not the handler's present mode, so frames held
  // from before a mode change still go out.
  strategies_[current_]->flush();
}

// User-interface thread.
void AudioSender::skipSequence() {
  std::lock_guard<std::mutex> lock(lock_);
  seq_ += kSeqSkip;
}

void AudioSender::setLimit(uint8_t limit) {
  std::lock_guard<std::mutex> lock(lock_);
  limit_ = limit;
}

uint32_t AudioSender::getSeq() {
  std::lock_guard<std::mutex> lock(lock_);
  return seq_;
}

uint8_t AudioSender::makeFrameHead(uint32_t index, uint8_t value, bool mark) const {
  uint8_t head = static_cast<uint8_t>(index & kFrameIndexMask);
  if (mark)
    head |= kFrameMarkBit;
  // A limit of 0 turns the bit off; with a limit of 10, a value of 10 already sets it. Frames
  // collected before setLimit keep the head they were given.
  if (limit_ != 0 && value >= limit_)
    head |= kFrameLimitBit;
  return head;
}

// Moves on only when bit 1 is clear, and leaves it set: 4 becomes 1006, while 6 stays 6. A second
// bump before the next packet therefore does nothing, so a mode and codec change on the same frame
// counts once.
void AudioSender::bumpSequence() {
  if ((seq_ & 2) == 0)
    seq_ += kSeqBump;
}

// A result of 0 means no fixed packet size: collect then sends only when one of its limits is
// reached.
size_t AudioSender::packetFrames(int32_t codec, size_t cap) {
  const size_t k = handler_->framesPerPacket(codec);
  if (k <= cap)
    return k;
  if (!capLogged_)
    WriteLog(kLogWarn, "%u frames per packet for codec %d, sending %u", static_cast<uint32_t>(k),
             codec, static_cast<uint32_t>(cap));
  capLogged_ = true;
  return cap;
}

bool AudioSender::takeCodec(FrameTransStrategy& strategy, int32_t codec, uint8_t flags) {
  if (codec == codec_ && flags == flags_)
    return false;
  strategy.flush();  // what is held goes out under the old codec and flags
  codec_ = codec;
  flags_ = flags;
  return true;
}

void AudioSender::collect(FrameList& list, uint32_t counter, std::string_view frame, int32_t codec,
                          uint8_t value, bool mark, size_t maxFrames) {
  // What is held goes first when this frame would take the packet past a frame, index or byte
  // limit.
  if (!list.empty() &&
      (list.size() >= maxFrames || counter - list.base > kMaxFrameIndex ||
       list.bytes() + 1 + codecHeaderSize(codec) + frame.size() + kVoiceChatExOverhead >
           kMaxPayload))
    sendEx(list, list.size());
  // An empty list takes this frame as its base, giving it index 0. The subtraction in the test
  // above is unsigned: with base 100, counter 115 still fits as index 15, 116 starts a new packet,
  // and so does 99, which wraps to a huge distance.
  if (list.empty())
    list.base = counter;
  char prefix[kMaxPrefix];
  prefix[0] = static_cast<char>(makeFrameHead(counter - list.base, value, mark));
  size_t headerSize = 0;
  writeCodecHeader(prefix + 1, headerSize, frame.size(), codec);
  list.append(prefix, 1 + headerSize, frame);
  const size_t k = packetFrames(codec, maxFrames);
  // A loop, because the packet size can drop between calls and leave several packets' worth in the
  // list.
  while (k > 0 && list.size() >= k)
    sendEx(list, k);
}

size_t AudioSender::sendEx(FrameList& list, size_t n) {
  if (n == 0 || list.empty())
    return 0;
  n = std::min(n, list.size());
  VoiceChatEx payload;
  payload.flags = flags_;
  payload.count = static_cast<uint8_t>(n & VoiceChatEx::kCountMask);
  // The packet repeats the limit bit if at least one of its frames has it, so it shows without a
  // look at the frame heads.
  if (list.anyHeadBit(n, kFrameLimitBit))
    payload.count |= VoiceChatEx::kCountLimitBit;
  payload.codec = static_cast<uint16_t>(codec_);
  payload.base = list.base;
  payload.frames.reserve(VoiceChatEx::kFramesRoom);
  // first returns a view into the list's own buffer, so the bytes are taken before eraseFirst
  // moves them.
  payload.frames.assign(list.first(n));
  owner_->onVoiceExSent(payload, seq_);
  seq_ += kSeqStep;
  list.eraseFirst(n);
  return n;
}

size_t AudioSender::sendBlock(FrameList& list, size_t n, size_t fillTo) {
  if (n == 0 || list.empty())
    return 0;
  n = std::min(n, list.size());
  VoiceChat payload;
  payload.codec = static_cast<uint16_t>(codec_);
  payload.frames.assign(list.first(n));
  // Fill is measured by the first record, which eraseFirst has yet to remove: 2 records of 20
  // bytes filled up to 5 gain 60 zero bytes. Codecs with a header get no fill.
  if (n < fillTo && codecHeaderSize(codec_) == 0)
    payload.frames.append((fillTo - n) * list.recordSize(0), '\0');
  owner_->onVoiceSent(payload, seq_);
  seq_ += kSeqStep;
  list.eraseFirst(n);
  return n;
}

}  // namespace protocol::session
