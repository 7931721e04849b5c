/*
 * Writes and reads the property, personal-information and sub-channel packets as fields in a fixed
 * order, so a marshal and its unmarshal must change together.
 */
#include "session/packets/channel_prop_packets.h"

namespace protocol::session {

void PUpdateChanelInfo::marshal(sox::Pack& p) const {
  p << channelId << uid << properties;
}

void PUpdateChanelInfo::unmarshal(const sox::Unpack& up) {
  up >> channelId >> uid >> properties;
}

void PChangePInfo::marshal(sox::Pack& p) const {
  p << nick << sign << attrByte;
}

void PChangePInfo::unmarshal(const sox::Unpack& up) {
  up >> nick >> sign >> attrByte;
}

void PPInfoChanged::marshal(sox::Pack& p) const {
  // The base fields go first and uid last. The call names its class because a plain marshal(p)
  // would dispatch back to this override and recurse.
  PChangePInfo::marshal(p);
  p << uid;
}

void PPInfoChanged::unmarshal(const sox::Unpack& up) {
  PChangePInfo::unmarshal(up);
  up >> uid;
}

void PCreateChanel::marshal(sox::Pack& p) const {
  p << name << flagA << flagB << password << parentId << reserved1 << text3 << reserved2 << kind;
}

void PCreateChanel::unmarshal(const sox::Unpack& up) {
  up >> name >> flagA >> flagB >> password >> parentId >> reserved1 >> text3 >> reserved2 >> kind;
}

}  // namespace protocol::session
