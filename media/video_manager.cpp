/*
 * Links the local video processes with the voice session. Data from a process reaches the
 * AppVideoInstance of its app id, made on first contact, and what an instance needs goes out
 * through the manager to session_. Voice takes a detour: onAudioData claims a packet and queues
 * it, a window message lets relayOldest pass it to the instance, and onLocalVoice injects the
 * returned packet into the session. Server answers about proxies, configuration and streams arrive
 * through the form map. One recursive mutex guards apps_, relayQueue_ and streamIds_; instances
 * stay until the destructor, so their pointers outlive the lock.
 */
#include "media/video_manager.h"

#include <utility>

#include "frame/log.h"
#include "wire/packet.h"

namespace protocol::session {
namespace {

// Stream 30064771073 (7 * 2^32 + 1) splits into high word 7, the sender's uid, and low word 1. Log
// lines print the high word first, but the instance's stream calls take the low word first.
uint32_t highWord(uint64_t v) {
  return static_cast<uint32_t>(v >> 32);
}

uint32_t lowWord(uint64_t v) {
  return static_cast<uint32_t>(v);
}

// Frames a packet as if a server had sent it: the header with result code 200.
std::string framed(uint32_t uri, const sox::Marshallable& packet) {
  std::unique_ptr<core::OutPacket> out = core::makeOutPacket(uri, packet);
  // The empty string tells onLocalVoice that there is nothing to inject.
  if (out == nullptr)
    return {};
  out->packHeader();
  // The size is passed explicitly because a binary packet may contain zero bytes; the copy is
  // needed because `out` frees its buffer on return.
  return std::string(out->data(), out->packetSize());
}

}  // namespace

const FormTemplate& VideoManager::formTemplate() {
  using M = VideoManager;
  // Built on the first call and shared by all managers; the constructor binds it to one object
  // through FormEntries.
  static const FormTemplate t{
      formEntry<PGetVideoProxyInfoRes2, fpt_fun_vcr, &M::onGetVideoProxyInfoRes>(
          PGetVideoProxyInfoRes2::uri),
      formEntry<PUpdateVideoConfig2, fpt_fun_vcr, &M::onUpdateVideoConfig>(
          PUpdateVideoConfig2::uri),
      formEntry<PNotifyCurrentStream3, fpt_fun_vcr, &M::onNotifyCurrentStream>(
          PNotifyCurrentStream3::uri),
  };
  return t;
}

VideoManager::VideoManager(IVideoSession* session)
    : session_(session),
      formMap_(std::make_unique<FormEntries>(formTemplate(), this)),
      window_([this](uint32_t msg, uintptr_t w, intptr_t l) { processWindowMessage(msg, w, l); }),
      handle_(window_.handle()) {}

// Instances hold a pointer to this manager, so they go first, while its other members still exist.
// With the queue emptied too, a relay message handled before the window goes finds nothing to do.
VideoManager::~VideoManager() {
  {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    apps_.clear();
    relayQueue_.clear();
  }
  formMap_.reset();
  window_.destroy();
}

bool VideoManager::onAppData(uint32_t appId, const char* data, uint32_t size, bool newVersion) {
  AppVideoInstance* instance = nullptr;
  {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    auto it = apps_.find(appId);
    if (it == apps_.end()) {
      WriteLog(kLogInfo, "create app video instance, appId %u, %sVer", appId,
               newVersion ? "new" : "old");
      it = apps_.emplace(appId, std::make_unique<AppVideoInstance>(this, appId)).first;
      auto stream = streamIds_.find(appId);
      // The servers may announce a stream before its app first sends data. onNotifyCurrentStream
      // reaches existing instances only, so a new one picks up its remembered id here, before
      // onData runs.
      if (stream != streamIds_.end())
        it->second->setStreamId(lowWord(stream->second), highWord(stream->second));
    }
    instance = it->second.get();
  }
  // Instances leave only with the manager, so the pointer stays good outside the lock.
  instance->onData(data, size);
  return true;
}

// Returns true when an instance took the packet for relaying. Another packet type, a truncated
// packet or a sender no instance matches gives false, and nothing is queued.
bool VideoManager::onAudioData(const char* data, uint32_t length, int32_t connId) {
  QueuedVoice queued;
  std::string_view payload;
  try {
    // The header is ten bytes: a word that is skipped, the uri, and a 16-bit field that is
    // skipped.
    sox::Unpack up(data, length);
    up.pop_uint32();
    queued.uri = up.pop_uint32();
    up.pop_uint16();
    if (queued.uri != PChatVoice::uri && queued.uri != PChatQualityVoiceRes::uri &&
        queued.uri != PChatQualityVoiceExRes::uri)
      return false;
    // Read in place, in PChatVoice's order: 38|2 is the common voice fields, 180|2 and 280|2 add
    // the servers' value, which is read (it must be there) and not kept. This runs for every
    // voice packet on the network thread, so the payload is copied only once an instance takes
    // the packet.
    queued.voice.seq = up.pop_uint32();
    queued.voice.timestamp = up.pop_uint32();
    queued.voice.uid = up.pop_uint32();
    queued.voice.subSid = up.pop_uint32();
    // This is a view into `data`, good only during this call; queueAudio makes its own copy before
    // it returns.
    payload = up.pop_varstr_ptr().view();
    if (queued.uri != PChatVoice::uri)
      up.pop_uint32();
  } catch (const sox::UnpackError&) {
    WriteLog(kLogInfo, "%s unpack error!", "protocol::session::VideoManager::onAudioData");
    return false;
  }
  queued.connId = connId;
  return queueAudio(std::move(queued), payload);
}

// Queues the packet once, at the first instance that matches the sender, however many match;
// relayOldest later serves them all. The caller's `queued` is moved from only when the result is
// true.
bool VideoManager::queueAudio(QueuedVoice&& queued, std::string_view payload) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  for (const auto& [appId, instance] : apps_) {
    if (!instance->matchesSender(queued.voice.uid))
      continue;
    queued.voice.payload.assign(payload);
    // Saved before the move below, after which `queued` must not be read.
    const uint32_t seq = queued.voice.seq;
    const uint32_t uri = queued.uri;
    relayQueue_.push_back(std::move(queued));
    // Posted after the push, one message per packet, so each message has an entry to take. The
    // handler ignores the parameters and takes the oldest packet, which keeps arrival order.
    os::post(handle_, kMsgRelayVoice, seq, static_cast<intptr_t>(uri));
    return true;
  }
  return false;
}

