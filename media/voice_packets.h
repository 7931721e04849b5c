// The voice packets between the module and the media proxies, and the control packets that
// stop, re-request and acknowledge voice. The payload records are in protocol/voice_records.h.
#pragma once

#include <cstdint>
#include <string>

#include "packing/pack.h"
#include "protocol/voice_records.h"
#include "transport/link_packets.h"

namespace protocol::session {

// The head every voice packet starts with.
struct PPartChatVoice : public sox::Marshallable {
  uint32_t seq = 0;        // advances by 2 per packet
  uint32_t timestamp = 0;  // tick count when queued, refreshed when sent

  void marshal(sox::Pack& p) const override;
  void unmarshal(const sox::Unpack& up) override;
};

// Plain voice as the servers relay it.
struct PChatVoice : public PPartChatVoice {
  static constexpr uint32_t uri = uriOf(38, 2);  // 9730
  // A payload never exceeds this; the send queue refuses longer ones.
  static constexpr size_t kMaxPayload = 900;

  uint32_t uid = 0;     // the speaker
  uint32_t subSid = 0;  // the sub-channel the speaker is in
  std::string payload;

  void marshal(sox::Pack& p) const override;
  void unmarshal(const sox::Unpack& up) override;
};

// Voice this client sends (and exchanges with the local video process): a VoiceChat payload
// under uri, a VoiceChatEx payload under uriEx.
struct PChatQualityVoice : public PChatVoice {
  static constexpr uint32_t uri = uriOf(179, 2);    // 45826
  static constexpr uint32_t uriEx = uriOf(279, 2);  // 71426
};

// Plain voice from the servers, with a value the module never reads.
struct PChatQualityVoiceRes : public PChatQualityVoice {
  static constexpr uint32_t uri = uriOf(180, 2);  // 46082
  // What the module writes when it rebuilds such a packet itself.
  static constexpr uint32_t kRebuiltExtra = 0xFFFFFFFF;

  uint32_t extra = 0;

  void marshal(sox::Pack& p) const override;
  void unmarshal(const sox::Unpack& up) override;
};

// Framed voice from the servers: the payload is a VoiceChatEx.
struct PChatQualityVoiceExRes : public PChatQualityVoiceRes {
  static constexpr uint32_t uri = uriOf(280, 2);  // 71682
};

// Broadcast voice: the layout of PChatVoice.
struct PBroadcastVoice : public PChatVoice {};

// Broadcast voice as received, with the value the broadcast rule reads.
struct PBroadcastVoice2 : public PBroadcastVoice {
  static constexpr uint32_t uri = uriOf(200, 2);  // 51202

  uint32_t extra = 0;

  void marshal(sox::Pack& p) const override;
  void unmarshal(const sox::Unpack& up) override;
};

// Broadcast voice as sent; the sub-channel field holds the target channel.
struct PBroadcastVoice3 : public PBroadcastVoice2 {
  static constexpr uint32_t uri = uriOf(1200, 2);  // 307202
};

// The speaker stopped talking; sent three times by the speaker.
struct PStopVoice : public sox::Voidmable {
  static constexpr uint32_t uri = uriOf(66, 2);  // 16898
  static constexpr uint32_t kAllSubChannels = 0xFFFFFFFF;

  uint32_t uid = 0;
  uint32_t subSid = 0;  // or kAllSubChannels

  void marshal(sox::Pack& p) const override;
  void unmarshal(const sox::Unpack& up) override;
};

// One packet asked for again, of the speaker uid.
struct PReSendVoice : public sox::Marshallable {
  static constexpr uint32_t uri = uriOf(73, 2);  // 18690

  uint32_t uid = 0;
  uint32_t seq = 0;

  void marshal(sox::Pack& p) const override;
  void unmarshal(const sox::Unpack& up) override;
};

// One framed packet asked for again; always sent twice.
struct PReSendVoice2 : public sox::Marshallable {
  static constexpr uint32_t uri = uriOf(88, 2);  // 22530

  uint32_t ownUid = 0;
  uint32_t speakerUid = 0;
  uint32_t one = 1;
  uint32_t seq = 0;

  void marshal(sox::Pack& p) const override;
  void unmarshal(const sox::Unpack& up) override;
};

// The server acknowledges one packet sent in acknowledgement mode.
struct PChatQualityVoiceAck : public sox::Marshallable {
  static constexpr uint32_t uri = uriOf(315, 2);  // 80642

  uint32_t seq = 0;

  void marshal(sox::Pack& p) const override;
  void unmarshal(const sox::Unpack& up) override;
};

}  // namespace protocol::session
