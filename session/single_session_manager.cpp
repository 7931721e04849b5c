/*
 * Runs one joined sid from creation to deletion. The constructor builds the intake and puts the
 * transport on top of it, then join creates the session and registers its handlers with the
 * intake. Two timers repeat the lbs request through the manager, and when their tries run out
 * giveUp tells the sink and queues the instance for deletion. Sink calls can release the instance
 * midway, so the timer paths check released_ before they act and again after each sink call.
 */
#include "session/single_session_manager.h"

#include <atomic>
#include <utility>

#include "frame/log.h"
#include "lists/member_list.h"
#include "lists/microphone_list.h"
#include "media/video_manager.h"
#include "packing/byte_order.h"
#include "protocol/isession_event.h"
#include "protocol/session_channel.h"
#include "session/app_mgr.h"
#include "session/session_manager.h"
#include "sockhub/sockhub.h"
#include "transport/p2p_rtt_manager.h"
#include "transport/sess_data_handler.h"
#include "transport/session_channel.h"
#include "wire/packet.h"

namespace protocol::session {

namespace {

// Network failure, as the sink hears of it.
constexpr int32_t kErrorNetwork = 3;

std::atomic<int> g_liveInstances{0};

// The static lives inside the function so that it exists on first use, even if a factory is set
// during the static initialisation of another source file. An empty function stands for the
// default transport.
SingleSessionManager::ChannelFactory& channelFactory() {
  static SingleSessionManager::ChannelFactory factory;
  return factory;
}

SingleSessionManager::StepObserver& stepObserver() {
  static SingleSessionManager::StepObserver observer;
  return observer;
}

// Keeps the low 32 bits of the address, which is enough to match log lines but not unique in a
// 64-bit process.
uint32_t instanceNumber(const void* p) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

}  // namespace

SingleSessionManager::SingleSessionManager(WinEventHandler* eventHandler, SessionManager* manager)
    : manager_(manager), eventHandler_(eventHandler) {
  WriteLog(kLogInfo, "create session instance %u", instanceNumber(this));
  intake_ = new SessDataHandler(eventHandler);
  if (channelFactory())
    transport_ = channelFactory()(intake_, eventHandler);
  // Covers both having no factory and a factory that returned null, so transport_ is set from here
  // on.
  if (transport_ == nullptr)
    transport_ = new channel::SessionChannel(intake_, eventHandler);
  transport_->attachHandlers(manager != nullptr ? manager->getHostValue() : nullptr);
  // The timers are only bound here; join starts the login timer and startBigReconnect the
  // reconnect timer.
  reconnectTimer_.setOwner(this, &SingleSessionManager::onReconnectTimer);
  loginTimer_.setOwner(this, &SingleSessionManager::onLoginTimer);
  ++g_liveInstances;
}

SingleSessionManager::~SingleSessionManager() {
  WriteLog(kLogInfo, "delete session instance %u, keySid %u", instanceNumber(this), keySid_);
  note("delete");
  reconnectTimer_.stop();
  loginTimer_.stop();
  // The session goes first, because it holds the transport pointer and is registered with the
  // intake. The transport follows, because it was built over the intake.
  if (session_ != nullptr)
    deleteSession();
  delete transport_;
  transport_ = nullptr;
  delete intake_;
  intake_ = nullptr;
  channelData_.reset();
  --g_liveInstances;
}

// Call this before join, which hands the stored pointer to the new session; a later call does not
// reach a session that already exists.
void SingleSessionManager::setUserStore(Userstore::comptr<Userstore::IChannelData> channelData) {
  channelData_ = std::move(channelData);
}

SessionImp* SingleSessionManager::join(uint32_t sid, uint32_t uid, uint32_t subSid,
                                       SessionManager* manager, ISessionEvent* sink) {
  WriteLog(kLogInfo, "User %u join session %u", uid, sid);
  manager_ = manager;
  session_ = new SessionImp(sid, uid, sink, channelData_);
  session_->setChannel(transport_);
  session_->setManager(manager);
  session_->setOwner(this);

  // A URI that a later map registers again belongs to the later map.
  intake_->addFormEntries(session_->getFormMap(), session_);
  SessionMemberListImp* members = session_->getMemberListImp();
  intake_->addFormEntries(members->getFormMap(), members);
  MicrophoneListImp* microphones = session_->getMicrophoneListImp();
  intake_->addFormEntries(microphones->getFormMap(), microphones);
  P2pRttManager* probes = session_->getP2pRttManager();
  intake_->addFormEntries(probes->getFormEntries(), probes);
  SessionAppMgr* apps = session_->getAppMgr();
  intake_->addFormEntries(apps->getFormMap(), apps);
  VideoManager* video = session_->getVideoManager();
  intake_->addFormEntries(video->getFormEntries(), video);

  targetSubSid_ = subSid;
  keySid_ = sid;
  reconnectTries_ = 0;
  bigReconnectCount_ = 0;
  loginTries_ = 0;
  // No lbs request leaves from join itself. The first firing, 10 seconds from now, sends one
  // unless stopTimers came earlier.
  loginTimer_.start(kLbsRetryMs);
  waiting_ = true;
  return session_;
}

// With kLoginTries at 6, firings 1 to 5 (10 to 50 seconds after the join) send a request, and the
// sixth, at 60 seconds, gives up.
void SingleSessionManager::onLoginTimer() {
  if (released_)
    return;
  ++loginTries_;
  if (loginTries_ < kLoginTries) {
    WriteLog(kLogInfo, "before send session lbs to login");
    waiting_ = true;
    if (manager_ != nullptr)
      manager_->sendSessionLbs(keySid_);
    return;
  }
  loginTries_ = 0;
  loginTimer_.stop();
  // With false the sink hears only the network error, not onGaveUp, which is kept for a session
  // that was reconnecting.
  giveUp(false);
}

// The first six calls in a row each grant a fresh run of reconnect tries; the seventh clears the
// count and gives up. resetReconnectCount breaks the row.
void SingleSessionManager::startBigReconnect() {
  if (released_)
    return;
  WriteLog(kLogInfo, "start big reconnect");
  note("bigReconnect");
  ++bigReconnectCount_;
  if (bigReconnectCount_ <= kBigReconnects) {
    reconnectTries_ = 0;
    if (manager_ != nullptr)
      manager_->sendInitialChannels(keySid_);
    reconnectTimer_.start(kLbsRetryMs);
    return;
  }
  bigReconnectCount_ = 0;
  giveUp(true);
}

void SingleSessionManager::onReconnectTimer() {
  if (released_)
    return;
  ++reconnectTries_;
  // The comparison is <= here but < in onLoginTimer, so six requests go out and the seventh
  // firing, at 70 seconds, gives up.
  if (reconnectTries_ <= kReconnectTries) {
    WriteLog(kLogInfo, "before send session lbs to reconnect");
    waiting_ = true;
    if (manager_ != nullptr)
      manager_->sendSessionLbs(keySid_);
    return;
  }
  reconnectTries_ = 0;
  reconnectTimer_.stop();
  giveUp(true);
}

void SingleSessionManager::giveUp(bool reportGaveUp) {
  // The manager and the sink may end this instance's session; nothing of it is used after
  // putIntoDelayDelete, which only queues it. A sink that let go of the session (a logout, or
  // a leave and a rejoin of the same sid) ends the give-up: the key sid may name a new
  // instance by then.
  ISessionEvent* sink = session_ != nullptr ? session_->getSink() : nullptr;
  if (sink != nullptr) {
    if (reportGaveUp) {
      sink->onGaveUp(session_->isNotLoggedInSinceReset(), session_);
      if (released_)
        return;
    }
    sink->onError(kErrorNetwork, session_, static_cast<uint32_t>(core::Sockhub::LastSocketError()));
    if (released_)
      return;
  }
  if (manager_ != nullptr)
    manager_->putIntoDelayDelete(keySid_);
}

// Leaves bigReconnectCount_ and waiting_ as they are: stopping the timers does not by itself end a
// row of big reconnects.
void SingleSessionManager::stopTimers() {
  note("stopTimers");
  loginTries_ = 0;
  reconnectTries_ = 0;
  loginTimer_.stop();
  reconnectTimer_.stop();
}

void SingleSessionManager::expectPacket(uint32_t uri) {
  WriteLog(kLogInfo, "expect to recv packet with uri %u - %u", core::uriNumber(uri),
           core::uriService(uri));
  intake_->expectRecvPacket(uri);
}

void SingleSessionManager::startRecvPacketWithSeq() {
  WriteLog(kLogInfo, "start to recv packet with seq");
  intake_->startRecvPacketWithSeq();
}

void SingleSessionManager::stopRecvPacketWithSeq() {
  note("stopRecv");
  WriteLog(kLogInfo, "stop to recv packet with seq");
  intake_->reset();
}

void SingleSessionManager::feedData(const char* data, size_t length) {
  // Reported before the checks, so observers also hear of bytes that are then dropped.
  if (stepObserver())
    stepObserver()("feed " + std::to_string(keySid_) + " " + std::to_string(length));
  // The size test must come first: reading the length field, and the uri at offset 4 further down,
  // needs a full header.
  if (length < core::kHeaderSize || length > UINT32_MAX ||
      core::readPacketLength(data, length) != length) {
    WriteLog(kLogWarn, "drop fed data of %u bytes: not one whole packet",
             static_cast<uint32_t>(length > UINT32_MAX ? UINT32_MAX : length));
    return;
  }
  if (feedDepth_ >= kMaxFeedDepth) {
    WriteLog(kLogWarn, "drop fed packet with uri %u - %u: nested too deep",
             core::uriNumber(sox::loadLe32(data + 4)), core::uriService(sox::loadLe32(data + 4)));
    return;
  }
  struct DepthScope {
    int& depth;
    explicit DepthScope(int& d) : depth(d) { ++depth; }
    ~DepthScope() { --depth; }
  } scope(feedDepth_);
  // The scope object writes to feedDepth_ after the handlers return, so no handler may free this
  // instance directly; deletion has to go through the delay list.
  intake_->onRawData(data, static_cast<uint32_t>(length), nullptr);
}

// The member is cleared before the delete, so code reached from the session's destructor finds no
// session here. A null session is fine, which lets shutdown run after the session is already gone.
void SingleSessionManager::deleteSession() {
  channel::IChannelHandler* face = session_;
  session_ = nullptr;
  delete face;
}

void SingleSessionManager::shutdown() {
  note("shutdown");
  deleteSession();
  stopChannel();
}

void SingleSessionManager::stopChannel() {
  note("stopChannel");
  transport_->resetChannels();
}

// Affects instances constructed afterwards; existing ones keep their transport.
void SingleSessionManager::setChannelFactory(ChannelFactory factory) {
  channelFactory() = std::move(factory);
}

void SingleSessionManager::setStepObserver(StepObserver observer) {
  stepObserver() = std::move(observer);
}

int SingleSessionManager::liveCount() {
  return g_liveInstances.load();
}

void SingleSessionManager::note(const char* step) {
  if (stepObserver())
    stepObserver()(std::string(step) + " " + std::to_string(keySid_));
}

}  // namespace protocol::session
