// The video manager's view of a SessionImp.
#pragma once

#include "media/video_session.h"

namespace protocol::session {

class SessionImp;

// Stays a thin adapter: anything the video code needs remembered belongs in the session or the
// video manager, not here.
class SessionVideoLink final : public IVideoSession {
 public:
  // Stores the pointer as given. Construction calls nothing on the session, so a session may
  // create its link while it is still being built.
  explicit SessionVideoLink(SessionImp* session) : session_(session) {}

  uint32_t getUid() const override;
  uint32_t getSid() const override;
  uint32_t getSubSid() const override;
  // The third login string comes first in the argument list, and both have the same type, so
  // swapped arguments still compile.
  void getLoginStrings(std::string& third, std::string& first) const override;
  uint32_t getQueueTopUid() const override;
  std::optional<uint32_t> getAudioDelay(uint32_t value) override;
  bool send(uint32_t uri, const sox::Marshallable& packet) override;
  bool sendToLoginChannel(uint32_t uri, const sox::Marshallable& packet) override;
  void notifyAppData(uint32_t appId, const std::string& data) override;
  void injectVoiceData(const std::string& bytes) override;
  void onVoiceFromConn(int32_t connId, uint32_t uid, uint32_t seq) override;
  void requestResend(uint32_t uid, uint32_t seq) override;
  void requestResend2(uint32_t uid, uint32_t seq) override;
  void pruneProxyList(std::vector<IpInfo>& list) const override;

 private:
  // Not owned: destroying the link leaves the session alone.
  SessionImp* session_;
};

}  // namespace protocol::session
