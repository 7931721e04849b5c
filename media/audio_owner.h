// What a session's audio handler needs of its session.
#pragma once

#include <cstdint>

namespace sox {
class Marshallable;
}

namespace protocol::session {

struct PChatQualityVoiceExRes;

// The voice settings of the session's own top channel: frames per packet (properties 314 and
// 315), the transfer mode (316) and the sender limit (317).
struct VoiceTransferSettings {
  uint8_t framesA = 0;
  uint8_t framesB = 0;
  int32_t mode = 0;
  uint8_t limit = 0;
};

class IAudioOwner {
 public:
  // Host audio thread: a packet the sender made, with a VoiceChat (onVoiceSent) or a
  // VoiceChatEx payload, to be queued for sending. 0 queued, 2 refused.
  virtual int32_t onVoiceSent(const sox::Marshallable& voice, uint32_t seq) = 0;
  virtual int32_t onVoiceExSent(const sox::Marshallable& voice, uint32_t seq) = 0;
  // Network thread: the user does not want to hear uid.
  virtual bool isVoiceIgnored(uint32_t uid) = 0;
  // Network thread: a local video app takes the packet of connection connId (true) instead of
  // the receive path.
  virtual bool onVideoAudioData(const char* data, uint32_t length, int32_t connId) = 0;
  // User-interface thread.
  virtual VoiceTransferSettings getTransferSettings() = 0;

  // User-interface thread (the statistics window): a plain or framed packet arrived over the
  // connection. True when its bookkeeping goes on (the user is not ignored).
  virtual bool onVoiceArrived(uint32_t uid, uint32_t seq, int32_t connId) = 0;
  virtual bool onFramedVoiceArrived(const PChatQualityVoiceExRes& packet, int32_t connId) = 0;
  // User-interface thread: ask for uid's plain packet seq once, for its framed packet seq twice.
  virtual void requestResend(uint32_t uid, uint32_t seq) = 0;
  virtual void requestResend2(uint32_t uid, uint32_t seq) = 0;
  // User-interface thread: the transport's value and flag of a connection (value 0 and flag
  // true when it knows none), and its smallest recent UDP round trip (0 when none).
  virtual void getConnInfo(int32_t connId, uint32_t& value, bool& flag) = 0;
  virtual uint32_t getMinRecentUdpRtt() = 0;

 protected:
  ~IAudioOwner() = default;
};

}  // namespace protocol::session
