/*
 * Collects what happened to received voice packets and turns it into a binary report. Notices from
 * other threads are posted to a window, whose handler onMessage passes them on to the audio
 * handler, to recordEvent, or both. Records are kept per user and sequence number, and an event
 * may only create one when its caller says so; among the posted notices that is a lost packet.
 * marshalReport later writes out the records that have gone quiet and erases them. The maps have
 * no lock, as they are touched only on the window's thread.
 */
#include "media/audio_statistics.h"

#include <algorithm>
#include <limits>
#include <memory>

#include "media/audio_handler.h"
#include "media/voice_packets.h"
#include "platform/os/clock.h"

namespace protocol::session {

namespace {

// Bytes of a user entry's head in the report: uid, reports, records held, records written.
constexpr size_t kUserHeadBytes = 4 + 2 + 2 + 1;
// Bits of linkMask that stand for arrivals.
constexpr size_t kLinkMaskArrivalBits = 8;
// Shares linkMask with the arrival bits; toggled when the final event has the same time as the
// resend request.
constexpr uint8_t kFinalAtRequestBit = 0x80;

void put8(std::string& out, uint8_t v) {
  out.push_back(static_cast<char>(v));
}
// Low byte first, whatever the machine's byte order; put32 builds on it, so 0x01020304 is written
// as 04 03 02 01.
void put16(std::string& out, uint16_t v) {
  put8(out, static_cast<uint8_t>(v));
  put8(out, static_cast<uint8_t>(v >> 8));
}
void put32(std::string& out, uint32_t v) {
  put16(out, static_cast<uint16_t>(v));
  put16(out, static_cast<uint16_t>(v >> 16));
}

// Must match writeRecord field by field, because marshalReport uses it to keep within the byte
// limit: 43 fixed bytes plus 4 per arrival time, so 51 for a record with two arrivals.
size_t recordBytes(const VoiceSeqStat& s) {
  return 4 + 4 + 4 + 1 + 1 + 4 + 4 + 4 + 4 + 4 + 4 + 1 + 4 + 4 * s.arrivalTimes.size();
}

void writeRecord(std::string& out, uint32_t seq, const VoiceSeqStat& s) {
  put32(out, seq);
  put32(out, s.reportTime);
  put32(out, s.requestTime);
  put8(out, s.state);
  put8(out, s.firstLinkFlag ? 1 : 0);
  put32(out, s.firstLink);
  put32(out, s.otherLink);
  put32(out, s.gapLastSeq);
  put32(out, s.gapLastTime);
  put32(out, s.finalSeq);
  put32(out, s.finalTime);
  put8(out, s.linkMask);
  put32(out, static_cast<uint32_t>(s.arrivalTimes.size()));
  for (uint32_t t : s.arrivalTimes)
    put32(out, t);
}

}  // namespace

// handle_ is declared after window_ and so is initialised after it; the window must exist before
// its handle is read.
AudioStatistics::AudioStatistics(AudioHandler* handler, uint32_t uid, uint32_t sid)
    : handler_(handler),
      uid_(uid),
      sid_(sid),
      window_([this](uint32_t msg, uintptr_t w, intptr_t l) { onMessage(msg, w, l); }),
      handle_(window_.handle()) {}

AudioStatistics::~AudioStatistics() {
  // The window's callback captures this, so it has to be gone before the maps are.
  window_.destroy();
}

// Any thread.
void AudioStatistics::postVoiceArrived(uint32_t uid, uint32_t seq, int32_t connId) {
  // Ownership travels with the message: onMessage takes the pointer back into a unique_ptr, and
  // the discard function goes along for a message that is never handled.
  auto* record = new VoiceArrival{uid, seq, connId};
  os::post(handle_, kMsgVoiceArrived, 0, reinterpret_cast<intptr_t>(record),
           &os::discardDelete<VoiceArrival>);
}

// Any thread.
void AudioStatistics::postVoicePlayed(uint32_t uid, uint32_t seq) {
  os::post(handle_, kMsgVoicePlayed, uid, static_cast<intptr_t>(seq));
}

// Any thread.
void AudioStatistics::postVoiceLost(uint32_t uid, uint32_t seq) {
  os::post(handle_, kMsgVoiceLost, uid, static_cast<intptr_t>(seq));
}

// Any thread.
void AudioStatistics::postFramedVoice(int32_t connId, PChatQualityVoiceExRes* packet) {
  // The id passes through uint32_t so that a negative one is not sign-extended: -1 travels as
  // 4294967295 and is turned back into -1 in onMessage.
  os::post(handle_, kMsgFramedVoice, static_cast<uintptr_t>(static_cast<uint32_t>(connId)),
           reinterpret_cast<intptr_t>(packet), &os::discardDelete<PChatQualityVoiceExRes>);
}

void AudioStatistics::onMessage(uint32_t msg, uintptr_t w, intptr_t l) {
  switch (msg) {
    case kMsgVoiceArrived: {
      std::unique_ptr<VoiceArrival> record(reinterpret_cast<VoiceArrival*>(l));
      ++arrivalsHandled_;
      if (record)
        onArrival(*record);
      break;
    }
    case kMsgVoicePlayed:
    case kMsgVoiceLost:
      // The cast to 32 bits restores a seq that became negative in a 32-bit intptr_t. Played and
      // lost differ only in the last argument.
      onReport(static_cast<uint32_t>(w), static_cast<uint32_t>(l), msg == kMsgVoiceLost);
      break;
    case kMsgFramedVoice: {
      std::unique_ptr<PChatQualityVoiceExRes> packet(reinterpret_cast<PChatQualityVoiceExRes*>(l));
      ++framedHandled_;
      // Without a handler the packet is just freed when the unique_ptr goes out of scope.
      if (packet && handler_ != nullptr)
        handler_->forwardFramedVoice(*packet, static_cast<int32_t>(static_cast<uint32_t>(w)));
      break;
    }
    default:
      break;
  }
}

void AudioStatistics::onArrival(const VoiceArrival& a) {
  if (handler_ != nullptr)
    handler_->forwardVoiceArrived(a.uid, a.seq, a.connId);
  const uint32_t now = os::timeGetTime();
  // emplace leaves an existing entry alone, so a duplicate packet keeps its first arrival time.
  arrivals_.emplace(std::make_pair(a.uid, a.seq), now);
  if (arrivals_.size() > kMaxArrivals)
    arrivals_.erase(arrivals_.begin());
  uint32_t linkValue = 0;
  bool linkFlag = true;
  if (handler_ != nullptr)
    handler_->getConnInfo(a.connId, linkValue, linkFlag);
  // Create is false: an ordinary packet adds no record, and its time waits in arrivals_ in case a
  // report comes later. Without a handler the link counts as value 0 with the flag set.
  recordEvent(a.uid, a.seq, now, kEventArrival, false, linkFlag, linkValue, 0);
}

void AudioStatistics::onReport(uint32_t uid, uint32_t seq, bool lost) {
  // Makes the user entry even for a played packet, so the report counter runs although recordEvent
  // may then find no packet record to update.
  AudioUserStat& user = users_[uid];
  if (user.reports != std::numeric_limits<uint16_t>::max())
    ++user.reports;
  recordEvent(uid, seq, os::timeGetTime(), kEventReport, lost, true, 0, 0);
}

void AudioStatistics::recordEvent(uint32_t uid, uint32_t seq, uint32_t time, int type, bool create,
                                  bool linkFlag, uint32_t linkValue, uint32_t extra) {
  auto userIt = users_.find(uid);
  if (userIt == users_.end()) {
    if (!create)
      return;  // nothing to add to, and nothing may be made
    userIt = users_.emplace(uid, AudioUserStat{}).first;
  }
  auto& packets = userIt->second.packets;
  auto it = packets.find(seq);
  if (it == packets.end()) {
    if (!create)
      return;
    // Room is made before the insert, so the new record is kept even if its seq is the lowest.
    if (packets.size() >= kMaxRecordsPerUser)
      packets.erase(packets.begin());
    it = packets.emplace(seq, VoiceSeqStat{}).first;
  }
  VoiceSeqStat& s = it->second;
  switch (type) {
    case kEventReport: {
      // Zero stands for "not yet" in the time fields. A second report changes the state but keeps
      // the first time.
      if (s.reportTime != 0) {
        s.state = VoiceSeqStat::kReportedAgain;
        return;
      }
      s.reportTime = time;
      auto arrival = arrivals_.find({uid, seq});
      // Brings in an arrival from before the record existed. It takes place 0 without link
      // details, so the next arrival uses bit 1 of linkMask.
      if (arrival != arrivals_.end() && s.arrivalTimes.empty())
        s.arrivalTimes.push_back(arrival->second);
      // onReport passes its lost flag as create, so here create tells the two kinds of report
      // apart.
      s.state = create ? VoiceSeqStat::kLost : VoiceSeqStat::kPlayed;
      break;
    }
    case kEventRequest:
      if (s.requestTime == 0)
        s.requestTime = time;
      break;
    case kEventArrival: {
      const size_t n = s.arrivalTimes.size();
      // Bit n belongs to the arrival at place n; from the ninth on, times are still stored but no
      // bit is set.
      if (linkFlag && n < kLinkMaskArrivalBits)
        s.linkMask |= static_cast<uint8_t>(1u << n);
      if (n == 0) {
        s.firstLink = linkValue;
        s.firstLinkFlag = linkFlag;
      } else if (linkValue != s.firstLink) {
        s.otherLink = linkValue;
      }
      s.arrivalTimes.push_back(time);
      break;
    }
    case kEventFinal:
      if (s.finalTime == 0) {
        s.finalTime = time;
        s.finalSeq = extra;
        if (s.requestTime == time)
          s.linkMask ^= kFinalAtRequestBit;
      }
      break;
    case kEventGap:
      if (s.gapLastTime == 0) {
        s.gapLastTime = time;
        s.gapLastSeq = extra;
      }
      break;
    default:
      break;
  }
}

bool AudioStatistics::isOld(const VoiceSeqStat& s, uint32_t now) const {
  // Other times do not count, so a record with neither of these is old at once. With the later one
  // at 1000, the record is still recent at 3999 and old at 4000.
  const uint32_t last = std::max(s.reportTime, s.requestTime);
  return last == 0 || now - last > kOldAfterMs;
}

void AudioStatistics::marshalReport(std::string& out, bool write) {
  const uint32_t now = os::timeGetTime();
  if (!write) {
    // Nobody reads these records: the old ones go so that they never pile up.
    for (auto userIt = users_.begin(); userIt != users_.end();) {
      auto& packets = userIt->second.packets;
      for (auto it = packets.begin(); it != packets.end();)
        it = isOld(it->second, now) ? packets.erase(it) : std::next(it);
      userIt->second.reports = 0;
      userIt = packets.empty() ? users_.erase(userIt) : std::next(userIt);
    }
    return;
  }
  if (users_.empty())
    return;
  // Built apart from out, which may already hold data, so that the size limit and the offsets of
  // the count bytes run from the report's own start.
  std::string report;
  put32(report, sid_);
  put8(report, 0);  // user entries, set below
  size_t written = 0;
  for (auto userIt = users_.begin(); userIt != users_.end() && written < kMaxReportUsers;) {
    if (report.size() + kUserHeadBytes > kMaxReportBytes)
      break;
    AudioUserStat& user = userIt->second;
    put32(report, userIt->first);
    put16(report, user.reports);
    // The number held before this report erases anything, so it includes the records written
    // below.
    put16(report, static_cast<uint16_t>(std::min<size_t>(user.packets.size(), UINT16_MAX)));
    const size_t countAt = report.size();
    put8(report, 0);  // records written, set below
    size_t records = 0;
    for (auto it = user.packets.begin(); it != user.packets.end() && records < kMaxReportRecords;) {
      if (!isOld(it->second, now)) {
        ++it;
        continue;
      }
      // What does not fit stays in the map for a later report; the user's entry remains, with the
      // count reached so far.
      if (report.size() + recordBytes(it->second) > kMaxReportBytes)
        break;
      writeRecord(report, it->first, it->second);
      ++records;
      it = user.packets.erase(it);
    }
    report[countAt] = static_cast<char>(records);
    ++written;
    user.reports = 0;
    // Users with recent or left-over records stay, with their report counter back at 0.
    userIt = user.packets.empty() ? users_.erase(userIt) : std::next(userIt);
  }
  // Offset 4 is the user count, right behind the 4-byte sid; the cap of 255 users keeps it within
  // one byte.
  report[4] = static_cast<char>(written);
  out += report;
}

}  // namespace protocol::session
