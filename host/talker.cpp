#include "host/talker.h"

#include <chrono>
#include <string>
#include <vector>

#include "host/latency_histogram.h"
#include "host/test_frames.h"
#include "protocol/iaudio_session.h"
#include "protocol/voice_records.h"

namespace sessionhost {

namespace {

constexpr int32_t kRefused = 2;

}  // namespace

Talker::~Talker() {
  stop();
}

bool Talker::start(const Plan& plan, DoneFn done) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (running_)
    return false;
  if (thread_.joinable())
    thread_.join();  // the last talk is over; its thread has returned or is returning
  running_ = true;
  stopping_ = false;
  thread_ = std::thread([this, plan, done = std::move(done)] { run(plan, done); });
  return true;
}

void Talker::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable())
    thread_.join();
}

bool Talker::talking() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return running_;
}

bool Talker::sleepUntil(std::chrono::steady_clock::time_point until) {
  std::unique_lock<std::mutex> lock(mutex_);
  wake_.wait_until(lock, until, [this] { return stopping_; });
  return !stopping_;
}

// The talker's thread: the host's audio thread of the channel.
void Talker::run(Plan plan, DoneFn done) {
  Result r;
  const uint32_t frames = plan.ms < kFrameMs ? 1 : plan.ms / kFrameMs;
  const size_t frameSize = testFrameSize(plan.codec);
  const auto began = std::chrono::steady_clock::now();
  protocol::session::VoiceChat record;
  record.codec = static_cast<uint16_t>(plan.codec);
  // Mode 0: the frames of the record being filled; each carries the time its record goes out.
  std::vector<std::string> pending;
  uint32_t inRecord = 0;
  auto sendRecord = [&] {
    const int64_t now = monotonicUs();
    for (std::string& frame : pending) {
      stampTestFrame(frame, now);
      char header[8];
      size_t headerSize = 0;
      protocol::session::writeCodecHeader(header, headerSize, frame.size(), plan.codec);
      record.frames.append(header, headerSize);
      record.frames += frame;
    }
    pending.clear();
    if (session_->sendVoice(record, nextSeq_) == kRefused)
      ++r.refused;
    nextSeq_ += kSeqStep;
    ++r.records;
    record.frames.clear();
    inRecord = 0;
  };
  for (uint32_t i = 0; i < frames; ++i) {
    if (!sleepUntil(began + std::chrono::milliseconds(uint64_t{i} * kFrameMs))) {
      r.cut = true;
      break;
    }
    const std::string frame = makeTestFrame(plan.uid, nextCounter_, frameSize, monotonicUs());
    if (plan.mode == 0) {
      pending.push_back(frame);
      if (++inRecord == kFramesPerRecord)
        sendRecord();
    } else if (session_->sendFrame(nextCounter_, frame, plan.codec, 0, 0, i == 0) == kRefused) {
      ++r.refused;
    }
    ++nextCounter_;
    ++r.frames;
  }
  if (!r.cut) {
    if (inRecord > 0)
      sendRecord();  // the end of the talk: a shorter record
    session_->stopVoice(false);
  }
  // Over before it is reported, so whoever learns of the end may start the next talk at once.
  {
    std::lock_guard<std::mutex> lock(mutex_);
    running_ = false;
  }
  done(r);
}

}  // namespace sessionhost
