// A view of one channel's information: the host's ISessionInfo over the channel's properties,
// with the channel's managers.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "protocol/isession_info.h"
#include "session/abstract_prop_info.h"
#include "session/packets/role_packets.h"

namespace protocol::session {

class SessionImp;

// Created by SessionImp::getSessionInfo for a channel and cached until the session goes, or for
// one read of the top channel's properties and deleted at once. User-interface thread.
class SessionInfoImp final : public ISessionInfo, public AbstractPropInfoBase {
 public:
  SessionInfoImp(SessionImp* session, Userstore::IPropertyStore* store, uint32_t channelId);
  SessionInfoImp(const SessionInfoImp&) = delete;
  SessionInfoImp& operator=(const SessionInfoImp&) = delete;
  ~SessionInfoImp() override = default;

  SessionImp* getSession() const { return session_; }
  // Property 257 (the channel's own id) as a number.
  uint32_t getOwnSid();
  // onInfoChanged on every watcher: the information was (re)loaded or changed.
  void notifyRefresh() { notifyChanged(); }
  using AbstractPropInfoBase::notifyChanged;
  using AbstractPropInfoBase::notifyWatchers;

  // The managers of POnSyncManagers replace the managers; the watchers hear of it.
  void setManagers(const std::vector<PRolerMini>& managers);
  // A member-role change of the servers, handed to every cached view.
  void onManagersChanged(const POnMemberUpdated& record);
  const std::map<uint32_t, ManagerRecord>& managers() const { return managers_; }

  // ISInfoWatchBase, from the view's slots.
  void watch(ISInfoWatcher* watcher) override { AbstractPropInfoBase::watch(watcher); }
  void revoke(ISInfoWatcher* watcher) override { AbstractPropInfoBase::revoke(watcher); }

  // ISessionInfoBase slots this view gives their meaning.
  std::u16string getDisplaySid() override;
  std::u16string getServiceBulletin() override;
  std::vector<ManagerRecord> getManagers() override;
  std::vector<ManagerRecord> getRole100Members() override;

  // ISessionInfo.
  void setName(const std::u16string& value) override;
  void updateMemberRole(const std::u16string& uidText, int32_t role) override;
  void setProp258(bool value) override;
  void setProp259(bool value) override;
  void setProp323(bool value) override;
  void setProp393(bool value) override;
  void setProp261(const std::string& bytes) override;
  void setBulletin(const std::u16string& value) override;
  void setProp276(int32_t value) override;
  void setProp278(int32_t value) override;
  void setProp279(const std::u16string& value) override;
  void setProp264(int32_t value) override;
  void setProp8(int32_t value) override;
  void setProp9(int32_t value) override;
  void setProp10(int32_t value) override;
  void flushChanges() override;
  void addWatcher(ISInfoWatcher* watcher) override;
  void removeWatcher(ISInfoWatcher* watcher) override;
  void setProp284(const std::u16string& value) override;
  void setProp285(int32_t value) override;
  void setProp288(bool value) override;
  void setProp289(int32_t value) override;
  void setGuildLogo(int32_t logoIndex, const std::u16string& logoUrl) override;
  void setProp295(int32_t value) override;
  void setProp296(bool value) override;
  void setProp294(int32_t value) override;
  void setProp297(bool value) override;
  void setProp304(bool value) override;
  void setProp387(bool value) override;
  void setProp388(bool value) override;
  void setProp311(bool value) override;
  void setProp306(bool value) override;
  void setMicQueueMode(int32_t value) override;
  void setProp308(bool value) override;
  void setProp389(bool value) override;
  void setProp390(const std::u16string& value) override;
  void setProp391(const std::u16string& value) override;
  void setProp392(const std::u16string& value) override;

 private:
  // The uid's record, created with role 25 when new; its uid text is set.
  ManagerRecord& recordOf(uint32_t uid);
  void updateManager(uint32_t uid, uint32_t channel, int32_t role, const std::string& nick,
                     uint32_t flag);

  SessionImp* session_;
  std::map<uint32_t, ManagerRecord> managers_;
};

}  // namespace protocol::session
