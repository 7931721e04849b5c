/*
 * Assembles the parts of one joined channel, takes them down again, and carries the session's
 * outgoing traffic. The constructor creates the lists, the checker, the media helpers and the form
 * map in an order set by who needs whom; the destructor first stops voice and detaches the
 * channel, then deletes them. Session packets pass through sendRequest, which checks the login
 * state before they reach the channel. Messages for the login connection go through the manager
 * instead. The remaining methods keep the ids consistent or pass work on to the lists and the
 * network status.
 */
#include "session/session_imp.h"

#include <mutex>

#include "frame/log.h"
#include "frame/perf_scope.h"
#include "frame/text_helpers.h"
#include "lists/member_list.h"
#include "lists/microphone_list.h"
#include "media/audio_handler_manager.h"
#include "media/data_queue.h"
#include "media/video_manager.h"
#include "protocol/isession_event.h"
#include "protocol/session_channel.h"
#include "session/app_mgr.h"
#include "session/p2p_probe_session.h"
#include "session/packets/text_packets.h"
#include "session/roler_table.h"
#include "session/ruler_checker.h"
#include "session/service_bridge.h"
#include "session/session_info_imp.h"
#include "session/session_manager.h"
#include "session/session_video_link.h"
#include "session/single_session_manager.h"
#include "transport/p2p_rtt_manager.h"
#include "wire/packet.h"

