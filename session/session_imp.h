// One joined channel: the hub of session control.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "media/audio_owner.h"
#include "media/data_queue_owner.h"
#include "media/voice_packets.h"
#include "protocol/isession.h"
#include "session/packets/app_packets.h"
#include "session/packets/channel_info_packets.h"
#include "session/packets/channel_prop_packets.h"
#include "session/packets/login_packets.h"
#include "session/packets/media_control_packets.h"
#include "session/packets/proxy_packets.h"
#include "session/packets/proxy_records.h"
#include "session/packets/role_packets.h"
#include "session/packets/service_proxy_packets.h"
#include "session/packets/session_control_packets.h"
#include "session/packets/text_packets.h"
#include "session/packets/zip_marshal.h"
#include "session/roler_table.h"
#include "session/ruler_facts.h"
#include "transport/channel_handler.h"
#include "transport/link_packets.h"
#include "transport/media_stat_packets.h"
#include "userstore/comptr.h"
#include "userstore/userstore.h"
#include "wire/form_entry.h"
#include "wire/op_watch_base.h"
#include "wire/timer_handler.h"
#include "wire/watch_helper.h"

namespace core {
class OutPacket;
}

namespace sox {
class Marshallable;
}

namespace protocol {
class ModuleExchangeMsg;
struct ServiceMsg_CommonMsg;
namespace uinfo {
class ModuleLocalUInfo;
}
namespace channel {
class ISessionChannel;
class IConnectionBase;
}  // namespace channel
}  // namespace protocol

