// The module's end of one conversation with the local video process, one per app id.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "media/video_link_manager.h"
#include "media/video_link_packets.h"
#include "media/voice_packets.h"
#include "packing/pack.h"
#include "wire/form_entry.h"

namespace protocol {
class WinDataHandler;
}

namespace protocol::session {

// Answers the process's requests, forwards its video statistics, keeps it informed about the
// session (login, video proxies and configuration, stream ids, the head of the microphone
// queue) and relays voice to it and back. Nothing is sent to the process before it reported
// its video service as ready.
//
// Everything runs on the user-interface thread, except matchesSender and isSending (below).
class AppVideoInstance : public FormFuncBase::FormFuncClass {
 public:
  // The stream id meaning "no stream".
  static constexpr uint64_t kNoStream = UINT64_MAX;
  // Relayed voice packets whose URI is remembered; beyond it the lowest seq is forgotten.
  static constexpr size_t kMaxRelayedUris = 500;
  // A gap in the relayed seqs is asked for again only up to this distance.
  static constexpr uint32_t kMaxResendGap = 40;
  // Entries of the form map, without its terminator.
  static constexpr size_t kFormEntryCount = 11;

  // The manager is not owned and outlives the instance.
  AppVideoInstance(IVideoLinkManager* manager, uint32_t appId);
  ~AppVideoInstance();
  AppVideoInstance(const AppVideoInstance&) = delete;
  AppVideoInstance& operator=(const AppVideoInstance&) = delete;

  // One packet of the process, header included. A blob whose length field differs from its
  // size is dropped with a log line; an unknown URI is dropped; a body that does not decode is
  // logged and no handler runs.
  void onData(const char* data, uint32_t size);
  // Frames the packet and hands it to the host for the process; nothing before ready.
  void send(uint32_t uri, const sox::Marshallable& packet);

  void login();
  void reset();
  // Stores the stream id without telling the process. The manager calls it under its lock.
  void setStreamId(uint32_t low, uint32_t high);
  // Stores the stream id and tells the process. The manager calls it under its lock.
  void updateStreamId(uint32_t low, uint32_t high);
  void syncStreamId();
  void syncVideoProxyInfo(const std::vector<IpInfo>& proxies);
  void syncVideoConfig(const std::map<uint8_t, uint32_t>& config);

  // Any thread (the voice worker asks through the manager): the process reported sending.
  bool isSending() const { return sending_.load(); }
  // Network thread, under the manager's lock: the process receives video and `uid` sends the
  // stream it shows. With no stream nobody matches.
  bool matchesSender(uint32_t uid) const;

  // Called for each voice packet relayed to the process, under the manager's lock.
  void rememberVoiceUri(uint32_t seq, uint32_t uri);
  // Asks again for the packets a short gap before `seq` left out (seqs advance by 2).
  void requestGapResend(uint32_t seq, uint32_t uri);

  uint32_t getAppId() const { return appId_; }
  uint64_t getStreamId() const { return streamId_; }
  uint32_t getCodeRate() const { return codeRate_; }
  uint32_t getLastRelayedSeq() const { return lastRelayedSeq_; }
  bool isReady() const { return ready_; }
  bool isReceiving() const { return receiving_.load(); }
  const std::map<uint32_t, uint32_t>& getRelayedUris() const { return relayedUris_; }

  // Form handlers, kind 3 (packet, resCode): each acts only on result code 200.
  void onLoginVideoServerRes(PLoginVideoServerRes* packet, uint16_t resCode);
  void onRefetchVideoInfo(PRefetchVideoInfo* packet, uint16_t resCode);
  void onSendStreamId(PSendStreamId* packet, uint16_t resCode);
  void onSendingStatus(PSendingStatus* packet, uint16_t resCode);
  void onRecvingStatus(PRecvingStatus* packet, uint16_t resCode);
  void onVideoServiceReady(PVideoServiceReady* packet, uint16_t resCode);
  void onGetAudioJitter(PGetAudioJitter* packet, uint16_t resCode);
  void onChatQualityVoice(PChatQualityVoice* packet, uint16_t resCode);
  void onVideoResendStat(PVideoResendStat* packet, uint16_t resCode);
  void onVideoDownlinkStat(PVideoDownlinkStat* packet, uint16_t resCode);
  void onVideoUplinkStat(PVideoUplinkStat* packet, uint16_t resCode);

  // The static template of the form map (kFormEntryCount entries and the terminator).
  static const FormTemplate& formTemplate();

 private:
  IVideoLinkManager* manager_;
  const uint32_t appId_;
  // Written on the user-interface thread under the manager's lock; read by matchesSender
  // under it.
  uint64_t streamId_ = kNoStream;
  uint32_t codeRate_ = 0;
  uint32_t lastRelayedSeq_ = 0;  // 0: none relayed yet
  // Written on the user-interface thread, read on the network thread (matchesSender) and by
  // the voice worker (isSending).
  std::atomic<bool> receiving_{false};
  std::atomic<bool> sending_{false};
  bool ready_ = false;
  std::map<uint32_t, uint32_t> relayedUris_;  // seq -> URI of the relayed packet
  // Destroyed in reverse order: the data handler first, then the form map it points into.
  std::unique_ptr<FormEntries> formMap_;
  std::unique_ptr<WinDataHandler> dataHandler_;
};

}  // namespace protocol::session