void VideoManager::processWindowMessage(uint32_t msg, uintptr_t, intptr_t) {
  if (msg == kMsgRelayVoice)
    relayOldest();
}

// Takes one packet per message. The lock is dropped while the session is told of the arrival and
// taken again for the instances.
void VideoManager::relayOldest() {
  QueuedVoice queued;
  {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    if (relayQueue_.empty())
      return;
    queued = std::move(relayQueue_.front());
    relayQueue_.pop_front();
  }
  // The packet did arrive on its link; played only later, it must not count as lost there.
  session_->onVoiceFromConn(queued.connId, queued.voice.uid, queued.voice.seq);
  std::lock_guard<std::recursive_mutex> lock(lock_);
  // Senders are matched afresh, since an instance's answer may have changed while the packet
  // waited; if none matches now, the packet goes to no process.
  for (const auto& [appId, instance] : apps_) {
    if (!instance->matchesSender(queued.voice.uid))
      continue;
    // The process gets the packet as PChatQualityVoice whatever its first uri was, so that uri is
    // noted by sequence number before sending, ready for when the voice comes back.
    instance->rememberVoiceUri(queued.voice.seq, queued.uri);
    instance->requestGapResend(queued.voice.seq, queued.uri);
    instance->send(PChatQualityVoice::uri, queued.voice);
  }
}

// Frames returned voice under its first uri, so the session can parse it like a packet from a
// server. For a uri other than the three relayed ones `bytes` stays empty and the packet is
// dropped.
void VideoManager::onLocalVoice(const PChatQualityVoice& packet, uint32_t uri) {
  std::string bytes;
  if (uri == PChatVoice::uri) {
    bytes = framed(uri, packet);
  } else if (uri == PChatQualityVoiceRes::uri || uri == PChatQualityVoiceExRes::uri) {
    PChatQualityVoiceRes rebuilt;
    // Copies just the common voice fields; both Res uris share this layout, so one type serves for
    // either.
    static_cast<PChatVoice&>(rebuilt) = static_cast<const PChatVoice&>(packet);
    // onAudioData threw the servers' value away, yet a reader of these uris expects a word after
    // the payload, so a constant fills its place.
    rebuilt.extra = PChatQualityVoiceRes::kRebuiltExtra;
    bytes = framed(uri, rebuilt);
  }
  if (!bytes.empty())
    session_->injectVoiceData(bytes);
}

