// A host audio sink for tests: it keeps what the module delivers and counts every call, from
// whatever thread it comes. A test may run a hook inside each delivery.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "protocol/iaudio_sink.h"

namespace test {

// Voice deliveries arrive on the module's threads while the test reads from its own, so the stored
// frames, packets and last thread id sit behind one mutex and the counters are atomic. A delivery
// stores its data under the lock, releases it, raises its counter and then runs the hook. Readers
// get copies, which later deliveries cannot change. The remaining callbacks only count, keep a
// pointer or answer a preset value.
class RecordingAudioSink : public protocol::session::IAudioSink {
 public:
  struct Frame {
    uint32_t uid, subSid, frame;
    std::string bytes;
    uint32_t timestamp;
    uint8_t flags;
    uint16_t codec;
    uint8_t mark;
  };
  struct Packet {
    uint32_t uid, subSid, seq;
    std::string payload;
    uint32_t timestamp;
  };

  void onVoiceFrame(uint32_t uid, uint32_t subSid, uint32_t frame, const char* data, uint32_t size,
                    uint32_t timestamp, uint8_t flags, uint16_t codec, uint8_t mark) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // With `keep` off, the delivery still updates the thread id and the counter and runs the
      // hook; only the copy of the bytes is skipped, so long runs do not grow the vector.
      if (keep)
        frames_.push_back(
            {uid, subSid, frame, std::string(data, size), timestamp, flags, codec, mark});
      lastThread_ = std::this_thread::get_id();
    }
    // Raised after the frame is stored, so a test that waits for the count to reach n finds at
    // least n frames in `frames()` when `keep` has been on throughout.
    ++frameCalls;
    // Runs on the delivering thread with the mutex released; a hook that calls `frames()` or
    // `lastThread()` would otherwise lock the same non-recursive mutex twice.
    if (onDelivery)
      onDelivery();
  }
  void onVoicePacket(uint32_t uid, uint32_t subSid, uint32_t seq, const char* data, uint32_t size,
                     uint32_t timestamp) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (keep)
        packets_.push_back({uid, subSid, seq, std::string(data, size), timestamp});
      lastThread_ = std::this_thread::get_id();
    }
    ++packetCalls;
    if (onDelivery)
      onDelivery();
  }
  void onIgnoreVoice(uint32_t, bool) override { ++ignoreCalls; }
  void onStopVoice(uint32_t) override { ++stopCalls; }
  void setPacketNotifyer(protocol::session::IPacketNotifyer* n) override { packetNotifyer = n; }
  void setVoicePullNotifyer(protocol::session::IVoicePullNotifyer* n) override { pullNotifyer = n; }
  uint32_t getResendInterval(uint32_t, uint32_t) override { return resendInterval; }
  uint32_t getJitterDelay(uint32_t) override { return jitterDelay; }

  std::vector<Frame> frames() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
  }
  std::vector<Packet> packets() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return packets_;
  }
  // Covers frame and packet deliveries only; before the first one it equals a default-constructed
  // id, which stands for no thread.
  std::thread::id lastThread() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lastThread_;
  }

  // Set before voice flows.
  bool keep = true;
  // Read without the lock on the delivering thread, so replacing it while voice flows would be a
  // data race.
  std::function<void()> onDelivery;
  uint32_t resendInterval = 200;
  uint32_t jitterDelay = 200;

  std::atomic<uint32_t> frameCalls{0};
  std::atomic<uint32_t> packetCalls{0};
  std::atomic<uint32_t> ignoreCalls{0};
  std::atomic<uint32_t> stopCalls{0};
  protocol::session::IPacketNotifyer* packetNotifyer = nullptr;
  protocol::session::IVoicePullNotifyer* pullNotifyer = nullptr;

 private:
  mutable std::mutex mutex_;
  std::vector<Frame> frames_;    // guarded by mutex_
  std::vector<Packet> packets_;  // guarded by mutex_
  std::thread::id lastThread_;   // guarded by mutex_
};

}  // namespace test
