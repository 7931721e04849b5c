// Which frames of a speaker's framed packets are still to be played.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <utility>

namespace protocol::session {

// One per speaking user of framed voice. Not locked itself: its receiver's tracker lock guards
// it.
class VoiceSeqTracker {
 public:
  // Packets kept before the oldest half is dropped.
  static constexpr size_t kMaxPackets = 96;
  static constexpr size_t kDropPackets = 48;
  static constexpr uint32_t kNoSeq = 0xFFFFFFFF;

  // A new packet's frames; a repeated seq changes nothing.
  void update(uint32_t seq, const std::set<uint32_t>& frames);
  // {seq of the frame's packet, true when that packet has no frame left}; {kNoSeq, false} for
  // a frame not known.
  std::pair<uint32_t, bool> resolve(uint32_t frame);

  uint32_t highest = 0;
  uint32_t missingCount = 0;
  std::map<uint32_t, std::set<uint32_t>> packets;  // seq -> frames not yet played
  std::map<uint32_t, uint32_t> frames;             // frame -> seq
};

}  // namespace protocol::session
