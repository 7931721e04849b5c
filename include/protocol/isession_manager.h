// The host's face of the session manager, reached through ISessionModule::getSessionManager.
#pragma once

#include <cstdint>
#include <string>

namespace protocol::session {

class ISession;
class ISessionEvent;
class IFindChannelCallback;

// Called on the host's user-interface thread. Texts are UTF-16.
class __attribute__((visibility("default"))) ISessionManager {
 public:
  // Joins the channel whose sid the text holds in decimal, optionally straight into a
  // sub-channel (empty text: none). Null when the text holds no sid, the sid is already joined
  // or the local user has no user data. The sink must outlive the session.
  virtual ISession* join(const std::u16string& sidText, ISessionEvent* sink,
                         const std::u16string& subText) = 0;  // 0
  // Directory searches; the callback gets one answer unless cancelled first.
  virtual void findChannelById(const std::u16string& idText,
                               IFindChannelCallback* callback) = 0;  // 1
  virtual void findChannelByName(const std::u16string& name,
                                 IFindChannelCallback* callback) = 0;  // 2
  virtual void findChannelByIds(uint32_t id1, uint32_t id2, uint32_t id3,
                                IFindChannelCallback* callback) = 0;  // 3
  virtual void findChannelByIdAndName(uint32_t id, const std::u16string& name,
                                      IFindChannelCallback* callback) = 0;  // 4
  // Forgets every pending search of the callback.
  virtual void cancelFind(IFindChannelCallback* callback) = 0;  // 5

 protected:
  ~ISessionManager() = default;
};

}  // namespace protocol::session
