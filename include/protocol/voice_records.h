// The two records a voice packet carries as its payload, and the per-codec frame header written
// in front of each frame. Host and module build and read them alike: the host hands a VoiceChat
// to IAudioSession::sendVoice and receives marshalled payloads through its IAudioSink.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "packing/byte_order.h"
#include "packing/pack.h"

namespace protocol::session {

// Whole voice blocks: the frames, each as codec frame header and frame bytes, concatenated.
class SOX_API VoiceChat : public sox::Marshallable {
 public:
  static constexpr uint16_t kMarker = 0xFFFF;

  uint16_t marker = kMarker;
  uint16_t codec = 0;
  std::string frames;

  void marshal(sox::Pack& p) const override {
    p.push_uint16(marker).push_uint16(codec).push_varstr(frames);
  }
  void unmarshal(const sox::Unpack& up) override {
    marker = up.pop_uint16();
    codec = up.pop_uint16();
    frames = up.pop_varstr();
  }
};

// Numbered codec frames: each frame as frame head, codec frame header and frame bytes.
class SOX_API VoiceChatEx : public sox::Marshallable {
 public:
  // The count byte: the number of frames in the low 4 bits, bit 7 when any frame head has the
  // limit bit; bits 4 to 6 are not read.
  static constexpr uint8_t kCountMask = 0x0F;
  static constexpr uint8_t kCountLimitBit = 0x80;
  // A writer gives the frames string this much room up front.
  static constexpr size_t kFramesRoom = 256;

  uint8_t flags = 0;
  uint8_t count = 0;
  uint16_t codec = 0;
  uint32_t base = 0;
  std::string frames;

  uint8_t frameCount() const { return count & kCountMask; }
  bool hasLimit() const { return (count & kCountLimitBit) != 0; }

