// A host media listener for tests: it counts each slot's calls and keeps their arguments; a
// test may run an action inside each call.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "protocol/imedia_listener.h"

namespace test {

// Turns each media callback into a per-slot count and a line of text that a test reads back
// through calls(). Every callback goes through note(), which counts first, then stores the line
// under the mutex, then runs the optional action. The counts are atomic and the lines are locked,
// so a test may read them while another thread delivers calls.
class RecordingMediaListener : public protocol::session::IMediaListener {
 public:
  void onText(const std::u16string&, const std::u16string&,
              const protocol::session::TextChat&) override {
    note(0, "text");
  }
  void onVoicePlayed(const std::u16string& userKey, const std::u16string& channelKey, uint32_t seq,
                     uint32_t extra) override {
    note(1, "played " + narrow(userKey) + " " + narrow(channelKey) + " " + std::to_string(seq) +
                " " + std::to_string(extra));
  }
  void onVoiceStopped(const std::u16string& userKey) override {
    note(2, "stopped " + narrow(userKey));
  }
  void onResendRequested(uint32_t uid) override { note(3, "resend " + std::to_string(uid)); }
  void onVoiceLost(uint32_t a, uint32_t b, uint32_t c) override {
    note(4, "lost " + std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(c));
  }
  void onOwnVoiceSent(uint32_t uid) override { note(5, "sent " + std::to_string(uid)); }
  void onResendSent(uint32_t uid) override { note(6, "resendSent " + std::to_string(uid)); }

  std::vector<std::string> calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  // Empties the texts only; the perSlot counts keep running.
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.clear();
  }
  std::atomic<uint32_t> perSlot[7] = {};
  std::function<void()> inside;  // set before calls come

 private:
  // Cuts each UTF-16 unit to one char, so only ASCII keys stay readable.
  static std::string narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }
  void note(int slot, std::string text) {
    ++perSlot[slot];
    {
      // The lock ends with this block, so the action can use calls() or clear() without locking
      // the non-recursive mutex twice.
      std::lock_guard<std::mutex> lock(mutex_);
      calls_.push_back(std::move(text));
    }
    if (inside)
      inside();
  }

  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

}  // namespace test
