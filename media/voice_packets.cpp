/*
 * Turns the voice and voice control packets into bytes and back. Each derived voice packet runs
 * its base's marshal or unmarshal first and then handles its own fields, so seq and timestamp lead
 * and extra follows the payload. No field names or tags are written, so the two methods of a pair
 * must match in order and width.
 */
#include "media/voice_packets.h"

namespace protocol::session {

void PPartChatVoice::marshal(sox::Pack& p) const {
  p.push_uint32(seq).push_uint32(timestamp);
}

void PPartChatVoice::unmarshal(const sox::Unpack& up) {
  seq = up.pop_uint32();
  timestamp = up.pop_uint32();
}

void PChatVoice::marshal(sox::Pack& p) const {
  PPartChatVoice::marshal(p);
  p.push_uint32(uid).push_uint32(subSid).push_varstr(payload);
}

void PChatVoice::unmarshal(const sox::Unpack& up) {
  // Reading the head first moves the read position past its two 32-bit values, to uid.
  PPartChatVoice::unmarshal(up);
  uid = up.pop_uint32();
  subSid = up.pop_uint32();
  payload = up.pop_varstr();
}

void PChatQualityVoiceRes::marshal(sox::Pack& p) const {
  // PChatQualityVoice adds no fields, so PChatVoice's layout is everything before extra.
  PChatVoice::marshal(p);
  p.push_uint32(extra);
}

void PChatQualityVoiceRes::unmarshal(const sox::Unpack& up) {
  PChatVoice::unmarshal(up);
  extra = up.pop_uint32();
}

void PBroadcastVoice2::marshal(sox::Pack& p) const {
  PChatVoice::marshal(p);
  p.push_uint32(extra);
}

void PBroadcastVoice2::unmarshal(const sox::Unpack& up) {
  PChatVoice::unmarshal(up);
  extra = up.pop_uint32();
}

void PStopVoice::marshal(sox::Pack& p) const {
  p.push_uint32(uid).push_uint32(subSid);
}

void PStopVoice::unmarshal(const sox::Unpack& up) {
  uid = up.pop_uint32();
  subSid = up.pop_uint32();
}

void PReSendVoice::marshal(sox::Pack& p) const {
  p.push_uint32(uid).push_uint32(seq);
}

void PReSendVoice::unmarshal(const sox::Unpack& up) {
  uid = up.pop_uint32();
  seq = up.pop_uint32();
}

void PReSendVoice2::marshal(sox::Pack& p) const {
  // The field one travels like the others, with its default 1 unless the sender changed it.
  p.push_uint32(ownUid).push_uint32(speakerUid).push_uint32(one).push_uint32(seq);
}

void PReSendVoice2::unmarshal(const sox::Unpack& up) {
  ownUid = up.pop_uint32();
  speakerUid = up.pop_uint32();
  one = up.pop_uint32();
  seq = up.pop_uint32();
}

void PChatQualityVoiceAck::marshal(sox::Pack& p) const {
  p.push_uint32(seq);
}

void PChatQualityVoiceAck::unmarshal(const sox::Unpack& up) {
  seq = up.pop_uint32();
}

}  // namespace protocol::session