bool VideoManager::isAnyAppSending() const {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  for (const auto& [appId, instance] : apps_) {
    if (instance->isSending())
      return true;
  }
  return false;
}

void VideoManager::notifyStyleChange(uint32_t style) {
  WriteLog(kLogInfo, "notify style change to local");
  PStylechange packet;
  packet.style = style;
  sendToAllApps(PStylechange::uri, packet);
}

// Passes on removals only; a call with `add` true does nothing.
void VideoManager::deleteVideoProxy(bool add, const IpInfo& proxy) {
  if (add)
    return;
  WriteLog(kLogInfo, "delete video proxy info");
  PUpdateVideoProxyInfo packet;
  packet.add = false;
  packet.proxy = proxy;
  sendToAllApps(PUpdateVideoProxyInfo::uri, packet);
}

// Null for an app that has not sent data yet. Callers that already hold lock_ may call this
// because the mutex is recursive.
AppVideoInstance* VideoManager::findApp(uint32_t appId) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  auto it = apps_.find(appId);
  return it != apps_.end() ? it->second.get() : nullptr;
}

void VideoManager::sendToAllApps(uint32_t uri, const sox::Marshallable& packet) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  for (const auto& [appId, instance] : apps_)
    instance->send(uri, packet);
}

void VideoManager::sendToHost(uint32_t appId, const std::string& bytes) {
  session_->notifyAppData(appId, bytes);
}

// Unlike its neighbours this writes no log line, and none may be added that shows the login
// strings.
void VideoManager::loginApp(AppVideoInstance& instance, uint32_t appId) {
  PLoginVideoServer packet;
  packet.uid = session_->getUid();
  packet.sid = session_->getSid();
  packet.subSid = session_->getSubSid();
  session_->getLoginStrings(packet.loginStr3, packet.loginStr1);
  packet.appId = appId;
  instance.send(PLoginVideoServer::uri, packet);
}

void VideoManager::syncTopQueue(AppVideoInstance* instance) {
  WriteLog(kLogInfo, "sync mc top queue info to local");
  PSyncTopQueue packet;
  packet.uid = session_->getQueueTopUid();
  packet.subSid = session_->getSubSid();
  if (instance != nullptr)
    instance->send(PSyncTopQueue::uri, packet);
  else
    sendToAllApps(PSyncTopQueue::uri, packet);
}

void VideoManager::fetchVideoProxy(uint32_t appId, uint32_t codeRate) {
  WriteLog(kLogInfo, "fetch video proxy from signal proxy, appId %u, codeRate %u", appId, codeRate);
  PGetVideoProxyInfo2 packet;
  packet.uid = session_->getUid();
  packet.appId = appId;
  packet.codeRate = codeRate;
  session_->send(PGetVideoProxyInfo2::uri, packet);
}

// The packet maps stream id to app id, the reverse of streamIds_. PNotifyRemoveStream2 is filled
// here as well, so both notices carry the same identity fields.
void VideoManager::fillStream(PNotifyCurrentStream3& packet, uint32_t appId,
                              uint64_t streamId) const {
  packet.uid = session_->getUid();
  packet.sid = session_->getSid();
  packet.subSid = session_->getSubSid();
  packet.streams[streamId] = appId;
}

void VideoManager::sendStreamId(uint32_t appId, uint64_t streamId) {
  WriteLog(kLogInfo, "send streamId to signal proxy, streamId %u-%u, appId %u", highWord(streamId),
           lowWord(streamId), appId);
  PNotifyCurrentStream3 packet;
  fillStream(packet, appId, streamId);
  session_->send(PNotifyCurrentStream3::uri, packet);
}

void VideoManager::removeStream(uint32_t appId, uint64_t streamId) {
  WriteLog(kLogInfo, "remove stream, streamId %u-%u, appId %u", highWord(streamId),
           lowWord(streamId), appId);
  PNotifyRemoveStream2 packet;
  fillStream(packet, appId, streamId);
  session_->send(PNotifyRemoveStream2::uri, packet);
}

