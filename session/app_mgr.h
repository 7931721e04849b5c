// The apps of a joined channel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "session/app_session.h"
#include "session/packets/app_packets.h"
#include "wire/form_entry.h"

namespace protocol::session {

class SessionImp;

// The app platform of one joined channel. It learns which apps exist and which app servers
// serve them, from the app servers' own messages (SDK versions 2 and 3) and from the app
// manager's add and delete requests; it passes app data between the app servers and the host,
// and drops repeated or stale app-server messages by their sequence numbers.
//
// One per SessionImp, created and deleted by it. Everything runs on the user-interface thread.
class SessionAppMgr : public FormFuncBase::FormFuncClass {
 public:
  // Entries of the form map, without its terminator.
  static constexpr size_t kFormEntryCount = 2;
  // Who added an app.
  static constexpr int32_t kOriginAppServer = 1;
  static constexpr int32_t kOriginManager = 2;
  // How the session talks to an app's servers.
  static constexpr int32_t kSdkV2 = 2;
  static constexpr int32_t kSdkV3 = 3;

  // Talks to the session through a SessionAppLink of its own.
  explicit SessionAppMgr(SessionImp* session);
  // Talks to `session`, which it does not own.
  explicit SessionAppMgr(IAppSession* session);
  ~SessionAppMgr();
  SessionAppMgr(const SessionAppMgr&) = delete;
  SessionAppMgr& operator=(const SessionAppMgr&) = delete;

  // kFormEntryCount entries aimed at this object, then the terminator.
  FormEntry* getFormMap() { return formMap_ ? formMap_->data() : nullptr; }
  static const FormTemplate& formTemplate();

  // Form handlers (kind 2: the packet of a 200 answer).
  void onPUserMsg3(PUserMsg3* packet);
  void onPAppMsgToClient(PAppMsgToClient* packet);

  // Sends the host's data to the servers of the app. False, with a log line, when the app has no
  // servers or no known SDK version, or when the message cannot go out whole; the message
  // counter then keeps its value.
  bool sendToAppServer(uint32_t appId, const std::string& data);
  // The app manager's requests (and the answer to the session's apps request).
  void addAppsByManager(const PAddAppReq& request);
  void delAppsByManager(const PDelAppReq& request);
  // The answer to the session's apps request, whose bytes are a PAddAppReq: added as the app
  // manager's request. False, logged as an undecodable 1003|210, when it does not decode.
  bool addAppsFromAnswer(const std::string& body);

  // Whether a message with this sequence number from this server is taken; a taken number is
  // stored. A number at or below the stored one, within 2,000,000,000 below it, is stale;
  // an add (type 4) is always taken.
  bool checkAppServerSeq(uint32_t seq, uint64_t server, uint16_t type);

  // The number the next message to an app server carries: shared by every session of the
  // process, 1 at load, and grown by each message sent.
  static uint32_t nextMessageCounter();

  // What the manager knows, for tests and the host slots.
  const std::map<uint32_t, std::set<uint64_t>>& servers() const { return servers_; }
  const std::map<uint64_t, uint32_t>& sequences() const { return sequences_; }
  const std::map<uint32_t, uint64_t>& lastServers() const { return lastServer_; }
  const std::map<uint32_t, int32_t>& sdkVersions() const { return sdkVersions_; }
  const std::map<uint32_t, int32_t>& origins() const { return origins_; }

 private:
  void onAppMsgV2(const PUserMsg3& packet);
  void onAppMsgV3(const PAppMsgToClient& packet);
  bool sendV2(uint32_t appId, const std::set<uint64_t>& servers, const std::string& data);
  bool sendV3(uint32_t appId, const std::set<uint64_t>& servers, const std::string& data);
  // The servers and SDK versions of the added apps and of the apps listed under each sid.
  void registerServers(const AddAppsResult& result);
  bool hasOrigin(uint32_t appId, int32_t origin) const;
  // An app server's delete: the app's servers go, and its SDK version when it is `version`.
  void removeServersApp(uint32_t appId, int32_t version, bool flag, const std::string& name);

  std::unique_ptr<IAppSession> ownLink_;
  IAppSession* session_;
  std::unique_ptr<FormEntries> formMap_;
  std::map<uint32_t, std::set<uint64_t>> servers_;  // app id -> its app servers
  std::map<uint64_t, uint32_t> sequences_;          // server -> last sequence taken
  std::map<uint32_t, uint64_t> lastServer_;         // app id -> server that last wrote for it
  std::map<uint32_t, int32_t> sdkVersions_;         // app id -> kSdkV2 or kSdkV3
  std::map<uint32_t, int32_t> origins_;             // app id -> kOrigin...
};

}  // namespace protocol::session
