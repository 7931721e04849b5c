/*
 * Encodes the wrapper from an owned string or a borrowed view with the same field order, and
 * decodes only into the owning form, which copies the bytes.
 */
#include "transport/serial_pack.h"

namespace protocol::session {

void PSerialPack::marshal(sox::Pack& pk) const {
  pk.push_uint32(counter);
  pk.push_varstr(packet);
}

void PSerialPack::unmarshal(const sox::Unpack& up) {
  counter = up.pop_uint32();
  packet = up.pop_varstr_ptr().str();
}

void PSerialPackView::marshal(sox::Pack& pk) const {
  pk.push_uint32(counter);
  pk.push_varstr(packet);
}

void PSerialPackView::unmarshal(const sox::Unpack& /*up*/) {
  throw sox::UnpackError("PSerialPackView is for sending only");
}

}  // namespace protocol::session