namespace protocol::session {

// ---------------------------------------------------------------------------------------------
// Construction and destruction

SessionImp::SessionImp(uint32_t sid, uint32_t uid, ISessionEvent* sink,
                       Userstore::comptr<Userstore::IChannelData> channelData)
    : asid_(sid), sid_(sid), uid_(uid), curSubSid_(sid), sink_(sink) {
  static const PerfFuncIds ids("protocol::session::SessionImp::SessionImp");
  PerfScope scope(1, ids);

  Userstore::comptr<Userstore::INetwork> network;
  Userstore::comptr<Userstore::IUserTable> users;
  Userstore::comptr<Userstore::IChannelTable> channels;
  // Channel data is optional: without it the stores and networkStatus_ stay null, and the member
  // list is given null tables.
  if (channelData) {
    channelData->getSessionStore(sessionStore_.out());
    channelData->getServiceStore(serviceStore_.out());
    channelData->getNetwork(network.out());
    if (network)
      network->getNetworkStatus(networkStatus_.out());
    channelData->getUserTable(users.out());
    channelData->getChannelTable(channels.out());
  }

  // The bridge and the member list refer to each other. The list takes the bridge in its
  // constructor, so the bridge is made first and learns of the list through setMemberList.
  serviceBridge_ = new SessionServiceBridge(this);
  memberList_ = new SessionMemberListImp(this, serviceBridge_, channels.get(), users.get());
  serviceBridge_->setMemberList(memberList_);
  microphoneList_ = new MicrophoneListImp(this);
  microphoneList_->setMemberFacts(memberList_);
  // Takes references to the session and both lists, so it can be made only once the lists exist.
  rulerChecker_ = new RulerChecker(*this, *memberList_, *microphoneList_, uid);
  p2pRttManager_ = new P2pRttManager(std::make_unique<P2pProbeSession>(*this));
  p2pRttManager_->setHostInterfaces(network.get());
  appMgr_ = new SessionAppMgr(this);
  dataQueue_ = new DataQueue(this);
  rolerTable_ = new RolerTable(this);
  // Made before the video manager, which receives its raw pointer. As a unique_ptr member it also
  // outlasts the explicit delete of the manager in the destructor.
  videoLink_ = std::make_unique<SessionVideoLink>(this);
  videoManager_ = new VideoManager(videoLink_.get());
  channelData.reset();

  broadcastStartTimer_.setOwner(this, &SessionImp::onBroadcastStartTimer);
  appsRetryTimer_.setOwner(this, &SessionImp::onAppsRetryTimer);
  // Bound after the parts that handlers rely on: onPInfoChanged, for one, uses memberList_ without
  // a null check.
  formMap_ = std::make_unique<FormEntries>(formTemplate(), this);
  openLatencyLog();
}

SessionImp::~SessionImp() {
  WriteLog(kLogInfo, "session delete, real sid:%u", sid_);
  // Voice first: once the handler is gone (a delivery in progress is waited for) and the
  // worker is joined, no other thread reaches anything deleted below.
  closeVoice();
  broadcastStartTimer_.stop();
  // The channel is not deleted here, so it must let go of its handler pointer before the session's
  // parts disappear.
  if (channel_ != nullptr)
    channel_->setChannelHandler(nullptr);
  delete videoManager_;
  // The queue outlives the member list by a few lines: it must not read the list meanwhile.
  microphoneList_->setMemberFacts(nullptr);
  delete memberList_;
  delete serviceBridge_;
  delete microphoneList_;
  delete rulerChecker_;
  delete p2pRttManager_;
  delete appMgr_;
  delete dataQueue_;
  delete rolerTable_;
  // The cache holds raw pointers that the session owns; clearing the map alone would not free
  // them.
  for (auto& [id, info] : infoCache_)
    delete info;
  infoCache_.clear();
  {
    std::lock_guard<std::mutex> lock(latencyLock_);
    if (latencyLog_)
      latencyLog_->close();
    latencyLog_.reset();
  }
  // Clear the handle words so that no stale entry can create a packet any more.
  if (FormEntry* e = getFormMap()) {
    // Has to run before formMap_ is reset, while the entries still exist. The entry with uri 0
    // marks the end.
    for (; e->uri != 0; ++e)
      e->handle = nullptr;
  }
  formMap_.reset();
  appsRetryTimer_.stop();
  networkStatus_.reset();
  serviceStore_.reset();
  sessionStore_.reset();
}

void SessionImp::setChannel(channel::ISessionChannel* channel) {
  channel_ = channel;
  if (channel_ != nullptr)
    channel_->setChannelHandler(this);
}

void SessionImp::setOwner(SingleSessionManager* owner) {
  owner_ = owner;
}

// ---------------------------------------------------------------------------------------------
// Sending

bool SessionImp::send(uint32_t uri, const sox::Marshallable& packet) {
  // A packet that cannot be built (a host text too long for its field) is logged there and
  // not sent.
  std::unique_ptr<core::OutPacket> out = core::makeOutPacket(uri, packet);
  if (!out)
    return false;
  return sendRequest(*out);
}

// Before login only the PLoginSignalProxy2 packet may pass; once the state is kLoginDone every
// packet may. In any state between, everything is refused, the login packet included. False also
// means that there is no channel.
bool SessionImp::sendRequest(core::OutPacket& packet) {
  const uint32_t state = getLoginState();
  if (state == kLoginNone) {
    if (packet.uri != PLoginSignalProxy2::uri)
      return false;
  } else if (state != kLoginDone) {
    return false;
  }
  if (channel_ == nullptr)
    return false;
  packet.packHeader();
  return channel_->sendMsg(&packet);
}

// The result of send is not reported, so a caller cannot tell from here that the login state held
// the message back.
void SessionImp::sendServiceMsg(uint32_t kind, uint32_t targetUid, const std::string& payload) {
  PUserMessage4 msg;
  msg.payload = payload;
  msg.sid = sid_;
  msg.targetUid = targetUid;
  msg.kind = kind;
  send(PUserMessage4::uri, msg);
}

// Goes out through the manager's connection, so the login state tested in sendRequest plays no
// part. False when no manager is set.
bool SessionImp::sendToLoginChannel(uint32_t uri, const sox::Marshallable& packet) {
  return manager_ != nullptr && manager_->send(uri, packet);
}

// ---------------------------------------------------------------------------------------------
// Apps and the local video process

void SessionImp::notifyAppData(uint32_t appId, const std::string& data) {
  forEach(&ISessionWatcher::onAppData, appId, data);
}

void SessionImp::injectVoiceData(const std::string& bytes) {
  if (manager_ != nullptr)
    manager_->injectAudio(bytes.data(), static_cast<uint32_t>(bytes.size()), sid_, -1);
}

// ---------------------------------------------------------------------------------------------
// Accessors

std::u16string SessionImp::getSidText() const {
  return UIntToWString(sid_);
}

void SessionImp::setSids(uint32_t sid, uint32_t asid) {
  // Moves the current sub-channel along only if it still stands at the asid. A session built with
  // 100 has 100 in all three ids; setSids(5000, 100) makes sid_ and curSubSid_ 5000 and leaves
  // asid_ at 100. Had the user already been in sub-channel 7000, that would stay.
  if (curSubSid_ == asid)
    curSubSid_ = sid;
  sid_ = sid;
  asid_ = asid;
  // The voice fast path finds the handler by the sid the media links log in with.
  if (AudioHandlerManager* audio = audioManager())
    audio->rekey(this, sid);
}

void SessionImp::getStatRecords(std::vector<std::pair<uint32_t, std::u16string>>& records) const {
  // Emptied first, so without a channel the caller gets an empty list and not its earlier
  // contents.
  records.clear();
  if (channel_ != nullptr)
    channel_->getStatRecords(records);
}

void SessionImp::reportNetworkStatus() {
  // Null when the session was given no channel data or no network interface; there is then nowhere
  // to report to.
  if (!networkStatus_)
    return;
  networkStatus_->setUdpMedia(isDoubleMedia() ? 1 : 0);
  networkStatus_->setMediaProxy(WStringToString(getSessionChannelName(), kCodePageUtf8));
}

void SessionImp::setSettle(uint32_t value, uint8_t settle) {
  // Here value matters only when settle is nonzero; leaving takes no argument.
  if (settle != 0)
    memberList_->settleGuild(value);
  else
    memberList_->leaveGuild();
}

// ---------------------------------------------------------------------------------------------
// Signal links: their reconnects and closes are handled with the login.

void SessionImp::onChannelKeepAlive(channel::IConnectionBase*) {}

// ---------------------------------------------------------------------------------------------
// Form handlers of the member list's packets.

void SessionImp::onPInfoChanged(PPInfoChanged* packet, uint16_t resCode) {
  // Reached through row 99|2 of the form map. The result code is passed on unchecked, so judging
  // it is left to the member list.
  memberList_->onPInfoChange(packet, resCode);
}

}  // namespace protocol::session
