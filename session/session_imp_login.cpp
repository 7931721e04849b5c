// The session's way in and its hold on the channel: the proxy answer of the lbs step, the
// choice of signal proxies, the signal login and its answer, the first requests, redirects and
// proxy updates, the reactions to lost signal links, the refusals and leaving.
#include <algorithm>
#include <vector>

#include "frame/local_uinfo.h"
#include "frame/log.h"
#include "frame/perf_scope.h"
#include "lists/member_list.h"
#include "lists/queue_packets.h"
#include "media/video_manager.h"
#include "platform/os/clock.h"
#include "protocol/isession_event.h"
#include "protocol/session_channel.h"
#include "session/session_imp.h"
#include "session/session_manager.h"
#include "session/single_session_manager.h"
#include "sockhub/sockhub.h"
#include "utilkit/minfo.h"
#include "wire/packet.h"

namespace protocol::session {

namespace {

// What the sink hears.
constexpr int32_t kErrorNetwork = 3;
constexpr int32_t kErrorAccessDenied = 13;
constexpr int32_t kStateRefused = 7;
constexpr int32_t kStateRefusedKind1 = 8;
constexpr int32_t kStateRefusedKind2 = 9;
constexpr int32_t kStateNotFound = 14;
constexpr uint32_t kResRefused = 403;
constexpr uint32_t kResNotFound = 404;

// Channel states of the transport.
constexpr uint32_t kChannelInitial = 0;
// The signal login puts the transport back to the initial state, the first media proxy list moves
// it here, and handleAfterRecvUserList moves it on to running.
constexpr uint32_t kChannelMediaListed = 1;
constexpr uint32_t kChannelRunning = 2;

// The loss-rate parameters a fresh login starts with (double media, single media).
constexpr uint32_t kLoginDoubleLossRate = 5;
constexpr uint32_t kLoginSingleLossRate = 1;
// At most this many media proxies of one list are handed to the transport.
constexpr size_t kMaxMediaProxies = 2;
// Keys of the proxy parameters.
constexpr uint32_t kParamDoubleLossRate = 0;
constexpr uint32_t kParamSingleLossRate = 1;
// Taken when the candidate list is empty. The loops of pickProxies then have nothing to walk, so
// no seed is ever computed from it.
constexpr uint32_t kNoThreshold = 0xFFFFFFFF;

// A port of 0 counts as no port. The order of the others is kept: {0, 80, 0, 443} becomes {80,
// 443}. The result may be empty, which the callers check before they use the proxy.
void removeZeroPorts(std::vector<uint16_t>& ports) {
  ports.erase(std::remove(ports.begin(), ports.end(), uint16_t{0}), ports.end());
}

// Keeps the front of the list, so it has to run after the pruning; otherwise unusable entries
// could take up the places.
void cutMediaList(std::vector<IpInfo>& list) {
  if (list.size() > kMaxMediaProxies)
    list.resize(kMaxMediaProxies);
}

}  // namespace

// Null when the session has no manager. The callers then go on with empty strings and with 0 for
// the network type and area code.
uinfo::ModuleLocalUInfo* SessionImp::localUser() const {
  return manager_ != nullptr ? manager_->getLocalUInfo() : nullptr;
}

// A session without an owner counts as not released. The handlers ask this again after calling the
// sink, because the session may be released inside such a call and the rest of the handler must
// then not run.
bool SessionImp::isReleased() const {
  return owner_ != nullptr && owner_->isReleased();
}

// Hands the session to the manager's delayed deletion by its sid instead of deleting it here, so a
// handler can still return through this object. Once the session is released, a further call does
// nothing.
void SessionImp::endSession() {
  if (manager_ != nullptr && !isReleased())
    manager_->putIntoDelayDelete(sid_);
}

// ---------------------------------------------------------------------------------------------
// The proxy answer of the lbs step

void SessionImp::onGetProxyAddrInfo(PSessionRes* packet, uint16_t resCode) {
  // Set ahead of the checks, so a failed answer counts as seen too.
  if (owner_ != nullptr)
    owner_->setProxyAnswerSeen(true);
  WriteLog(kLogInfo, "on get proxy addr info");
  if (resCode != core::RES_SUCCESS || packet == nullptr) {
    WriteLog(kLogReport, "server error : no address info for proxy! ResCode %u", resCode);
    if (owner_ != nullptr)
      owner_->startBigReconnect();
    return;
  }
  // Another version is final: the sink hears a network error and the session ends. A failed answer
  // or an empty proxy list starts the big reconnect instead.
  if (packet->version != PSessionRes::kVersion) {
    WriteLog(kLogReport, "server error : session %u can not support V3!", sid_);
    if (sink_ != nullptr)
      sink_->onError(kErrorNetwork, this, static_cast<uint32_t>(core::Sockhub::LastSocketError()));
    endSession();
    return;
  }
  if (manager_ != nullptr) {
    manager_->sendDownloadUrl(packet->downloadUrl);
    std::vector<SessionManager::ModuleVersion> versions;
    for (const auto& [key, version] : packet->moduleVersions)
      versions.push_back({key, version});
    // When the check answers false the join stops here: nothing is reset, no login goes out and no
    // reconnect is started.
    if (!manager_->checkModuleVersion(sid_, versions)) {
      WriteLog(kLogInfo, "session module would be upgraded");
      return;
    }
  }
  if (packet->signalProxies.empty()) {
    WriteLog(kLogReport, "server error : no address info for proxy! start big reconnect");
    if (owner_ != nullptr)
      owner_->startBigReconnect();
    return;
  }
  if (sink_ != nullptr)
    sink_->onProxyAddrReceived(this);
  if (isReleased())
    return;
  // This must come before the proxies are used: it fetches the cookie that sendLoginSignalProxy
  // puts into the login, and it resets the transport's channels, which must not happen after a
  // signal link has been opened.
  resetForJoin();
  pickProxies(packet->proxies3);
  if (owner_ != nullptr)
    owner_->resetReconnectCount();
  if (channel_ == nullptr)
    return;
  // The UDP port list stays empty because chooseProxies keeps TCP ports only.
  std::vector<IpInfo> list;
  for (const ChosenProxy& proxy : chosenProxies_)
    list.emplace_back(proxy.ip, proxy.ports, std::vector<uint16_t>{});
  channel_->setSignalProxyList(list);
  channel_->setSignalProxyRtts(&proxyRttSeeds_);
  loginSignalProxy();
  // With two or more proxies a second link is tried beside the first. When the login answers come
  // in, onSignalProxyConnected decides whether the link is accepted.
  if (chosenProxies_.size() >= 2)
    loginSignalProxy();
}

// Takes the session back to the state before a login. loggedInSid_ is left alone on purpose of the
// check in onLoginSignalProxy: after a reconnect to the same sid the sink does not hear onLoggedIn
// a second time.
void SessionImp::resetForJoin() {
  myInfoLoaded_ = false;
  notLoggedInSinceReset_ = true;
  refusedOnce_ = false;
  broadcastRestartPending_ = false;
  broadcastStartPending_ = false;
  broadcasting_ = false;
  channelInfoReceived_ = false;
  signalProxyAddress_.clear();
  activeServiceTypes_.clear();
  setLoginState(kLoginNone);
  uinfo::ModuleLocalUInfo* user = localUser();
  // Read afresh for every join, so a login string that changed since the last one is picked up.
  // The transport gets the same cookie below, before its channels are reset.
  loginCookie_ = user != nullptr ? user->getLoginStr1() : std::string();
  if (owner_ != nullptr) {
    owner_->setProxyApplied(true);
    // Sequenced receiving and the member queries stay off from here until onRecvSInfoAndPushIds
    // starts both again.
    owner_->stopRecvPacketWithSeq();
  }
  memberList_->stopQueryUInfo();
  if (channel_ != nullptr) {
    channel_->setLoginInfo(uid_, sid_, loginCookie_);
    channel_->resetChannels();
  }
}

// ---------------------------------------------------------------------------------------------
// Proxy choice

void SessionImp::pickProxies(const std::vector<proxyInfo3>& candidates) {
  // The choice and its seeds are rebuilt from nothing, so proxies of an earlier answer do not
  // survive into this one.
  chosenProxies_.clear();
  proxyRttSeeds_.clear();
  std::vector<proxyInfo3> sorted(candidates);
  // Ascending by key, and the stable sort leaves candidates with equal keys in the order the
  // servers sent them. The chosen proxies inherit this order.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const proxyInfo3& a, const proxyInfo3& b) { return a.key < b.key; });
  // Twice the smallest key of the whole list, taken before any filtering. Keys 30, 40 and 70 give
  // a threshold of 60 and the seeds 30, 20 and, wrapped, 4294967286.
  const uint32_t threshold = sorted.empty() ? kNoThreshold : 2u * sorted.front().key;

  uinfo::ModuleLocalUInfo* user = localUser();
  const int32_t netType = user != nullptr ? user->getLoginInt1() : 0;
  const int32_t areaCode = user != nullptr ? user->getLoginInt2() : 0;
  // Three passes, each tried only if the one before chose nothing: the same area code with a key
  // other than 0, then the same network type, then every candidate. A key of 0 is skipped in the
  // first pass but accepted by the other two.
  for (const proxyInfo3& candidate : sorted) {
    if (candidate.areaCode == static_cast<uint32_t>(areaCode) && candidate.key != 0)
      chooseProxies(candidate, threshold);
  }
  if (chosenProxies_.empty()) {
    for (const proxyInfo3& candidate : sorted) {
      if (candidate.netType == static_cast<uint32_t>(netType))
        chooseProxies(candidate, threshold);
    }
  }
  if (chosenProxies_.empty()) {
    for (const proxyInfo3& candidate : sorted)
      chooseProxies(candidate, threshold);
  }
}

// A candidate without a usable TCP port adds nothing. If that is true of all matches in one pass
// of pickProxies, the list stays empty and the next, wider pass runs.
void SessionImp::chooseProxies(const proxyInfo3& candidate, uint32_t threshold) {
  ChosenProxy proxy;
  proxy.ip = candidate.ip;
  proxy.ports = candidate.tcpPorts;
  removeZeroPorts(proxy.ports);
  if (proxy.ports.empty())
    return;
  // Seeds wrap as u32: a key above twice the smallest one gives a huge seed.
  proxyRttSeeds_.push_back(threshold - candidate.key);
  // Both vectors grow together, and only past the port check, so the seed at an index belongs to
  // the proxy at the same index. The transport receives them as two separate lists and depends on
  // that.
  chosenProxies_.push_back(std::move(proxy));
}

// A signal proxy needs a TCP port only; its UDP ports are neither checked nor changed. The zero
// ports go first, since a list holding nothing but zeros would not look empty to the second step.
void SessionImp::pruneSignalProxyList(std::vector<IpInfo>& list) {
  for (IpInfo& info : list)
    removeZeroPorts(info.tcpPorts);
  list.erase(std::remove_if(list.begin(), list.end(),
                            [](const IpInfo& info) { return info.tcpPorts.empty(); }),
             list.end());
}

// Stricter than the signal form: a media proxy needs both kinds of port. One with TCP {0, 8080}
// and UDP {0} is left with no UDP port and is dropped.
void SessionImp::pruneProxyList(std::vector<IpInfo>& list) {
  for (IpInfo& info : list) {
    removeZeroPorts(info.tcpPorts);
    removeZeroPorts(info.udpPorts);
  }
  list.erase(std::remove_if(
                 list.begin(), list.end(),
                 [](const IpInfo& info) { return info.tcpPorts.empty() || info.udpPorts.empty(); }),
             list.end());
}

// ---------------------------------------------------------------------------------------------
// Signal login

void SessionImp::loginSignalProxy() {
  WriteLog(kLogInfo, "login signal proxy");
  if (channel_ == nullptr)
    return;
  // True means a new link was opened, and the login is handed over at once without waiting for the
  // connection.
  if (channel_->openSignalChannel()) {
    // The link holds the login until it is connected.
    sendLoginSignalProxy();
    return;
  }
  // The callers with two proxies call this twice. If the second call opens nothing while the first
  // link is still on its way, that is no failure; the big reconnect is for the case that no link
  // is left at all.
  if (channel_->anySignalLinkActive())
    return;  // a link is connecting or logged in
  channel_->addStatRecord(0);
  channel_->closeAllChannels();
  if (owner_ != nullptr)
    owner_->startBigReconnect();
}

// Sent for a newly opened link and again by onChannelReconnect for a link that came back. It names
// the current sub-channel, so a repeated login carries the one the session has moved to since.
void SessionImp::sendLoginSignalProxy() {
  PLoginSignalProxy2 login;
  login.uid = uid_;
  login.sid = sid_;
  login.subSid = curSubSid_;
  login.cookie = loginCookie_;
  login.machineId = Utilkit::minfo::GetGlobalMid();
  if (uinfo::ModuleLocalUInfo* user = localUser()) {
    login.loginText2 = user->getLoginStr2();
    login.loginText3 = user->getLoginStr3();
    login.infoText1 = user->getInfoStr1();
    login.infoText2 = user->getInfoStr2();
    // Only the low eight bits go out: a value of 257 would be sent as 1.
    login.infoByte = static_cast<uint8_t>(user->getInfoInt());
  }
  send(PLoginSignalProxy2::uri, login);
}

void SessionImp::onLoginSignalProxy(PLoginSignalProxyRes* packet, Link* link, uint16_t resCode) {
  static const PerfFuncIds ids("protocol::session::SessionImp::onLoginSignalProxy");
  PerfScope scope(1, ids);
  // A failing result code and a refusal are told apart. The code goes through reportResCode, while
  // a refusal comes inside a successful answer and goes through onSessionRefused, which reports
  // once per join. Both end the session.
  if (resCode != core::RES_SUCCESS) {
    WriteLog(kLogInfo, "sync res code:%u", resCode);
    reportResCode(resCode);
    endSession();
    return;
  }
  if (packet == nullptr)
    return;
  if (packet->isRefusal()) {
    onSessionRefused(packet->resultKind);
    return;
  }
  if (link == nullptr) {
    WriteLog(kLogInfo, "no connection info for response \"PLoginSignalProxyRes\"");
    return;
  }
  if (channel_ == nullptr || !channel_->onSignalProxyConnected(link))
    return;  // a second link that logged in, or one too many
  // Only the first login to a sid sets the starting loss rates and tells the sink. A later login
  // to the same sid skips this, so rates the servers set through onSetProxyParameter stay in
  // force.
  if (loggedInSid_ != sid_) {
    channel_->setLossRateParameter(kLoginDoubleLossRate, kLoginSingleLossRate);
    if (sink_ != nullptr)
      sink_->onLoggedIn(this);
    loggedInSid_ = sid_;
    if (isReleased())
      return;
  }
  setLoginState(kLoginDone);
  channel_->setSignalLoginValue(packet->loginValue);
  // Media links and the serial counter start over with each accepted login, before
  // sendFirstRequest asks for the media proxies again.
  channel_->closeMediaChannel();
  channel_->resetSerialCounter();
  sendFirstRequest();
  notLoggedInSinceReset_ = false;
}

// Codes 403 and 404 become the states 7 and 14. For any other code the sink gets a plain notice
// that does not carry the code.
void SessionImp::reportResCode(uint32_t resCode) {
  if (sink_ == nullptr)
    return;
  if (resCode == kResRefused)
    sink_->onState(kStateRefused, this);
  else if (resCode == kResNotFound)
    sink_->onState(kStateNotFound, this);
  else
    sink_->onNotify(this);
}

// Reached from the login answer and from onChannelRefuse. The flag is set before the sink is
// called and lets one refusal per join through; resetForJoin clears it. Kind 1 is reported as
// state 8, kind 2 as 9, and any other kind as 7.
void SessionImp::onSessionRefused(uint32_t kind) {
  if (refusedOnce_)
    return;
  refusedOnce_ = true;
  int32_t state = kStateRefused;
  if (kind == 1)
    state = kStateRefusedKind1;
  else if (kind == 2)
    state = kStateRefusedKind2;
  if (sink_ != nullptr)
    sink_->onState(state, this);
  endSession();
}

// ---------------------------------------------------------------------------------------------
// The first requests after the login

void SessionImp::sendFirstRequest() {
  static const PerfFuncIds ids("protocol::session::SessionImp::sendFirstRequest");
  PerfScope scope(1, ids);
  if (channel_ == nullptr)
    return;
  // Back to the initial state, because leaveInitialStateOnMediaList acts in that state only:
  // without this, the media list that answers the request below would not lead on to
  // requestSessionInfo.
  channel_->setState(kChannelInitial);
  channel_->getMediaProxyInfo();
  if (owner_ != nullptr)
    owner_->expectPacket(POnGetMediaProxyInfo::uri);
}

void SessionImp::requestSessionInfo() {
  WriteLog(kLogInfo, "send msg to get session info");
  channelInfoRequestTime_ = os::timeGetTime();
  PGetSessionInfo request;
  request.sid = sid_;
  request.uid = uid_;
  send(PGetSessionInfo::uri, request);
}

void SessionImp::handleAfterRecvUserList() {
  static const PerfFuncIds ids("protocol::session::SessionImp::handleAfterRecvUserList");
  PerfScope scope(1, ids);
  // Passes once per login. A user list that arrives before the media list, or a further one while
  // running, changes nothing here.
  if (channel_ == nullptr || channel_->getState() != kChannelMediaListed)
    return;
  channel_->setState(kChannelRunning);
  // If the channel information is not there yet, only the state moves on and the microphone list
  // is not requested from here.
  if (channelInfoReceived_)
    onRecvSInfoAndPushIds();
}

void SessionImp::onRecvSInfoAndPushIds() {
  static const PerfFuncIds ids("protocol::session::SessionImp::onRecvSInfoAndPushIds");
  PerfScope scope(1, ids);
  // Undoes the stops made by resetForJoin or by the loss of the last signal link. Sequenced
  // receiving is on before the microphone list is requested.
  if (owner_ != nullptr)
    owner_->startRecvPacketWithSeq();
  PGetMicrophoneList request;
  request.sid = sid_;
  request.subSid = curSubSid_;
  request.uid = uid_;
  send(PGetMicrophoneList::uri, request);
  memberList_->startQueryUInfo();
}

// ---------------------------------------------------------------------------------------------
// Signal links that reconnect or close (the argument is always null)

// What a signal link that reconnected or closed leaves to do: carry on with the first requests
// or the channel information on a link still ready, or, with none left, fall back to "not
// logged in". False when there is no transport.
bool SessionImp::resumeAfterSignalLinkChange() {
  if (channel_ == nullptr)
    return false;
  // With a link still ready, only what was lost is repeated. In the initial state the media list
  // has not arrived, so the first request goes out again; later on the channel information is
  // requested again, and only if the link that carried that request was lost.
  if (channel_->anySignalLinkReady()) {
    if (channel_->getState() == kChannelInitial)
      sendFirstRequest();
    else if (channel_->isSessionInfoLinkLost())
      requestSessionInfo();
  } else {
    setLoginState(kLoginNone);
    if (owner_ != nullptr)
      owner_->stopRecvPacketWithSeq();
    memberList_->stopQueryUInfo();
  }
  // Cleared on both branches, so one lost link leads to no more than one repeated request.
  channel_->setSessionInfoLinkLost(false);
  return true;
}

// A notice the transport queued before the session ended (a kick, a leave) arrives after
// its channel was stopped: an ended session never logs in again.
void SessionImp::onChannelReconnect(channel::IConnectionBase*) {
  WriteLog(kLogInfo, "notify channel reconnect %u", sid_);
  if (isReleased())
    return;
  // The link itself is back, so the login is sent on it directly. onChannelClose has no such link
  // and goes through loginSignalProxy, which opens one first.
  if (resumeAfterSignalLinkChange())
    sendLoginSignalProxy();
}

void SessionImp::onChannelClose(channel::IConnectionBase*) {
  WriteLog(kLogInfo, "notify channel close %u", sid_);
  if (isReleased())
    return;
  if (resumeAfterSignalLinkChange())
    loginSignalProxy();
}

// ---------------------------------------------------------------------------------------------
// Redirects, proxy lists and updates

void SessionImp::onSessionDirect4(PSessionDirect4* packet, uint16_t resCode) {
  WriteLog(kLogInfo, "session manager redirect4");
  if (channel_ == nullptr)
    return;
  // The old channels go even if the redirect turns out to be unusable, since that case starts the
  // big reconnect anyway.
  channel_->resetChannels();
  const bool success = resCode == core::RES_SUCCESS && packet != nullptr;
  std::vector<IpInfo> list;
  if (success) {
    list = packet->signalProxies;
    pruneSignalProxyList(list);
  }
  // A failed redirect and one whose proxies all lack a TCP port end the same way; they differ in
  // the log line only.
  if (list.empty()) {
    if (success)
      WriteLog(kLogReport,
               "server error : no valid proxy info for signal proxy! start big reconnect");
    else
      WriteLog(kLogReport, "server error : no address info for proxy! start big reconnect");
    if (owner_ != nullptr)
      owner_->startBigReconnect();
    return;
  }
  if (sink_ != nullptr)
    sink_->onProxyAddrReceived(this);
  if (isReleased())
    return;
  if (owner_ != nullptr)
    owner_->resetReconnectCount();
  channel_->setSignalProxyList(list);
  // The list comes straight from the packet, without pickProxies, so there are no seeds for it.
  // Null keeps those of an earlier choice from being matched to these proxies.
  channel_->setSignalProxyRtts(nullptr);
  // resetForJoin is not run for a redirect, so this login uses the cookie read at the last join.
  loginSignalProxy();
  if (list.size() >= 2)
    loginSignalProxy();
}

// The first media proxy list closes what media links there were and moves the channel on to
// asking for the channel information.
void SessionImp::leaveInitialStateOnMediaList() {
  // The callers have checked channel_ already. Both kinds of media list come here, and whichever
  // is first does the work; the later ones find the state changed and return.
  if (channel_->getState() != kChannelInitial)
    return;
  channel_->closeMediaChannels();
  channel_->setState(kChannelMediaListed);
  requestSessionInfo();
}

// A media proxy list as the session uses it: pruned, then cut to the proxies it keeps.
std::vector<IpInfo> SessionImp::usableMediaList(std::vector<IpInfo> list) {
  // The order matters. Of three proxies whose first has no UDP port, pruning first keeps the
  // second and third, while cutting first would leave the second alone.
  pruneProxyList(list);
  cutMediaList(list);
  return list;
}

void SessionImp::onGetMediaProxyInfo(POnGetMediaProxyInfo* packet) {
  WriteLog(kLogInfo, "recv media proxy info list");
  if (channel_ == nullptr)
    return;
  // Done before the list is judged, so the channel information is requested even when no proxy
  // survives the pruning.
  leaveInitialStateOnMediaList();
  const std::vector<IpInfo> list = usableMediaList(packet->proxies);
  if (!list.empty())
    channel_->onMediaProxyInfo(list);
}

// The servers' media orders: forced double or single media, or neither.
void SessionImp::onDoubleVoice(PDoubleVoice* packet) {
  if (channel_ != nullptr)
    channel_->setDoubleVoice(packet->flag);
}

void SessionImp::onForceSingleVoice(PForceSingleVoice* packet) {
  if (channel_ != nullptr)
    channel_->setForceSingleVoice(packet->flag);
}

void SessionImp::onForceConnectMediaProxy(PForceConnectMediaProxy* packet) {
  WriteLog(kLogInfo, "force to switch to other media proxy");
  if (channel_ == nullptr)
    return;
  const std::vector<IpInfo> list = usableMediaList(packet->proxies);
  if (!list.empty())
    channel_->forceConnectMediaProxy(list);
}

void SessionImp::onGetAllMediaProxyInfoRes(PGetAllMediaProxyInfoRes* packet) {
  WriteLog(kLogInfo, "recv all media proxy info list");
  if (channel_ == nullptr)
    return;
  leaveInitialStateOnMediaList();
  // Handed on as received: this list is neither pruned nor cut to two.
  channel_->onAllMediaProxyInfo(packet->proxies);
}

void SessionImp::onGetSignalProxyInfo(POnGetSignalProxyInfo* packet) {
  if (channel_ == nullptr)
    return;
  std::vector<IpInfo> list = packet->proxies;
  pruneSignalProxyList(list);
  if (!list.empty())
    channel_->addSignalProxies(list);
}

void SessionImp::onSessionProxyUpdate3(PSessionProxyUpdate3* packet) {
  if (channel_ == nullptr)
    return;
  // A copy, because the port lists are trimmed in two stages below. Without a TCP port the update
  // is dropped for every use.
  proxyInfo3 record = packet->proxy;
  removeZeroPorts(record.tcpPorts);
  if (record.tcpPorts.empty())
    return;
  uinfo::ModuleLocalUInfo* user = localUser();
  const int32_t netType = user != nullptr ? user->getLoginInt1() : 0;
  const int32_t areaCode = user != nullptr ? user->getLoginInt2() : 0;
  // A removal is passed on for any proxy. An addition has to match the user's network type or area
  // code; one match is enough.
  if (packet->updateSignal && (!packet->add || record.netType == static_cast<uint32_t>(netType) ||
                               record.areaCode == static_cast<uint32_t>(areaCode))) {
    channel_->updateSignalProxy(packet->add, IpInfo(record.ip, record.tcpPorts, record.udpPorts));
  }
  // Comes after the signal update, so a proxy without UDP ports still counts as a signal proxy.
  // Media and video need both kinds of port.
  removeZeroPorts(record.udpPorts);
  if (record.udpPorts.empty())
    return;
  const IpInfo proxy(record.ip, record.tcpPorts, record.udpPorts);
  if (packet->updateMedia)
    channel_->updateMediaProxy(packet->add, proxy);
  if (packet->updateVideo)
    videoManager_->deleteVideoProxy(packet->add, proxy);
}

void SessionImp::onSetProxyParameter(PSetProxyParameter* packet) {
  // Both rates are set together: if either key is missing, the whole packet is ignored and the
  // present rates stay.
  const auto doubleRate = packet->parameters.find(kParamDoubleLossRate);
  const auto singleRate = packet->parameters.find(kParamSingleLossRate);
  if (channel_ == nullptr || doubleRate == packet->parameters.end() ||
      singleRate == packet->parameters.end())
    return;
  channel_->setLossRateParameter(doubleRate->second, singleRate->second);
}

// ---------------------------------------------------------------------------------------------
// Answers of the media and signal links. Packets fed back into the intake come without a link;
// they cannot be told to any link and are dropped.

void SessionImp::onLoginMediaProxyRes(PLoginMediaProxyRes*, Link* link) {
  if (link != nullptr && channel_ != nullptr)
    channel_->onLoginMediaProxyRes(link);
}

void SessionImp::onSignalProxyPingRes(PSignalProxyPingRes* packet, Link* link) {
  WriteLog(kLogInfo, "recv response for signal proxy ping, sid %u", sid_);
  // The packet brings back the send time, so no table of open pings is needed. Unsigned
  // subtraction also holds when the clock wraps: sent at 0xFFFFFFF0 and answered at 0x10 gives 32.
  if (link != nullptr && channel_ != nullptr)
    channel_->onSignalProxyPingRes(os::timeGetTime() - packet->sendTime, link);
}

void SessionImp::onMediaProxyPingRes(PMediaProxyPingRes* packet, Link* link) {
  if (link != nullptr && channel_ != nullptr)
    channel_->onMediaProxyPingRes(os::timeGetTime() - packet->sendTime, link);
}

void SessionImp::onMediaProxyPingRes2(PMediaProxyPingRes2* packet, Link* link) {
  if (link != nullptr && channel_ != nullptr) {
    // Two spans are passed: sent at 1000, received at 1030 and answered by 1080 gives 80 for the
    // round trip and 30 for the way there.
    channel_->onMediaProxyPingRes2(os::timeGetTime() - packet->sendTime,
                                   packet->receiveTime - packet->sendTime, link);
  }
}

void SessionImp::onMediaProxyCheckRes(PMediaProxyCheckRes* packet, Link* link) {
  if (link != nullptr && channel_ != nullptr)
    channel_->onMediaProxyCheckRes(os::timeGetTime() - packet->sendTime, link);
}

// ---------------------------------------------------------------------------------------------
// Refusals and orders of the servers

void SessionImp::onChannelRefuse(ChannelRefuseType* packet, uint16_t resCode) {
  WriteLog(kLogInfo, "sync res code:%u", resCode);
  if (resCode == core::RES_SUCCESS && packet != nullptr)
    onSessionRefused(packet->kind);
}

void SessionImp::onDenyAccessSession(PDenyAccessSession* packet, uint16_t resCode) {
  // The sink is told and nothing more; this handler does not end the session.
  if (resCode == core::RES_SUCCESS && packet != nullptr && sink_ != nullptr)
    sink_->onError(kErrorAccessDenied, this, packet->denyValue);
}

void SessionImp::onReconnectSess(PReconnectSess*) {
  WriteLog(kLogInfo, "big reconnect");
  if (channel_ != nullptr)
    channel_->resetChannels();
  if (owner_ != nullptr)
    owner_->startBigReconnect();
}

void SessionImp::onReconnectError(uint16_t resCode) {
  WriteLog(kLogInfo, "reconnect error:%u", resCode);
  endSession();
}

// ---------------------------------------------------------------------------------------------
// Leaving

void SessionImp::leave() {
  WriteLog(kLogInfo, "client leave session");
  PLeaveSignalProxy signal;
  signal.uid = uid_;
  signal.sid = sid_;
  send(PLeaveSignalProxy::uri, signal);
  // The servers take the value of these two from the signal login; the session sends 0.
  PLeaveMediaProxyUdp mediaUdp;
  mediaUdp.uid = uid_;
  mediaUdp.sid = sid_;
  send(PLeaveMediaProxyUdp::uri, mediaUdp);
  PLeaveMediaProxy media;
  media.uid = uid_;
  media.sid = sid_;
  send(PLeaveMediaProxy::uri, media);
  memberList_->stopQueryUInfo();
  // Last, after the three leave packets have been sent, because it gives the session up for
  // deletion.
  endSession();
}

}  // namespace protocol::session
