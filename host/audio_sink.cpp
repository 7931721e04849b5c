#include "host/audio_sink.h"

#include <optional>
#include <thread>

#include "host/test_frames.h"
#include "protocol/voice_records.h"
#include "sockhub/sockhub_observe.h"

namespace sessionhost {

namespace {

// Frames further back than this behind the newest one cannot be told from repeats.
constexpr uint32_t kWindow = 64;

}  // namespace

HostAudioSink::HostAudioSink(std::string channel, EventLog& log)
    : channel_(std::move(channel)),
      log_(log),
      uiThread_(std::this_thread::get_id()),
      playback_(log) {}

HostAudioSink::Speaker& HostAudioSink::speaker(uint32_t uid, bool& offThread) {
  // Received voice comes on the network library's thread; voice a local video process
  // returned is injected on the user-interface thread.
  offThread = !core::Sockhub::inspect::OnNetworkThread() && std::this_thread::get_id() != uiThread_;
  Speaker& s = speakers_[uid];
  if (offThread)
    ++s.counts.offThread;
  if (!s.heard) {
    s.heard = true;
    log_.record("voiceHeard", uid, "channel " + channel_ + ": hearing uid " + std::to_string(uid),
                JsonObject().add("channel", channel_).add("uid", uid));
  }
  return s;
}

// Network thread (the user-interface thread for voice returned by a local video process).
void HostAudioSink::onVoiceFrame(uint32_t uid, uint32_t, uint32_t frameNumber, const char* data,
                                 uint32_t size, uint32_t timestamp, uint8_t, uint16_t, uint8_t) {
  std::lock_guard<std::mutex> lock(mutex_);
  bool offThread = false;
  Speaker& s = speaker(uid, offThread);
  // The frames of one packet share its timestamp and rise in number.
  if (s.counts.frames == 0 || timestamp != s.lastStamp || frameNumber <= s.lastFrame) {
    ++s.counts.packets;
    s.packetStarts = true;
  }
  s.lastStamp = timestamp;
  s.lastFrame = frameNumber;
  frame(s, uid, std::string_view(data, size), &frameNumber);
  playback_.onFrame(uid, frameNumber);
}

// Network thread: a whole VoiceChat of mode 0.
void HostAudioSink::onVoicePacket(uint32_t uid, uint32_t subSid, uint32_t seq, const char* data,
                                  uint32_t size, uint32_t) {
  uint32_t frames = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    bool offThread = false;
    Speaker& s = speaker(uid, offThread);
    ++s.counts.packets;
    s.packetStarts = true;
    protocol::session::VoiceChat record;
    try {
      sox::Unpack up(data, size);
      record.unmarshal(up);
      const bool whole = protocol::session::forEachBlockFrame(record.frames, record.codec,
                                                              [&](std::string_view bytes) {
                                                                frame(s, uid, bytes, nullptr);
                                                                ++frames;
                                                              });
      if (!whole)
        frame(s, uid, {}, nullptr);
    } catch (const sox::UnpackError&) {
      frame(s, uid, {}, nullptr);  // counted as one bad frame
    }
  }
  // It plays as long as its frames do (a bad record as long as a usual one).
  playback_.onPacket(uid, subSid, seq, frames == 0 ? Playback::kFramesPerPacket : frames);
}

void HostAudioSink::frame(Speaker& s, uint32_t uid, std::string_view bytes,
                          const uint32_t* number) {
  ++s.counts.frames;
  const bool first = s.packetStarts;
  s.packetStarts = false;
  uint32_t frameUid = 0;
  uint32_t counter = 0;
  int64_t sendUs = 0;
  const bool ok = checkTestFrame(bytes, frameUid, counter, &sendUs) && frameUid == uid &&
                  (number == nullptr || *number == counter);
  if (!ok) {
    ++s.counts.bad;
    if (!s.badNoted) {
      s.badNoted = true;
      log_.record(
          "voiceBad", uid,
          "channel " + channel_ + ": a frame of uid " + std::to_string(uid) + " failed its check",
          JsonObject().add("channel", channel_).add("uid", uid));
    }
    return;
  }
  if (sendUs != 0)
    s.latency.add(monotonicUs() - sendUs);
  if (first) {
    if (s.anyPacket && counter - s.packetFirst >= 0x80000000u)
      ++s.counts.reordered;
    s.anyPacket = true;
    s.packetFirst = counter;
  }
  track(s, counter);
}

void HostAudioSink::track(Speaker& s, uint32_t counter) {
  if (!s.started) {
    s.started = true;
    s.first = s.highest = counter;
    s.window = 1;
    return;
  }
  const uint32_t ahead = counter - s.highest;
  if (ahead != 0 && ahead < 0x80000000u) {
    s.counts.gaps += ahead - 1;
    s.window = ahead >= kWindow ? 0 : s.window << ahead;
    s.window |= 1;
    s.highest = counter;
    return;
  }
  const uint32_t behind = s.highest - counter;
  if (behind >= kWindow) {
    ++s.counts.repeats;  // too old to tell
    return;
  }
  const uint64_t bit = uint64_t{1} << behind;
  if ((s.window & bit) != 0) {
    ++s.counts.repeats;
    return;
  }
  s.window |= bit;
  // A late frame fills a gap, unless it comes from before the first one heard.
  if (behind < s.highest - s.first)
    --s.counts.gaps;
  else
    s.first = counter;
}

void HostAudioSink::onIgnoreVoice(uint32_t, bool) {}

// User-interface thread: the speaker stopped; the next voice of theirs is heard anew.
void HostAudioSink::onStopVoice(uint32_t uid) {
  playback_.onStop(uid);
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = speakers_.find(uid);
  if (it != speakers_.end()) {
    it->second.heard = false;
    it->second.badNoted = false;
  }
}

// The faces of playback reports: the playback thread reports through them.
void HostAudioSink::setPacketNotifyer(protocol::session::IPacketNotifyer* notifyer) {
  packetNotifyer_ = notifyer;
  playback_.setNotifyers(packetNotifyer_, pullNotifyer_);
}

void HostAudioSink::setVoicePullNotifyer(protocol::session::IVoicePullNotifyer* notifyer) {
  pullNotifyer_ = notifyer;
  playback_.setNotifyers(packetNotifyer_, pullNotifyer_);
}

uint32_t HostAudioSink::getResendInterval(uint32_t, uint32_t) {
  return kBufferMs;
}

uint32_t HostAudioSink::getJitterDelay(uint32_t) {
  return kJitterDelayMs;
}

std::map<uint32_t, HostAudioSink::Counts> HostAudioSink::counts() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::map<uint32_t, Counts> out;
  for (const auto& [uid, s] : speakers_)
    out[uid] = s.counts;
  return out;
}

std::map<uint32_t, LatencyHistogram> HostAudioSink::latencies() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::map<uint32_t, LatencyHistogram> out;
  for (const auto& [uid, s] : speakers_)
    out[uid] = s.latency;
  return out;
}

std::string HostAudioSink::summary() const {
  std::string text;
  for (const auto& [uid, c] : counts()) {
    if (!text.empty())
      text += "; ";
    text += "uid " + std::to_string(uid) + ": " + std::to_string(c.packets) + " packets, " +
            std::to_string(c.frames) + " frames, " + std::to_string(c.gaps) + " gaps, " +
            std::to_string(c.repeats) + " repeats, " + std::to_string(c.reordered) +
            " reordered, " + std::to_string(c.bad) + " bad, " + std::to_string(c.offThread) +
            " off the network thread";
  }
  return text.empty() ? "nothing heard" : text;
}

}  // namespace sessionhost
