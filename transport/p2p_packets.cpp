/*
 * Writes and reads the two probe bodies field by field; fields go by position alone, so each
 * marshal and unmarshal pair must keep the same order.
 */
#include "transport/p2p_packets.h"

namespace protocol::session {

void PP2pPing2::marshal(sox::Pack& p) const {
  p << subSid << hops << flag;
}

void PP2pPing2::unmarshal(const sox::Unpack& up) {
  hops.clear();
  up >> subSid >> hops;
  flag = false;
  if (!up.empty())
    up >> flag;
}

void PP2pPing3::marshal(sox::Pack& p) const {
  p << subSid << uid << seq << kind << hops;
}

void PP2pPing3::unmarshal(const sox::Unpack& up) {
  hops.clear();
  up >> subSid >> uid >> seq >> kind >> hops;
}

}  // namespace protocol::session
