// The voice packet family: the common head, the relayed plain voice and the client's quality
// voice, which also travels to and from the local video process.
#pragma once

#include <cstdint>
#include <string>

#include "packing/pack.h"
#include "transport/link_packets.h"

namespace protocol::session {

// The head every voice packet starts with.
struct PPartChatVoice : public sox::Marshallable {
  uint32_t seq = 0;        // the sender's packet number; it advances by 2 per packet
  uint32_t timestamp = 0;  // milliseconds of the sender's tick count

  void marshal(sox::Pack& p) const override;
  void unmarshal(const sox::Unpack& up) override;
};

// Plain voice as the server relays it.
struct PChatVoice : public PPartChatVoice {
  static constexpr uint32_t uri = uriOf(38, 2);  // 9730

  uint32_t uid = 0;     // the speaking user
  uint32_t subSid = 0;  // the sub-channel the speaker is in
  std::string payload;

  void marshal(sox::Pack& p) const override;
  void unmarshal(const sox::Unpack& up) override;
};

// Voice the client sends; the same fields as PChatVoice. Under 179|2 the payload is a
// marshalled VoiceChat, under 279|2 a VoiceChatEx.
struct PChatQualityVoice : public PChatVoice {
  static constexpr uint32_t uri = uriOf(179, 2);    // 45826
  static constexpr uint32_t uriEx = uriOf(279, 2);  // 71426
};

}  // namespace protocol::session