  void marshal(sox::Pack& p) const override {
    p.push_uint8(flags).push_uint8(count).push_uint16(codec).push_uint32(base).push_varstr(frames);
  }
  void unmarshal(const sox::Unpack& up) override {
    flags = up.pop_uint8();
    count = up.pop_uint8();
    codec = up.pop_uint16();
    base = up.pop_uint32();
    frames = up.pop_varstr();
  }
};

// Marshalled sizes of the two records without their frames.
inline constexpr size_t kVoiceChatOverhead = 2 + 2 + 2;
inline constexpr size_t kVoiceChatExOverhead = 1 + 1 + 2 + 4 + 2;

// One frame head byte: the index in the low 4 bits, then the mark and the limit bit.
inline constexpr uint8_t kFrameIndexMask = 0x0F;
inline constexpr uint8_t kFrameMarkBit = 0x10;
inline constexpr uint8_t kFrameLimitBit = 0x20;

// The codec frame header in front of each frame's bytes.
//   codecs 1, 5: 7 bytes FF 00 00 (L >> 11 & 3) (L >> 3) ((L & 7) << 5) FC, L = length + 7
//   codecs 2, 4, 22: u16 0xFC00 | length (10 bits)
//   codecs 0 and 3: no header, frames of 38 and 41 bytes
//   any other codec: no header, and a reader cannot find where a frame ends
inline constexpr size_t kLongCodecHeader = 7;
inline constexpr size_t kShortCodecHeader = 2;
inline constexpr uint32_t kShortHeaderMaxLength = 0x3FF;
inline constexpr uint32_t kCodec0FrameLength = 38;
inline constexpr uint32_t kCodec3FrameLength = 41;

inline bool hasLongCodecHeader(int32_t codec) {
  return codec == 1 || codec == 5;
}
inline bool hasShortCodecHeader(int32_t codec) {
  return codec == 2 || codec == 4 || codec == 22;
}

// 7, 2 or 0.
inline size_t codecHeaderSize(int32_t codec) {
  if (hasLongCodecHeader(codec))
    return kLongCodecHeader;
  return hasShortCodecHeader(codec) ? kShortCodecHeader : 0;
}

// Whether a frame of `length` bytes can be described by its codec's header: the short header
// holds 10 bits, the long one 11 once its 7 bytes are counted.
inline bool codecHeaderFits(int32_t codec, size_t length) {
  if (hasShortCodecHeader(codec))
    return length <= kShortHeaderMaxLength;
  if (hasLongCodecHeader(codec))
    return length + kLongCodecHeader <= 0x7FF;
  return true;
}

// Writes the header of a frame of `length` bytes into `out` (room for 7 bytes) and sets
// `headerSize`; false, writing nothing, for a codec without a header.
inline bool writeCodecHeader(char* out, size_t& headerSize, size_t length, int32_t codec) {
  if (hasLongCodecHeader(codec)) {
    const uint32_t total = static_cast<uint32_t>(length + kLongCodecHeader);
    out[0] = static_cast<char>(0xFF);
    out[1] = 0;
    out[2] = 0;
    out[3] = static_cast<char>((total >> 11) & 0x03);
    out[4] = static_cast<char>((total >> 3) & 0xFF);
    out[5] = static_cast<char>((total & 0x07) << 5);
    out[6] = static_cast<char>(0xFC);
    headerSize = kLongCodecHeader;
    return true;
  }
  if (hasShortCodecHeader(codec)) {
    sox::storeLe16(out, static_cast<uint16_t>(0xFC00 | (length & kShortHeaderMaxLength)));
    headerSize = kShortCodecHeader;
    return true;
  }
  return false;
}

// Reads the header at `in`, with `available` bytes after the frame head. True with the header
// size and the frame length; false when the header is cut short, malformed, or the codec has
// no way to tell a frame's length. The frame itself may still be longer than what is left: the
// caller compares `length > available - headerSize`.
inline bool parseCodecHeader(const char* in, size_t available, size_t& headerSize, size_t& length,
                             int32_t codec) {
  const auto byte = [in](size_t i) { return static_cast<uint8_t>(in[i]); };
  if (hasLongCodecHeader(codec)) {
    if (available < kLongCodecHeader || byte(0) != 0xFF || byte(6) != 0xFC)
      return false;
    const size_t total = (size_t{byte(4)} << 3) | (byte(5) >> 5);
    if (total < kLongCodecHeader)
      return false;  // a length below its own header
    headerSize = kLongCodecHeader;
    length = total - kLongCodecHeader;
    return true;
  }
  if (hasShortCodecHeader(codec)) {
    if (available < kShortCodecHeader)
      return false;
    const uint16_t word = sox::loadLe16(in);
    if ((word & 0xFC00) != 0xFC00)
      return false;
    headerSize = kShortCodecHeader;
    length = word & kShortHeaderMaxLength;
    return true;
  }
  if (codec == 0 || codec == 3) {
    headerSize = 0;
    length = codec == 0 ? kCodec0FrameLength : kCodec3FrameLength;
    return true;
  }
  return false;
}

// Walks the frames string of a VoiceChatEx. For each whole frame calls
// visit(head byte, frame bytes without head and header); stops silently at the first frame
// whose header fails or that runs past the end. Returns true when the whole string was read.
template <class Visit>
bool forEachFrame(std::string_view frames, int32_t codec, Visit visit) {
  size_t at = 0;
  while (at < frames.size()) {
    const uint8_t head = static_cast<uint8_t>(frames[at]);
    const size_t left = frames.size() - at - 1;
    size_t headerSize = 0;
    size_t length = 0;
    if (!parseCodecHeader(frames.data() + at + 1, left, headerSize, length, codec) ||
        length > left - headerSize)
      return false;
    visit(head, frames.substr(at + 1 + headerSize, length));
    at += 1 + headerSize + length;
  }
  return true;
}

// The same walk over the frames of a VoiceChat, which carry no head.
template <class Visit>
bool forEachBlockFrame(std::string_view frames, int32_t codec, Visit visit) {
  size_t at = 0;
  while (at < frames.size()) {
    const size_t left = frames.size() - at;
    size_t headerSize = 0;
    size_t length = 0;
    if (!parseCodecHeader(frames.data() + at, left, headerSize, length, codec) ||
        length > left - headerSize)
      return false;
    visit(frames.substr(at + headerSize, length));
    at += headerSize + length;
  }
  return true;
}

}  // namespace protocol::session
