/*
 * Keeps track of a session's apps and carries messages between them and the app servers. Incoming
 * packets of two SDK versions are decoded in full, pass a sequence check and then update the app
 * tables or reach the session as notifications. The app manager's requests add and remove apps
 * too. The side that first adds an app id is recorded as its origin, and removals from the other
 * side skip it. Sending needs both a server set and an SDK version for the app, so data can go out
 * only after these were registered.
 */
#include "session/app_mgr.h"

#include <cinttypes>

#include "frame/log.h"
#include "frame/text_helpers.h"
#include "frame/zip.h"
#include "packing/out_packet.h"
#include "transport/serial_pack.h"

namespace protocol::session {

namespace {

// A message whose sequence number lies at or below the stored one, by less than this, is stale.
constexpr uint32_t kSequenceWindow = 2000000000u;
// The app data of an SDK version 2 message is a short string.
constexpr size_t kMaxV2Data = sox::kMaxVarstr;
// SDK version 3 messages go out wrapped, whole packet in the wrapper's short string.
constexpr uint64_t kMaxV3Packet = PSerialPack::kMaxInner;

// Numbers the messages to the app servers; process-wide, user-interface thread only.
uint32_t messageCounter = 1;

// One of the app manager's strings as it was before compression: the text itself when it is
// not flagged, else its expansion (empty, and logged there, when it does not expand).
std::string expandedText(const std::string& text, uint8_t zipped, uint32_t length) {
  return zipped != 0 ? UnZipString(text, length) : text;
}

// Decodes a non-empty string into `record`; throws sox::UnpackError when it does not decode.
template <class R>
void decodeText(const std::string& text, R& record) {
  // An absent text is no error: the record keeps its initial, empty state.
  if (text.empty())
    return;
  sox::Unpack up(text.data(), text.size());
  record.unmarshal(up);
}

// Unlike decodeText this has no exception for empty input, which goes to unmarshal like anything
// else.
template <class R>
void decodeData(const std::string& data, R& record) {
  sox::Unpack up(data.data(), data.size());
  record.unmarshal(up);
}

void logUnpackError(uint32_t uri) {
  WriteLog(kLogInfo, "Unpack error, uri: %u - %u", core::uriNumber(uri), core::uriService(uri));
}

std::u16string wide(const std::string& text) {
  return StringToWString(text, kCodePageUtf8);
}

}  // namespace

const FormTemplate& SessionAppMgr::formTemplate() {
  // Built on the first call and shared by all managers. Each constructor then makes its own
  // entries from it, bound to that object.
  static const FormTemplate t{
      formEntry<PUserMsg3, fpt_fun_vc, &SessionAppMgr::onPUserMsg3>(PUserMsg3::uri),
      formEntry<PAppMsgToClient, fpt_fun_vc, &SessionAppMgr::onPAppMsgToClient>(
          PAppMsgToClient::uri),
  };
  return t;
}

// session_ takes its value from ownLink_, so ownLink_ has to be declared before it in the class.
SessionAppMgr::SessionAppMgr(SessionImp* session)
    : ownLink_(std::make_unique<SessionAppLink>(session)), session_(ownLink_.get()) {
  formMap_ = std::make_unique<FormEntries>(formTemplate(), this);
}

// The session is borrowed here: ownLink_ stays empty and the caller must keep the session alive
// longer than this object.
SessionAppMgr::SessionAppMgr(IAppSession* session) : session_(session) {
  formMap_ = std::make_unique<FormEntries>(formTemplate(), this);
}

SessionAppMgr::~SessionAppMgr() {
  // The factories belong to the template; no stale entry may create a packet any more.
  for (FormEntry* e = getFormMap(); e->uri != 0; ++e)
    e->handle = nullptr;
}

// Shows the number the next message will carry without using it up.
uint32_t SessionAppMgr::nextMessageCounter() {
  return messageCounter;
}

// ---------------------------------------------------------------------------------------------
// Messages of the app servers

bool SessionAppMgr::checkAppServerSeq(uint32_t seq, uint64_t server, uint16_t type) {
  auto it = sequences_.find(server);
  if (it == sequences_.end()) {
    WriteLog(kLogInfo, "Receive first packet from AppServer %" PRIu64 " with sequence number %u.",
             server, seq);
    sequences_.emplace(server, seq);
    return true;
  }
  // The window is measured upwards from the new number, and the sum wraps.
  const uint32_t stored = it->second;
  // With 100 stored, 90 and a repeated 100 are stale. With 3000000000 stored, 5 is accepted,
  // because the stored number lies beyond 5 + 2000000000, and counting starts again from there. An
  // add is accepted whatever its number.
  if (seq <= stored && stored < static_cast<uint32_t>(seq + kSequenceWindow) && type != kAppMsgAdd)
    return false;
  // An accepted add can move the number back: after 100, an add numbered 90 stores 90, and a
  // message numbered 95 then passes.
  it->second = seq;
  return true;
}

// Decoding errors end here, so a broken payload is logged and does not reach the code that
// dispatched the packet.
void SessionAppMgr::onPUserMsg3(PUserMsg3* packet) {
  try {
    onAppMsgV2(*packet);
  } catch (const sox::UnpackError&) {
    WriteLog(kLogReport, "SDK V2: appDlMsg->data Unpack Error");
  }
}

void SessionAppMgr::onPAppMsgToClient(PAppMsgToClient* packet) {
  try {
    onAppMsgV3(*packet);
  } catch (const sox::UnpackError&) {
    WriteLog(kLogReport, "SDK V3: appDlMsg->data Unpack Error");
  }
}

// False for an unknown app as well as for one added by the other side.
bool SessionAppMgr::hasOrigin(uint32_t appId, int32_t origin) const {
  auto it = origins_.find(appId);
  return it != origins_.end() && it->second == origin;
}

// The app keeps its origin, its last server and the sequences of its servers.
void SessionAppMgr::removeServersApp(uint32_t appId, int32_t version, bool flag,
                                     const std::string& name) {
  servers_.erase(appId);
  auto it = sdkVersions_.find(appId);
  // Only the version of the protocol that sent the delete is forgotten. A version 2 delete leaves
  // a recorded version 3 in place.
  if (it != sdkVersions_.end() && it->second == version)
    sdkVersions_.erase(it);
  session_->notifyAppRemoved(appId, flag, wide(name));
}

// The whole payload is read before anything changes, so a broken one changes nothing.
void SessionAppMgr::onAppMsgV2(const PUserMsg3& packet) {
  if (packet.platformFlag != PUserMsg3::kAppPlatform) {
    WriteLog(kLogReport, "Receive a non-AppPlatform message.");
    return;
  }
  if (packet.payload.empty()) {
    WriteLog(kLogReport, "Bad PAppSrvData msg:data->size() < 1");
    return;
  }
  sox::Unpack up(packet.payload.data(), packet.payload.size());
  AppServerMsgHead head;
  head.unmarshal(up);
  AppInfoPack pack;
  AppServerData appData;
  // The type in the head decides what follows it. For other types nothing more is read, and they
  // end in the default case below.
  if (head.type == kAppMsgDelete || head.type == kAppMsgAdd)
    pack.unmarshal(up);
  else if (head.type == kAppMsgData)
    appData.unmarshal(up);

  const uint32_t appId = head.appId;
  // Recorded before the sequence check, so a stale message counts too. registerServers uses it to
  // find the sequence it has to reset.
  lastServer_[appId] = packet.serverId;
  // The number is stored before the origin is looked at, so a message refused below has still used
  // it up.
  if (!checkAppServerSeq(head.sequence, packet.serverId, head.type))
    return;
  switch (head.type) {
    case kAppMsgDelete:
      if (!hasOrigin(appId, kOriginAppServer))
        return;
      WriteLog(kLogInfo, "To Delete app %u", appId);
      removeServersApp(appId, kSdkV2, pack.flag, pack.text2);
      return;
    case kAppMsgData:
      session_->notifyAppData(appId, appData.data);
      return;
    case kAppMsgAdd:
      // emplace leaves an existing entry alone and returns it, so this one expression claims a new
      // app and checks the origin of a known one.
      if (origins_.emplace(appId, kOriginAppServer).first->second != kOriginAppServer)
        return;
      WriteLog(kLogInfo, "To Add app %d", static_cast<int>(appId));
      sdkVersions_[appId] = kSdkV2;
      // Each add names one server and the set grows: adds for servers 7 and 9 leave both
      // registered.
      servers_[appId].insert(pack.serverId);
      session_->notifyAppAdded(appInfoOf(pack));
      return;
    default:
      WriteLog(kLogReport, "Not suported appMsgType:%d", static_cast<int>(head.type));
      return;
  }
}

// The whole data is read before anything changes, so broken data changes nothing.
void SessionAppMgr::onAppMsgV3(const PAppMsgToClient& packet) {
  if (packet.data.empty()) {
    WriteLog(kLogReport, "SDK V3: Bad PAppSrvData msg:data->size() < 1");
    return;
  }
  const uint16_t type = packet.appMsgType;
  AppInfoPack3 pack;
  PAppSdkInfo update;
  // Plain app data is not decoded; its bytes go to the session as they came.
  if (type == kAppMsgDelete || type == kAppMsgAdd)
    decodeData(packet.data, pack);
  else if (type == kAppMsgServerUpdate)
    decodeData(packet.data, update);

  const uint32_t appId = packet.appId;
  lastServer_[appId] = packet.serverId;
  if (!checkAppServerSeq(packet.sequence, packet.serverId, type))
    return;
  switch (type) {
    case kAppMsgDelete:
      if (!hasOrigin(pack.appId, kOriginAppServer))
        return;
      WriteLog(kLogInfo, "SDK V3: to delete app %u", pack.appId);
      removeServersApp(pack.appId, kSdkV3, pack.flag, pack.text2);
      return;
    case kAppMsgData:
      session_->notifyAppData(appId, packet.data);
      return;
    case kAppMsgAdd:
      if (origins_.emplace(appId, kOriginAppServer).first->second != kOriginAppServer)
        return;
      WriteLog(kLogInfo, "SDK V3: To Add app %u ", appId);
      sdkVersions_[appId] = kSdkV3;
      // The pack lists all servers, so the set is replaced, where a version 2 add extends it.
      servers_[pack.appId] = std::set<uint64_t>(pack.serverIds.begin(), pack.serverIds.end());
      session_->notifyAppAdded(appInfoOf(pack));
      return;
    case kAppMsgServerUpdate:
      if (!hasOrigin(appId, kOriginAppServer))
        return;
      WriteLog(kLogInfo, "SDK_V3:  TO Recieve update app");
      // Replaces the servers of a known app. The SDK version stays as it is and the session is not
      // notified.
      servers_[appId] = std::set<uint64_t>(update.serverIds.begin(), update.serverIds.end());
      return;
    default:
      WriteLog(kLogReport, "SDK V3: Not supported appMsgType:%d", static_cast<int>(type));
      return;
  }
}

// ---------------------------------------------------------------------------------------------
// Messages to the app servers

bool SessionAppMgr::sendToAppServer(uint32_t appId, const std::string& data) {
  auto servers = servers_.find(appId);
  if (servers == servers_.end()) {
    WriteLog(kLogReport, "No proxy found for app %u", appId);
    return false;
  }
  // Checked apart from the servers, because the two tables are changed separately and one can have
  // an entry without the other.
  auto version = sdkVersions_.find(appId);
  if (version == sdkVersions_.end()) {
    WriteLog(kLogReport, "Unknown SDK version of app type id (%u)", appId);
    return false;
  }
  if (version->second == kSdkV2)
    return sendV2(appId, servers->second, data);
  if (version->second == kSdkV3)
    return sendV3(appId, servers->second, data);
  return true;  // no other version is spoken: nothing to send
}

// One PUserMsg3 per server, in ascending order, all with the same counter.
bool SessionAppMgr::sendV2(uint32_t appId, const std::set<uint64_t>& servers,
                           const std::string& data) {
  // Checked before the counter is touched, so a refused message leaves no gap in the numbering.
  if (data.size() > kMaxV2Data) {
    WriteLog(kLogReport, "SDK V2: app data of %zu bytes too long to send to app %u", data.size(),
             appId);
    return false;
  }
  AppClientMsg msg;
  msg.counter = messageCounter;
  msg.appId = appId;
  msg.uid = session_->getUid();
  msg.sid = session_->getSid();
  msg.data = data;
  PUserMsg3 packet;
  packet.platformFlag = PUserMsg3::kAppPlatform;
  packet.payload = msg.packToString();
  // Advances once per message, not per server: with the counter at 7 and three servers, three
  // packets carry 7 and the next message carries 8. An empty server set sends nothing and still
  // returns true.
  ++messageCounter;
  for (uint64_t server : servers) {
    packet.serverId = server;
    session_->send(PUserMsg3::uri, packet);
  }
  return true;
}

// One PAppMsgToSDK to every server of the app.
bool SessionAppMgr::sendV3(uint32_t appId, const std::set<uint64_t>& servers,
                           const std::string& data) {
  PAppMsgToSDK packet;
  packet.topSid = session_->getSid();
  packet.senderUid = session_->getUid();
  packet.appId = appId;
  packet.counter = messageCounter;
  // One packet carries the whole server list, where version 2 sends a packet to each server.
  packet.serverIds.assign(servers.begin(), servers.end());
  packet.data = data;
  // Measured once all fields are set, since the body size depends on them. The header counts
  // because the wrapper holds the whole packet.
  const uint64_t size = core::kHeaderSize + packet.bodySize();
  if (size > kMaxV3Packet) {
    WriteLog(kLogReport, "SDK V3: app message of %" PRIu64 " bytes too big to send to app %u", size,
             appId);
    return false;
  }
  session_->send(PAppMsgToSDK::uri, packet);
  // Reached only after a send, so a message refused for its size does not use up a number.
  ++messageCounter;
  return true;
}

// ---------------------------------------------------------------------------------------------
// The app manager's requests

void SessionAppMgr::addAppsByManager(const PAddAppReq& request) {
  AddAppsResult result;
  // Both texts are decoded into local records before any table changes. If either fails, no app is
  // added and the session is not notified.
  try {
    ovraplugin::appMgr::PluginAppPackMap packs;
    ovraplugin::appMgr::PluginSid2AppsMap sidApps;
    decodeText(expandedText(request.packText, request.packZipped, request.packLength), packs);
    decodeText(expandedText(request.sidListText, request.sidListZipped, request.sidListLength),
               sidApps);
    result.packs = std::move(packs.packs);
    result.sidApps = std::move(sidApps);
  } catch (const sox::UnpackError&) {
    logUnpackError(PAddAppReq::uri);
    return;
  }
  for (uint32_t appId : request.appIds) {
    // An app the manager added earlier passes and is listed as added again, which refreshes its
    // servers. An app that came from an app server is left out.
    if (origins_.emplace(appId, kOriginManager).first->second != kOriginManager)
      continue;
    result.addedAppIds.push_back(appId);
    WriteLog(kLogInfo, "add app id %u by amanager", appId);
  }
  result.requestValue = request.requestValue;
  result.text = request.text;
  // Done before the notification, so a listener that sends to a new app at once finds its servers
  // and version.
  registerServers(result);
  session_->notifyAppsAddedByManager(result);
}

void SessionAppMgr::registerServers(const AddAppsResult& result) {
  auto registerApp = [&](uint32_t listedId) {
    // The listed id only selects the pack; the tables are keyed by the id inside it. A listed id
    // without a pack is skipped.
    auto it = result.packs.find(listedId);
    if (it == result.packs.end())
      return;
    const PluginAppInfo& pack = it->second;
    const uint32_t appId = pack.appId;
    servers_[appId] = std::set<uint64_t>(pack.serverIds.begin(), pack.serverIds.end());
    sdkVersions_[appId] = pack.sdkVersion;
    // The app's servers start their numbering afresh.
    auto last = lastServer_.find(appId);
    // The entry is set to 0, not erased, so the next message is compared with 0: number 1 passes,
    // while number 0 counts as stale unless it is an add.
    if (last != lastServer_.end())
      sequences_[last->second] = 0;
  };
  for (uint32_t appId : result.addedAppIds)
    registerApp(appId);
  // An app named in both lists is registered twice, with the same result.
  for (const auto& [sid, appIds] : result.sidApps.appsBySid) {
    for (uint32_t appId : appIds)
      registerApp(appId);
  }
}

// The result tells only whether the outer request decoded. If one of its inner texts is broken,
// addAppsByManager logs that and this still returns true.
bool SessionAppMgr::addAppsFromAnswer(const std::string& body) {
  PAddAppReq request;
  try {
    decodeData(body, request);
  } catch (const sox::UnpackError&) {
    logUnpackError(PAddAppReq::uri);
    return false;
  }
  addAppsByManager(request);
  return true;
}

void SessionAppMgr::delAppsByManager(const PDelAppReq& request) {
  DelAppsResult result;
  try {
    ovraplugin::appMgr::PluginSid2AppsMap sidApps;
    decodeText(expandedText(request.sidListText, request.sidListZipped, request.sidListLength),
               sidApps);
    result.sidApps = std::move(sidApps);
  } catch (const sox::UnpackError&) {
    logUnpackError(PDelAppReq::uri);
    return;
  }
  for (uint32_t appId : request.appIds) {
    // Skips unknown apps and those of the app servers. An id repeated in the request is skipped
    // the second time, because its origin is gone by then.
    if (!hasOrigin(appId, kOriginManager))
      continue;
    servers_.erase(appId);
    sdkVersions_.erase(appId);
    // Forgetting the origin lets either side add the id again. lastServer_ keeps its entry, so a
    // later add by the manager can still reset that server's sequence.
    origins_.erase(appId);
    result.removedAppIds.push_back(appId);
    WriteLog(kLogInfo, "del app id %u by amanager", appId);
  }
  result.requestValue = request.requestValue;
  result.text = request.text;
  // Sent even if no app was removed, so the session still receives the request's value and text.
  session_->notifyAppsRemovedByManager(result);
}

}  // namespace protocol::session
