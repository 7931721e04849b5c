/*
 * Keeps the table of joined channels, keyed by sid, and drives each one from join through the lbs
 * answer to deletion. A join builds an instance, stores it in the table and posts an lbs request;
 * the answer comes back through onServiceAnswer, which rekeys the instance and feeds it its login
 * data, or reports a refusal to the sink and ends it. Removal happens in two steps: an instance
 * first leaves the table with its timers and channel stopped, and is freed later, so that handlers
 * still on the stack keep a valid object. A 500 ms tick frees the queued instances and sends
 * periodic statistics. Entry points that can reach session code hold an EntryScope, whose depth
 * tells deleteAllSession whether freeing must wait.
 */
#include "session/session_manager.h"

#include <cstring>

#include "frame/local_uinfo.h"
#include "frame/log.h"
#include "frame/perf_scope.h"
#include "media/audio_handler_manager.h"
#include "platform/os/message_loop.h"
#include "platform/os/text.h"
#include "protocol/isession_event.h"
#include "protocol/login_request_msg.h"
#include "protocol/module_msg_handler.h"
#include "protocol/module_msgs.h"
#include "protocol/service_answers.h"
#include "protocol/service_common_msg.h"
#include "session/channel_keys.h"
#include "session/session_finder.h"
#include "session/session_imp.h"
#include "session/session_info_imp.h"
#include "session/session_lbs_packets.h"
#include "session/single_session_manager.h"
#include "transport/win_event_handler.h"
#include "wire/packet.h"

namespace protocol::session {

namespace {

constexpr uint32_t kTickIntervalMs = 500;
// onTimerTick returns early on ticks that are not a multiple of this, so the two longer periods
// must stay multiples of it: 120 is 12 times 10 and 1800 is 180 times 10. A period of 125 would
// come due only at tick 250, where both divide the count.
constexpr uint32_t kStatisticsEveryTicks = 10;   // 5 seconds
constexpr uint32_t kAudioStatEveryTicks = 120;   // 1 minute
constexpr uint32_t kIdlePurgeEveryTicks = 1800;  // 15 minutes
constexpr uint32_t kModuleVersion = 3570301;
constexpr int32_t kModuleUpgradeKind = 2;
constexpr uint32_t kResOk = 200;
constexpr uint32_t kLbsOk = 200;
constexpr uint32_t kLbsRefused = 403;
constexpr uint32_t kLbsNameRefused = 418;
constexpr int32_t kStateJoined = 0;
constexpr int32_t kStateLbsError = 5;
// In this pair and the next, the first state goes to the sink when the answer's value is 0 and the
// second when it is anything else.
constexpr int32_t kStateFrozen = 12;
constexpr int32_t kStateFrozenValue = 15;
constexpr int32_t kStateLocked = 16;
constexpr int32_t kStateLockedValue = 17;
// The single character of the third text of LoginMsg_SyncMyList.
constexpr char16_t kSyncMyListMark = 0x0DEB;

// An unsigned decimal number after leading blanks; overflow gives 4294967295 and text without
// digits gives 0.
uint32_t readDecimal(const std::u16string& text) {
  // Callers treat 0 as no usable number, so blank or non-numeric text ends in the same branch as a
  // literal 0.
  return parseWideDecimal(text, false);
}

// The first four bytes as a little-endian number; a shorter value reads as if padded with zeros.
uint32_t readLe32Padded(const std::string& value) {
  // The zeroed buffer supplies the padding and the copy is capped at four bytes. The bytes 01 02
  // give 1 + 2 * 256 = 513, an empty value gives 0, and bytes after the fourth are ignored.
  unsigned char b[4] = {0, 0, 0, 0};
  std::memcpy(b, value.data(), value.size() < 4 ? value.size() : 4);
  return uint32_t{b[0]} | (uint32_t{b[1]} << 8) | (uint32_t{b[2]} << 16) | (uint32_t{b[3]} << 24);
}

// Returns null when the key is absent, which callers keep apart from a present but empty value.
// The pointer leads into the answer's own map and is valid only as long as the answer.
const std::string* findProp(const PSessionLbsRes4& answer, const char* key) {
  auto it = answer.props.find(key);
  return it == answer.props.end() ? nullptr : &it->second;
}

// Takes the list over before touching it, so an instance added to it while a shutdown runs cannot
// upset the loop; such an instance stays in the caller's list for the next round.
void freeInstances(std::vector<SingleSessionManager*>& instances) {
  std::vector<SingleSessionManager*> taken;
  taken.swap(instances);
  for (SingleSessionManager* instance : taken) {
    instance->shutdown();
    delete instance;
  }
}

}  // namespace

// Marks that a call into the manager is on the stack. Scopes nest, for instance when a sink called
// from an lbs answer joins again, and only the outermost one frees what deleteAllSession set
// aside. An instance used inside a scope therefore outlives a deferred deleteAllSession until that
// scope ends.
class SessionManager::EntryScope {
 public:
  explicit EntryScope(SessionManager& manager) : manager_(manager) { ++manager_.entryDepth_; }
  ~EntryScope() {
    if (--manager_.entryDepth_ == 0 && !manager_.released_.empty())
      manager_.freeReleased();
  }
  EntryScope(const EntryScope&) = delete;
  EntryScope& operator=(const EntryScope&) = delete;

