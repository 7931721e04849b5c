// The session's audio face: the host's audio sink and the voice it sends, and the hooks the
// voice sender and the voice queue call back.
#include <mutex>
#include <shared_mutex>

#include "frame/log.h"
#include "media/audio_handler_manager.h"
#include "media/data_queue.h"
#include "media/video_manager.h"
#include "protocol/iaudio_sink.h"
#include "protocol/session_channel.h"
#include "session/session_imp.h"
#include "session/session_manager.h"
#include "transport/p2p_rtt_manager.h"
#include "utilkit/ustring.h"

namespace protocol::session {

// Null while the session has no manager, so callers must test the result before use.
AudioHandlerManager* SessionImp::audioManager() const {
  return manager_ != nullptr ? manager_->getAudioHandlerManager() : nullptr;
}

// The exclusive guard waits until host audio calls holding the shared guard have returned. Once it
// is released, the null handler makes sendVoice and sendFrame return 0, and voiceClosed_ stops
// stopVoice and sendBroadcastVoice, which would otherwise still reach the queue.
void SessionImp::closeVoice() {
  {
    std::unique_lock<std::shared_mutex> guard(handlerGuard_);
    audioHandler_ = nullptr;
    voiceClosed_ = true;
  }
  // The pointer is cleared first, so no host audio call can still be using the handler when the
  // manager is told to remove it.
  if (AudioHandlerManager* audio = audioManager())
    audio->remove(this);
  dataQueue_->stop();
}

// ---------------------------------------------------------------------------------------------
// IAudioSession

void SessionImp::setAudioCallback(IAudioSink* sink) {
  // From inside the sink's own delivery the handler on the stack must stay as it is.
  if (AudioHandlerManager::isDelivering()) {
    WriteLog(kLogWarn, "audio callback changed from inside a voice delivery, refused");
    return;
  }
  // Setting the same sink again changes nothing and keeps the running handler; null on a session
  // without a sink ends here too.
  if (sink == audioCallback_)
    return;
  audioCallback_ = sink;
  if (sink != nullptr) {
    sink->setPacketNotifyer(this);
    sink->setVoicePullNotifyer(this);
  }
  AudioHandlerManager* audio = audioManager();
  if (sink == nullptr) {
    {
      // Waits for a sendVoice or sendFrame in progress; later ones find null and return 0.
      std::unique_lock<std::shared_mutex> guard(handlerGuard_);
      audioHandler_ = nullptr;
    }
    if (audio != nullptr)
      audio->remove(this);
    applyResendSetting();
    return;
  }
  // Without a manager the handler stays null, so the sink is remembered but sending voice yields
  // 0.
  AudioHandler* handler = audio != nullptr ? audio->setCallback(sid_, uid_, this, sink) : nullptr;
  {
    std::unique_lock<std::shared_mutex> guard(handlerGuard_);
    audioHandler_ = handler;
  }
  applyResendSetting();
}

// Hands the current channel properties to the manager under this session's sid. It must run again
// for a later property change to take effect, since the values are passed as a snapshot.
void SessionImp::applyVoiceSettings() {
  AudioHandlerManager* audio = audioManager();
  if (audio == nullptr)
    return;
  const VoiceTransferSettings s = getTransferSettings();
  audio->setTransferMode(sid_, s.framesA, s.framesB, s.mode);
  audio->setSenderLimit(sid_, s.limit);
}

// Host audio thread.
void SessionImp::stopVoice(bool all) {
  // Shared, so host audio calls do not block one another, only a change of the handler.
  std::shared_lock<std::shared_mutex> guard(handlerGuard_);
  if (voiceClosed_)
    return;
  if (audioHandler_ != nullptr)
    audioHandler_->flush();
  // The handler is flushed before the queue is cleared, so voice that the flush pushes out is
  // cleared as well.
  dataQueue_->clear(all ? PStopVoice::kAllSubChannels : curSubSid_.load(), uid_);
}

// Host audio thread.
int32_t SessionImp::sendBroadcastVoice(const sox::Marshallable& voice,
                                       const std::u16string& channelText, uint32_t seq,
                                       uint32_t extra) {
  // Tests voiceClosed_ instead of the handler because broadcast voice goes straight to the queue;
  // neither voiceEnabled_ nor a missing sink holds it back.
  std::shared_lock<std::shared_mutex> guard(handlerGuard_);
  if (voiceClosed_)
    return 0;
  dataQueue_->postListenerNotice();
  return dataQueue_->pushBroadcastVoice(Utilkit::ustring::StringUid2DigitalUid(channelText), voice,
                                        seq, uid_, extra);
}

// Host audio thread.
int32_t SessionImp::sendVoice(const sox::Marshallable& voice, uint32_t seq) {
  // The guard stays held through the handler's call, which can come back through onVoiceSent or
  // queueVoice on this thread. Those hooks must therefore not lock handlerGuard_ again.
  std::shared_lock<std::shared_mutex> guard(handlerGuard_);
  if (!voiceEnabled_.load() || audioHandler_ == nullptr)
    return 0;
  return audioHandler_->sendVoice(voice, seq);
}

// Host audio thread.
int32_t SessionImp::sendFrame(uint32_t counter, std::string_view frame, int32_t codec,
                              uint8_t flags, uint8_t value, bool mark) {
  std::shared_lock<std::shared_mutex> guard(handlerGuard_);
  if (!voiceEnabled_.load() || audioHandler_ == nullptr)
    return 0;
  return audioHandler_->sendFrame(counter, frame, codec, flags, value, mark);
}

// ---------------------------------------------------------------------------------------------
// The sender's hooks: host audio thread, inside slots 1 to 4 (the handler guard is held).

int32_t SessionImp::onVoiceSent(const sox::Marshallable& voice, uint32_t seq) {
  logVoiceLatency(seq);
  // Only posted here, which keeps the pinging itself off the host audio thread.
  dataQueue_->postPingRelays();
  return queueVoice(voice, seq);
}

int32_t SessionImp::onVoiceExSent(const sox::Marshallable& voice, uint32_t seq) {
  logVoiceLatency(seq);
  dataQueue_->postPingRelays();
  return queueVoiceEx(voice, seq);
}

// Queues without the latency log and relay ping of onVoiceSent. The sub-channel is read at the
// moment of the push, so voice follows a change of sub-channel from the next packet on.
int32_t SessionImp::queueVoice(const sox::Marshallable& voice, uint32_t seq) {
  dataQueue_->postListenerNotice();
  return dataQueue_->pushVoice(curSubSid_.load(), voice, seq, uid_);
}

int32_t SessionImp::queueVoiceEx(const sox::Marshallable& voice, uint32_t seq) {
  dataQueue_->postListenerNotice();
  return dataQueue_->pushVoiceEx(curSubSid_.load(), voice, seq, uid_);
}

// Network thread, and the user-interface thread.
bool SessionImp::isVoiceIgnored(uint32_t uid) {
  std::lock_guard<std::recursive_mutex> lock(ignoreVoiceLock_);
  return ignoreVoice_.count(uid) != 0;
}

// Network thread, inside the audio handler manager's lock.
bool SessionImp::onVideoAudioData(const char* data, uint32_t length, int32_t connId) {
  return videoManager_->onAudioData(data, length, connId);
}

// Three of the values are narrowed to 8 bits, so a property of 300 would arrive as 44; the mode
// keeps its full width.
VoiceTransferSettings SessionImp::getTransferSettings() {
  VoiceTransferSettings s;
  s.framesA = static_cast<uint8_t>(getOwnChannelProperty314());
  s.framesB = static_cast<uint8_t>(getOwnChannelProperty315());
  s.mode = getOwnChannelProperty316();
  s.limit = static_cast<uint8_t>(getOwnChannelProperty317());
  return s;
}

// ---------------------------------------------------------------------------------------------
// The queue's hooks: the voice worker, except the last two (user-interface thread).

bool SessionImp::isDoubleMediaActive() {
  return channel_ != nullptr && channel_->isUdpMediaActive();
}

// Host audio thread.
bool SessionImp::isRttBelowAckLimit() {
  return channel_ != nullptr && channel_->isRttBelowAckLimit();
}

// Voice sent before login is done, or without a channel, is not counted.
void SessionImp::countVoiceSent() {
  if (getLoginState() == kLoginDone && channel_ != nullptr)
    channel_->onVoiceSent();
}

bool SessionImp::isVideoAppActive() {
  return videoManager_->isAnyAppSending();
}

// The mark is cleared before the pings go out, so repeated calls send one pair per mark, and a
// mark set during the sending is kept for the next call.
void SessionImp::pingRelays() {
  if (channel_ == nullptr || !channel_->isP2pPingPending())
    return;
  channel_->clearP2pPingPending();
  p2pRttManager_->sendP2pPing2();
  p2pRttManager_->sendP2pPing3();
}

}  // namespace protocol::session
