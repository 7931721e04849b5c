/*
 * Holds one conversation with the local video process: bytes from the host enter through onData,
 * the form map picks a handler by URI, and the handler updates the state here or passes the
 * request to the manager. Outgoing packets leave through send, which works only once the process
 * has reported its service ready. That report resets the conversation, fetches the proxies and
 * logs in. Voice relayed to the process is tracked by seq, so that gaps can be requested and
 * returned voice gets its URI back.
 */
#include "media/app_video_instance.h"

#include <string>

#include "frame/log.h"
#include "wire/packet.h"
#include "wire/win_data_handler.h"

namespace protocol::session {
namespace {

const char* boolText(bool v) {
  return v ? "true" : "false";
}

uint32_t highWord(uint64_t v) {
  return static_cast<uint32_t>(v >> 32);
}

uint32_t lowWord(uint64_t v) {
  return static_cast<uint32_t>(v);
}

}  // namespace

const FormTemplate& AppVideoInstance::formTemplate() {
  using I = AppVideoInstance;
  // Built once on the first call and shared by the instances; each constructor binds it to its own
  // object. The two void entries name no packet type, and their handlers use only the result code.
  // A new entry also needs kFormEntryCount raised.
  static const FormTemplate t{
      formEntry<void, fpt_fun_vcr, &I::onLoginVideoServerRes>(PLoginVideoServerRes::uri),
      formEntry<void, fpt_fun_vcr, &I::onRefetchVideoInfo>(PRefetchVideoInfo::uri),
      formEntry<PSendStreamId, fpt_fun_vcr, &I::onSendStreamId>(PSendStreamId::uri),
      formEntry<PSendingStatus, fpt_fun_vcr, &I::onSendingStatus>(PSendingStatus::uri),
      formEntry<PRecvingStatus, fpt_fun_vcr, &I::onRecvingStatus>(PRecvingStatus::uri),
      formEntry<PVideoServiceReady, fpt_fun_vcr, &I::onVideoServiceReady>(PVideoServiceReady::uri),
      formEntry<PGetAudioJitter, fpt_fun_vcr, &I::onGetAudioJitter>(PGetAudioJitter::uri),
      formEntry<PChatQualityVoice, fpt_fun_vcr, &I::onChatQualityVoice>(PChatQualityVoice::uri),
      formEntry<PVideoResendStat, fpt_fun_vcr, &I::onVideoResendStat>(PVideoResendStat::uri),
      formEntry<PVideoDownlinkStat, fpt_fun_vcr, &I::onVideoDownlinkStat>(PVideoDownlinkStat::uri),
      formEntry<PVideoUplinkStat, fpt_fun_vcr, &I::onVideoUplinkStat>(PVideoUplinkStat::uri),
  };
  return t;
}

AppVideoInstance::AppVideoInstance(IVideoLinkManager* manager, uint32_t appId)
    : manager_(manager),
      appId_(appId),
      formMap_(std::make_unique<FormEntries>(formTemplate(), this)),
      dataHandler_(std::make_unique<WinDataHandler>()) {
  dataHandler_->addFormEntries(formMap_->data(), this);
}

AppVideoInstance::~AppVideoInstance() = default;

void AppVideoInstance::onData(const char* data, uint32_t size) {
  // The host hands over one packet per blob; a length field that disagrees with the blob
  // means the bytes were cut or joined on the way, and nothing in them can be trusted.
  const uint32_t length = data == nullptr ? 0 : core::readPacketLength(data, size);
  if (data == nullptr || size < core::kHeaderSize || length != size) {
    WriteLog(kLogInfo, "drop local video data, length %u size %u, appId %u", length, size, appId_);
    return;
  }
  dataHandler_->onRawData(data, size, nullptr);
}

void AppVideoInstance::send(uint32_t uri, const sox::Marshallable& packet) {
  // A packet given before the process is ready is discarded, not queued, so its content has to be
  // sent again later.
  if (!ready_)
    return;
  std::unique_ptr<core::OutPacket> out = core::makeOutPacket(uri, packet);
  if (out == nullptr)
    return;
  out->packHeader();
  manager_->sendToHost(appId_, std::string(out->data(), out->packetSize()));
}

void AppVideoInstance::login() {
  WriteLog(kLogInfo, "send login to local ovraVideo, appId %u", appId_);
  manager_->loginApp(*this, appId_);
}

void AppVideoInstance::reset() {
  WriteLog(kLogInfo, "reset app video instance, appId %u", appId_);
  // streamId_ survives a reset, so a process that restarts is told the current stream once its
  // login succeeds.
  ready_ = false;
  codeRate_ = 0;
  lastRelayedSeq_ = 0;
  receiving_.store(false);
  sending_.store(false);
  relayedUris_.clear();
}

void AppVideoInstance::setStreamId(uint32_t low, uint32_t high) {
  // high is widened before the shift, because shifting a 32-bit value by 32 is undefined. high 1
  // and low 2 give 0x100000002, and two words of 0xFFFFFFFF give kNoStream.
  streamId_ = (uint64_t{high} << 32) | low;
}

void AppVideoInstance::updateStreamId(uint32_t low, uint32_t high) {
  setStreamId(low, high);
  syncStreamId();
}

void AppVideoInstance::syncStreamId() {
  WriteLog(kLogInfo, "sync streamId to local, %u-%u, appId %u", highWord(streamId_),
           lowWord(streamId_), appId_);
  PSendStreamId packet;
  packet.streamId = streamId_;
  send(PSendStreamId::uri, packet);
}

void AppVideoInstance::syncVideoProxyInfo(const std::vector<IpInfo>& proxies) {
  WriteLog(kLogInfo, "sync video proxy info to local, appId %u", appId_);
  PSyncVideoProxyInfo packet;
  packet.proxies = proxies;
  send(PSyncVideoProxyInfo::uri, packet);
}

void AppVideoInstance::syncVideoConfig(const std::map<uint8_t, uint32_t>& config) {
  WriteLog(kLogInfo, "sync video config to local, appId %u", appId_);
  PSyncVideoConfig packet;
  packet.config = config;
  send(PSyncVideoConfig::uri, packet);
}

bool AppVideoInstance::matchesSender(uint32_t uid) const {
  // The upper word of a stream id is compared as the sender's uid. The kNoStream test matters for
  // uid 0xFFFFFFFF, which would otherwise equal the upper word of the "no stream" value.
  return receiving_.load() && streamId_ != kNoStream && highWord(streamId_) == uid;
}

void AppVideoInstance::rememberVoiceUri(uint32_t seq, uint32_t uri) {
  relayedUris_[seq] = uri;
  if (relayedUris_.size() > kMaxRelayedUris)
    relayedUris_.erase(relayedUris_.begin());
}

void AppVideoInstance::requestGapResend(uint32_t seq, uint32_t uri) {
  if (lastRelayedSeq_ == 0) {
    lastRelayedSeq_ = seq;
    return;
  }
  // Late or repeated packets must not move the mark back, and the unsigned subtraction below
  // relies on seq being the larger value.
  if (seq <= lastRelayedSeq_)
    return;
  const uint32_t gap = seq - lastRelayedSeq_;
  // Clearing the low bit lets a gap of 41 pass as 40. From 100 to 106 the gap is 6, so 102 and 104
  // are requested; a gap of 2 requests nothing. From a gap of 42 on nothing is requested either,
  // but the mark still moves to seq.
  if ((gap & ~1u) <= kMaxResendGap) {
    // Counted by distance, so seqs near the top of the range never wrap into a long loop.
    const uint32_t uid = highWord(streamId_);
    for (uint32_t d = 2; d < gap; d += 2)
      manager_->requestVoiceResend(uid, lastRelayedSeq_ + d, uri);
  }
  lastRelayedSeq_ = seq;
}

void AppVideoInstance::onLoginVideoServerRes(PLoginVideoServerRes*, uint16_t resCode) {
  if (!core::isResOk(resCode))
    return;
  WriteLog(kLogInfo, "logined video server, appId %u", appId_);
  manager_->syncTopQueue(this);
  // An id stored while the process was not ready reaches it here.
  if (streamId_ != kNoStream)
    syncStreamId();
}

void AppVideoInstance::onRefetchVideoInfo(PRefetchVideoInfo*, uint16_t resCode) {
  if (!core::isResOk(resCode))
    return;
  WriteLog(kLogInfo, "refetch video proxy info, appId %u", appId_);
  manager_->fetchVideoProxy(appId_, codeRate_);
}

void AppVideoInstance::onSendStreamId(PSendStreamId* packet, uint16_t resCode) {
  if (!core::isResOk(resCode))
    return;
  WriteLog(kLogInfo, "sync streamId %u-%u, appId %u", highWord(packet->streamId),
           lowWord(packet->streamId), appId_);
  manager_->sendStreamId(appId_, packet->streamId);
}

void AppVideoInstance::onSendingStatus(PSendingStatus* packet, uint16_t resCode) {
  if (!core::isResOk(resCode))
    return;
  WriteLog(kLogInfo, "on sending status %s, appId %u", boolText(packet->on), appId_);
  // The old value is tested before it is overwritten: only a change from sending to not sending
  // removes the stream, and a repeated "off" does nothing.
  if (sending_.load() && !packet->on)
    manager_->removeStream(appId_, streamId_);
  sending_.store(packet->on);
}

void AppVideoInstance::onRecvingStatus(PRecvingStatus* packet, uint16_t resCode) {
  if (!core::isResOk(resCode))
    return;
  WriteLog(kLogInfo, "on recving status %s, appId %u", boolText(packet->on), appId_);
  receiving_.store(packet->on);
  if (!packet->on) {
    // With the mark back at 0 the next relayed packet becomes a new starting point, so packets
    // that passed during the pause are not requested.
    relayedUris_.clear();
    lastRelayedSeq_ = 0;
  }
}

void AppVideoInstance::onVideoServiceReady(PVideoServiceReady* packet, uint16_t resCode) {
  if (!core::isResOk(resCode))
    return;
  // reset has to come first because it clears ready_ and codeRate_. ready_ is set before the
  // manager is called, so that anything it sends back through send is not discarded.
  reset();
  ready_ = true;
  codeRate_ = packet->codeRate;
  manager_->fetchVideoProxy(appId_, codeRate_);
  login();
}

void AppVideoInstance::onGetAudioJitter(PGetAudioJitter* packet, uint16_t resCode) {
  if (!core::isResOk(resCode))
    return;
  manager_->sendAudioJitter(*this, packet->value);
}

void AppVideoInstance::onChatQualityVoice(PChatQualityVoice* packet, uint16_t resCode) {
  if (!core::isResOk(resCode))
    return;
  // Voice the process returns: played under the URI it had when it was relayed, as plain
  // voice when it was never relayed.
  uint32_t uri = PChatVoice::uri;
  auto it = relayedUris_.find(packet->seq);
  // A remembered URI serves once; a second return of the same seq is played as plain voice.
  if (it != relayedUris_.end()) {
    uri = it->second;
    relayedUris_.erase(it);
  }
  manager_->onLocalVoice(*packet, uri);
}

void AppVideoInstance::onVideoResendStat(PVideoResendStat* packet, uint16_t resCode) {
  if (!core::isResOk(resCode))
    return;
  WriteLog(kLogInfo, "recv video resend statics");
  manager_->forwardVideoStat(PVideoResendStat::uri, *packet);
}

void AppVideoInstance::onVideoDownlinkStat(PVideoDownlinkStat* packet, uint16_t resCode) {
  if (!core::isResOk(resCode))
    return;
  WriteLog(kLogInfo, "recv video downlink statics");
  manager_->forwardVideoStat(PVideoDownlinkStat::uri, *packet);
}

void AppVideoInstance::onVideoUplinkStat(PVideoUplinkStat* packet, uint16_t resCode) {
  if (!core::isResOk(resCode))
    return;
  WriteLog(kLogInfo, "recv video uplink statics");
  manager_->forwardVideoStat(PVideoUplinkStat::uri, *packet);
}

}  // namespace protocol::session
