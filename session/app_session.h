// What the app manager needs of its session: the channel and user it speaks for, a way to send,
// and the host's session watchers for its notices.
#pragma once

#include <cstdint>
#include <string>

#include "protocol/app_info.h"

namespace sox {
class Marshallable;
}

namespace protocol::session {

class SessionImp;

class IAppSession {
 public:
  virtual ~IAppSession() = default;

  // The top channel and the local user.
  virtual uint32_t getSid() const = 0;
  virtual uint32_t getUid() const = 0;
  // Builds the packet and hands it to the session's send gate; false when it did not go out.
  virtual bool send(uint32_t uri, const sox::Marshallable& packet) = 0;

  // ISessionWatcher slots 32 to 36 on every watcher.
  virtual void notifyAppAdded(const AppInfo& app) = 0;
  virtual void notifyAppsAddedByManager(const AddAppsResult& result) = 0;
  virtual void notifyAppRemoved(uint32_t appId, bool flag, const std::u16string& name) = 0;
  virtual void notifyAppsRemovedByManager(const DelAppsResult& result) = 0;
  virtual void notifyAppData(uint32_t appId, const std::string& data) = 0;
};

// The app manager's view of a SessionImp.
class SessionAppLink final : public IAppSession {
 public:
  explicit SessionAppLink(SessionImp* session) : session_(session) {}

  uint32_t getSid() const override;
  uint32_t getUid() const override;
  bool send(uint32_t uri, const sox::Marshallable& packet) override;
  void notifyAppAdded(const AppInfo& app) override;
  void notifyAppsAddedByManager(const AddAppsResult& result) override;
  void notifyAppRemoved(uint32_t appId, bool flag, const std::u16string& name) override;
  void notifyAppsRemovedByManager(const DelAppsResult& result) override;
  void notifyAppData(uint32_t appId, const std::string& data) override;

 private:
  SessionImp* session_;
};

}  // namespace protocol::session
