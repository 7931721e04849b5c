// What an app video instance asks of the video manager that owns it: the way out to the host,
// the signal proxies, the login connection and the voice path of its session.
#pragma once

#include <cstdint>
#include <string>

namespace sox {
class Marshallable;
}

namespace protocol::session {

class AppVideoInstance;
struct PChatQualityVoice;

// Every call comes from the user-interface thread.
class IVideoLinkManager {
 public:
  // Hands one framed packet for the local video process of `appId` to the host.
  virtual void sendToHost(uint32_t appId, const std::string& bytes) = 0;
  // Sends PLoginVideoServer with the session's identity and login strings to that instance.
  virtual void loginApp(AppVideoInstance& instance, uint32_t appId) = 0;
  // Sends PSyncTopQueue to that instance (null: to every instance).
  virtual void syncTopQueue(AppVideoInstance* instance) = 0;
  // Asks the signal proxy for the video proxies of an app id (PGetVideoProxyInfo2).
  virtual void fetchVideoProxy(uint32_t appId, uint32_t codeRate) = 0;
  // The process's own stream goes to the signal proxy (PNotifyCurrentStream3).
  virtual void sendStreamId(uint32_t appId, uint64_t streamId) = 0;
  // The process stopped sending that stream (PNotifyRemoveStream2).
  virtual void removeStream(uint32_t appId, uint64_t streamId) = 0;
  // Answers PGetAudioJitter with PGetAudioJitterRes to that instance.
  virtual void sendAudioJitter(AppVideoInstance& instance, uint32_t value) = 0;
  // Voice the process returned, to be played under the URI it had when it was relayed.
  virtual void onLocalVoice(const PChatQualityVoice& packet, uint32_t uri) = 0;
  // Asks the servers again for one voice packet of `uid`.
  virtual void requestVoiceResend(uint32_t uid, uint32_t seq, uint32_t uri) = 0;
  // A video statistics packet, unchanged, through the host's login connection.
  virtual void forwardVideoStat(uint32_t uri, const sox::Marshallable& packet) = 0;

 protected:
  ~IVideoLinkManager() = default;
};

}  // namespace protocol::session
