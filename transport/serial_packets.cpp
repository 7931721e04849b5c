/*
 * Encodes and decodes the two wrappers. Each unmarshal goes through its in-place reader, which
 * alone knows the field order for decoding, and then copies the payload into an owned string.
 */
#include "transport/serial_packets.h"

namespace protocol::session {

void PSerialPack2::marshal(sox::Pack& pk) const {
  pk.push_uint32(seq);
  pk.push_varstr32(payload);
}

void PSerialPack2::unmarshal(const sox::Unpack& up) {
  const SerialView v = readSerialPack2(up);
  // The cast loses nothing: readSerialPack2 fills v.seq from a 32-bit pop, so the high word is 0.
  seq = static_cast<uint32_t>(v.seq);
  payload = v.payload.str();
}

void PMaixuSerialPack::marshal(sox::Pack& pk) const {
  pk.push_uint64(seq);
  pk.push_varstr32(payload);
}

void PMaixuSerialPack::unmarshal(const sox::Unpack& up) {
  const SerialView v = readMaixuSerialPack(up);
  seq = v.seq;
  payload = v.payload.str();
}

SerialView readSerialPack2(const sox::Unpack& body) {
  SerialView v;
  v.seq = body.pop_uint32();
  v.payload = body.pop_varstr32_ptr();
  return v;
}

SerialView readMaixuSerialPack(const sox::Unpack& body) {
  SerialView v;
  v.seq = body.pop_uint64();
  v.payload = body.pop_varstr32_ptr();
  return v;
}

}  // namespace protocol::session
