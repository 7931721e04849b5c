// The session's service side: the service-proxy list of the lbs answer and the service types it
// enables, the host's service module (its messages and the channel information it supplies), the
// messages of the service proxies, and service invitations into a sub-channel.
#include <algorithm>
#include <cstring>

#include "frame/local_uinfo.h"
#include "frame/log.h"
#include "frame/perf_scope.h"
#include "frame/text_helpers.h"
#include "lists/member_list.h"
#include "media/video_manager.h"
#include "packing/byte_order.h"
#include "protocol/service_answers.h"
#include "protocol/service_common_msg.h"
#include "protocol/session_channel.h"
#include "session/app_mgr.h"
#include "session/channel_keys.h"
#include "session/packets/app_packets.h"
#include "session/packets/session_control_packets.h"
#include "session/packets/text_packets.h"
#include "session/service_bridge.h"
#include "session/session_imp.h"
#include "session/session_info_imp.h"
#include "session/session_manager.h"
#include "session/single_session_manager.h"
#include "wire/packet.h"

namespace protocol::session {

namespace {

// Service type 5: the channel information comes from the service side.
constexpr uint16_t kServiceSessionInfo = 5;
// The local user's network type whose service proxies are the first list.
constexpr int32_t kNetworkTypeFirstList = 2;
// The channel state in which the members are loaded.
constexpr uint32_t kChannelRunning = 2;
// Roles from here up see every invitation of their channel.
constexpr int32_t kRoleSeesInvitations = 200;
// The alive flag of an instance report.
constexpr uint8_t kInstanceAlive = 1;
constexpr uint32_t kNoUid = 0xFFFFFFFF;

// Two u32, little-endian: the payload of the service messages of kinds 1, 2 and 4.
std::string packPair(uint32_t first, uint32_t second) {
  // Sized to eight bytes first, because storeLe32 writes in place. The pair 1 and 258 becomes 01
  // 00 00 00 02 01 00 00.
  std::string out(2 * sizeof(uint32_t), '\0');
  sox::storeLe32(out.data(), first);
  sox::storeLe32(out.data() + sizeof(uint32_t), second);
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The service-proxy list and the service types

void SessionImp::unpackServiceProxyAddr(const std::string& text) {
  static const PerfFuncIds ids("protocol::session::SessionImp::unpackServiceProxyAddr");
  PerfScope scope(1, ids);
  // Read outside the try block, since the handler at the end needs it too.
  const uint8_t relogin = owner_ != nullptr ? owner_->getReloginFlag() : 0;
  try {
    // The request takes a 32-bit length, so a longer text would be cut by the cast below. Throwing
    // here sends it down the same path as a text that does not decode.
    if (text.size() > UINT32_MAX)
      throw sox::UnpackError("service proxy list too long");
    core::Request request(text.data(), static_cast<uint32_t>(text.size()));
    request.unpackHeader();
    if (!request.isResOk()) {
      WriteLog(kLogReport, "Failed in fetching service proxy list, resCode %u!",
               unsigned{request.resCode});
      // A refused list still leads to an instance report, with no pairs in it, so the manager
      // learns that this session is alive.
      if (manager_ != nullptr)
        manager_->sendInstanceManage(sid_, asid_, kInstanceAlive, relogin, {});
      return;
    }
    PServiceProxyAddrList2Zip zip;
    zip.unmarshal(request.unpack());
    onGetSvcPrxyAddrInfo2(zip.packet);
  } catch (const sox::UnpackError&) {
    // The same empty report as for a refused list, so a broken answer does not leave the manager
    // without one.
    if (manager_ != nullptr)
      manager_->sendInstanceManage(sid_, asid_, kInstanceAlive, relogin, {});
  }
}

void SessionImp::onGetSvcPrxyAddrInfo2(const PServiceProxyAddrList2& list) {
  static const PerfFuncIds ids("protocol::session::SessionImp::onGetSvcPrxyAddrInfo2");
  PerfScope scope(1, ids);
  WriteLog(kLogInfo, "Recv service proxy list, cnc size %u, ctl size %u",
           static_cast<uint32_t>(list.proxiesA.size()),
           static_cast<uint32_t>(list.proxiesB.size()));
  // With no proxy in either list the rest of the answer is ignored as well: no instance report is
  // made and the service types stay as they were.
  if (list.proxiesA.empty() && list.proxiesB.empty())
    return;
  reportServiceInstance(list.pairsA, list.pairsB, list.value1, list.value2);
  // Has to run before the notification at the end, which passes on the supported types worked out
  // here.
  updateServiceTypes(list.pairsByType, list.serviceTypes);
  // With both bounds set, the test includes them: for 100 and 200, session 200 gives 1 and session
  // 201 gives 0. If either bound is 0 there is no range, and the kind of the list is used in its
  // place.
  const uint8_t inRange = list.value3 != 0 && list.value4 != 0
                              ? static_cast<uint8_t>(list.value3 <= sid_ && sid_ <= list.value4)
                              : list.kind;
  const uinfo::ModuleLocalUInfo* user = localUser();
  const bool firstListWanted = user != nullptr && user->getLoginInt1() == kNetworkTypeFirstList;
  // The network type picks the preferred list, and without a local user it is the second one. The
  // other list steps in when the preferred one is empty; both cannot be, as that case has returned
  // above.
  const auto& wanted = firstListWanted ? list.proxiesA : list.proxiesB;
  const auto& other = firstListWanted ? list.proxiesB : list.proxiesA;
  serviceBridge_->sendNotifyServiceProxyAddr(list.kind, inRange, wanted.empty() ? other : wanted,
                                             supportedServiceTypes_);
}

void SessionImp::reportServiceInstance(const std::vector<std::pair<uint32_t, uint32_t>>& versions,
                                       const std::vector<std::pair<uint32_t, uint32_t>>& list,
                                       uint32_t low, uint32_t high) {
  if (manager_ == nullptr)
    return;
  const uint8_t relogin = owner_ != nullptr ? owner_->getReloginFlag() : 0;
  // Both bounds belong to the range. A session outside it is reported with an empty list, and its
  // module versions are not checked.
  if (sid_ < low || sid_ > high) {
    manager_->sendInstanceManage(sid_, asid_, kInstanceAlive, relogin, {});
    return;
  }
  std::vector<SessionManager::ModuleVersion> wanted;
  for (const auto& [key, version] : versions)
    wanted.push_back({key, version});
  // When the version check fails, no instance report is sent at all, unlike the case of a session
  // out of range.
  if (!manager_->checkModuleVersion(sid_, wanted)) {
    WriteLog(kLogInfo, "session module would be upgraded");
    return;
  }
  // The host's list holds the pairs one after the other.
  std::vector<uint32_t> flat;
  // Two pairs such as (1, 2) and (3, 4) become 1, 2, 3, 4, so the list always has an even length.
  flat.reserve(list.size() * 2);
  for (const auto& [a, b] : list) {
    flat.push_back(a);
    flat.push_back(b);
  }
  manager_->sendInstanceManage(sid_, asid_, kInstanceAlive, relogin, flat);
}

// Works out which service types cover this session, then which of those are also offered. The
// supported set is rebuilt on each call, so types from an earlier answer do not linger in it.
void SessionImp::updateServiceTypes(const std::map<uint16_t, std::pair<uint32_t, uint32_t>>& ranges,
                                    const std::set<uint16_t>& offered) {
  supportedServiceTypes_.clear();
  for (const auto& [type, range] : ranges) {
    // Here the bounds are excluded: a range from 10 to 20 covers sessions 11 to 19.
    if (range.first < sid_ && sid_ < range.second) {
      WriteLog(kLogInfo, "support service type %u, from %u to %u", unsigned{type}, range.first,
               range.second);
      supportedServiceTypes_.insert(type);
    }
  }
  // With nothing supported, the active set keeps what an earlier answer put there.
  if (supportedServiceTypes_.empty())
    return;
  // The active types are those both offered and supported: with 3 and 5 offered and 5 and 7
  // supported, just 5 remains.
  activeServiceTypes_.clear();
  for (uint16_t type : offered) {
    if (supportedServiceTypes_.count(type) != 0)
      activeServiceTypes_.insert(type);
  }
}

// ---------------------------------------------------------------------------------------------
// The host's service module

void SessionImp::onHostServiceMsg(ModuleExchangeMsg* inner) {
  serviceBridge_->onServiceMsg(inner);
}

// The release hands the message over to the manager. Without a manager the unique_ptr still owns
// it and frees it on return.
void SessionImp::postServiceMsg(std::unique_ptr<ServiceMsg_CommonMsg> msg) {
  if (manager_ != nullptr && msg)
    manager_->postMsgToProtocolMgr(ServiceMsg_CommonMsg::kChannel, msg.release());
}

// Stores the properties the host's service module supplies and, if service type 5 is active,
// rebuilds the channel tree from them and brings watchers, apps and the own folder up to date.
void SessionImp::onServiceSessionInfo(
    uint32_t source, const std::vector<uint32_t>& ids,
    const std::map<uint32_t, std::map<uint16_t, std::string>>& props) {
  WriteLog(kLogInfo, "on get session info from session info service, sinfo from session %u",
           source);
  memberList_->setServiceChannelIds(ids);
  // Asked once, so that one answer holds for the whole call. When the type is inactive the
  // properties are still stored, but no view, tree or watcher is told.
  const bool fromService = isServiceActive(kServiceSessionInfo);
  Userstore::comptr<Userstore::IProperty> property;
  for (const auto& [channelId, bag] : props) {
    for (const auto& [key, value] : bag)
      putProperty(serviceStore_.get(), property, channelId, key, value);
    if (fromService) {
      if (SessionInfoImp* view = findSessionInfo(channelId))
        view->notifyChanged();
    }
  }
  if (!fromService)
    return;
  // Set before changeMyFolder runs at the end, which tells its watchers nothing until this flag is
  // up.
  channelInfoReceived_ = true;
  SidMapProperties tree;
  for (const auto& [channelId, bag] : props)
    tree.props[channelId].props = bag;
  memberList_->buildChannelTree(ids, tree);
  memberList_->notifyReload();
  // The pending sub-channel is announced only once the service store knows it.
  if (pendingSubSid_ != 0 && serviceStore_ && serviceStore_->hasChannel(pendingSubSid_))
    memberList_->notifyChannelChanged(pendingSubSid_);
  reportResCode(0);
  // The session may have been released by the time reportResCode returns; nothing below may run
  // then.
  if (isReleased())
    return;
  WriteLog(kLogInfo, "service sinfo notify UI to sync windows");
  if (channel_ != nullptr && channel_->getState() == kChannelRunning)
    onRecvSInfoAndPushIds();
  requestAppsWithRetry();
  // The service side may have changed my sub-channel's properties: take them up again.
  if (serviceBridge_->isSessionChannelInfoReady() && memberList_->hasCompleteUInfo(uid_)) {
    // Passing the same id twice makes this a refresh and not a move: the microphone queue is kept
    // and the audio sequence is not skipped.
    const uint32_t current = curSubSid_;
    changeMyFolder(current, current, false);
  }
}

void SessionImp::sendServiceUserValues(uint32_t first, uint32_t second) {
  sendServiceMsg(PUserMessage4::kKindUserValue2, uid_, packPair(first, second));
}

void SessionImp::sendIconInfo() {
  memberList_->sendIconInfoToSignalProxy();
}

// ---------------------------------------------------------------------------------------------
// Messages of the service proxies

void SessionImp::onGetServiceMsg(PUserMessage4* packet) {
  static const PerfFuncIds ids("protocol::session::SessionImp::onGetServiceMsg");
  PerfScope scope(1, ids);
  if (packet->payload.empty())
    return;
  uint32_t first = 0;
  uint32_t second = 0;
  try {
    // Reads the pair that packPair writes. This happens before the kind is looked at, so a payload
    // shorter than eight bytes is dropped whatever its kind.
    sox::Unpack up(packet->payload.data(), packet->payload.size());
    up >> first >> second;
  } catch (const sox::UnpackError&) {
    WriteLog(kLogReport, "PUserMessage4 unpack Error");
    return;
  }
  switch (packet->kind) {
    case PUserMessage4::kKindUserValue1:
    case PUserMessage4::kKindUserValue2:
      serviceBridge_->setServiceUserValue(static_cast<int32_t>(packet->kind), packet->targetUid,
                                          static_cast<int32_t>(first),
                                          static_cast<int32_t>(second));
      break;
    case PUserMessage4::kKindInvite:
      onServiceInvite(packet->targetUid, packet->sid, first, second);
      break;
    default:
      break;
  }
}

void SessionImp::onServiceInvite(uint32_t invited, uint32_t sid, uint32_t inviterSubSid,
                                 uint32_t inviterUid) {
  // Below role 200 a user sees just the invitations addressed to him, and not one he sent to
  // himself. From 200 up, in the channel the message names, all of them pass this test.
  if (getUserRole(uid_, sid) < kRoleSeesInvitations && (invited != uid_ || invited == inviterUid))
    return;
  // The search goes by the invited user alone, so a second invitation for him counts as a copy
  // even if it comes from someone else. As the copy also removes the entry, a third one is shown
  // again.
  auto seen = std::find(recentInvitations_.begin(), recentInvitations_.end(), invited);
  if (seen != recentInvitations_.end()) {
    // The second copy of an invitation: dropped, and the invitation forgotten.
    recentInvitations_.erase(seen);
    return;
  }
  // A full list is emptied as a whole, after which it holds just the new entry. Copies of the
  // invitations forgotten this way are shown as new.
  if (recentInvitations_.size() >= kMaxInvitations)
    recentInvitations_.clear();
  recentInvitations_.push_back(invited);
  forEach(&ISessionWatcher::onServiceInvitation, formatUserKey(invited),
          UIntToWString(inviterSubSid) + u"_@U");
}

void SessionImp::inviteUserToMyChannel(const std::u16string& userKey) {
  const uint32_t uid = parseChannelKey(userKey);
  // A key that gives no user ends here, before a message could go out addressed to the marker
  // value.
  if (uid == kNoUid) {
    WriteLog(kLogWarn, "invite user to my channel: the key names no user, nothing sent");
    return;
  }
  sendServiceMsg(PUserMessage4::kKindInvite, uid, packPair(curSubSid_, uid));
}

void SessionImp::onDLServiceMsg(DLServiceMsgBody* packet, uint16_t resCode) {
  if (resCode != core::RES_SUCCESS || packet == nullptr || owner_ == nullptr)
    return;
  // The inner packet goes through the intake as if a link had delivered it: a wrapped one waits
  // there for its turn, and feeding nests no deeper than the owner allows.
  owner_->feedData(packet->innerPacket.data(), packet->innerPacket.size());
}

void SessionImp::onSingleUPMessage(PSingleUPMessage* packet, uint16_t resCode) {
  WriteLog(kLogInfo, "Fetch Single Up message , resCode %u", unsigned{resCode});
  if (resCode == core::RES_SUCCESS && packet != nullptr && channel_ != nullptr)
    channel_->setOneLinkUris(packet->uris);
}

// ---------------------------------------------------------------------------------------------
// Apps

bool SessionImp::requestService(uint32_t appId, const std::string& data) {
  // The two video app ids go to the video manager, and the rest to the app manager. The result is
  // that of whichever took the data.
  if (appId == kVideoAppId || appId == kVideoAppId2)
    return videoManager_->onAppData(appId, data.data(), static_cast<uint32_t>(data.size()), false);
  return appMgr_->sendToAppServer(appId, data);
}

void SessionImp::onAppsInfo(const PAppsInfoRes& answer) {
  // An answer that does not decode counts as none: the retries go on.
  if (appMgr_->addAppsFromAnswer(answer.body))
    appsRetryTimer_.stop();
}

void SessionImp::onAddAppReq(PAddAppReq* packet) {
  appMgr_->addAppsByManager(*packet);
}

void SessionImp::onDelAppReq(PDelAppReq* packet) {
  appMgr_->delAppsByManager(*packet);
}

// ---------------------------------------------------------------------------------------------
// Guild settlement and roles

void SessionImp::onSettleGuildRes2(PSettleGuildRes2* packet) {
  // The last argument is 1 here, where applyMemberUpdate passes 0 for a removal of the local user.
  if (manager_ != nullptr)
    manager_->sendSetSettleRes(static_cast<int32_t>(packet->channelId),
                               static_cast<int32_t>(packet->result), 1);
}

void SessionImp::syncUserRole() {
  PSyncUserRole sync;
  sync.uid = uid_;
  sync.sid = sid_;
  send(PSyncUserRole::uri, sync);
}

void SessionImp::onType2ServiceAddr(PType2ServiceAddr* packet, uint16_t resCode) {
  if (resCode != core::RES_SUCCESS || packet == nullptr)
    return;
  // Failures have returned above, so the code passed on is always the success code.
  serviceBridge_->sendServiceAddr(packet, resCode);
}

}  // namespace protocol::session
