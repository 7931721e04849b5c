// The host's listener of a joined channel's text and voice, added through ISession slots 15 and
// 16. Called on the host's user-interface thread, except the played, lost and resend-requested
// notices, which come from the playback threads too. A listener may add or remove listeners
// (itself included) from its call; once removeMediaListener returned, the listener is never
// called again.
#pragma once

#include <cstdint>
#include <string>

#include "protocol/text_chat.h"

namespace protocol::session {

class __attribute__((visibility("default"))) IMediaListener {
 public:
  // A text arrived: senderKey is the sender's user key; placeKey the sub-channel's key for
  // public and broadcast text, the receiver's user key for a private text.
  virtual void onText(const std::u16string& senderKey, const std::u16string& placeKey,
                      const TextChat& text) = 0;  // 0
  virtual void onVoicePlayed(const std::u16string& userKey, const std::u16string& channelKey,
                             uint32_t seq, uint32_t extra) = 0;      // 1
  virtual void onVoiceStopped(const std::u16string& userKey) = 0;    // 2
  virtual void onResendRequested(uint32_t uid) = 0;                  // 3
  virtual void onVoiceLost(uint32_t a, uint32_t b, uint32_t c) = 0;  // 4
  virtual void onOwnVoiceSent(uint32_t uid) = 0;                     // 5
  virtual void onResendSent(uint32_t uid) = 0;                       // 6

 protected:
  ~IMediaListener() = default;
};

}  // namespace protocol::session
