// What the voice send queue needs of its session.
#pragma once

#include <cstdint>

namespace sox {
class Marshallable;
}

namespace protocol::session {

// What the queue needs of its session. Every call but the last two comes on the queue's worker
// thread (send also on the user-interface thread, from the window's messages).
class IDataQueueOwner {
 public:
  // Hands one packet to the transport; false when it did not go.
  virtual bool send(uint32_t uri, const sox::Marshallable& packet) = 0;
  // Voice runs over a logged-in UDP media link: each packet goes out a second time.
  virtual bool isDoubleMediaActive() = 0;
  // Acknowledgement mode applies (host audio thread).
  virtual bool isRttBelowAckLimit() = 0;
  // Counts one packet sent for the first time.
  virtual void countVoiceSent() = 0;
  // A local video app is sending: timestamps keep their queueing time.
  virtual bool isVideoAppActive() = 0;
  // User-interface thread, once per packet produced: the relay ping step.
  virtual void pingRelays() = 0;
  // User-interface thread, once per packet queued: the media listeners hear the own uid.
  virtual void notifyMediaListenersUid() = 0;

 protected:
  ~IDataQueueOwner() = default;
};

}  // namespace protocol::session