 private:
  SessionManager& manager_;
};

SessionManager::SessionManager(WinEventHandler* eventHandler)
    : eventHandler_(eventHandler), finder_(std::make_unique<SessionFinder>(this)) {
  tickTimer_.setOwner(this, &SessionManager::onTimer);
  tickTimer_.start(kTickIntervalMs);
  audioManager_ = std::make_unique<AudioHandlerManager>();
  if (eventHandler_ != nullptr)
    eventHandler_->setAudioHandlerManager(audioManager_.get());
}

// The order matters. The timer stops first so that no tick meets a half-destroyed manager, then
// queued, joined and set-aside instances are freed in turn. The audio manager goes after them, and
// the event handler drops its raw pointer before the object behind it is destroyed.
SessionManager::~SessionManager() {
  finder_.reset();
  tickTimer_.stop();
  doDelayDeleteSession();
  deleteAllSession(true);
  *alive_ = false;
  freeInstances(released_);
  if (eventHandler_ != nullptr)
    eventHandler_->setAudioHandlerManager(nullptr);
  audioManager_.reset();
  userData_ = nullptr;
}

// Gives 0 while no local user information is set, and packets then carry uid 0.
uint32_t SessionManager::localUid() const {
  return localUInfo_ != nullptr ? localUInfo_->getUid() : 0;
}

// ---------------------------------------------------------------------------------------------
// Joining

ISession* SessionManager::join(const std::u16string& sidText, ISessionEvent* sink,
                               const std::u16string& subText) {
  static const PerfFuncIds ids("protocol::session::SessionManager::join");
  PerfScope scope(1, ids);
  EntryScope entry(*this);

  reopenLog(os::utf8ToWide(localUInfo_ != nullptr ? localUInfo_->getLoginStr3() : std::string()));
  // A sid of 0 is refused. Text too large for 32 bits is not: it reads as 4294967295 and goes on
  // as that sid.
  const uint32_t sid = readDecimal(sidText);
  if (sid == 0)
    return nullptr;
  // A second join of a sid still in the table returns null without calling the new sink; the first
  // session is untouched. A sid whose old instance only waits for deletion has already left the
  // table and can be joined again.
  if (instances_.count(sid) != 0) {
    WriteLog(kLogInfo, "Session sid %u has joined!", sid);
    return nullptr;
  }
  const uint32_t subSid = subText.empty() ? 0 : readDecimal(subText);

  const uint32_t uid = localUid();
  // Nothing has been created yet, so a failure here can return without cleaning up.
  userData_ = Userstore::getUserData(uid);
  if (!userData_)
    return nullptr;

  // The table owns the instance through a raw pointer. Ownership passes to delayList_ or released_
  // when it leaves the table, unless deleteAllSession frees it directly.
  auto* instance = new SingleSessionManager(eventHandler_, this);
  Userstore::comptr<Userstore::IChannelData> channelData;
  // Stored channel data is reused when there is some and created otherwise. The instance must have
  // its store before its join is called below.
  userData_->getChannelData(channelData.out(), sid);
  if (!channelData)
    userData_->createChannelData(channelData.out(), sid);
  instance->setUserStore(channelData);

  SessionImp* session = instance->join(sid, uid, subSid, this, sink);
  // The entry has to exist before the lbs request goes out, because the answer is matched to its
  // instance through this table alone.
  instances_[sid] = instance;
  sendSessionLbs(sid);
  // Called before join returns and before any lbs answer has been handled, so this state says only
  // that the session object exists. A refusal reaches the same sink later.
  if (sink != nullptr)
    sink->onState(kStateJoined, session);
  return session;
}

void SessionManager::findChannelById(const std::u16string& idText, IFindChannelCallback* callback) {
  finder_->findById(idText, callback);
}

void SessionManager::findChannelByName(const std::u16string& name, IFindChannelCallback* callback) {
  finder_->findByName(name, callback);
}

void SessionManager::findChannelByIds(uint32_t id1, uint32_t id2, uint32_t id3,
                                      IFindChannelCallback* callback) {
  finder_->findByIds(id1, id2, id3, callback);
}

void SessionManager::findChannelByIdAndName(uint32_t id, const std::u16string& name,
                                            IFindChannelCallback* callback) {
  finder_->findByIdAndName(id, name, callback);
}

void SessionManager::cancelFind(IFindChannelCallback* callback) {
  finder_->cancel(callback);
}

// ---------------------------------------------------------------------------------------------
// Requests to the host's login connection

bool SessionManager::send(uint32_t uri, const sox::Marshallable& packet) {
  // False means the packet could not be built and nothing was posted. True means only that it was
  // handed to the login connection, not that it was sent or answered.
  std::unique_ptr<core::OutPacket> out = core::makeOutPacket(uri, packet);
  if (!out)
    return false;
  postMsgToProtocolMgr(LoginMsg_RequestToSend::kChannel,
                       new LoginMsg_RequestToSend(std::move(out)));
  return true;
}

void SessionManager::sendSessionLbs(uint32_t sid) {
  static const PerfFuncIds ids("protocol::session::SessionManager::sendSessionLbs");
  PerfScope scope(1, ids);
  PSessionLbs lbs;
  lbs.sid = sid;
  // Only the low 16 bits travel in the packet: a value of 65537 would go out as 1.
  lbs.loginInt = static_cast<uint16_t>(localUInfo_ != nullptr ? localUInfo_->getLoginInt1() : 0);
  send(PSessionLbs::uri, lbs);
}

void SessionManager::requestApps(uint32_t sid) {
  // The request value comes from the session, where onLbsSession stored it from the lbs answer. A
  // sid that is not in the table sends nothing.
  SessionImp* session = findSession(sid);
  if (session == nullptr)
    return;
  PGetAppsReq req;
  req.uid = localUid();
  req.sid = sid;
  req.requestValue = session->getAppsRequestValue();
  send(PGetAppsReq::uri, req);
}

// ---------------------------------------------------------------------------------------------
// Answers of the host's login connection

void SessionManager::onServiceAnswer(int32_t uri, int32_t resCode, const void* answer) {
  if (answer == nullptr)
    return;
  EntryScope entry(*this);
  switch (uri) {
    case kUriServiceProxyListRes:
      onServiceProxyList(*static_cast<const PServiceProxyListRes*>(answer), resCode);
      break;
    case kUriSessionLbsRes:
      onLbsResponse(*static_cast<const PSessionLbsRes4*>(answer), resCode);
      break;
    case kUriFindChannelRes:
      finder_->onFindChannelRes(*static_cast<const PFindChannelRes*>(answer), resCode);
      break;
    case kUriAppsInfoRes:
      onAppsInfo(*static_cast<const PAppsInfoRes*>(answer), resCode);
      break;
    default:
      break;
  }
}

// Two results are checked in turn: resCode for the request as a whole, then the status inside the
// answer. An empty blob is dropped as well, so the session keeps the addresses it had.
void SessionManager::onServiceProxyList(const PServiceProxyListRes& answer, int32_t resCode) {
  if (resCode != static_cast<int32_t>(kResOk)) {
    WriteLog(kLogInfo, "failed to get Service Proxy list.");
    return;
  }
  if (answer.status != kResOk) {
    WriteLog(kLogInfo, "failed to get Service Proxy list. no data.");
    return;
  }
  if (answer.blob.empty())
    return;
  if (SessionImp* session = findSession(answer.sid))
    session->unpackServiceProxyAddr(answer.blob);
}

void SessionManager::onAppsInfo(const PAppsInfoRes& answer, int32_t resCode) {
  if (resCode != static_cast<int32_t>(kResOk)) {
    WriteLog(kLogInfo, "failed to get apps info.");
    return;
  }
  if (SessionImp* session = findSession(answer.sid))
    session->onAppsInfo(answer);
}

// Sorts the answer by status and then by which properties are present. A failed resCode, or a
// status without its expected property, changes nothing: the instance stays waiting with its
// timers running, so a later answer can still claim it.
void SessionManager::onLbsResponse(const PSessionLbsRes4& answer, int32_t resCode) {
  if (resCode != static_cast<int32_t>(kResOk)) {
    WriteLog(kLogInfo, "recv PSessionLbsRes4 with error resCode %u",
             static_cast<uint32_t>(resCode));
    return;
  }
  uint32_t redirectAsid = 0;
  if (const std::string* redirect = findProp(answer, "redirectAsid"))
    redirectAsid = readDecimal(os::utf8ToWide(*redirect));

  const uint32_t sid = answer.sid;
  const uint32_t asid = answer.asid;
  if (answer.status == kLbsOk) {
    // The session blob must come before the proxies: onLbsSession clears the proxy-applied flag
    // and replays the login data, and onLbsServiceProxy acts only if the flag is set again by
    // then.
    if (const std::string* blob = findProp(answer, "session"))
      onLbsSession(answer.appsRequestValue, sid, asid, redirectAsid, *blob);
    const std::string* proxies = findProp(answer, "ServiceProxy2");
    onLbsServiceProxy(sid, asid, proxies != nullptr ? *proxies : std::string());
  } else if (answer.status == kLbsRefused) {
    // When both properties are present, frozen wins and locked is not looked at.
    if (const std::string* frozen = findProp(answer, "frozen"))
      onLbsFrozen(sid, asid, readLe32Padded(*frozen));
    else if (const std::string* locked = findProp(answer, "locked"))
      onLbsLocked(sid, asid, readLe32Padded(*locked));
  } else if (answer.status == kLbsNameRefused) {
    if (const std::string* name = findProp(answer, "name"))
      onLbsName(sid, asid, *name);
  } else if (findProp(answer, "error") != nullptr) {
    onLbsError(sid, asid, kStateLbsError);
  }
}

// Claims the instance an lbs answer is meant for. Clearing the waiting flag makes the claim good
// for one answer, so a duplicate or late one gets null here and is dropped, until relogin sets the
// flag again. The timers stop at the same moment, so from here on the caller must carry the
// session forward or end it.
SingleSessionManager* SessionManager::takeLbsTarget(uint32_t sid, uint32_t asid) {
  SingleSessionManager* instance = findInstance(sid, asid);
  if (instance == nullptr) {
    WriteLog(kLogInfo, "session instance not found, sid %u, asid %u", sid, asid);
    return nullptr;
  }
  if (!instance->isWaiting()) {
    WriteLog(kLogInfo, "smanager response would be ignored");
    return nullptr;
  }
  instance->stopTimers();
  instance->setWaiting(false);
  return instance;
}

void SessionManager::onLbsSession(uint32_t appsValue, uint32_t sid, uint32_t asid,
                                  uint32_t redirectAsid, const std::string& blob) {
  SingleSessionManager* instance = takeLbsTarget(sid, asid);
  if (instance == nullptr)
    return;
  instance->setProxyApplied(false);
  // Rekeying comes before the replay, so that handlers run by feedData find the session under its
  // final sid.
  rekeyInstance(instance, sid, asid);
  if (SessionImp* session = instance->getSession()) {
    session->setSids(sid, asid);
    session->setTargetSubSid(instance->getTargetSubSid());
    session->setAppsRequestValue(appsValue);
    session->setRedirectAsid(redirectAsid);
  }

  // The proxy answer's handler runs inside the replay. When it never ran (the value is cut
  // short, of another kind or undecodable) the timers are already stopped, so the session would
  // wait for ever: it starts over as when the proxies are lost. A handler that ran and refused
  // (a module version check, say) leaves the session as it decided.
  instance->setProxyAnswerSeen(false);
  instance->feedData(blob.data(), blob.size());
  // Handlers in the replay may remove the session or even join the same sid again, so the pointer
  // is compared as well as the key. The comparison is reliable because a removed instance is
  // queued rather than freed at once, and a new one cannot take its address meanwhile.
  auto it = instances_.find(sid);
  if (it == instances_.end() || it->second != instance)
    return;  // left or deleted during the replay
  if (!instance->isProxyAnswerSeen()) {
    WriteLog(kLogInfo, "no proxy answer in session lbs data, sid %u, start big reconnect", sid);
    instance->startBigReconnect();
  }
}

void SessionManager::rekeyInstance(SingleSessionManager* instance, uint32_t sid, uint32_t asid) {
  // Another instance stored under one of the two keys is displaced first, while this one is
  // still in the map (so the map is never empty here) and before the user data moves.
  for (uint32_t key : {sid, asid}) {
    auto it = instances_.find(key);
    if (it != instances_.end() && it->second != instance) {
      WriteLog(kLogInfo, "displace session instance under sid %u", key);
      putIntoDelayDelete(key);
    }
  }
  // Both keys are cleared so that the instance ends up under one. Joined as 1234 and answered with
  // sid 5678 and asid 1234, it loses the entry 1234 and gains 5678. When sid and asid are equal,
  // the second erase finds nothing.
  instances_.erase(sid);
  instances_.erase(asid);
  instances_[sid] = instance;
  // The instance's own key must follow the table: endAfterSinkCall and deleteAllSession use it to
  // name the entry and its channel data.
  instance->setKeySid(sid);
  if (userData_)
    userData_->rekeyChannelData(asid, sid);
}

// Does not claim the instance, since onLbsSession has already cleared the waiting flag for this
// answer. A missing ServiceProxy2 property arrives as empty text and is still passed on; sessions
// with a dynamic sid skip it.
void SessionManager::onLbsServiceProxy(uint32_t sid, uint32_t asid, const std::string& text) {
  SingleSessionManager* instance = findInstance(sid, asid);
  if (instance == nullptr || !instance->isProxyApplied())
    return;
  SessionImp* session = instance->getSession();
  if (session != nullptr && !session->isDynamicSid())
    session->unpackServiceProxyAddr(text);
}

// This handler and the three after it share one order: claim the instance, store the value if
// there is one, tell the sink, end the session. The value is stored first so that the sink can
// already read it from the session, and the session is ended last so that it is still in the table
// during the call.
void SessionManager::onLbsFrozen(uint32_t sid, uint32_t asid, uint32_t value) {
  SingleSessionManager* instance = takeLbsTarget(sid, asid);
  if (instance == nullptr)
    return;
  if (SessionImp* session = instance->getSession()) {
    session->setFrozen(value);
    if (ISessionEvent* sink = session->getSink())
      sink->onState(value != 0 ? kStateFrozenValue : kStateFrozen, session);
  }
  endAfterSinkCall(instance);
}

void SessionManager::onLbsLocked(uint32_t sid, uint32_t asid, uint32_t value) {
  SingleSessionManager* instance = takeLbsTarget(sid, asid);
  if (instance == nullptr)
    return;
  if (SessionImp* session = instance->getSession()) {
    session->setLocked(value);
    if (ISessionEvent* sink = session->getSink())
      sink->onState(value != 0 ? kStateLockedValue : kStateLocked, session);
  }
  endAfterSinkCall(instance);
}

void SessionManager::onLbsName(uint32_t sid, uint32_t asid, const std::string& text) {
  SingleSessionManager* instance = takeLbsTarget(sid, asid);
  if (instance == nullptr)
    return;
  if (SessionImp* session = instance->getSession()) {
    if (ISessionEvent* sink = session->getSink())
      sink->onNameRefused(session, asid, sid, os::utf8ToWide(text));
  }
  endAfterSinkCall(instance);
}

void SessionManager::onLbsError(uint32_t sid, uint32_t asid, int32_t code) {
  SingleSessionManager* instance = takeLbsTarget(sid, asid);
  if (instance == nullptr)
    return;
  if (SessionImp* session = instance->getSession()) {
    if (ISessionEvent* sink = session->getSink())
      sink->onState(code, session);
  }
  endAfterSinkCall(instance);
}

// ---------------------------------------------------------------------------------------------
// Deletion

void SessionManager::endAfterSinkCall(SingleSessionManager* instance) {
  // A sink that let go of the session itself (a logout, or a leave and a rejoin of the same
  // sid) has ended it already; the key sid may name a new instance by now.
  if (!instance->isReleased())
    putIntoDelayDelete(instance->getKeySid());
}

// Takes one session out of the table while leaving the object for the next tick to free. The sid
// is looked up as a table key, and one that is not there does nothing, so repeated calls are
// harmless.
void SessionManager::putIntoDelayDelete(uint32_t sid) {
  auto it = instances_.find(sid);
  if (it == instances_.end())
    return;
  SingleSessionManager* instance = it->second;
  release(instance);
  delayList_.push_back(instance);
  if (userData_)
    userData_->dropChannelData(sid);
  WriteLog(kLogInfo, "put sid = %u into delay del list", sid);
  // The zero alive value tells the host that this instance is gone.
  sendInstanceManage(sid, 0, 0, 0, {});
  instances_.erase(sid);
  // When the last session leaves, the host is asked to drop the module and messages are disabled.
  // deleteAllSession empties the table without this step.
  if (instances_.empty()) {
    auto* msg = new CommonMsg_DelayDeleteModule();
    msg->moduleId = static_cast<int32_t>(kSessionModuleId);
    postMsgToProtocolMgr(CommonMsg_DelayDeleteModule::kChannel, msg);
    setMsgDisabled(true);
  }
}

// Stops everything that could still act on the session but leaves the object whole; shutdown and
// delete follow later. Clearing the waiting flag keeps takeLbsTarget from claiming it.
void SessionManager::release(SingleSessionManager* instance) {
  // Its timers stop here, not at the tick that frees it: a give-up that fell due in between
  // would tell the sink of a session it already left, and end a rejoin of the same sid.
  instance->markReleased();
  instance->stopTimers();
  instance->setWaiting(false);
  instance->stopRecvPacketWithSeq();
  instance->stopChannel();
}

void SessionManager::doDelayDeleteSession() {
  std::vector<SingleSessionManager*> queued;
  // The list is emptied first, so an instance queued during a shutdown waits for the next tick
  // instead of changing the list under this loop.
  queued.swap(delayList_);
  for (SingleSessionManager* instance : queued) {
    // Read before the delete because the log line after it still needs the sid.
    const uint32_t sid = instance->getKeySid();
    instance->shutdown();
    delete instance;
    WriteLog(kLogInfo, "doDelayDeleteSession, del_sid = %u", sid);
  }
}

void SessionManager::deleteAllSession(bool atOnce) {
  // Freeing a session whose own handler is on the stack would pull it from under that handler:
  // inside a call the map is emptied and the transports stopped now, and the objects are freed
  // once the call has returned.
  const bool defer = !atOnce && (entryDepth_ > 0 || os::MessageLoop::current().isDispatching());
  std::map<uint32_t, SingleSessionManager*> all;
  // The table is emptied before any instance is touched, so code reached from the loop finds no
  // session and may change the table without disturbing the iteration.
  all.swap(instances_);
  for (auto& [key, instance] : all) {
    const uint32_t sid = instance->getKeySid();
    if (defer) {
      release(instance);
    } else {
      instance->markReleased();
      instance->shutdown();
    }
    if (userData_)
      userData_->dropChannelData(sid);
    if (defer)
      released_.push_back(instance);
    else
      delete instance;
    WriteLog(kLogInfo, "deleteAllSession, del_sid = %u", sid);
  }
  // With no scope open, no scope exit will come to free the instances. This is the case of a call
  // straight from a message loop handler, and freeReleased then hands the work to the loop.
  if (defer && entryDepth_ == 0)
    freeReleased();
}

void SessionManager::freeReleased() {
  if (os::MessageLoop::current().isDispatching()) {
    // A handler of the loop is on the stack: free after it returns.
    std::weak_ptr<bool> alive = alive_;
    // The manager may be destroyed before the loop runs this, so the call first checks the shared
    // flag, which the destructor sets to false. It frees whatever released_ holds at that time,
    // including instances added after it was queued.
    os::MessageLoop::current().deferDelete([this, alive] {
      auto flag = alive.lock();
      if (flag && *flag)
        freeInstances(released_);
    });
    return;
  }
  freeInstances(released_);
}

// ---------------------------------------------------------------------------------------------
// The tick

void SessionManager::onTimer() {
  // One scope spans both steps. Deletion comes second, so sessions that leave while reporting are
  // freed in this same tick.
  EntryScope entry(*this);
  onTimerTick();
  doDelayDeleteSession();
}

void SessionManager::onTimerTick() {
  ++tickCount_;
  if (tickCount_ % kStatisticsEveryTicks != 0)
    return;
  // A session may leave while it reports; each one is looked up again.
  std::vector<uint32_t> keys;
  for (const auto& [key, instance] : instances_)
    keys.push_back(key);
  for (uint32_t key : keys) {
    // A key whose session left during an earlier report gives null here and is skipped.
    SessionImp* session = findSession(key);
    if (session == nullptr)
      continue;
    sendStatistics(session);
    session->reportNetworkStatus();
  }
  if (tickCount_ % kIdlePurgeEveryTicks == 0) {
    for (const auto& [key, instance] : instances_) {
      SessionImp* session = instance->getSession();
      if (session != nullptr && session->getAudioHandler() != nullptr)
        session->getAudioHandler()->purgeIdleUsers();
    }
  }
  if (tickCount_ % kAudioStatEveryTicks == 0)
    sendAudioStat();
}

void SessionManager::sendStatistics(SessionImp* session) {
  std::vector<std::pair<uint32_t, std::u16string>> records;
  session->getStatRecords(records);
  for (auto& [key, text] : records)
    sendStatisticsMsg(static_cast<int32_t>(key), text);
}

void SessionManager::sendAudioStat() {
  for (const auto& [key, instance] : instances_) {
    SessionImp* session = instance->getSession();
    if (session == nullptr || session->getAudioHandler() == nullptr)
      continue;
    PAudioStat stat;
    session->getAudioHandler()->marshalStatistics(stat.stats);
    // Sessions without an audio handler or without statistics send no packet; the others send one
    // each.
    if (stat.stats.empty())
      continue;
    stat.uid = localUid();
    send(PAudioStat::uri, stat);
  }
}

// ---------------------------------------------------------------------------------------------
// Module version

bool SessionManager::checkModuleVersion(uint32_t sid, const std::vector<ModuleVersion>& versions) {
  if (ignoreSids_.count(sid) != 0)
    return true;
  uint32_t wanted = kModuleVersion;
  for (const ModuleVersion& v : versions) {
    if (v.key == versionKey_) {
      wanted = v.version;
      break;
    }
  }
  WriteLog(kLogInfo, "recv session module version info, curVer %u, wantedVer %u", kModuleVersion,
           wanted);
  if (wanted == kModuleVersion)
    return true;
  auto* msg = new CommonMsg_NotifyModuleUpgrade();
  msg->kind = kModuleUpgradeKind;
  msg->wantedVersion = static_cast<int32_t>(wanted);
  msg->sid = static_cast<int32_t>(sid);
  postMsgToProtocolMgr(CommonMsg_NotifyModuleUpgrade::kChannel, msg);
  return false;
}

// ---------------------------------------------------------------------------------------------
// Module messages

void SessionManager::sendInstanceManage(uint32_t sid, uint32_t asid, uint8_t alive, uint8_t relogin,
                                        const std::vector<uint32_t>& list) {
  auto* msg = new ServiceMsg_InstanceManage();
  msg->sid = static_cast<int32_t>(sid);
  msg->asid = static_cast<int32_t>(asid);
  msg->alive = alive;
  msg->relogin = relogin;
  if (localUInfo_ != nullptr)
    msg->loginStr3 = os::utf8ToWide(localUInfo_->getLoginStr3());
  msg->list = list;
  postMsgToProtocolMgr(ServiceMsg_InstanceManage::kChannel, msg);
}

void SessionManager::sendSetSettleRes(int32_t value, int32_t result, int32_t flag) {
  auto* msg = new LoginMsg_SetSettleRes();
  msg->value = value;
  msg->result = result;
  msg->flag = flag;
  postMsgToProtocolMgr(LoginMsg_SetSettleRes::kChannel, msg);
}

void SessionManager::sendDownloadUrl(const std::string& url) {
  auto* msg = new CommonMsg_SetDownloadUrl();
  msg->url = url;
  postMsgToProtocolMgr(CommonMsg_SetDownloadUrl::kChannel, msg);
}

// Builds the list entry from the information view of the session's own sid. Both ids are held as
// text there and are read back into numbers, so text without digits is sent as 0.
void SessionManager::sendSyncMyList(int32_t role, uint8_t flag, SessionImp* session) {
  if (session == nullptr)
    return;
  SessionInfoImp* info = session->getSessionInfo(session->getSid());
  auto* msg = new LoginMsg_SyncMyList();
  msg->topChannelProp = info->getProp259() ? 1 : 0;
  msg->reserved = 0;
  msg->flag = flag;
  msg->displaySid = static_cast<int32_t>(readDecimal(info->getDisplaySid()));
  msg->sid = static_cast<int32_t>(readDecimal(info->getSid()));
  msg->reservedInt = 0;
  msg->guildLogoIndex = info->getGuildLogoIndex();
  msg->guildLogoUrl = info->getGuildLogoUrl();
  msg->channelName = info->getName();
  msg->text = std::u16string(1, kSyncMyListMark);
  msg->role = role;
  postMsgToProtocolMgr(LoginMsg_SyncMyList::kChannel, msg);
}

void SessionManager::sendInitialChannels(uint32_t sid) {
  auto* msg = new ServiceMsg_CommonMsg(static_cast<int32_t>(sid),
                                       std::make_unique<ServiceMsg_InitialChannels>());
  postMsgToProtocolMgr(ServiceMsg_CommonMsg::kChannel, msg);
}

void SessionManager::sendStatisticsMsg(int32_t key, const std::u16string& text) {
  auto* msg = new StatisticsMsg_SendStatistics();
  msg->text = text;
  msg->key = key;
  postMsgToProtocolMgr(StatisticsMsg_SendStatistics::kChannel, msg);
}

// ---------------------------------------------------------------------------------------------
// Lookups

SessionImp* SessionManager::findSession(uint32_t sid) const {
  auto it = instances_.find(sid);
  return it == instances_.end() ? nullptr : it->second->getSession();
}

// Tries the sid first and falls back to the asid, which finds an instance still stored under the
// number used to join. If both keys are taken by different instances, the one under sid is
// returned and rekeyInstance displaces the other.
SingleSessionManager* SessionManager::findInstance(uint32_t sid, uint32_t asid) const {
  auto it = instances_.find(sid);
  if (it != instances_.end())
    return it->second;
  it = instances_.find(asid);
  return it == instances_.end() ? nullptr : it->second;
}

// Changes the numbers inside the session only; the table key stays as it is.
void SessionManager::setSessionSids(SessionImp* session, uint32_t sid, uint32_t asid) {
  if (session != nullptr)
    session->setSids(sid, asid);
}

void SessionManager::injectAudio(const char* data, uint32_t length, uint32_t sid, int32_t connId) {
  if (audioManager_)
    audioManager_->onData(data, length, sid, connId);
}

// ---------------------------------------------------------------------------------------------
// Host messages

void SessionManager::setLocalUInfo(uinfo::ModuleLocalUInfo* info) {
  EntryScope entry(*this);
  localUInfo_ = info;
  if (localUInfo_ == nullptr)
    return;
  localUInfo_->watch(this);
  // Loads the user's stored data as soon as the uid is known; join fetches it again for the uid of
  // that moment.
  userData_ = Userstore::getUserData(localUInfo_->getUid());
}

void SessionManager::setLocalUid(uint32_t uid) {
  if (localUInfo_ != nullptr)
    localUInfo_->setUid(uid);
}

void SessionManager::detachLocalUInfo() {
  // Sessions go first, while the local user information they were joined with is still in place.
  // If a handler is on the stack, their objects are freed only after it returns.
  deleteAllSession(false);
  if (localUInfo_ != nullptr)
    localUInfo_->revoke(this);
}

void SessionManager::setHostVersion(uint32_t versionKey, uint32_t extra) {
  (void)extra;
  versionKey_ = versionKey;
}

void SessionManager::setIgnoreSid(uint32_t sid) {
  WriteLog(kLogInfo, "set ignore sid for dynamic session");
  ignoreSids_.insert(sid);
}

void SessionManager::dispatchServiceMsg(uint32_t sid, ModuleExchangeMsg* inner) {
  EntryScope entry(*this);
  if (SessionImp* session = findSession(sid))
    session->onHostServiceMsg(inner);
}

void SessionManager::onSetSettle(uint32_t sid, uint8_t flag) {
  EntryScope entry(*this);
  // A request for a sid without a session is posted on as a message with the same sid and flag.
  if (SessionImp* session = findSession(sid)) {
    session->setSettle(sid, flag);
    return;
  }
  auto* msg = new SessMsg_SetSettle();
  msg->sid = static_cast<int32_t>(sid);
  msg->flag = flag;
  postMsgToProtocolMgr(SessMsg_SetSettle::kChannel, msg);
}

// Logs an existing session in again without replacing its object, its sink or its table key. The
// instance is marked as waiting before the request goes out; without that, takeLbsTarget would
// ignore the answer, since the previous one cleared the flag.
void SessionManager::relogin(uint32_t sid, uint8_t flag) {
  EntryScope entry(*this);
  auto it = instances_.find(sid);
  if (it == instances_.end())
    return;
  sendInstanceManage(sid, 0, 0, 0, {});
  it->second->setReloginFlag(flag);
  it->second->setWaiting(true);
  sendSessionLbs(sid);
}

void SessionManager::applyGuild(uint32_t sid) {
  EntryScope entry(*this);
  if (SessionImp* session = findSession(sid))
    session->applyGuild();
}

void SessionManager::syncUserRole(uint32_t sid) {
  EntryScope entry(*this);
  if (SessionImp* session = findSession(sid))
    session->syncUserRole();
}

void SessionManager::onUInfoChanged() {
  if (localUInfo_ == nullptr)
    return;
  const std::string& info1 = localUInfo_->getInfoStr1();
  const std::string& info2 = localUInfo_->getInfoStr2();
  const int32_t infoInt = localUInfo_->getInfoInt();
  // The three values are compared with those last passed on, so a change to other user information
  // does not reach the sessions.
  if (info1 == infoStr1_ && info2 == infoStr2_ && infoInt == infoInt_)
    return;
  infoStr1_ = info1;
  infoStr2_ = info2;
  infoInt_ = infoInt;
  EntryScope entry(*this);
  // The keys are copied because a session may leave the table while it handles the change; each is
  // looked up again before use.
  std::vector<uint32_t> keys;
  for (const auto& [key, instance] : instances_)
    keys.push_back(key);
  for (uint32_t key : keys) {
    if (SessionImp* session = findSession(key))
      session->changePersonalInfo(infoStr1_, infoInt_, infoStr2_);
  }
}

}  // namespace protocol::session
