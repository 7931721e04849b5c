/*
 * Turns raw voice packets into calls on the host's sink and keeps per-user frame trackers for
 * framed voice. Each packet is parsed into one reused record, split if it is framed, delivered,
 * and reported to the statistics object. That record has no lock of its own and relies on the
 * caller's serialization. The trackers have their own mutex, because arrival, playback and purging
 * reach them from different threads.
 */
#include "media/audio_receiver.h"

#include <memory>

#include "frame/perf_scope.h"
#include "media/audio_owner.h"
#include "media/audio_statistics.h"
#include "media/voice_packets.h"
#include "packing/out_packet.h"
#include "protocol/iaudio_sink.h"
#include "protocol/voice_records.h"

namespace protocol::session {

namespace {

constexpr uint16_t kTraceLevel = 1;

// The fields of a VoiceChatEx read in place; the frames stay a view of the payload.
struct VoiceChatExView {
  uint8_t flags = 0;
  uint8_t count = 0;
  uint16_t codec = 0;
  uint32_t base = 0;
  std::string_view frames;
};

// Throws sox::UnpackError when the fields are cut short.
VoiceChatExView readVoiceChatEx(std::string_view payload) {
  VoiceChatExView v;
  sox::Unpack up(payload.data(), payload.size());
  // The pops follow the wire order: two single bytes, a 16-bit codec, a 32-bit base, then the
  // length-prefixed frames string.
  v.flags = up.pop_uint8();
  v.count = up.pop_uint8();
  v.codec = up.pop_uint16();
  v.base = up.pop_uint32();
  v.frames = up.pop_varstr_ptr().view();
  return v;
}

}  // namespace

void ReceivedVoice::reset() {
  seq = timestamp = uid = subSid = 0;
  flags = count = 0;
  limit = false;
  codec = 0;
  base = 0;
  framed = false;
  uri = 0;
  payload = {};
  // Clearing drops the views into the packet but keeps the vectors' storage for the next one.
  frames.clear();
  heads.clear();
}

AudioReceiver::AudioReceiver(IAudioOwner* owner, AudioStatistics* statistics)
    : owner_(owner), statistics_(statistics) {}

// No length is passed, so a non-null pointer must have at least one readable byte; on null, the
// output stays as it was.
bool AudioReceiver::parseFrameHead(const char* bytes, FrameHead& out) {
  if (bytes == nullptr)
    return false;
  const uint8_t head = static_cast<uint8_t>(*bytes);
  out.index = head & kFrameIndexMask;
  out.mark = (head & kFrameMarkBit) != 0;
  out.limit = (head & kFrameLimitBit) != 0;
  return true;
}

void AudioReceiver::splitFrames(std::string_view payload) {
  if (payload.empty())
    return;  // no record fields, no frames
  const VoiceChatExView v = readVoiceChatEx(payload);
  current_.flags = v.flags;
  // One byte carries two values: 0x83 gives a count of 3 with the limit flag set.
  current_.count = v.count & VoiceChatEx::kCountMask;
  current_.limit = (v.count & VoiceChatEx::kCountLimitBit) != 0;
  current_.codec = v.codec;
  current_.base = v.base;
  // The walk is bounded by the bytes of the frames string, never by the count byte.
  forEachFrame(v.frames, v.codec, [this](uint8_t head, std::string_view bytes) {
    FrameHead h;
    const char byte = static_cast<char>(head);
    parseFrameHead(&byte, h);
    // Both lists grow together, because delivery pairs heads and frames by the same index.
    current_.heads.push_back(h);
    current_.frames.push_back(bytes);
  });
}

// Works from the packet alone and leaves the current record untouched, as the network thread may
// be filling that record at the same time. Numbers inserted before a bad frame stay in the set
// even though the result is then false.
bool AudioReceiver::collectFrameSeqs(const PChatQualityVoiceExRes& packet,
                                     std::set<uint32_t>& seqs) {
  if (packet.payload.empty())
    return true;
  VoiceChatExView v;
  try {
    v = readVoiceChatEx(packet.payload);
  } catch (const sox::UnpackError&) {
    return false;
  }
  return forEachFrame(v.frames, v.codec, [&seqs, &v](uint8_t head, std::string_view) {
    // With a base of 100, a head whose index is 3 yields frame 103.
    seqs.insert(v.base + (head & kFrameIndexMask));
  });
}

void AudioReceiver::onData(const char* data, uint32_t length, int32_t connId) {
  static const PerfFuncIds ids("protocol::session::AudioReceiver::onData");
  PerfScope scope(kTraceLevel, ids);
  // Whatever happens, nothing of this packet stays behind.
  struct Release {
    ReceivedVoice& record;
    // Runs on early returns and on exceptions alike, so no view outlives the caller's packet
    // buffer.
    ~Release() { record.reset(); }
  } release{current_};
  current_.reset();

  parse(data, length);
  // A zero uri marks a packet that is not voice, and the test order keeps the owner from being
  // asked about a uid that was never read.
  if (current_.uri == 0 || owner_->isVoiceIgnored(current_.uid))
    return;
  if (current_.framed) {
    splitFrames(current_.payload);
    // The statistics side handles the packet later, when the views in the record are gone, so it
    // gets a separately unpacked copy. The smart pointer frees that copy if unpacking throws, and
    // then the packet is neither posted nor delivered. The subtraction cannot wrap, since parse
    // has already read past the header.
    auto packet = std::make_unique<PChatQualityVoiceExRes>();
    sox::Unpack again(data + core::kHeaderSize, length - core::kHeaderSize);
    packet->unmarshal(again);
    statistics_->postFramedVoice(connId, packet.release());
  } else {
    // An unframed payload counts as one frame without a head, so the heads list stays empty here.
    current_.frames.push_back(current_.payload);
  }
  deliver();
  if (!current_.framed)
    statistics_->postVoiceArrived(current_.uid, current_.seq, connId);
}

// Reads the header and the voice fields; the packet's length field is not trusted, only the
// bytes that arrived. A URI that is not voice leaves the record's uri 0.
void AudioReceiver::parse(const char* data, uint32_t length) {
  sox::Unpack up(data, length);
  up.pop_uint32();  // length
  const uint32_t uri = up.pop_uint32();
  up.pop_uint16();  // resCode: not looked at
  const bool plain = uri == PChatVoice::uri;
  const bool framed = uri == PChatQualityVoiceExRes::uri;
  // Leaves before any field is filled. The third accepted type is handled as unframed voice,
  // though it carries one more trailing field than the plain one.
  if (!plain && !framed && uri != PChatQualityVoiceRes::uri)
    return;
  current_.seq = up.pop_uint32();
  current_.timestamp = up.pop_uint32();
  current_.uid = up.pop_uint32();
  current_.subSid = up.pop_uint32();
  current_.payload = up.pop_varstr_ptr().view();
  if (!plain)
    up.pop_uint32();  // extra: never read
  current_.framed = framed;
  // Set last, so a non-zero uri means that every field before it was read in full.
  current_.uri = uri;
}

void AudioReceiver::deliver() {
  static const PerfFuncIds ids("protocol::session::AudioReceiver::onVoice");
  PerfScope scope(kTraceLevel, ids);
  if (sink_ == nullptr)
    return;
  const ReceivedVoice& r = current_;
  if (r.framed) {
    for (size_t i = 0; i < r.frames.size(); ++i) {
      // Frames are numbered from the packet's base: base 200 with indexes 0, 1 and 2 gives 200,
      // 201 and 202.
      sink_->onVoiceFrame(r.uid, r.subSid, r.base + r.heads[i].index, r.frames[i].data(),
                          static_cast<uint32_t>(r.frames[i].size()), r.timestamp, r.flags, r.codec,
                          r.heads[i].mark ? 1 : 0);
    }
  } else {
    sink_->onVoicePacket(r.uid, r.subSid, r.seq, r.payload.data(),
                         static_cast<uint32_t>(r.payload.size()), r.timestamp);
  }
  // Reached only with a sink set. Unframed voice stores 0, the value the record was reset to.
  // Relaxed order is enough because no other data is published through this value.
  lastCodec_.store(r.codec, std::memory_order_relaxed);
}

// User-interface thread.
void AudioReceiver::onFramedVoice(const PChatQualityVoiceExRes& packet) {
  std::set<uint32_t> frames;
  // The result is not needed: the frames read before a damaged one are still tracked.
  collectFrameSeqs(packet, frames);
  std::vector<uint32_t> missing;
  {
    std::lock_guard<std::mutex> lock(trackerLock_);
    auto it = trackers_.find(packet.uid);
    if (it == trackers_.end()) {
      // A user's first packet has no earlier seq to measure from, so nothing is asked for.
      it = trackers_.emplace(packet.uid, VoiceSeqTracker{}).first;
    } else {
      const VoiceSeqTracker& t = it->second;
      const uint32_t gap = packet.seq - t.highest;
      // Seqs advance by two per packet. With a highest of 100, packet 106 asks for 102 and 104,
      // packet 140 asks for 102 up to 138, and packet 142 asks for nothing because 42 / 2 exceeds
      // the limit. An older or repeated seq fails the first test, which also discards its wrapped
      // gap.
      if (packet.seq > t.highest && gap / 2 <= kMaxGapHalfSteps) {
        // Counted by the distance, so that a seq near the top of the range cannot wrap the walk.
        for (uint32_t d = 2; d < gap; d += 2)
          missing.push_back(t.highest + d);
      }
    }
    // Entered after the gap has been measured against the tracker's earlier state, and also when
    // the gap was too large to ask for.
    it->second.update(packet.seq, frames);
  }
  // Sent outside the tracker lock: the requests reach the listeners.
  for (uint32_t seq : missing)
    owner_->requestResend2(packet.uid, seq);
}

std::pair<uint32_t, bool> AudioReceiver::resolveFrame(uint32_t uid, uint32_t frame) {
  std::lock_guard<std::mutex> lock(trackerLock_);
  auto it = trackers_.find(uid);
  if (it == trackers_.end())
    return {VoiceSeqTracker::kNoSeq, false};
  return it->second.resolve(frame);
}

bool AudioReceiver::countMissingFrame(uint32_t uid, size_t framesPerPacket) {
  // With one frame per packet each missing frame is a lost packet, so no tracker is needed; zero
  // frames per packet never counts as a loss.
  if (framesPerPacket == 1)
    return true;
  if (framesPerPacket == 0)
    return false;
  std::lock_guard<std::mutex> lock(trackerLock_);
  auto it = trackers_.find(uid);
  if (it == trackers_.end())
    return false;
  // With three frames per packet, the third call returns true and restarts the count. The
  // comparison also holds if the packet size shrinks between calls: a count of 4 followed by a
  // size of 3 reports a loss at once.
  if (++it->second.missingCount >= framesPerPacket) {
    it->second.missingCount = 0;
    return true;
  }
  return false;
}

void AudioReceiver::purgeIdleUsers() {
  std::lock_guard<std::mutex> lock(trackerLock_);
  // A purged user loses the highest seq and the missing count too, so the next framed packet
  // starts afresh and asks for no gap.
  for (auto it = trackers_.begin(); it != trackers_.end();)
    it = it->second.frames.empty() ? trackers_.erase(it) : std::next(it);
}

size_t AudioReceiver::trackerCount() {
  std::lock_guard<std::mutex> lock(trackerLock_);
  return trackers_.size();
}

bool AudioReceiver::trackerOf(uint32_t uid, VoiceSeqTracker& out) {
  std::lock_guard<std::mutex> lock(trackerLock_);
  auto it = trackers_.find(uid);
  if (it == trackers_.end())
    return false;
  // Copied under the lock, so the caller can read it while the original goes on changing.
  out = it->second;
  return true;
}

}  // namespace protocol::session
