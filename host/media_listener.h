// The host's media listener of one joined channel: the texts that arrive are shown and recorded
// as the event onText, each slot's calls are counted, and the resend notices are recorded as
// events. Text comes on the user-interface thread, the voice notices also from the playback
// threads; it only counts and records.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "host/event_log.h"
#include "protocol/imedia_listener.h"

namespace sessionhost {

class MediaListener : public protocol::session::IMediaListener {
 public:
  static constexpr int kSlots = 7;

  MediaListener(std::string sidText, EventLog& log) : sidText_(std::move(sidText)), log_(log) {}
  virtual ~MediaListener() = default;

  void onText(const std::u16string& senderKey, const std::u16string& placeKey,
              const protocol::session::TextChat& text) override;
  void onVoicePlayed(const std::u16string&, const std::u16string&, uint32_t, uint32_t) override {
    ++calls[1];
  }
  void onVoiceStopped(const std::u16string&) override { ++calls[2]; }
  void onResendRequested(uint32_t uid) override;
  void onVoiceLost(uint32_t, uint32_t, uint32_t) override { ++calls[4]; }
  void onOwnVoiceSent(uint32_t) override { ++calls[5]; }
  void onResendSent(uint32_t uid) override;

  std::atomic<uint64_t> calls[kSlots] = {};

 private:
  std::string sidText_;
  EventLog& log_;
};

}  // namespace sessionhost
