// The session's voice and media hooks: the host's playback reports, resend requests, the media
// listeners, the voice packets of the form map and the media-control packets, and the latency
// log.
#include <exception>
#include <mutex>
#include <shared_mutex>

#include "frame/log.h"
#include "frame/text_helpers.h"
#include "lists/member_list.h"
#include "lists/microphone_list.h"
#include "media/audio_handler.h"
#include "media/data_queue.h"
#include "media/video_manager.h"
#include "packing/out_packet.h"
#include "platform/os/clock.h"
#include "platform/os/files.h"
#include "protocol/iaudio_sink.h"
#include "protocol/imedia_listener.h"
#include "protocol/session_channel.h"
#include "session/channel_keys.h"
#include "session/session_imp.h"
#include "session/session_manager.h"
#include "tracekit/perf.h"

namespace protocol::session {

namespace {

constexpr char kLatencyMarkerFile[] = "trim_kxo_947261.ovrayb";
constexpr char kLatencyLogFile[] = "latence.log";
// The longest playback delay the host's sink may answer; above it the default stands.
constexpr uint32_t kMaxAudioDelayMs = 60000;
constexpr uint32_t kDefaultAudioDelayMs = 200;
// Marks a report that has no packet behind it. onVoicePlayed does not pass such a report to the
// transport.
constexpr uint32_t kNoSeq = 0xFFFFFFFF;
constexpr uint32_t kNoFrame = 0xFFFFFFFF;

}  // namespace

// ---------------------------------------------------------------------------------------------
// Media listeners. Each fan-out walks a copy of the set and checks a listener's membership
// again right before calling it, so a listener removed meanwhile (on any thread) is not called
// and a listener may change the set from inside its call.

template <class Call>
void SessionImp::forEachMediaListener(bool underLock, Call call) {
  std::vector<IMediaListener*> copy;
  {
    // Held for the copying only. The walk takes the lock again for each listener.
    std::lock_guard<std::recursive_mutex> lock(listenerLock_);
    copy.assign(listeners_.begin(), listeners_.end());
  }
  for (IMediaListener* listener : copy) {
    std::unique_lock<std::recursive_mutex> lock(listenerLock_);
    if (listeners_.count(listener) == 0)
      continue;
    // With underLock the lock stays held during the call, so another thread that wants it to
    // change the set waits until the listener returns. Without it the listener runs unlocked, and
    // a change on another thread need not wait. The lock is recursive, so a listener may come back
    // to it on the same thread either way.
    if (!underLock)
      lock.unlock();
    call(listener);
  }
}

// UI thread (the 5124 message of the voice queue's window).
void SessionImp::notifyMediaListenersUid() {
  if (manager_ == nullptr)
    return;
  forEachMediaListener(false, [this](IMediaListener* l) {
    // Caught per listener, so one that throws does not keep the next from being called. Exceptions
    // not derived from std::exception still pass through.
    try {
      l->onOwnVoiceSent(uid_);
    } catch (const std::exception&) {
    }
  });
}

// ---------------------------------------------------------------------------------------------
// Resend requests

// Host playback thread.
void SessionImp::sendReSendVoice(uint32_t uid, uint32_t seq, int copies) {
  PReSendVoice request;
  request.uid = uid;
  request.seq = seq;
  for (int i = 0; i < copies; ++i)
    send(PReSendVoice::uri, request);
}

void SessionImp::requestVoiceResend(uint32_t uid, uint32_t seq) {
  // Sends two copies, but none while the resend manager is active. The listeners hear of the
  // request in both cases.
  if (!resendManagerActive_.load())
    sendReSendVoice(uid, seq, 2);
  forEachMediaListener(true, [uid](IMediaListener* l) { l->onResendRequested(uid); });
}

// Unlike requestVoiceResend this does not look at resendManagerActive_, and it sends a single
// copy.
void SessionImp::requestResend(uint32_t uid, uint32_t seq) {
  sendReSendVoice(uid, seq, 1);
  forEachMediaListener(true, [uid](IMediaListener* l) { l->onResendRequested(uid); });
}

// Uses the second packet form, which names the local user beside the speaker, and sends it twice
// whatever the resend manager's state.
void SessionImp::requestResend2(uint32_t uid, uint32_t seq) {
  PReSendVoice2 request;
  request.ownUid = uid_;
  request.speakerUid = uid;
  request.seq = seq;
  send(PReSendVoice2::uri, request);
  send(PReSendVoice2::uri, request);
  forEachMediaListener(true, [uid](IMediaListener* l) { l->onResendRequested(uid); });
}

void SessionImp::applyResendSetting() {
  // The handler's answer, not the setting, decides whether requestVoiceResend sends on its own.
  // Without a handler the flag keeps its last value.
  if (audioHandler_ != nullptr)
    resendManagerActive_.store(audioHandler_->enableResend(getOwnChannelProperty400()));
}

// ---------------------------------------------------------------------------------------------
// IVoicePullNotifyer: host playback threads. The handler is used under the handler guard only.

void SessionImp::onVoicePlayed(uint32_t uid, uint32_t subSid, uint32_t seq, uint32_t extra) {
  // The exchange reads and clears the flag in one step, so with several playback threads only one
  // of them reports the first sound.
  if (firstVoiceNotPlayed_.exchange(false))
    Perf::Stub(2, "joinChannelSound", 0);
  // Two special values are filtered at different places. A seq of 0 skips the listeners but
  // reaches the transport and the handler; kNoSeq skips the transport but reaches the listeners
  // and the handler.
  if (seq != 0) {
    const std::u16string userKey = formatUserKey(uid);
    const std::u16string channelKey = formatChannelKey(subSid);
    forEachMediaListener(
        true, [&](IMediaListener* l) { l->onVoicePlayed(userKey, channelKey, seq, extra); });
  }
  if (seq != kNoSeq && channel_ != nullptr) {
    channel_->postVoicePlayed(uid, seq);
    channel_->countVoicePlayed();
  }
  // Taken only after the listeners have run, so the guard is not held during calls into their
  // code.
  std::shared_lock<std::shared_mutex> guard(handlerGuard_);
  if (audioHandler_ != nullptr)
    audioHandler_->postVoicePlayed(uid, seq);
}

void SessionImp::onVoiceLost(uint32_t a, uint32_t b, uint32_t c) {
  if (channel_ != nullptr)
    channel_->postVoiceLost();
  forEachMediaListener(true, [&](IMediaListener* l) { l->onVoiceLost(a, b, c); });
  std::shared_lock<std::shared_mutex> guard(handlerGuard_);
  if (audioHandler_ != nullptr)
    audioHandler_->postVoiceLost(a, b);
}

void SessionImp::onLossReset() {
  if (channel_ != nullptr)
    channel_->postLossReset();
}

void SessionImp::onFrameResolved(uint32_t uid, uint32_t frame, bool late) {
  if (frame == kNoFrame)
    return;
  // The handler turns a frame into a pair: a packet's seq and whether that packet is to be
  // reported as played. With {8, true} the frame and then packet 8 are reported; with {8, false}
  // the work ends after the frame.
  std::pair<uint32_t, bool> result{kNoSeq, false};
  {
    // The guard covers the handler's call alone. The result is copied out, and the transport and
    // the listeners are called without it.
    std::shared_lock<std::shared_mutex> guard(handlerGuard_);
    if (audioHandler_ == nullptr)
      return;  // detached: the report has nothing to resolve against
    result = late ? audioHandler_->resolveLateFrame(uid, frame)
                  : audioHandler_->resolveFrame(uid, frame);
  }
  if (channel_ != nullptr) {
    if (late)
      channel_->postFrameLate(uid, frame);
    else
      channel_->postFrameArrived(uid, frame);
  }
  if (!result.second)
    return;
  const uint32_t value = result.first;
  // The same rule as in onVoicePlayed: listeners are not told of seq 0, the transport is. No
  // sub-channel comes with a frame report, so the channel key is made from the session's sid.
  if (value != 0) {
    const std::u16string userKey = formatUserKey(uid);
    const std::u16string channelKey = formatChannelKey(sid_);
    forEachMediaListener(
        true, [&](IMediaListener* l) { l->onVoicePlayed(userKey, channelKey, value, 0); });
  }
  if (channel_ != nullptr) {
    channel_->postVoicePlayed(uid, value);
    channel_->countVoicePlayed();
  }
}

void SessionImp::onVoiceFrameArrived(uint32_t uid, uint32_t frame) {
  onFrameResolved(uid, frame, false);
}

void SessionImp::onVoiceFrameLate(uint32_t uid, uint32_t frame) {
  onFrameResolved(uid, frame, true);
}

void SessionImp::onVoiceFrameMissing(uint32_t uid, uint32_t frame) {
  if (frame == kNoFrame)
    return;
  bool lost = false;
  {
    std::shared_lock<std::shared_mutex> guard(handlerGuard_);
    if (audioHandler_ == nullptr)
      return;
    // Every missing frame is reported to the transport, but a lost packet only when the handler
    // answers true here. The handler is not told of that loss again, since the answer is its own.
    lost = audioHandler_->countMissingFrame(uid, frame);
  }
  if (channel_ != nullptr)
    channel_->postFrameMissing();
  if (!lost)
    return;
  if (channel_ != nullptr)
    channel_->postVoiceLost();
  forEachMediaListener(true, [uid](IMediaListener* l) { l->onVoiceLost(uid, 0, 1); });
}

// ---------------------------------------------------------------------------------------------
// The statistics window's arrivals (user-interface thread).

bool SessionImp::onVoiceArrived(uint32_t uid, uint32_t seq, int32_t connId) {
  // Before the ignore check, so the transport also counts voice from ignored speakers. The false
  // returned for those tells the caller to leave the packet out.
  if (channel_ != nullptr)
    channel_->onVoiceFromConn(connId, uid, seq);
  if (isVoiceIgnored(uid))
    return false;
  writeLatencyLine(seq);
  return true;
}

bool SessionImp::onFramedVoiceArrived(const PChatQualityVoiceExRes& packet, int32_t connId) {
  return onVoiceArrived(packet.uid, packet.seq, connId);
}

void SessionImp::getConnInfo(int32_t connId, uint32_t& value, bool& flag) {
  // Without a transport both outputs keep what the caller put in them.
  if (channel_ != nullptr)
    channel_->getConnInfo(connId, value, flag);
}

uint32_t SessionImp::getMinRecentUdpRtt() {
  return channel_ != nullptr ? channel_->getMinRecentUdpRtt() : 0;
}

// ---------------------------------------------------------------------------------------------
// Other operations

void SessionImp::setIgnoreVoice(uint32_t uid, bool add) {
  // The host is told before the lock is taken, so its code does not run under ignoreVoiceLock_. It
  // is told on every call, even if the set does not change.
  if (audioCallback_ != nullptr)
    audioCallback_->onIgnoreVoice(uid, add);
  std::lock_guard<std::recursive_mutex> lock(ignoreVoiceLock_);
  if (add)
    ignoreVoice_.insert(uid);
  else
    ignoreVoice_.erase(uid);
}

uint32_t SessionImp::getAudioDelay(uint32_t uid) {
  if (audioCallback_ != nullptr) {
    const uint32_t delay = audioCallback_->getJitterDelay(uid);
    // The limit itself is accepted: 60000 is returned as it is, while 60001 gives 200.
    if (delay <= kMaxAudioDelayMs)
      return delay;
  }
  return kDefaultAudioDelayMs;
}

void SessionImp::injectVoiceData(const char* data, uint32_t length) {
  if (manager_ != nullptr)
    manager_->injectAudio(data, length, sid_, -1);
}

// The head of the microphone queue, or -1 while the queue is empty.
int32_t SessionImp::getQueueTopUid() {
  return static_cast<int32_t>(microphoneList_->getHead());
}

// A peer round trip of the probes, for the member list's peer round-trip list.
void SessionImp::updateMemberP2pRtt(uint32_t uid, uint32_t value) {
  memberList_->addP2pRtt(uid, value);
}

// ---------------------------------------------------------------------------------------------
// The latency log: open only when the marker file stands beside the host's executable.

void SessionImp::openLatencyLog() {
  const std::string folder = os::executableDir();
  if (!os::fileExists(folder + kLatencyMarkerFile))
    return;
  // Opening truncates the file, so an earlier log is lost. The stream is prepared outside the lock
  // and moved in only once it is open; writers therefore see either no log or a usable one.
  auto log =
      std::make_unique<std::ofstream>(folder + kLatencyLogFile, std::ios::out | std::ios::trunc);
  if (!log->is_open())
    return;  // stays closed
  std::lock_guard<std::mutex> lock(latencyLock_);
  latencyLog_ = std::move(log);
}

bool SessionImp::isLatencyLogOpen() {
  std::lock_guard<std::mutex> lock(latencyLock_);
  return latencyLog_ != nullptr;
}

// Network and user-interface threads: each line goes out whole.
void SessionImp::writeLatencyLine(uint32_t seq) {
  std::lock_guard<std::mutex> lock(latencyLock_);
  if (!latencyLog_)
    return;
  *latencyLog_ << "seq:" << seq << ",timeStamp is:" << os::timeGetTime() << "\n";
  // Flushed per line, so what was logged does not wait in the buffer, at the price of a write for
  // each voice packet.
  latencyLog_->flush();
}

// Host audio thread (the sender's hooks, under the handler guard).
void SessionImp::logVoiceLatency(uint32_t seq) {
  if (!isLatencyLogOpen())
    return;
  const uint32_t now = os::timeGetTime();
  // Stores this send time and fetches the previous one in a single step. Packets sent at 1000 and
  // 1020 log a latency of 20, the gap between two sends. The line goes to the general log; the
  // open latency file only switches it on.
  const uint32_t last = lastVoiceSendTime_.exchange(now);
  WriteLog(kLogInfo, "this packet latency, %d, seq:%u, time:%d", static_cast<int>(now - last), seq,
           static_cast<int>(now));
}

// ---------------------------------------------------------------------------------------------
// Form handlers: voice

void SessionImp::onBroadcastVoice(PBroadcastVoice2* packet, Link*, uint16_t resCode) {
  // The result code is tested first, so the packet is not read on failure. Only the low byte of
  // extra takes part in the permission check.
  if (resCode != core::RES_SUCCESS || !isBroadcastAllowed(static_cast<uint8_t>(packet->extra)) ||
      isVoiceIgnored(packet->uid))
    return;
  if (audioCallback_ != nullptr) {
    audioCallback_->onVoicePacket(packet->uid, packet->subSid, packet->seq, packet->payload.data(),
                                  static_cast<uint32_t>(packet->payload.size()), packet->timestamp);
  }
  writeLatencyLine(packet->seq);
}

void SessionImp::onChatVoice(PChatVoice* packet, Link* link, uint16_t resCode) {
  if (resCode != core::RES_SUCCESS)
    return;
  // The transport counts the packet even if the speaker is ignored. The voice is not handed to the
  // audio callback here, unlike broadcast voice.
  if (channel_ != nullptr)
    channel_->onVoiceFromLink(link, packet->uid, packet->seq);
  if (!isVoiceIgnored(packet->uid))
    writeLatencyLine(packet->seq);
}

// Framed voice is played from the network thread; the form map's copy has nothing to add.
void SessionImp::onChatQualityVoiceExRes(PChatQualityVoiceExRes*, Link*, uint16_t) {}

void SessionImp::onStopVoice(PStopVoice* packet) {
  if (audioCallback_ != nullptr)
    audioCallback_->onStopVoice(packet->uid);
  if (audioHandler_ != nullptr)
    audioHandler_->removeUser(packet->uid);
  const std::u16string userKey = formatUserKey(packet->uid);
  // Called without the listener lock, in contrast to the playback hooks.
  forEachMediaListener(false, [&](IMediaListener* l) { l->onVoiceStopped(userKey); });
}

void SessionImp::onReSendVoice(PReSendVoice* packet) {
  PChatVoice copy;
  uint32_t uri = 0;
  // On success this fills both the packet and the uri it was stored with. A packet no longer in
  // the history is dropped without an answer.
  if (!dataQueue_->findHistory(packet->seq, copy, uri)) {
    if (isLatencyLogOpen())
      WriteLog(kLogDebug, "request seq not find , seq : %u", packet->seq);
    return;
  }
  copy.seq += 1;  // a resent packet carries an odd seq
  // While an app is sending video the stored timestamp stays; otherwise the copy gets the time of
  // resending.
  if (!videoManager_->isAnyAppSending())
    copy.timestamp = os::getTickCount();
  if (isLatencyLogOpen())
    WriteLog(kLogInfo, "resend data to sever , seq:%u", copy.seq);
  // The stored uri is kept if it is one of the two quality voice forms; anything else is resent as
  // the plain one.
  if (uri != PChatQualityVoice::uri && uri != PChatQualityVoice::uriEx)
    uri = PChatQualityVoice::uri;
  send(uri, copy);
  // With UDP media active the same packet goes out a second time.
  if (channel_ != nullptr && channel_->isUdpMediaActive())
    send(uri, copy);
  const uint32_t speaker = copy.uid;
  forEachMediaListener(false, [speaker](IMediaListener* l) {
    try {
      l->onResendSent(speaker);
    } catch (const std::exception&) {
    }
  });
}

void SessionImp::onVoiceAckParams(PVoiceAckParams* packet, Link*, uint16_t resCode) {
  if (resCode != core::RES_SUCCESS)
    return;
  // Any mode other than kModeAckOn turns the acknowledgement off. The answer below echoes the mode
  // as received and is sent even without a transport.
  if (channel_ != nullptr)
    channel_->setAckRttLimit(packet->limit, packet->mode == PVoiceAckParams::kModeAckOn);
  PVoiceAckParamsRes answer;
  answer.uid = uid_;
  answer.mode = packet->mode;
  send(PVoiceAckParamsRes::uri, answer);
}

void SessionImp::onChatQualityVoiceAck(PChatQualityVoiceAck* packet, Link*, uint16_t resCode) {
  if (resCode == core::RES_SUCCESS)
    dataQueue_->markTopMatched(packet->seq);
}

// ---------------------------------------------------------------------------------------------
// Form handlers: media control

void SessionImp::onApplyMediaDoubleRes(PApplyMediaDoubleRes* packet, uint16_t resCode) {
  if (resCode != core::RES_SUCCESS)
    return;
  WriteLog(kLogInfo, "Apply media double response, permit = %d", static_cast<int>(packet->permit));
  // A grant only starts an attempt; any other permit value leaves the media links as they are.
  if (packet->permit == PApplyMediaDoubleRes::kPermitGranted && channel_ != nullptr)
    channel_->trySwitchToDoubleMedia();
}

void SessionImp::onChangeMediaProxy(PChangeMediaProxy*) {
  // The packet's content is not used: it only prompts a new request for the proxy list.
  if (channel_ != nullptr)
    channel_->getMediaProxyInfo();
}

void SessionImp::onNotifyVoicePkgNum(PNotifyVoicePkgNum* packet, Link* link) {
  if (channel_ != nullptr)
    channel_->onVoicePkgNum(link, packet->sentPackets);
}

void SessionImp::onNotifyVoicePkgLoss(UndecodedBody*, Link*) {}

void SessionImp::onNotifyVoicePkgLoss2(PNotifyVoicePkgLoss2* packet, Link*) {
  WriteLog(kLogInfo, "UP voice statistics: send = %u, recv = %u", packet->sendCount,
           packet->recvCount);
}

void SessionImp::onRTTNotify(PRTTNotify* packet) {
  if (channel_ == nullptr)
    return;
  // Each of the two kinds is answered with figures the transport fills in, sent through the login
  // channel rather than the session's own send. Other kinds are ignored.
  if (packet->kind == PRTTNotify::kIspProbesReady) {
    PRTTStat stat;
    channel_->getRttStat(stat);
    sendToLoginChannel(PRTTStat::uri, stat);
  } else if (packet->kind == PRTTNotify::kMediaChosen) {
    PMediaChosenStat stat;
    channel_->getMediaChosenStat(stat);
    sendToLoginChannel(PMediaChosenStat::uri, stat);
  }
}

}  // namespace protocol::session
