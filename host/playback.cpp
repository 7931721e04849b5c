/*
 * Keeps a playback clock for each speaker without decoding sound: packet and frame numbers go in,
 * and reports of what was played, missing, lost or late come out. The arrival calls drop repeats
 * and file each number under its speaker, while one worker thread wakes at short intervals, moves
 * each speaker through the numbers now due and calls the notifyers. One mutex guards all the
 * shared state and is held during those calls too. Resend requests and late frames are queued on
 * arrival and sent by the worker.
 */
#include "host/playback.h"

#include <algorithm>

namespace sessionhost {

using protocol::session::IPacketNotifyer;
using protocol::session::IVoicePullNotifyer;

namespace {

void add(Playback::Counts& to, const Playback::Counts& c) {
  to.played += c.played;
  to.missing += c.missing;
  to.late += c.late;
  to.lost += c.lost;
  to.resendsAsked += c.resendsAsked;
}

}  // namespace

Playback::Playback(EventLog& log) : log_(log), thread_([this] { run(); }) {}

Playback::~Playback() {
  {
    // The lock is released before the join, because the worker needs the mutex to return from its
    // wait and see quit_.
    std::lock_guard<std::mutex> lock(mutex_);
    quit_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

// Waits for a running pass of the worker to end, so the old pointers are no longer called once
// this returns. Null turns the reports off while counting goes on.
void Playback::setNotifyers(IPacketNotifyer* packets, IVoicePullNotifyer* pull) {
  std::lock_guard<std::mutex> lock(mutex_);
  packets_ = packets;
  pull_ = pull;
}

// Plain packets advance by two per unit, frames by one. With first 100 and unitMs 60, packet 106
// is three units on and due 180 ms after base.
Playback::Clock::time_point Playback::playTime(const Speaker& s, uint32_t number) const {
  const uint32_t units = s.framed ? number - s.first : (number - s.first) / 2;
  return s.base + std::chrono::milliseconds(uint64_t{units} * s.unitMs);
}

// The set answers the lookup and the deque remembers the order, so the oldest number can be
// forgotten once the limit is passed. Both must change together.
bool Playback::Heard::take(uint32_t number) {
  if (!numbers.insert(number).second)
    return false;
  order.push_back(number);
  if (order.size() > kHeardPerSpeaker) {
    numbers.erase(order.front());
    order.pop_front();
  }
  return true;
}

void Playback::arrive(uint32_t uid, Speaker& s, uint32_t number, bool framed, uint32_t unitMs) {
  if (!s.started || s.stopping) {
    // A speaker heard again while stopping starts afresh. The old counts move to finished_ first,
    // and subSid is kept because onPacket set it just before this call.
    if (s.started) {
      add(finished_[uid], s.counts);
      const uint32_t subSid = s.subSid;
      s = Speaker{};
      s.subSid = subSid;
    }
    s.started = true;
    s.framed = framed;
    s.unitMs = unitMs;
    s.base = Clock::now() + std::chrono::milliseconds(kBufferMs);
    s.first = s.highest = s.nextDue = number;
  }
  // Unsigned subtraction survives wraparound: a result in the upper half means the number lies
  // behind. With nextDue 10, number 8 gives 0xFFFFFFFE and is too late.
  const uint32_t ahead = number - s.nextDue;
  if (ahead >= 0x80000000u) {
    if (framed) {
      ++s.counts.late;  // its time has passed
      if (lateFrames_.size() < kMaxPending)
        lateFrames_.emplace_back(uid, number);
    }
    return;
  }
  if (s.arrived.size() >= kMaxPending)
    return;
  s.arrived.insert(number);
  const uint32_t step = framed ? 1 : 2;
  if (number - s.highest < 0x80000000u && number != s.highest) {
    // A gap of plain packets: each missing one is asked for once.
    if (!framed) {
      // With highest 10 and packet 16 arriving, 12 and 14 are asked for. Moving highest to 16
      // afterwards keeps them from being asked for again.
      for (uint32_t missing = s.highest + step; missing != number; missing += step) {
        ++s.counts.resendsAsked;
        if (resendAsks_.size() < kMaxPending)
          resendAsks_.emplace_back(uid, missing);
      }
    }
    s.highest = number;
  }
}

// Network thread.
void Playback::onPacket(uint32_t uid, uint32_t subSid, uint32_t seq, uint32_t frames) {
  const uint32_t number = seq & ~1u;  // a resent packet stands for the even seq before it
  std::lock_guard<std::mutex> lock(mutex_);
  if (!heard_[uid].take(number))
    return;  // another copy of what was taken: played, reported or waiting already
  Speaker& s = speakers_[uid];
  s.subSid = subSid;
  arrive(uid, s, number, false, std::max<uint32_t>(frames, 1) * kFrameMs);
}

// Network thread.
void Playback::onFrame(uint32_t uid, uint32_t frame) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!heard_[uid].take(frame))
    return;
  arrive(uid, speakers_[uid], frame, true, kFrameMs);
}

// Only marks the speaker, so numbers already buffered still play before the worker removes it.
void Playback::onStop(uint32_t uid) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = speakers_.find(uid);
  if (it != speakers_.end())
    it->second.stopping = true;
}

