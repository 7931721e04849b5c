// Voice packets as the media proxies send them, built for tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "media/voice_packets.h"
#include "packing/out_packet.h"
#include "protocol/voice_records.h"

namespace test {

// Header and body of one packet, as they arrive.
inline std::string packetBytes(uint32_t uri, const sox::Marshallable& body) {
  core::OutPacket out(uri, body);
  out.packHeader();
  return std::string(out.data(), out.packetSize());
}

// One frame of a VoiceChatEx: its index in the packet, mark, limit and bytes.
struct VoiceFrame {
  uint8_t index = 0;
  std::string bytes;
  bool mark = false;
  bool limit = false;
};

// The frames string of a VoiceChatEx: head, codec header, bytes for each frame.
inline std::string framesString(int32_t codec, const std::vector<VoiceFrame>& frames) {
  std::string out;
  for (const VoiceFrame& f : frames) {
    uint8_t head = f.index & protocol::session::kFrameIndexMask;
    if (f.mark)
      head |= protocol::session::kFrameMarkBit;
    if (f.limit)
      head |= protocol::session::kFrameLimitBit;
    out.push_back(static_cast<char>(head));
    char header[8];
    size_t size = 0;
    protocol::session::writeCodecHeader(header, size, f.bytes.size(), codec);
    out.append(header, size);
    out += f.bytes;
  }
  return out;
}

inline std::string voiceChatExPayload(int32_t codec, uint32_t base,
                                      const std::vector<VoiceFrame>& frames, uint8_t flags = 0) {
  protocol::session::VoiceChatEx ex;
  ex.flags = flags;
  ex.count = static_cast<uint8_t>(frames.size() & 0x0F);
  for (const VoiceFrame& f : frames) {
    if (f.limit)
      ex.count |= protocol::session::VoiceChatEx::kCountLimitBit;
  }
  ex.codec = static_cast<uint16_t>(codec);
  ex.base = base;
  ex.frames = framesString(codec, frames);
  return ex.packToString();
}

// 280|2 from uid with the given payload.
inline std::string framedVoicePacket(uint32_t uid, uint32_t seq, const std::string& payload,
                                     uint32_t subSid = 0, uint32_t timestamp = 0) {
  protocol::session::PChatQualityVoiceExRes p;
  p.seq = seq;
  p.timestamp = timestamp;
  p.uid = uid;
  p.subSid = subSid;
  p.payload = payload;
  p.extra = 0;
  return packetBytes(protocol::session::PChatQualityVoiceExRes::uri, p);
}

// 180|2 (or 38|2 with `chatVoice`) from uid.
inline std::string plainVoicePacket(uint32_t uid, uint32_t seq, const std::string& payload,
                                    bool chatVoice = false, uint32_t subSid = 0) {
  protocol::session::PChatQualityVoiceRes p;
  p.seq = seq;
  p.uid = uid;
  p.subSid = subSid;
  p.payload = payload;
  if (chatVoice) {
    const protocol::session::PChatVoice plain = p;  // the same fields without the extra word
    return packetBytes(protocol::session::PChatVoice::uri, plain);
  }
  return packetBytes(protocol::session::PChatQualityVoiceRes::uri, p);
}

}  // namespace test