namespace protocol::session {

class AudioHandler;
class AudioHandlerManager;
class DataQueue;
class ISessionEvent;
class MicrophoneListImp;
class P2pRttManager;
class RolerTable;
class RulerChecker;
class SessionAppMgr;
class SessionManager;
class SessionMemberListImp;
class SessionInfoImp;
class SessionServiceBridge;
class SessionVideoLink;
class SingleSessionManager;
class VideoManager;
struct PAppsInfoRes;
struct DLServiceMsgBody;
struct PUserMessage4;
struct PSingleUPMessage;
struct PAddAppReq;
struct PDelAppReq;

// The compressed channel information.
using PGetZipChannelInfoRes = ZipMarshal<PGetChannelInfoRes, (832 << 8) | 2>;

// The body of a packet whose layout this module does not read yet: nothing is decoded and
// the handler receives an empty object.
struct UndecodedBody : public sox::Marshallable {
  void marshal(sox::Pack&) const override {}
  void unmarshal(const sox::Unpack&) override {}
};

// A signal proxy chosen for the login: its address and its usable ports.
struct ChosenProxy {
  uint32_t ip = 0;
  std::vector<uint16_t> ports;
};

// One joined channel for one local user. Created by SingleSessionManager::join, handed to the
// host as ISession, deleted by its owner through its IChannelHandler face on the session
// manager's tick. It receives the session packets through its form map and sends every session
// packet through one gate (sendRequest) that lets only the login through before login.
//
// Everything runs on the user-interface thread, except where a function says otherwise.
//
// Voice: the host's audio threads (IAudioSession slots 1 to 4) use the audio handler and the
// voice queue while holding the handler guard shared; attaching, detaching and destruction
// hold it exclusively to change them, never together with the audio handler manager's lock.
class SessionImp final : public ISession,
                         public IPacketNotifyer,
                         public IVoicePullNotifyer,
                         public channel::IChannelHandler,
                         public OpWatchBaseImp,
                         public RoleTree,
                         public RulerSessionFacts,
                         public WatchHelper<ISessionWatchBase, ISessionWatcher, 200>,
                         public FormFuncBase::FormFuncClass,
                         public IAudioOwner,
                         public IDataQueueOwner {
 public:
  // Login states of the send gate.
  static constexpr uint32_t kLoginNone = 0;
  static constexpr uint32_t kLoginDone = 1;
  // Entries of the form map, without its terminator.
  static constexpr size_t kFormEntryCount = 72;
  // Operation kinds the session reports to its operation watchers.
  static constexpr int32_t kOpChannelAdd = 0;
  static constexpr int32_t kOpChannelRemove = 1;
  static constexpr int32_t kOpChangeFolder = 2;
  static constexpr int32_t kOpChannelInfoUpdate = 3;
  static constexpr int32_t kOpMemberUpdate = 4;
  static constexpr int32_t kOpKickOff = 6;
  static constexpr int32_t kOpKeyActive = 8;

  // channelData: the host's data of this channel; the session keeps only the objects it gives
  // and releases it at the end of construction.
  SessionImp(uint32_t sid, uint32_t uid, ISessionEvent* sink,
             Userstore::comptr<Userstore::IChannelData> channelData);
  ~SessionImp() override;
  SessionImp(const SessionImp&) = delete;
  SessionImp& operator=(const SessionImp&) = delete;

  // Wiring, in this order, by SingleSessionManager::join.
  void setChannel(channel::ISessionChannel* channel);
  void setManager(SessionManager* manager) { manager_ = manager; }
  void setOwner(SingleSessionManager* owner);
  // The form map: kFormEntryCount entries aimed at this object, then the terminator.
  FormEntry* getFormMap() { return formMap_ ? formMap_->data() : nullptr; }

  // --- Sending. Any thread for voice (the voice worker), else the user-interface thread.

  // Builds (uri, packet) and passes it through the gate. False when the packet cannot be built
  // (logged, nothing sent), when the gate holds it back or when the channel refuses it.
  bool send(uint32_t uri, const sox::Marshallable& packet) override;
  // The gate: before login only the signal-proxy login passes; after it everything. A packet
  // held back is dropped silently.
  bool sendRequest(core::OutPacket& packet);
  // The inner packet framed with its own header, sent as the text of PUserMessage.
  bool sendUserMessage(uint32_t uri, const sox::Marshallable& packet);
  void sendServiceMsg(uint32_t kind, uint32_t targetUid, const std::string& payload);
  // Over the host's login connection.
  bool sendToLoginChannel(uint32_t uri, const sox::Marshallable& packet);

  // --- Apps and the local video process.

  // App ids whose data goes to the local video process.
  static constexpr uint32_t kVideoAppId = 90052;
  static constexpr uint32_t kVideoAppId2 = 90058;
  // Watcher slot 36 on every session watcher.
  void notifyAppData(uint32_t appId, const std::string& data);
  // One framed voice packet for the receive path, as if it had just arrived on no connection
  // (connection id -1): a real id would send it back through the relay.
  void injectVoiceData(const std::string& bytes);

  uint32_t getLoginState() const { return loginState_.load(std::memory_order_acquire); }
  void setLoginState(uint32_t state) { loginState_.store(state, std::memory_order_release); }

  // --- Login, proxies and reconnect.

  // The signal proxies chosen from the proxy answer's candidates, and their round-trip seeds
  // (same order).
  const std::vector<ChosenProxy>& getChosenProxies() const { return chosenProxies_; }
  const std::vector<uint32_t>& getProxyRttSeeds() const { return proxyRttSeeds_; }
  // Chooses the signal proxies among the candidates: those of the local user's area, else of
  // its network type, else all; each weighed by twice the smallest key minus its own key.
  void pickProxies(const std::vector<proxyInfo3>& candidates);
  // Opens (or reuses) a signal link and sends the login on it; with no link left, starts over
  // with a big reconnect.
  void loginSignalProxy();
  void sendLoginSignalProxy();
  // The requests that follow an accepted login, and the steps their answers take.
  void sendFirstRequest();
  bool resumeAfterSignalLinkChange();
  void requestSessionInfo();
  // Called by the member list once the channel's member ids were pushed.
  void handleAfterRecvUserList();
  void onRecvSInfoAndPushIds();
  // Tells the sink of a failed request: 403 refused, 404 not found, anything else a notice.
  void reportResCode(uint32_t resCode);
  // Tells the sink once per session that the servers refused it, then ends the session.
  void onSessionRefused(uint32_t kind);
  // True once the session manager let go of this session (it left, failed or was logged out):
  // a handler stops after any sink call that did so.
  bool isReleased() const;
  // Hands the session to deferred deletion, unless the manager already let go of it (its sid
  // may name a rejoined session by then).
  void endSession();
  uint32_t getLoggedInSid() const { return loggedInSid_; }

  // Remove the ports 0 from each record and drop the records left without a usable port list
  // (signal: the TCP list; media: either list). The order of the others is kept.
  static void pruneSignalProxyList(std::vector<IpInfo>& list);
  static void pruneProxyList(std::vector<IpInfo>& list);
  static std::vector<IpInfo> usableMediaList(std::vector<IpInfo> list);
  void leaveInitialStateOnMediaList();

  // --- Accessors for the session manager and the channel's other objects.

  ISessionEvent* getSink() const { return sink_; }
  // The local user's record while the host has it attached, else null.
  uinfo::ModuleLocalUInfo* localUser() const;
  uint32_t getSid() const { return sid_; }
  uint32_t getUid() const { return uid_; }
  uint32_t getSubSid() const override { return curSubSid_; }
  std::u16string getSidText() const;
  uint32_t getRedirectAsid() const { return redirectAsid_; }
  void setRedirectAsid(uint32_t asid) { redirectAsid_ = asid; }
  // When the current sub-channel is the given asid it becomes the sid.
  void setSids(uint32_t sid, uint32_t asid);
  void setTargetSubSid(uint32_t subSid) { targetSubSid_ = subSid; }
  uint32_t getTargetSubSid() const { return targetSubSid_; }
  void setAppsRequestValue(uint32_t value) { appsRequestValue_ = value; }
  uint32_t getAppsRequestValue() const { return appsRequestValue_; }
  void setFrozen(uint32_t value) { frozen_ = value; }
  void setLocked(uint32_t value) { locked_ = value; }
  bool isMyInfoLoaded() const { return myInfoLoaded_; }
  const std::u16string& getSignalProxyAddress() const { return signalProxyAddress_; }
  uint32_t getChannelInfoElapsed() const { return channelInfoRequestTime_; }
  // Sids from 3,000,000,000 up are dynamic sessions.
  bool isDynamicSid() const { return sid_ >= kFirstDynamicSid; }
  bool isNotLoggedInSinceReset() const { return notLoggedInSinceReset_; }
  channel::ISessionChannel* getChannel() const { return channel_; }
  SessionManager* getManager() const { return manager_; }
  SingleSessionManager* getOwner() const { return owner_; }
  SessionMemberListImp* getMemberListImp() const { return memberList_; }
  MicrophoneListImp* getMicrophoneListImp() const { return microphoneList_; }
  // The video manager tells the local video process who heads the microphone queue.
  void syncTopQueue();
  SessionAppMgr* getAppMgr() const { return appMgr_; }
  VideoManager* getVideoManager() const { return videoManager_; }
  P2pRttManager* getP2pRttManager() const { return p2pRttManager_; }
  // User-interface thread: the handler attached with the audio sink, or null.
  AudioHandler* getAudioHandler() const { return audioHandler_; }
  DataQueue* getDataQueue() const { return dataQueue_; }
  // The transport's statistic records, {key, text}.
  void getStatRecords(std::vector<std::pair<uint32_t, std::u16string>>& records) const;
  // The UDP-media flag and the media proxy name to the host's network status object.
  void reportNetworkStatus();

  // --- Roles, through the role table.

  int32_t getUserRole(uint32_t uid, uint32_t channel) const override;
  bool setUserRoles(uint32_t uid, const RoleList& roles);
  void addRoleIfUnknown(uint32_t uid, const MRolerAndCh& entry);
  int32_t getEffectiveRole(const RoleList& roles, uint32_t channel) const;
  void mergeRoles(const std::map<uint32_t, RoleList>& members);
  void clearAllUserRoles();
  // Whether the user's role in the top channel is 400.
  bool isTopRole400(uint32_t uid) const;
  RolerTable* getRolerTable() const { return rolerTable_; }
  RulerChecker* getRulerCheckerImp() const { return rulerChecker_; }
  SessionServiceBridge* getServiceBridge() const { return serviceBridge_; }
  // RoleTree: the top sid and the member list's channel tree.
  uint32_t getTopSid() const override { return sid_; }
  uint32_t getChannelParent(uint32_t channel) const override;
  // A user's roles changed: the lists hear of it when the member list knows the user.
  void onRolesChanged(uint32_t uid) override;
  // Session watchers slot 14: operator changed uid's role in channel from oldRole to newRole.
  void notifyRolersChanged(uint32_t op, uint32_t uid, int32_t oldRole, int32_t newRole,
                           uint32_t channel);
  // The local user moved from one sub-channel to another (the member list, the service path);
  // clearQueue empties the microphone queue first.
  void changeMyFolder(uint32_t from, uint32_t to, bool clearQueue);
  // The member list applied the local user's own record.
  void onMyInfoLoaded();
  // Moves into the sub-channel a join asked for, or asks the host's tree delegate first.
  void enterTargetSubChannel(uint32_t target);
  // The local user's channel summary for the host, once the role table knows the user.
  void syncMyList();
  // Asks the servers to give uid the role in channel; nothing for channel 0 or 0xFFFFFFFF.
  void updateChannelMember(uint32_t uid, int32_t role, uint32_t channel);

  // The operation watchers hear of a refused request (kinds kOp...); the session watchers are
  // told through forEach.
  void notifyOperationFailed(int32_t kind, uint32_t resCode) { notifyFailure(kind, resCode); }

  // --- The service side: the service proxies and their types, the host's service module.

  // The "ServiceProxy2" value of the lbs answer, or the blob of the answer to 15|8: one whole
  // packet holding the compressed service-proxy list. A refused or malformed one reports the
  // instance to the host with an empty list; the session goes on.
  void unpackServiceProxyAddr(const std::string& text);
  void onGetSvcPrxyAddrInfo2(const PServiceProxyAddrList2& list);
  // Reports the instance to the host: with the second list when the sid lies in [low, high]
  // and the module version is the one wanted, with an empty list when the sid lies outside.
  void reportServiceInstance(const std::vector<std::pair<uint32_t, uint32_t>>& versions,
                             const std::vector<std::pair<uint32_t, uint32_t>>& list, uint32_t low,
                             uint32_t high);
  // The supported types become those whose range holds the sid (bounds excluded); when any is,
  // the active types become the offered ones that are supported.
  void updateServiceTypes(const std::map<uint16_t, std::pair<uint32_t, uint32_t>>& ranges,
                          const std::set<uint16_t>& offered);
  // The channel information as the service module has it (host service message 1008).
  void onServiceSessionInfo(uint32_t source, const std::vector<uint32_t>& ids,
                            const std::map<uint32_t, std::map<uint16_t, std::string>>& props);
  // Host message 1000: the inner message goes to the bridge and stays the host's.
  void onHostServiceMsg(ModuleExchangeMsg* inner);
  // Posts a service message to the host (module-message channel 4).
  void postServiceMsg(std::unique_ptr<ServiceMsg_CommonMsg> msg);
  // My two user values to the other members (PUserMessage4 kind 2).
  void sendServiceUserValues(uint32_t first, uint32_t second);
  // My icon values to the service proxy, when the service module asks (event 0).
  void sendIconInfo();
  // A service invitation of `invited` into the inviter's sub-channel; the second copy of one
  // is dropped and forgotten; at most kMaxInvitations are remembered.
  void onServiceInvite(uint32_t invited, uint32_t sid, uint32_t inviterSubSid, uint32_t inviterUid);
  const std::vector<uint32_t>& getRecentInvitations() const { return recentInvitations_; }

  // Host message 1013: asks the servers to synchronise my role in the channel (13101|2).
  void syncUserRole();

  // The answer to the apps request (host message 4): its apps are added as the app manager's,
  // and the request is no longer repeated.
  void onAppsInfo(const PAppsInfoRes& answer);

  // Host message 1012: the local user applies to the guild (12064|2 inside 13003|2).
  void applyGuild();
  // Host message 1001: settle in the guild (85|2) with value, or leave it (72|2).
  void setSettle(uint32_t value, uint8_t settle);

  // The local user's ignore sets.
  bool isIgnoreText(uint32_t uid) override { return ignoreText_.count(uid) != 0; }
  bool isIgnoreVoice(uint32_t uid) override {
    std::lock_guard<std::recursive_mutex> lock(ignoreVoiceLock_);
    return ignoreVoice_.count(uid) != 0;
  }

  // --- Text, broadcasts, custom and command messages (session_imp_text.cpp).

  // The kinds of messages that may reach a client more than once, each with its own memory of
  // the last message ids.
  static constexpr uint32_t kDuplicateInvite = 0;
  static constexpr uint32_t kDuplicateLeave = 1;
  static constexpr uint32_t kDuplicateEcho = 2;
  static constexpr uint32_t kDuplicateImageUrl = 3;

  // Whether a broadcast (text or voice) with these permission flags is shown to the local user.
  bool isBroadcastAllowed(uint8_t flags) const;
  // True when the kind's memory holds the id; otherwise it is remembered (the oldest of a full
  // memory forgotten) and the answer is false.
  bool isRecentDuplicate(uint32_t kind, uint64_t messageId);
  // Whether a may invite b to a command communication, by their roles in their sub-channels.
  bool isHigherRole(uint32_t a, uint32_t b) const;
  // Decodes the packed text once and hands it to every media listener's slot 0. Throws
  // sox::UnpackError for bytes that hold no text record (nothing is shown then).
  void dispatchTextChat(const std::u16string& senderKey, const std::u16string& placeKey,
                        const std::string& packedText);
  // The users whose text is dropped; changed by the member list.
  void setIgnoreText(uint32_t uid, bool add);
  bool isTextIgnored(uint32_t uid) const { return ignoreText_.count(uid) != 0; }
  // The one-shot broadcast-start timer fired: a start held meanwhile goes out now.
  void onBroadcastStartTimer();
  bool isBroadcasting() const { return broadcasting_; }
  size_t guildApplicationCount() const { return guildApplications_.size(); }

  // --- Channel information and property reactions.

  // The cached view of a channel, created on first use over the service store while service
  // type 5 is active, else over the session store.
  SessionInfoImp* getSessionInfo(uint32_t channelId);
  // The top channel's properties, each read through a view of its own over the session store.
  bool getOwnChannelFlag322() override;
  int32_t getOwnChannelProperty384();
  int32_t getOwnChannelProperty400();
  bool getOwnChannelFlag312();
  bool getOwnChannelFlag313();
  bool getOwnChannelFlag320() override;
  bool getOwnChannelFlag401();
  bool getOwnChannelFlag321();
  // Property 259 of the top channel, and 274 of any channel, through the cached views.
  bool getTopChannelFlag259() override;
  bool getChannelFlag274(uint32_t channel) override;
  // Service type n (1 to 32): enabled by bit n-1 of the top channel's property 8193, or by the
  // service proxies' types; open when also bit n-1 of property 8192 is set.
  bool isServiceEnabled(uint32_t type);
  bool isServiceOpen(uint32_t type);
  bool isServiceTypeSupported(uint16_t type) const {
    return supportedServiceTypes_.count(type) != 0;
  }
  bool isServiceActive(uint16_t type) const { return activeServiceTypes_.count(type) != 0; }
  // For tests, until the service proxy list fills the two sets.
  void setServiceTypesForTest(std::set<uint16_t> supported, std::set<uint16_t> active) {
    supportedServiceTypes_ = std::move(supported);
    activeServiceTypes_ = std::move(active);
  }
  // Puts a sub-channel's received properties into the session store, and into the service
  // store too while service type 5 is active.
  void storeChannelProperties(uint32_t channelId, const sox::Properties& properties);
  // The pending changes of a view go to the servers.
  void sendChannelInfoUpdate(uint32_t channelId, const sox::Properties& pending);
  // A service-side bulletin notice of the host.
  void notifyServiceInfoChanged(bool notify, uint32_t uid, uint32_t channelId,
                                const std::u16string& bulletin);
  // True when the channel has no cached view, its view no bulletin, or the view's bulletin is the
  // text.
  bool isBulletinEqual(uint32_t channelId, const std::u16string& text);
  // Compares the channel properties of the session store with those of the service store.
  bool compareChannelProperties(bool& setsDiffer, uint32_t& channel, uint16_t& key);
  // "%s:%u" of the signal link that delivered the channel information.
  void setSignalProxyAddress(uint32_t ip, uint16_t port);
  // The service-side bulletin of the current sub-channel.
  std::u16string getServiceBulletin() const;
  // The session's own resend handling follows the top channel's property 400.
  void applyResendSetting();
  bool isChannelInfoReceived() const { return channelInfoReceived_; }
  Userstore::IPropertyStore* getSessionStore() const { return sessionStore_.get(); }
  Userstore::IPropertyStore* getServiceStore() const { return serviceStore_.get(); }
  uint32_t getAppsRetryCount() const { return appsRetryCount_; }
  bool isAppsRetryRunning() const { return appsRetryTimer_.isRunning(); }

  // --- ISession.
  ItemId getTopChannelId() override;
  ItemId getCurChannelId() override;
  ISessionMemberList* getMemberList() override;
  ISessionInfo* getChannelInfo(const ItemId& id) override;
  IMicrophoneList* getMicrophoneList() override;
  IRulerChecker* getRulerChecker() override;
  void setMicQueueMode(int32_t mode) override;
  int32_t getMicQueueMode() override;
  void createSubChannel(const SubChannelRecord& record) override;
  void dismissSubChannel(const ItemId& id) override;
  void broadcastImageUrl(const std::string& url) override;
  bool sendText(const TextChat& text) override;
  void setOption(const ItemId& key, int32_t which) override;
  ItemId getOption(int32_t which) override;
  void leave() override;
  void addMediaListener(IMediaListener* listener) override;
  void removeMediaListener(IMediaListener* listener) override;
  std::u16string getKickOffReason() override { return kickOffReason_; }
  uint32_t getMediaRtt() override;
  uint32_t getP2pRtt() override;
  uint32_t getMaxPathRtt() override;
  uint32_t getMinPathRtt() override;
  int32_t refreshP2pInterfaces() override;
  uint32_t getAvgP2pRtt() override;
  uint32_t getRelayPathCount() override;
  void getRelayRttTable(TextPairs& out) override;
  void getActiveRelayPath(TextPairs& out) override;
  bool reserved27() override { return true; }
  int32_t getOwnChannelProperty273() override;
  int32_t getOwnChannelProperty314() override;
  int32_t getOwnChannelProperty315() override;
  int32_t getOwnChannelProperty316() override;
  int32_t getOwnChannelProperty317() override;
  void checkChannelPassword(const std::string& password) override;
  std::vector<std::u16string> getProxyNames() override;
  std::u16string getSessionChannelName() override;
  bool isDoubleMedia() override;
  int32_t reserved37() override { return 0; }
  int32_t reserved38() override { return 1; }
  bool reserved39(uint32_t) override { return true; }
  int32_t reserved40() override { return 0; }
  int32_t reserved41() override { return 0; }
  int32_t reserved42() override { return 0; }
  std::u16string reserved43() override { return {}; }
  std::u16string reserved44() override { return {}; }
  std::u16string reserved45() override { return {}; }
  bool requestService(uint32_t appId, const std::string& data) override;
  void changePersonalInfo(const std::string& nick, int32_t attribute,
                          const std::string& sign) override;
  bool sendCustomMessage(const std::u16string& uidText, const std::string& payload) override;
  std::u16string getProxyStatistics() override;
  void inviteToCmdCommunication(uint32_t inviterUid, uint32_t value,
                                const std::vector<uint32_t>& uids) override;
  void notifyLeaveCmdCommunication(uint32_t uid, uint32_t unused,
                                   const std::vector<uint32_t>& uids) override;
  void echoInOtherCmdCommunication(uint32_t uid, uint32_t targetUid) override;
  void startBroadcastVoice(const std::vector<uint32_t>& targets) override;
  void stopBroadcastVoice() override;
  void broadcastText(const TextChat& text, const std::u16string& channelText, int32_t value,
                     const std::vector<uint32_t>& uids) override;
  uint32_t isFrozen() override { return frozen_; }
  uint32_t isLocked() override { return locked_; }
  bool hasPendingSubChannel() override { return pendingSubSid_ != 0; }
  void inviteUserToMyChannel(const std::u16string& userKey) override;
  bool getOwnChannelFlag393() override;
  uint32_t getAsid() override { return asid_; }
  void setVoiceEnabled(bool enabled) override { voiceEnabled_.store(enabled); }
  bool isProperty323Seen() override { return property323Seen_; }
  uint32_t getVoiceSentCount() override;
  uint32_t getVoicePlayedCount() override;
  bool switchSubChannel(uint32_t channelId) override;
  void setPendingSubChannel(uint32_t channelId) override { pendingSubSid_ = channelId; }
  uint32_t getPendingSubChannel() const { return pendingSubSid_; }
  void onNotifySession(PNotifySession* packet, uint16_t resCode) override;
  void onDisableVoice(PDisableVoice* packet, uint16_t resCode) override;
  void onDisableText(PDisableText* packet, uint16_t resCode) override;
  int32_t getMicQueueModeOf(uint32_t channelId) override;

  // --- IAudioSession (slots 1 to 4 on the host's audio threads).
  void setAudioCallback(IAudioSink* sink) override;
  void stopVoice(bool all) override;
  int32_t sendBroadcastVoice(const sox::Marshallable& voice, const std::u16string& channelText,
                             uint32_t seq, uint32_t extra) override;
  int32_t sendVoice(const sox::Marshallable& voice, uint32_t seq) override;
  int32_t sendFrame(uint32_t counter, std::string_view frame, int32_t codec, uint8_t flags,
                    uint8_t value, bool mark) override;

  // --- The voice path's hooks (IAudioOwner, IDataQueueOwner). Threads as the interfaces say.
  int32_t onVoiceSent(const sox::Marshallable& voice, uint32_t seq) override;
  int32_t onVoiceExSent(const sox::Marshallable& voice, uint32_t seq) override;
  int32_t queueVoice(const sox::Marshallable& voice, uint32_t seq);
  int32_t queueVoiceEx(const sox::Marshallable& voice, uint32_t seq);
  bool isVoiceIgnored(uint32_t uid) override;
  bool onVideoAudioData(const char* data, uint32_t length, int32_t connId) override;
  VoiceTransferSettings getTransferSettings() override;
  bool isDoubleMediaActive() override;
  bool isRttBelowAckLimit() override;
  void countVoiceSent() override;
  bool isVideoAppActive() override;
  void pingRelays() override;
  void notifyMediaListenersUid() override;
  // User-interface thread (the statistics window): true when the packet's bookkeeping goes on.
  bool onVoiceArrived(uint32_t uid, uint32_t seq, int32_t connId) override;
  bool onFramedVoiceArrived(const PChatQualityVoiceExRes& packet, int32_t connId) override;
  void getConnInfo(int32_t connId, uint32_t& value, bool& flag) override;
  uint32_t getMinRecentUdpRtt() override;

  // --- Resend requests of the module's own voice path (user-interface thread): PReSendVoice
  // once, PReSendVoice2 twice; the listeners hear of each.
  void requestResend(uint32_t uid, uint32_t seq) override;
  void requestResend2(uint32_t uid, uint32_t seq) override;
  // Whether the session's own resend handling runs (the host's requests are then not sent).
  bool isResendManagerActive() const { return resendManagerActive_.load(); }

  // --- Other voice operations.
  // The member list's ignore-voice switch: the sink hears of it, the set changes.
  void setIgnoreVoice(uint32_t uid, bool add);
  // The sink's playback delay for uid, or 200 without a sink or above 60000.
  uint32_t getAudioDelay(uint32_t uid);
  // Voice coming back from the local video process.
  void injectVoiceData(const char* data, uint32_t length);
  int32_t getQueueTopUid();
  void updateMemberP2pRtt(uint32_t uid, uint32_t value);
  bool isLatencyLogOpen();

  // --- IPacketNotifyer and IVoicePullNotifyer (host playback threads).
  void requestVoiceResend(uint32_t uid, uint32_t seq) override;
  void onVoicePlayed(uint32_t uid, uint32_t subSid, uint32_t seq, uint32_t extra) override;
  void onVoiceLost(uint32_t a, uint32_t b, uint32_t c) override;
  void onLossReset() override;
  void onVoiceFrameArrived(uint32_t uid, uint32_t frame) override;
  void onVoiceFrameMissing(uint32_t uid, uint32_t frame) override;
  void onVoiceFrameLate(uint32_t uid, uint32_t frame) override;

  // --- IChannelHandler: what the session hears of its signal links.
  void onChannelKeepAlive(channel::IConnectionBase* link) override;
  void onChannelReconnect(channel::IConnectionBase* link) override;
  void onChannelClose(channel::IConnectionBase* link) override;

  // --- Watch interfaces: one implementation each, from the slot arrays.
  using OpWatchBaseImp::revoke;
  using OpWatchBaseImp::watch;
  using WatchHelper<ISessionWatchBase, ISessionWatcher, 200>::revoke;
  using WatchHelper<ISessionWatchBase, ISessionWatcher, 200>::watch;

  // --- Form handlers. Kind 5 (packet, link, resCode), 3 (packet, resCode), 2 (packet, only on
  // 200), 4 (packet, link, only on 200), 1 (resCode).
  using Link = channel::IConnectionBase;
  void onBroadcastVoice(PBroadcastVoice2* packet, Link* link, uint16_t resCode);
  void onChatVoice(PChatVoice* packet, Link* link, uint16_t resCode);
  void onChatQualityVoiceExRes(PChatQualityVoiceExRes* packet, Link* link, uint16_t resCode);
  void onLoginSignalProxy(PLoginSignalProxyRes* packet, Link* link, uint16_t resCode);
  void onVoiceAckParams(PVoiceAckParams* packet, Link* link, uint16_t resCode);
  void onChatQualityVoiceAck(PChatQualityVoiceAck* packet, Link* link, uint16_t resCode);
  void onChatText(PChatText* packet, uint16_t resCode);
  void onBroadcastText(PBroadcastText2* packet, uint16_t resCode);
  void onBroadcastApplyGuild(PBroadcastApplyGuild* packet, uint16_t resCode);
  void onOneChatText(POneChatText* packet, uint16_t resCode);
  void onSessKickOff(POnSessKickOff* packet, uint16_t resCode);
  void onSessKickOff2(POnSessKickOff2* packet, uint16_t resCode);
  void onRingBusy(PRingBusy* packet, uint16_t resCode);
  void onSetKeyActive(PSetKeyActive* packet, uint16_t resCode);
  void onSetRoomKeyActive(PSetRoomKeyActive* packet, uint16_t resCode);
  void onPInfoChanged(PPInfoChanged* packet, uint16_t resCode);
  void onCheckChannelPasswdRes(PCheckChannelPasswdRes* packet, uint16_t resCode);
  void onSessionDirect4(PSessionDirect4* packet, uint16_t resCode);
  void onGetProxyAddrInfo(PSessionRes* packet, uint16_t resCode);
  void onChannelRefuse(ChannelRefuseType* packet, uint16_t resCode);
  void onMemberUpdated(POnMemberUpdated* packet, uint16_t resCode);
  void onChannelInfoUpdated(POnChanelInfoUpdated* packet, uint16_t resCode);
  void onSyncManagers(POnSyncManagers* packet, uint16_t resCode);
  // Applies a member-role change the servers confirmed to the role table.
  void applyMemberUpdate(uint16_t kind, uint32_t uid, uint32_t channel, int32_t role);
  // The sub-channel the member list has uid in, or fallback when it has none.
  uint32_t channelOfUser(uint32_t uid, uint32_t fallback);
  // The user flag follows the user's role in the top channel.
  void updateUserFlag(uint32_t uid);
  // The local user's own permission mask from either permission packet.
  void applyPermission(const PUpdateUserPermission& packet, const char* logLine);
  void onDenyAccessSession(PDenyAccessSession* packet, uint16_t resCode);
  void onCustomMessage(PCustomMessage* packet, uint16_t resCode);
  void onApplyMediaDoubleRes(PApplyMediaDoubleRes* packet, uint16_t resCode);
  void onType2ServiceAddr(PType2ServiceAddr* packet, uint16_t resCode);
  void onDLServiceMsg(DLServiceMsgBody* packet, uint16_t resCode);
  void onSingleUPMessage(PSingleUPMessage* packet, uint16_t resCode);
  void onGetAllMediaProxyInfoRes(PGetAllMediaProxyInfoRes* packet);
  void onStopVoice(PStopVoice* packet);
  void onReSendVoice(PReSendVoice* packet);
  void onReconnectSess(PReconnectSess* packet);
  void onNewRolers(PNewRolers* packet);
  void onNewRolers2(PNewRolers2* packet);
  void onSettleGuildRes2(PSettleGuildRes2* packet);
  void onSessionBroadcast(PSessionBroadcast* packet);
  void onSessionProxyUpdate3(PSessionProxyUpdate3* packet);
  void onGetMediaProxyInfo(POnGetMediaProxyInfo* packet);
  void onForceConnectMediaProxy(PForceConnectMediaProxy* packet);
  void onGetSignalProxyInfo(POnGetSignalProxyInfo* packet);
  void onDoubleVoice(PDoubleVoice* packet);
  void onForceSingleVoice(PForceSingleVoice* packet);
  void onChangeMediaProxy(PChangeMediaProxy* packet);
  void onSetProxyParameter(PSetProxyParameter* packet);
  void onGetServiceMsg(PUserMessage4* packet);
  void onSessionPermission(PSessionPermission* packet);
  void onUpdateUserPermission(PUpdateUserPermission* packet);
  void onInvite2CmdCommunication(PInvite2CmdCommunication* packet);
  void onNotifyLeaveCmdCommunication(PNotifyLeaveCmdCommunication* packet);
  void onEchoInOtherCmdCommunication(PEchoInOtherCmdCommunication* packet);
  void onBroadcastImageUrl(PBroadcastImageUrl* packet);
  void onAddAppReq(PAddAppReq* packet);
  void onDelAppReq(PDelAppReq* packet);
  void onRTTNotify(PRTTNotify* packet);
  void onChangeFolderRes(uint16_t resCode);
  // The kick-off notice: the watchers hear of kicks in the local user's sub-channel; a kick of
  // the local user out of the whole channel ends the session.
  void notifyKickOff(const POnSessKickOff& packet, int32_t code);
  // Whether the member list has uid in the local user's sub-channel.
  bool isInMySubChannel(uint32_t uid);
  void onReconnectError(uint16_t resCode);
  void onNotifyVoicePkgNum(PNotifyVoicePkgNum* packet, Link* link);
  void onNotifyVoicePkgLoss(UndecodedBody* packet, Link* link);
  void onNotifyVoicePkgLoss2(PNotifyVoicePkgLoss2* packet, Link* link);
  void onLoginMediaProxyRes(PLoginMediaProxyRes* packet, Link* link);
  void onSignalProxyPingRes(PSignalProxyPingRes* packet, Link* link);
  void onMediaProxyPingRes(PMediaProxyPingRes* packet, Link* link);
  void onMediaProxyPingRes2(PMediaProxyPingRes2* packet, Link* link);
  void onMediaProxyCheckRes(PMediaProxyCheckRes* packet, Link* link);
  void onGetChannelInfo(PGetChannelInfoRes* packet, Link* link);
  void onGetZipChannelInfo(PGetZipChannelInfoRes* packet, Link* link);

  // The static template of the form map (kFormEntryCount entries and the terminator).
  static const FormTemplate& formTemplate();

 private:
  // Sids from here up are dynamic sessions, which ask for no apps.
  static constexpr uint32_t kFirstDynamicSid = 3000000000u;
  static constexpr uint32_t kNoTarget = 0xFFFFFFFF;
  static constexpr uint32_t kBroadcastStartMs = 1000;
  static constexpr uint32_t kAppsRetryMs = 15000;
  static constexpr size_t kMaxInvitations = 10;

  // What an lbs answer's proxy answer resets before the login.
  void resetForJoin();
  void chooseProxies(const proxyInfo3& candidate, uint32_t threshold);
  // Reads one getter of a view of the top channel over the session store that lives for the
  // read only.
  template <class Getter>
  auto readOwnChannel(Getter getter);
  // Puts one received property into a store, through `property` (created on first use).
  static void putProperty(Userstore::IPropertyStore* store,
                          Userstore::comptr<Userstore::IProperty>& property, uint32_t channelId,
                          uint16_t key, const std::string& utf8Value);
  // The reactions to an update of the current sub-channel and of any channel.
  void reactToCurrentChannelUpdate(const POnChanelInfoUpdated& update, bool bulletinFromSession);
  void reactToChannelUpdate(const POnChanelInfoUpdated& update, bool bulletinFromSession);
  // The cached view of a channel, or null.
  SessionInfoImp* findSessionInfo(uint32_t channelId) const;
  // The apps request with its retry timer, for static sids only.
  void requestAppsWithRetry();
  void onAppsRetryTimer();

  // Host objects.
  IAudioSink* audioCallback_ = nullptr;
  Userstore::comptr<Userstore::IPropertyStore> sessionStore_;
  Userstore::comptr<Userstore::IPropertyStore> serviceStore_;
  Userstore::comptr<Userstore::INetworkStatus> networkStatus_;
  // Channel state.
  std::map<uint32_t, SessionInfoImp*> infoCache_;  // owned
  std::map<uint32_t, std::deque<uint64_t>> recentMessageIds_;
  std::set<IMediaListener*> listeners_;  // guarded by listenerLock_
  bool myInfoLoaded_ = false;
  bool broadcastRestartPending_ = false;
  bool broadcastStartPending_ = false;
  bool broadcasting_ = false;
  bool channelInfoReceived_ = false;
  uint32_t asid_;
  uint32_t sid_;
  uint32_t redirectAsid_ = 0;
  uint32_t uid_;
  uint32_t optionValue_ = 0;
  uint32_t privateChatTarget_ = kNoTarget;
  std::atomic<uint32_t> curSubSid_;  // read by the host's audio threads
  uint32_t pendingSubSid_ = 0;
  uint32_t lastKickOff2Uid_ = 0;
  uint32_t frozen_ = 0;
  uint32_t locked_ = 0;
  std::u16string kickOffReason_;
  std::u16string signalProxyAddress_;
  std::set<uint32_t> ignoreText_;
  std::set<uint32_t> ignoreVoice_;  // guarded by ignoreVoiceLock_
  ISessionEvent* sink_;
  std::unique_ptr<std::ofstream> latencyLog_;  // guarded by latencyLock_
  // Written on the user-interface thread, read by the voice worker in the gate.
  std::atomic<uint32_t> loginState_{kLoginNone};
  channel::ISessionChannel* channel_ = nullptr;
  TimerHandler<SessionImp> broadcastStartTimer_;
  TimerHandler<SessionImp> appsRetryTimer_;
  std::vector<uint32_t> pendingBroadcastTargets_;
  std::unique_ptr<FormEntries> formMap_;
  std::atomic<uint32_t> lastVoiceSendTime_{0};
  int32_t lastProperty273_ = -1;
  // Guild applications seen once, with the order they came in (oldest first).
  std::set<std::pair<uint32_t, uint32_t>> guildApplications_;
  std::deque<std::pair<uint32_t, uint32_t>> guildApplicationOrder_;
  std::vector<uint32_t> proxyRttSeeds_;
  std::vector<ChosenProxy> chosenProxies_;
  bool refusedOnce_ = false;
  bool notLoggedInSinceReset_ = true;
  bool insideNewRolers2_ = true;
  std::atomic<bool> voiceEnabled_{true};  // read by the host's audio threads
  bool property323Seen_ = false;
  uint32_t targetSubSid_ = 0;
  uint32_t appsRequestValue_ = 0;
  uint32_t loggedInSid_ = 0xFFFFFFFF;
  uint32_t channelInfoRequestTime_ = 0;
  std::string loginCookie_;  // secret: never logged
  uint32_t appsRetryCount_ = 0;
  std::vector<uint32_t> recentInvitations_;
  // The handler guard: the host's audio threads hold it shared while they use audioHandler_ or
  // dataQueue_; changes of either hold it exclusively. Comes first in the voice lock order.
  std::shared_mutex handlerGuard_;
  AudioHandler* audioHandler_ = nullptr;  // written under handlerGuard_, on this thread
  bool voiceClosed_ = false;              // guarded by handlerGuard_: the session is going
  std::recursive_mutex ignoreVoiceLock_;
  std::recursive_mutex listenerLock_;
  std::set<uint16_t> supportedServiceTypes_;
  std::set<uint16_t> activeServiceTypes_;
  // Read by the host's playback threads.
  std::atomic<bool> firstVoiceNotPlayed_{true};
  std::atomic<bool> resendManagerActive_{false};
  // A leaf lock: one whole latency-log line at a time, from the network and UI threads.
  std::mutex latencyLock_;

  // Calls each media listener still in the set; underLock keeps the listener lock held around
  // each call.
  template <class Call>
  void forEachMediaListener(bool underLock, Call call);
  void onFrameResolved(uint32_t uid, uint32_t frame, bool late);
  // PReSendVoice {uid, seq}, copies times.
  void sendReSendVoice(uint32_t uid, uint32_t seq, int copies);
  void openLatencyLog();
  void writeLatencyLine(uint32_t seq);
  void logVoiceLatency(uint32_t seq);

  // Links to the rest of the channel.
  SessionManager* manager_ = nullptr;
  SingleSessionManager* owner_ = nullptr;

  // The module's audio handler manager, or null without a session manager.
  AudioHandlerManager* audioManager() const;
  // Detaches the audio handler and stops the voice worker (destruction).
  void closeVoice();
  // The own top channel's voice settings (properties 314 to 317) to the audio handler.
  void applyVoiceSettings();

  // Owned, in creation order.
  SessionServiceBridge* serviceBridge_ = nullptr;
  SessionMemberListImp* memberList_ = nullptr;
  MicrophoneListImp* microphoneList_ = nullptr;
  RulerChecker* rulerChecker_ = nullptr;
  P2pRttManager* p2pRttManager_ = nullptr;
  SessionAppMgr* appMgr_ = nullptr;
  DataQueue* dataQueue_ = nullptr;
  RolerTable* rolerTable_ = nullptr;
  std::unique_ptr<SessionVideoLink> videoLink_;
  VideoManager* videoManager_ = nullptr;
};

}  // namespace protocol::session