bool Playback::step(uint32_t uid, Speaker& s, Clock::time_point now) {
  const uint32_t step = s.framed ? 1 : 2;
  // Past the highest number heard: a stopped speaker has played out.
  auto playedOut = [&s] { return s.nextDue != s.highest && s.nextDue - s.highest < 0x80000000u; };
  // Catches up on every number due since the last pass, so a late wake-up skips none.
  while (playTime(s, s.nextDue) <= now && !(s.stopping && playedOut())) {
    const uint32_t n = s.nextDue;
    const bool here = s.arrived.erase(n) != 0;
    if (s.framed) {
      ++(here ? s.counts.played : s.counts.missing);
      if (pull_ != nullptr && here)
        pull_->onVoiceFrameArrived(uid, n);
      else if (pull_ != nullptr)
        pull_->onVoiceFrameMissing(uid, n);
    } else {
      ++(here ? s.counts.played : s.counts.lost);
      if (pull_ != nullptr && here)
        pull_->onVoicePlayed(uid, s.subSid, n, 0);
      else if (pull_ != nullptr)
        pull_->onVoiceLost(uid, n, 0);
    }
    s.nextDue += step;
  }
  if (s.stopping && playedOut()) {
    log_.record("voiceStopped", uid, "", JsonObject().add("uid", uid));
    return false;
  }
  return true;
}

void Playback::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!quit_) {
    wake_.wait_for(lock, std::chrono::milliseconds(kStepMs));
    const auto now = Clock::now();
    for (auto it = speakers_.begin(); it != speakers_.end();) {
      if (step(it->first, it->second, now)) {
        ++it;
        continue;
      }
      // The totals must be saved before the erase destroys them.
      add(finished_[it->first], it->second.counts);
      it = speakers_.erase(it);
    }
    // What the network thread saw is told from here: never from inside the module's delivery.
    for (const auto& [uid, seq] : resendAsks_) {
      if (packets_ != nullptr)
        packets_->requestVoiceResend(uid, seq);
    }
    resendAsks_.clear();
    for (const auto& [uid, frame] : lateFrames_) {
      if (pull_ != nullptr)
        pull_->onVoiceFrameLate(uid, frame);
    }
    lateFrames_.clear();
  }
}

std::map<uint32_t, Playback::Counts> Playback::counts() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // A uid can have both finished and running counts, so the two are summed.
  std::map<uint32_t, Counts> out = finished_;
  for (const auto& [uid, s] : speakers_)
    add(out[uid], s.counts);
  return out;
}

}  // namespace sessionhost