void VideoManager::sendAudioJitter(AppVideoInstance& instance, uint32_t value) {
  const std::optional<uint32_t> delay = session_->getAudioDelay(value);
  PGetAudioJitterRes packet;
  packet.value = value;
  // A delay of exactly kMaxAudioDelayMs is kept, and so is 0; a missing or larger one becomes the
  // default. The request's value is echoed so that the process can pair the answer with its
  // question.
  packet.jitterMs = delay && *delay <= kMaxAudioDelayMs ? *delay : kDefaultAudioDelayMs;
  instance.send(PGetAudioJitterRes::uri, packet);
}

void VideoManager::requestVoiceResend(uint32_t uid, uint32_t seq, uint32_t uri) {
  // Voice that came as 280|2 has a resend request of its own; 38|2 and 180|2 share the other.
  if (uri == PChatQualityVoiceExRes::uri)
    session_->requestResend2(uid, seq);
  else
    session_->requestResend(uid, seq);
}

void VideoManager::forwardVideoStat(uint32_t uri, const sox::Marshallable& packet) {
  session_->sendToLoginChannel(uri, packet);
}

void VideoManager::onGetVideoProxyInfoRes(PGetVideoProxyInfoRes2* packet, uint16_t resCode) {
  if (!core::isResOk(resCode))
    return;
  // Taken before pruning, which changes the list in place, so the log shows both sizes.
  const size_t before = packet->proxies.size();
  session_->pruneProxyList(packet->proxies);
  WriteLog(kLogInfo, "recv video proxy info, size %u size %u, appId %u",
           static_cast<uint32_t>(before), static_cast<uint32_t>(packet->proxies.size()),
           packet->appId);
  // With no proxy left after pruning, the configuration in the same answer is not passed on
  // either.
  if (packet->proxies.empty())
    return;
  std::lock_guard<std::recursive_mutex> lock(lock_);
  if (AppVideoInstance* instance = findApp(packet->appId)) {
    instance->syncVideoProxyInfo(packet->proxies);
    instance->syncVideoConfig(packet->config);
  }
}

void VideoManager::onUpdateVideoConfig(PUpdateVideoConfig2* packet, uint16_t resCode) {
  if (!core::isResOk(resCode))
    return;
  WriteLog(kLogInfo, "recv video config, appId %u", packet->appId);
  std::lock_guard<std::recursive_mutex> lock(lock_);
  // An update for an app without an instance is dropped, not remembered as stream ids are.
  if (AppVideoInstance* instance = findApp(packet->appId))
    instance->syncVideoConfig(packet->config);
}

// Treats the announcement as the full list: the old table is cleared, then each existing instance
// is brought up to date under the same lock.
void VideoManager::onNotifyCurrentStream(PNotifyCurrentStream3* packet, uint16_t resCode) {
  if (!core::isResOk(resCode))
    return;
  WriteLog(kLogInfo, "recv current streamIds, size %u",
           static_cast<uint32_t>(packet->streams.size()));
  std::lock_guard<std::recursive_mutex> lock(lock_);
  streamIds_.clear();
  for (const auto& [streamId, appId] : packet->streams) {
    WriteLog(kLogInfo, "recv streamId %u-%u, appId %u", highWord(streamId), lowWord(streamId),
             appId);
    // Turned round to be keyed by app; if two streams name the same app, the one visited last
    // stays.
    streamIds_[appId] = streamId;
  }
  for (const auto& [appId, instance] : apps_) {
    auto it = streamIds_.find(appId);
    // An app missing from the announcement gets kNoStream, so it does not hold on to an id that is
    // no longer listed.
    const uint64_t id = it != streamIds_.end() ? it->second : AppVideoInstance::kNoStream;
    instance->updateStreamId(lowWord(id), highWord(id));
  }
}

size_t VideoManager::appCount() const {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return apps_.size();
}

size_t VideoManager::relayQueueSize() const {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return relayQueue_.size();
}

// Also answers for apps that have no instance yet; nullopt means the last accepted announcement
// did not name the app.
std::optional<uint64_t> VideoManager::announcedStreamId(uint32_t appId) const {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  auto it = streamIds_.find(appId);
  if (it == streamIds_.end())
    return std::nullopt;
  return it->second;
}

}  // namespace protocol::session
