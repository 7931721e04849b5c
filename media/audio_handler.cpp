/*
 * Joins the sender, receiver, statistics and resend manager of one session's voice. Incoming
 * packets may first be claimed by the owner and are otherwise decoded by the receiver; news of
 * arrivals comes back through the forward methods, and what the owner accepts feeds the resend
 * manager or the receiver. The packing settings are guarded by the sender's lock, while resend_
 * exists only after enableResend has accepted the channel's value.
 */
#include "media/audio_handler.h"

#include "frame/log.h"
#include "packing/out_packet.h"
#include "packing/packet_error.h"
#include "protocol/iaudio_sink.h"
#include "protocol/voice_records.h"

namespace protocol::session {

namespace {

// Codecs packed by property 314 (framesA) and by property 315 (framesB).
bool packedByA(int32_t codec) {
  switch (codec) {
    case 0:
    case 2:
    case 3:
    case 4:
    case 21:
    case 22:
    case 23:
      return true;
    default:
      return false;
  }
}

bool packedByB(int32_t codec) {
  return codec == 1 || codec == 5;
}

constexpr size_t kMode0FramesA = 4;
constexpr size_t kMode0FramesB = 2;

}  // namespace

// Delegating lets the owner's settings be read once, so that the counts, the mode and the limit
// come from the same snapshot.
AudioHandler::AudioHandler(IAudioOwner* owner, uint32_t uid, uint32_t sid)
    : AudioHandler(owner, uid, sid, owner->getTransferSettings()) {}

AudioHandler::AudioHandler(IAudioOwner* owner, uint32_t uid, uint32_t sid,
                           const VoiceTransferSettings& s)
    : owner_(owner),
      statistics_(this, uid, sid),
      framesA_(s.framesA),
      framesB_(s.framesB),
      mode_(s.mode),
      sender_(this, owner, s.limit),
      receiver_(owner, &statistics_) {}

AudioHandler::~AudioHandler() {
  resend_.reset();  // its timers first
}

size_t AudioHandler::framesPerPacket(int32_t codec) const {
  if (packedByA(codec))
    return mode_ == 0 ? kMode0FramesA : framesA_;
  if (packedByB(codec))
    return mode_ == 0 ? kMode0FramesB : framesB_;
  return 0;
}

size_t AudioHandler::codecHeaderSize(int32_t codec) {
  return protocol::session::codecHeaderSize(codec);
}

bool AudioHandler::writeCodecHeader(char* buffer, std::pair<size_t, size_t>& sizes, int32_t codec) {
  return protocol::session::writeCodecHeader(buffer, sizes.first, sizes.second, codec);
}

bool AudioHandler::parseCodecHeader(const char* bytes, std::pair<size_t, size_t>& sizes,
                                    int32_t codec) {
  // sizes.second is overwritten with the frame length, so a caller that still needs the available
  // byte count must keep a copy.
  return protocol::session::parseCodecHeader(bytes, sizes.second, sizes.first, sizes.second, codec);
}

void AudioHandler::setTransferMode(uint8_t framesA, uint8_t framesB, int32_t mode) {
  // The three values change under one lock, so that a reader holding it never sees the new mode
  // with the old counts. resend_ is not touched here; it follows a mode change at the next
  // enableResend.
  std::lock_guard<std::mutex> lock(sender_.lock());
  framesA_ = framesA;
  framesB_ = framesB;
  mode_ = mode;
}

VoiceTransferSettings AudioHandler::getTransferSettings() {
  std::lock_guard<std::mutex> lock(sender_.lock());
  VoiceTransferSettings s;
  s.framesA = framesA_;
  s.framesB = framesB_;
  s.mode = mode_;
  s.limit = sender_.limitLocked();
  return s;
}

int32_t AudioHandler::transferMode() {
  std::lock_guard<std::mutex> lock(sender_.lock());
  return mode_;
}

bool AudioHandler::enableResend(int32_t resendParam) {
  const bool enabled = resendParam != 0 && transferMode() == 0;
  // A manager that already exists is kept, so a repeated call leaves its timers alone.
  if (enabled && !resend_)
    resend_ = std::make_unique<AudioResendManager>(this, static_cast<uint32_t>(resendParam));
  else if (!enabled)
    resend_.reset();
  return enabled;
}

void AudioHandler::onVoiceSeq(uint32_t uid, uint32_t seq) {
  if (resend_)
    resend_->onPacket(uid, seq);
}

void AudioHandler::removeUser(uint32_t uid) {
  if (resend_)
    resend_->removeUser(uid);
}

bool AudioHandler::countMissingFrame(uint32_t uid, uint32_t) {
  // The caller passes no codec for a missing frame, so the last one the receiver saw decides the
  // packing. The sender lock covers only the lookup and is released before the receiver does its
  // counting.
  const int32_t codec = receiver_.lastCodec();
  size_t k = 0;
  {
    std::lock_guard<std::mutex> lock(sender_.lock());
    k = framesPerPacket(codec);
  }
  return receiver_.countMissingFrame(uid, k);
}

void AudioHandler::postVoicePlayed(uint32_t uid, uint32_t seq) {
  if (transferMode() == 0)
    statistics_.postVoicePlayed(uid, seq);
}

void AudioHandler::postVoiceLost(uint32_t uid, uint32_t seq) {
  if (transferMode() == 0)
    statistics_.postVoiceLost(uid, seq);
}

std::u16string AudioHandler::purgeIdleUsers() {
  receiver_.purgeIdleUsers();
  return {};
}

void AudioHandler::forwardVoiceArrived(uint32_t uid, uint32_t seq, int32_t connId) {
  // When the owner returns false the packet is ignored, and its seq must not reach the resend
  // manager.
  if (owner_->onVoiceArrived(uid, seq, connId))
    onVoiceSeq(uid, seq);
}

void AudioHandler::forwardFramedVoice(const PChatQualityVoiceExRes& packet, int32_t connId) {
  if (owner_->onFramedVoiceArrived(packet, connId))
    onFramedVoice(packet);
}

bool AudioHandler::sinkResendInterval(uint32_t uid, uint32_t seq, uint32_t& interval) {
  IAudioSink* sink = receiver_.getSink();
  // Without a sink interval is left unchanged, so the caller must check the result before using
  // it.
  if (sink == nullptr)
    return false;
  interval = sink->getResendInterval(uid, seq);
  return true;
}

// Network thread (user-interface thread with connId -1), under the manager lock.
void AudioHandler::onPacket(const char* data, uint32_t length, int32_t connId) {
  if (connId != -1 && owner_->onVideoAudioData(data, length, connId))
    return;
  // The URI fills bytes 4 to 7 and is read here only for the log line below; a packet too short to
  // hold it is logged with 0.
  const uint32_t uri = length >= 8 ? sox::loadLe32(data + 4) : 0;
  try {
    receiver_.onData(data, length, connId);
  } catch (const sox::UnpackError&) {
    // A packet that fails to decode is dropped with this line, so the exception does not travel up
    // into the calling thread.
    WriteLog(kLogInfo, "Unpack error, uri: %u - %u", core::uriNumber(uri), core::uriService(uri));
  }
}

}  // namespace protocol::session
