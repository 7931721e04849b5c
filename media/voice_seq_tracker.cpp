#include "media/voice_seq_tracker.h"

namespace protocol::session {

void VoiceSeqTracker::update(uint32_t seq, const std::set<uint32_t>& frameSet) {
  if (packets.count(seq) != 0)
    return;
  packets.emplace(seq, frameSet);
  for (uint32_t frame : frameSet)
    frames.emplace(frame, seq);  // a frame already mapped keeps its packet
  if (packets.size() >= kMaxPackets) {
    for (size_t i = 0; i < kDropPackets && !packets.empty(); ++i) {
      auto oldest = packets.begin();
      // The frames still mapped to it are those left in its set.
      for (uint32_t frame : oldest->second) {
        auto it = frames.find(frame);
        if (it != frames.end() && it->second == oldest->first)
          frames.erase(it);
      }
      packets.erase(oldest);
    }
  }
  if (seq > highest)
    highest = seq;
}

std::pair<uint32_t, bool> VoiceSeqTracker::resolve(uint32_t frame) {
  auto it = frames.find(frame);
  if (it == frames.end())
    return {kNoSeq, false};
  const uint32_t seq = it->second;
  auto packet = packets.find(seq);
  if (packet == packets.end()) {
    frames.erase(frames.begin(), it);  // the frames below this one are forgotten
    return {seq, false};
  }
  packet->second.erase(frame);
  frames.erase(frames.begin(), std::next(it));
  return {seq, packet->second.empty()};
}

}  // namespace protocol::session
