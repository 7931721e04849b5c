// The host's media listener of one joined channel: the texts that arrive are shown and recorded
// as the event onText. The session calls it on the user-interface thread; it only records.
#pragma once

#include <cstdint>
#include <string>

#include "host/event_log.h"
#include "protocol/imedia_listener.h"

namespace sessionhost {

class MediaListener : public protocol::session::IMediaListener {
 public:
  MediaListener(std::string sidText, EventLog& log) : sidText_(std::move(sidText)), log_(log) {}
  virtual ~MediaListener() = default;

  void onText(const std::u16string& senderKey, const std::u16string& placeKey,
              const protocol::session::TextChat& text) override;
  // The voice notices are the voice path's.
  void onVoicePlayed(const std::u16string&, const std::u16string&, uint32_t, uint32_t) override {}
  void onVoiceStopped(const std::u16string&) override {}
  void onResendRequested(uint32_t) override {}
  void onVoiceLost(uint32_t, uint32_t, uint32_t) override {}
  void onOwnVoiceSent(uint32_t) override {}
  void onResendSent(uint32_t) override {}

 private:
  std::string sidText_;
  EventLog& log_;
};

}  // namespace sessionhost
