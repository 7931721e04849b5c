/*
 * Sends a channel's outgoing packets over three groups of links, signal TCP, media TCP and media
 * UDP, choosing the group from the packet's URI. The first signal link to become ready starts a
 * timer, and its tick drives the link checks, the requests for more proxies, the voice counts and
 * the ISP probe. Reconnects and closes of signal links are posted to a window and reach the
 * listener from there, after the call that reported them. The state is guarded by lock_, which
 * locked methods take again when they call one another.
 */
#include "transport/session_channel.h"

#include <ctime>
#include <optional>

#include "frame/log.h"
#include "frame/perf_scope.h"
#include "frame/scoped_lock.h"
#include "session/packets/proxy_packets.h"
#include "transport/serial_pack.h"
#include "transport/win_event_handler.h"
#include "wire/packet.h"

namespace protocol::channel {

namespace {

constexpr uint16_t kTraceLevel = 1;
// Periods in timer ticks of kChannelTickMs. The slow period is a multiple of the ordinary one, so
// a slow round falls on a tick that requestProxyInfo lets through.
constexpr uint32_t kProxyInfoTicks = 10;
constexpr uint32_t kProxyInfoSlowTicks = 30;
constexpr uint32_t kVoiceCountTicks = 60;
constexpr uint32_t kIspRestartTicks = 300;
constexpr uint32_t kIspRoundTicks = 10;
// Values of state_: 1 is needed for a lost channel-information link to be flagged, 2 for proxy
// requests to go out on the tick.
constexpr uint32_t kStateMediaListed = 1;
constexpr uint32_t kStateMembersListed = 2;

// The service takes the low 8 bits and the number the bits above: uri(38, 2) is 38 * 256 + 2 =
// 9730. A service above 255 would run into the number.
constexpr uint32_t uri(uint32_t number, uint32_t service) {
  return (number << 8) | service;
}

// Where a packet goes, decided by its URI alone.
enum class Route {
  kFirstReady,      // the first ready signal link
  kSessionInfo,     // the first ready signal link, which is remembered
  kMediaMain,       // the media TCP main link
  kVoice,           // the UDP media links, or the media TCP main link while UDP is not up
  kLogin,           // the signal links still logging in
  kReadySignal,     // one or every ready signal link
  kMediaMainCheck,  // the media TCP main link, then its check link
  kWrapped,         // wrapped with the counter, then one or every ready signal link
};

Route routeOf(uint32_t u) {
  // Voice, the packet sent most often by far, is told apart before the table.
  if (u == uri(38, 2)) {
    return Route::kVoice;
  }
  switch (u) {
    case uri(31, 88):
    case uri(32, 88):
    case uri(854, 2):
    case uri(2800, 2):
    case uri(10031, 2):
    case uri(10032, 2):
    case uri(13003, 2):
    case uri(13104, 2):
      return Route::kFirstReady;
    case uri(823, 2):
      return Route::kSessionInfo;
    case uri(36, 2):
    case uri(317, 2):
    case uri(809, 2):
    case uri(1200, 2):
    case uri(1201, 2):
      return Route::kMediaMain;
    case uri(38, 2):
    case uri(39, 2):
    case uri(66, 2):
    case uri(73, 2):
    case uri(88, 2):
    case uri(159, 2):
    case uri(161, 2):
    case uri(179, 2):
    case uri(279, 2):
      return Route::kVoice;
    case uri(801, 2):
    case uri(831, 2):
      return Route::kLogin;
    case uri(805, 2):
    case uri(807, 2):
    case uri(808, 2):
    case uri(10100, 2):
      return Route::kReadySignal;
    case uri(888, 2):
      return Route::kMediaMainCheck;
    // A URI without a case is wrapped and uses up a counter value, so a new packet type that must
    // travel bare needs its own case here.
    default:
      return Route::kWrapped;
  }
}

}  // namespace

SessionChannel::SessionChannel(IDataHandler* dataHandler, WinEventHandler* eventPump)
    : dataHandler_(dataHandler),
      eventPump_(eventPump),
      signal_(std::make_unique<MultiSignalTcpChannel>()),
      mediaTcp_(std::make_unique<MultiMediaTcpChannel>()),
      mediaUdp_(std::make_unique<MultiMediaUdpChannel>()),
      timer_(this, &SessionChannel::onTick),
      noticeWindow_([this](uint32_t msg, uintptr_t w, intptr_t) { onNotice(msg, w != 0); }),
      lossManager_(
          std::make_unique<PacketLossManager>(static_cast<PacketLossManager::Owner&>(*this))),
      lossRates_(static_cast<LossRateTracker::Channel&>(*this)),
      statReports_(static_cast<MediaStatReports::Channel&>(*this), selector_, ispProbe_) {
  // The groups keep working with the channel's own lock, so lock_ must outlive them; the
  // destructor frees all three in its body, before the members go.
  signal_->setChannelLock(&lock_);
  mediaTcp_->setChannelLock(&lock_);
  mediaUdp_->setChannelLock(&lock_);
  createdAt_ = static_cast<uint32_t>(std::time(nullptr));
}

SessionChannel::~SessionChannel() {
  // The timer and the notice window both call back into this object, so they are stopped before
  // anything they use is freed.
  stopTimer();
  noticeWindow_.destroy();
  // Posts from the audio threads are dropped from here on.
  lossManager_->destroyWindow();
  ScopedLock lock(lock_);
  lossManager_.reset();
  // Each handler deletes its links; a link whose event is on the stack is freed after it.
  signal_.reset();
  mediaTcp_.reset();
  mediaUdp_.reset();
  // Joins the probe threads before their socket closes; nothing is sent to the intake.
  ispProbe_.setDataHandler(nullptr);
  ispProbe_.stop();
  statReports_.setDataHandler(nullptr);
}

// --- the tick ---

void SessionChannel::startTimer() {
  tickCount_ = 0;
  // At 0 the ISP schedule is at a restart point, so the first probe tick after the timer starts
  // begins a new measurement.
  ispTick_ = 0;
  timer_.start(kChannelTickMs);
}

void SessionChannel::stopTimer() {
  timer_.stop();
  tickCount_ = 0;
  ispTick_ = 0;
}

void SessionChannel::onTick() {
  ScopedLock lock(lock_);
  // Counted before the checks, so the first tick is 1 and the periodic work waits a full period:
  // proxy requests are first considered on tick 10, voice counts on tick 60.
  ++tickCount_;
  checkUdpLinks();
  checkForceDouble();
  requestProxyInfo();
  // The counts are taken only when they can be sent; while media runs over TCP they are left with
  // the loss manager.
  if (tickCount_ % kVoiceCountTicks == 0 && udpMedia_) {
    const PacketLossManager::VoiceCounts counts = lossManager_->takeVoiceCounts();
    mediaUdp_->sendVoiceCounts(counts.voicePlayed, counts.voiceLost, counts.framesArrived,
                               counts.framesMissing, counts.framesLate);
  }
  // ispTick_ advances only while probing is enabled, so switching it off pauses the schedule and
  // switching it on resumes where it stood, unless the timer was restarted in between.
  if (ispProbeEnabled_) {
    runIspSchedule();
  }
}

// Under lock_. A measurement starts every 300 ticks and sends a round every 10 in between.
void SessionChannel::runIspSchedule() {
  // Keeps the rounds evenly spaced across a restart: ticks 0 and 300 start a measurement, and 10,
  // 20 up to 290 send the 29 rounds between. With periods that do not divide, the last gap would
  // be shorter.
  static_assert(kIspRestartTicks % kIspRoundTicks == 0);
  if (ispTick_ % kIspRestartTicks == 0) {
    ispProbe_.onTick(true);
  } else if (ispTick_ % kIspRoundTicks == 0) {
    ispProbe_.onTick(false);
  }
  ++ispTick_;
}

// Called from onTick with lock_ held.
void SessionChannel::requestProxyInfo() {
  if (tickCount_ % kProxyInfoTicks != 0 || state_ != kStateMembersListed) {
    return;
  }
  const bool slowRound = tickCount_ % kProxyInfoSlowTicks == 0;
  const std::size_t mediaLinks = mediaTcp_->linkCount();
  // The fewer media links there are, the more often more proxies are asked for: with none on ticks
  // 10, 20 and 30, with one only on tick 30, with two or more not at all.
  if (mediaLinks == 0 || (mediaLinks == 1 && slowRound)) {
    getMediaProxyInfo();
  }
  // Signal proxies are asked for only while exactly one signal link exists, and only on the slow
  // round.
  if (signal_->linkCount() == 1 && slowRound) {
    WriteLog(kLogInfo, "get signal proxy addr info");
    session::PGetSignalProxyInfo request;
    request.uid = uid_;
    // A request that yields no packet is skipped; the next slow round tries again.
    if (auto packet = core::makeOutPacket(session::PGetSignalProxyInfo::uri, request)) {
      sendMsg(packet.get());
    }
  }
}

// --- notices to the listener ---

// Under lock_. The notice carries whether the link that carried the channel-information request
// was lost as it stands now: a later notice recomputes the flag before this one is handled.
void SessionChannel::postNotice(Notice notice) {
  noticeWindow_.post(notice, sessionInfoLinkLost_ ? 1 : 0);
}

void SessionChannel::onNotice(uint32_t msg, bool sessionInfoLinkLost) {
  // Without a listener the notice is dropped and the flag stays as it is.
  if (listener_ == nullptr) {
    return;
  }
  // Puts back the flag as it stood when this notice was posted, so the listener can read it
  // through isSessionInfoLinkLost. If one notice was posted with the flag set and a second with it
  // clear, the first callback still sees it set. The lock is released again before the listener is
  // called.
  setSessionInfoLinkLost(sessionInfoLinkLost);
  if (msg == kNoticeReconnect) {
    listener_->onChannelReconnect(nullptr);
  } else if (msg == kNoticeClose) {
    listener_->onChannelClose(nullptr);
  }
}

void SessionChannel::updateSessionInfoLinkLost(int32_t linkId) {
  // The test against -1 matters because sessionInfoLinkId_ is itself -1 after a new proxy list:
  // without it, an event for an unknown link would match and be flagged as a loss. Any event that
  // does not match clears the flag.
  sessionInfoLinkLost_ =
      linkId != -1 && linkId == sessionInfoLinkId_ && state_ == kStateMediaListed;
}

// Keeps the newest kIpHistoryMax addresses, oldest first. An address opened twice is entered
// twice.
void SessionChannel::pushHistory(std::deque<uint32_t>& history, uint32_t ip) {
  history.push_back(ip);
  while (history.size() > kIpHistoryMax) {
    history.pop_front();
  }
}

// --- routing ---

bool SessionChannel::sendMsg(core::OutPacket* packet) {
  return sendMsgToMultiProxy(packet);
}

// The user-interface thread or the voice worker.
bool SessionChannel::sendMsgToMultiProxy(core::OutPacket* packet) {
  static const PerfFuncIds ids("protocol::channel::SessionChannel::sendMsgToMultiProxy");
  PerfScope scope(kTraceLevel, ids);
  ScopedLock lock(lock_);
  const uint32_t u = packet->uri;
  // Looked up only by the routes that choose between one link and all.
  auto one = [&] { return !oneLinkUris_.empty() && oneLinkUris_.count(u) != 0; };
  switch (routeOf(u)) {
    case Route::kFirstReady:
      signal_->sendOnFirstReady(packet);
      break;
    case Route::kSessionInfo:
      // The ID is kept so that updateSessionInfoLinkLost can tell whether a link that later
      // reconnects or closes is the one that carried this request.
      sessionInfoLinkId_ = signal_->sendOnFirstReady(packet);
      break;
    case Route::kMediaMain:
      mediaTcp_->sendOnMain(packet);
      break;
    case Route::kVoice:
      if (udpMedia_) {
        mediaUdp_->sendVoice(packet);
      } else {
        mediaTcp_->sendOnMain(packet);
      }
      break;
    case Route::kLogin:
      if (one()) {
        signal_->sendOnFirstConnecting(packet);
      } else {
        signal_->broadcastConnecting(packet);
      }
      break;
    case Route::kReadySignal:
      if (one()) {
        signal_->sendOnFirstReady(packet);
      } else {
        signal_->broadcastReady(packet);
      }
      break;
    case Route::kMediaMainCheck:
      mediaTcp_->sendOnMain(packet);
      mediaTcp_->sendOnSlave(packet);
      break;
    case Route::kWrapped:
      sendWrapped(packet, one());
      break;
  }
  // The result says nothing about delivery: it is true even when sendWrapped dropped the packet.
  return true;
}

// Under lock_. Every copy carries the same counter; the counter advances once per packet that
// could be wrapped, whether or not a link takes it. A packet too large for the wrapper's u16
// length is logged and dropped, and the counter keeps its value.
void SessionChannel::sendWrapped(core::OutPacket* packet, bool one) {
  // The wrapper carries the inner packet with its header, so the header has to be written before
  // the size and the bytes are read.
  packet->packHeader();
  const std::size_t size = packet->packetSize();
  if (size > session::PSerialPack::kMaxInner) {
    WriteLog(kLogError, "packet too big to wrap, uri: %u - %u, size %zu",
             core::uriNumber(packet->uri), core::uriService(packet->uri), size);
    return;
  }
  // The view borrows the packet's buffer, which must stay unchanged until the outer packet has
  // been built from it.
  const session::PSerialPackView wrapper(serialCounter_, std::string_view(packet->data(), size));
  // Built in place rather than through makeOutPacket: one allocation less per wrapped packet.
  std::optional<core::OutPacket> outer;
  try {
    outer.emplace(session::PSerialPack::uri, wrapper);
  } catch (const sox::PackError&) {
    WriteLog(kLogReport, "Pack error, uri: %u - %u", core::uriNumber(session::PSerialPack::uri),
             core::uriService(session::PSerialPack::uri));
    return;
  }
  // The outer packet already holds the old value, so the first packet wrapped after
  // resetSerialCounter carries 0 and the next one 1. After 4294967295 the count wraps to 0.
  ++serialCounter_;
  // The outer packet lives in this stack frame, so neither call may keep the pointer after it
  // returns.
  if (one) {
    signal_->sendOnFirstReady(&*outer);
  } else {
    signal_->broadcastReady(&*outer);
  }
}

// Replaces the whole set. It matters only for login, ready-signal and wrapped packets, where a
// listed URI goes to one link instead of all that qualify. attachHandlers empties the set, so call
// this after it.
void SessionChannel::setOneLinkUris(const std::set<uint32_t>& uris) {
  ScopedLock lock(lock_);
  oneLinkUris_ = uris;
}

void SessionChannel::resetSerialCounter() {
  ScopedLock lock(lock_);
  serialCounter_ = 0;
}

// --- signal proxies ---

void SessionChannel::setSignalProxyRtts(const std::vector<uint32_t>* rtts) {
  ScopedLock lock(lock_);
  // Null selects the defaults gathered by setSignalProxyList, so the proxy list has to be set
  // first for them to exist.
  signal_->setSignalRtts(rtts != nullptr ? *rtts : signalRttDefaults_);
}

void SessionChannel::setSignalProxyList(const std::vector<session::IpInfo>& list) {
  ScopedLock lock(lock_);
  std::vector<ProxyAddress> addresses;
  addresses.reserve(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    addresses.push_back(tcpAddress(list[i]));
    // The default depends on the position in the list: entry 0 gets the base, entry 2 the base
    // plus two steps.
    signalRttDefaults_.push_back(kSignalRttDefaultBase +
                                 kSignalRttDefaultStep * static_cast<uint32_t>(i));
  }
  signal_->setAddresses(addresses);
  // What was learned through the old list no longer holds: no link is remembered for the
  // channel-information request, and voice takes the media TCP main link until udpMedia_ is set
  // again.
  sessionInfoLinkId_ = -1;
  udpMedia_ = false;
  signalIpHistory_.clear();
}

void SessionChannel::updateSignalProxy(bool add, const session::IpInfo& proxy) {
  ScopedLock lock(lock_);
  if (add) {
    signal_->addAddress(tcpAddress(proxy));
  } else {
    signal_->removeAddress(tcpAddress(proxy));
  }
}

// Unlike setSignalProxyList, this keeps the addresses already there, the remembered link, the
// address history and the default round-trip times.
void SessionChannel::addSignalProxies(const std::vector<session::IpInfo>& list) {
  ScopedLock lock(lock_);
  for (const session::IpInfo& info : list) {
    signal_->addAddress(tcpAddress(info));
  }
}

bool SessionChannel::openSignalChannel() {
  ScopedLock lock(lock_);
  // The result is 64 bits wide so that -1 stays apart from every IPv4 address; in 32 bits it would
  // equal 255.255.255.255.
  const int64_t ip = signal_->openLink();
  if (ip == -1) {
    return false;
  }
  pushHistory(signalIpHistory_, static_cast<uint32_t>(ip));
  return true;
}

// Returns true only for the link that becomes ready while no other is. False covers a refused link
// as well as a second one that was accepted, so it must not be read as a failure.
bool SessionChannel::onSignalProxyConnected(IConnectionBase* link) {
  WriteLog(kLogInfo, "signal proxy connected");
  ScopedLock lock(lock_);
  const int32_t id = signal_->findLinkId(link);
  // Counted before this link is marked ready, so the number covers the other links only.
  const uint32_t ready = signal_->countReady();
  if (id == -1) {
    return false;
  }
  if (signal_->isLinkReady(id)) {
    WriteLog(kLogReport, "signal proxy has login!");
    return false;
  }
  // The new link is not in the count yet, so reaching the limit is already enough to refuse it:
  // accepting it would make one too many.
  if (ready >= kMaxReadySignalLinks) {
    signal_->closeLink(id);
    WriteLog(kLogReport, "too much connections has been established with signal proxy");
    return false;
  }
  // Only the first ready link starts the timer; a restart for each further link would set the tick
  // counters back to 0 and delay the periodic work.
  if (ready == 0) {
    startTimer();
  }
  signal_->setReady(id);
  return ready == 0;
}

void SessionChannel::onSignalProxyAdded(int32_t linkId) {
  ScopedLock lock(lock_);
  // Further links are opened only while there are few, and the listener hears a reconnect notice
  // only if one was really opened.
  if (signal_->linkCount() <= kOpenOnAddMaxLinks && openSignalChannel()) {
    onSignalProxyReconnect(linkId);
  }
}

void SessionChannel::onSignalProxyReconnect(int32_t linkId) {
  ScopedLock lock(lock_);
  // The flag has to be updated before the notice is posted, because postNotice copies its current
  // value into the message.
  updateSessionInfoLinkLost(linkId);
  postNotice(kNoticeReconnect);
}

void SessionChannel::onSignalProxyClosed(int32_t linkId) {
  ScopedLock lock(lock_);
  updateSessionInfoLinkLost(linkId);
  postNotice(kNoticeClose);
}

void SessionChannel::onSignalProxyPingRes(uint32_t rtt, IConnectionBase* link) {
  ScopedLock lock(lock_);
  const int32_t id = signal_->findLinkId(link);
  // A ping answer from a link that is no longer in the signal group is ignored.
  if (id != -1) {
    signal_->addRttSample(id, rtt);
  }
}

bool SessionChannel::anySignalLinkReady() {
  ScopedLock lock(lock_);
  return signal_->anyLinkReady();
}

bool SessionChannel::anySignalLinkActive() {
  ScopedLock lock(lock_);
  return !signal_->noLinkActive();
}

// --- login information and handlers ---

void SessionChannel::setLoginInfo(uint32_t uid, uint32_t sid, const std::string& cookie) {
  ScopedLock lock(lock_);
  uid_ = uid;
  sid_ = sid;
  loginCookie_ = cookie;
  reportList_.clear();
  signal_->setLoginInfo(uid, sid, cookie);
  mediaUdp_->setLoginInfo(uid, sid, cookie);
  mediaTcp_->setLoginInfo(uid, sid, cookie);
  ispProbe_.loadTestIps(uid, sid);
  lossRates_.setLoginInfo(uid, sid);  // empties the force-single loss window
  // The periodic work rests after a login change; onSignalProxyConnected starts it again, with
  // counters at 0, when a link connects while none is ready.
  stopTimer();
}

void SessionChannel::setSignalLoginValue(uint32_t value) {
  ScopedLock lock(lock_);
  signalLoginValue_ = value;
  signal_->setLoginValue(value);
  mediaTcp_->setLoginValue(value);
  mediaUdp_->setLoginValue(value);
}

void SessionChannel::attachHandlers(IProxySettingProvider* proxySetting) {
  ScopedLock lock(lock_);
  signal_->attach(dataHandler_, eventPump_, proxySetting, this, kSignalKeepAliveMs);
  mediaTcp_->attach(dataHandler_, eventPump_, proxySetting, this, kMediaTcpKeepAliveMs);
  mediaUdp_->attach(dataHandler_, eventPump_, proxySetting, this, kMediaUdpKeepAliveMs);
  ispProbe_.setDataHandler(dataHandler_);
  statReports_.setDataHandler(dataHandler_);
  // Links made before a change of the host's proxy setting take the new one at their next
  // connect, as new links do.
  for (const auto& [id, entry] : signal_->links()) {
    entry->setProxySetting(proxySetting);
  }
  for (const auto& [id, entry] : mediaTcp_->links()) {
    entry->setProxySetting(proxySetting);
  }
  // The one-link choices do not survive a new attachment: until setOneLinkUris is called again,
  // those packets go to every link that qualifies.
  oneLinkUris_.clear();
}

// Null stops the notices. listener_ is written here and read in onNotice without lock_, so call
// this on the thread that handles the notices.
void SessionChannel::setChannelHandler(IChannelHandler* listener) {
  listener_ = listener;
}

// --- state and counters ---

void SessionChannel::setState(uint32_t state) {
  ScopedLock lock(lock_);
  state_ = state;
}

uint32_t SessionChannel::getState() {
  ScopedLock lock(lock_);
  return state_;
}

void SessionChannel::setSessionInfoLinkLost(bool lost) {
  ScopedLock lock(lock_);
  sessionInfoLinkLost_ = lost;
}

bool SessionChannel::isSessionInfoLinkLost() {
  ScopedLock lock(lock_);
  return sessionInfoLinkLost_;
}

bool SessionChannel::isMediaListFlagSet() {
  ScopedLock lock(lock_);
  return mediaListFlag_;
}

bool SessionChannel::isP2pPingPending() {
  ScopedLock lock(lock_);
  return p2pPingPending_;
}

void SessionChannel::clearP2pPingPending() {
  ScopedLock lock(lock_);
  p2pPingPending_ = false;
}

// The user-interface thread or the voice worker.
void SessionChannel::onVoiceSent() {
  ScopedLock lock(lock_);
  // The UDP group counts only what is sent while media runs over UDP; voiceSentCount_ below covers
  // voice on either transport.
  if (udpMedia_) {
    mediaUdp_->countVoiceSent();
  }
  ++voiceSentCount_;
}

void SessionChannel::countVoicePlayed() {
  ScopedLock lock(lock_);
  ++voicePlayedCount_;
}

uint32_t SessionChannel::getVoiceSentCount() {
  ScopedLock lock(lock_);
  return voiceSentCount_;
}

uint32_t SessionChannel::getVoicePlayedCount() {
  ScopedLock lock(lock_);
  return voicePlayedCount_;
}

void SessionChannel::setIspPingEnabled(bool on) {
  ScopedLock lock(lock_);
  ispProbeEnabled_ = on;
}

void SessionChannel::setUdpMedia(bool on) {
  ScopedLock lock(lock_);
  udpMedia_ = on;
}

// --- closing ---

void SessionChannel::closeSignalChannel() {
  ScopedLock lock(lock_);
  // The same timer also drives the media link checks and the ISP probe, so closing the signal
  // links pauses those too.
  stopTimer();
  signal_->closeAll();
}

void SessionChannel::closeAllChannels() {
  ScopedLock lock(lock_);
  // closeSignalChannel takes lock_ again, which therefore has to be re-entrant. Holding it across
  // both halves keeps other threads from sending while only one of them is closed.
  closeSignalChannel();
  WriteLog(kLogInfo, "closed signal proxy channel, sid = %u", sid_);
  closeMediaChannel();
  WriteLog(kLogInfo, "closed media proxy channel, sid = %u", sid_);
}

void SessionChannel::resetChannels() {
  ScopedLock lock(lock_);
  closeAllChannels();
  // closeAllChannels leaves the probe running, so a full reset stops it separately.
  ispProbe_.stop();
}

void SessionChannel::getConnInfo(int32_t connId, uint32_t& ip, bool& isMain) {
  // Both results are set before any early return: an unknown connection, or a channel without an
  // event pump, gives address 0 and not main.
  ip = 0;
  isMain = false;
  ScopedLock lock(lock_);
  IConnectionBase* link = eventPump_ != nullptr ? eventPump_->findLink(connId) : nullptr;
  if (link == nullptr) {
    return;
  }
  ip = link->getIp();
  const int32_t udpId = mediaUdp_->findLinkId(link);
  // A link outside the media UDP group still reports its address but keeps isMain false.
  if (udpId != -1) {
    isMain = udpId == mediaTcp_->getMainLinkId();
  }
}

uint32_t SessionChannel::getMinRecentUdpRtt() {
  ScopedLock lock(lock_);
  return mediaUdp_->minRecentMainRtt();
}

// --- inspection ---

uint32_t SessionChannel::tcpOpenCount() {
  ScopedLock lock(lock_);
  return tcpOpenCount_;
}

// The getters in this section each lock for a single read. Two calls in a row can fall on either
// side of a change, so their values need not belong together.
uint32_t SessionChannel::udpOpenCount() {
  ScopedLock lock(lock_);
  return udpOpenCount_;
}

uint32_t SessionChannel::mediaStyle() {
  ScopedLock lock(lock_);
  return mediaStyle_;
}

session::IpInfo SessionChannel::spareMediaProxy() {
  ScopedLock lock(lock_);
  return spareMediaProxy_;
}

int32_t SessionChannel::udpMainLinkId() {
  ScopedLock lock(lock_);
  return udpMainLinkId_;
}

int32_t SessionChannel::tcpMainLinkId() {
  ScopedLock lock(lock_);
  return tcpMainLinkId_;
}

uint32_t SessionChannel::serialCounter() {
  ScopedLock lock(lock_);
  return serialCounter_;
}

int32_t SessionChannel::sessionInfoLinkId() {
  ScopedLock lock(lock_);
  return sessionInfoLinkId_;
}

int32_t SessionChannel::pendingTargetLinkId() {
  ScopedLock lock(lock_);
  return pendingTargetLinkId_;
}

uint32_t SessionChannel::tickCount() {
  ScopedLock lock(lock_);
  return tickCount_;
}

uint32_t SessionChannel::ispTick() {
  ScopedLock lock(lock_);
  return ispTick_;
}

// Asks the timer itself and, unlike its neighbours, takes no lock_.
bool SessionChannel::isTimerRunning() {
  return timer_.isRunning();
}

std::vector<uint32_t> SessionChannel::signalIpHistory() {
  ScopedLock lock(lock_);
  // The copy is made under lock_, oldest address first, so the caller's list is unaffected by
  // links opened later.
  return {signalIpHistory_.begin(), signalIpHistory_.end()};
}

std::vector<uint32_t> SessionChannel::mediaIpHistory() {
  ScopedLock lock(lock_);
  return {mediaIpHistory_.begin(), mediaIpHistory_.end()};
}

std::vector<uint32_t> SessionChannel::signalRttDefaults() {
  ScopedLock lock(lock_);
  return signalRttDefaults_;
}

}  // namespace protocol::channel
