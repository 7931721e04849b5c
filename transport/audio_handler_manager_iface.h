// The audio target of the event pump's voice fast path.
#pragma once

#include <cstdint>

namespace protocol::channel {

// Receives the voice packets of voice-routed connections straight from the network thread, so
// voice never waits for the user-interface thread. The session's receive path implements it;
// the implementation takes its own lock, since the pump calls it without holding any.
class IAudioHandlerManager {
 public:
  // Network thread. `data` is one whole packet of `length` bytes (header included), valid only
  // for the duration of the call; `sid` is the session of the connection `connId`.
  virtual void onData(const char* data, uint32_t length, uint32_t sid, int32_t connId) = 0;
  virtual ~IAudioHandlerManager() = default;
};

}  // namespace protocol::channel
