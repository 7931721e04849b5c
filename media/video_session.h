// What the video manager needs of the session that owns it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "transport/ip_info.h"

namespace sox {
class Marshallable;
}

namespace protocol::session {

// Every call comes from the user-interface thread.
class IVideoSession {
 public:
  // The local user, the top channel and the sub-channel the user is in.
  virtual uint32_t getUid() const = 0;
  virtual uint32_t getSid() const = 0;
  virtual uint32_t getSubSid() const = 0;
  // The third and the first string of the local user's login information. Secrets: they are
  // never logged.
  virtual void getLoginStrings(std::string& third, std::string& first) const = 0;
  // The user at the head of the microphone queue, kNoQueueTop when nobody is.
  virtual uint32_t getQueueTopUid() const = 0;
  // The host sink's audio delay for a jitter value; nothing when there is no sink.
  virtual std::optional<uint32_t> getAudioDelay(uint32_t value) = 0;

  // To the signal proxies, through the session's send gate.
  virtual bool send(uint32_t uri, const sox::Marshallable& packet) = 0;
  // Through the host's login connection.
  virtual bool sendToLoginChannel(uint32_t uri, const sox::Marshallable& packet) = 0;
  // Watcher slot 36 on every session watcher.
  virtual void notifyAppData(uint32_t appId, const std::string& data) = 0;
  // One framed voice packet for the receive path, as if it had just arrived (connection id -1).
  virtual void injectVoiceData(const std::string& bytes) = 0;
  // A voice packet of uid arrived on the connection (the media links' loss count).
  virtual void onVoiceFromConn(int32_t connId, uint32_t uid, uint32_t seq) = 0;
  // Asks the servers again for one voice packet (plain, and framed voice).
  virtual void requestResend(uint32_t uid, uint32_t seq) = 0;
  virtual void requestResend2(uint32_t uid, uint32_t seq) = 0;
  // Drops the ports 0 of each record and the records left without a TCP or a UDP port.
  virtual void pruneProxyList(std::vector<IpInfo>& list) const = 0;

 protected:
  ~IVideoSession() = default;
};

}  // namespace protocol::session
