#include "media/voice_packets.h"

namespace protocol::session {

void PPartChatVoice::marshal(sox::Pack& p) const {
  p << seq << timestamp;
}

void PPartChatVoice::unmarshal(const sox::Unpack& up) {
  up >> seq >> timestamp;
}

void PChatVoice::marshal(sox::Pack& p) const {
  PPartChatVoice::marshal(p);
  p << uid << subSid << payload;
}

void PChatVoice::unmarshal(const sox::Unpack& up) {
  PPartChatVoice::unmarshal(up);
  up >> uid >> subSid >> payload;
}

}  // namespace protocol::session
