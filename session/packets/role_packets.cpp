/*
 * Writes and reads the bodies of the role, manager, permission and guild packets, field by field.
 * Nothing in the bytes names a field, so each unmarshal must read in exactly the order its marshal
 * writes. Derived packets put the base body first and append their own fields.
 */
#include "session/packets/role_packets.h"

namespace protocol::session {

void PNewRolers::marshal(sox::Pack& p) const {
  p << uid << value2 << value3 << roles;
}

// Each role entry takes 6 bytes (u32 channel, u16 role), so two roles after the u32 count make a
// 28-byte body.
void PNewRolers::unmarshal(const sox::Unpack& up) {
  up >> uid >> value2 >> value3 >> roles;
}

void PNewRolers2::marshal(sox::Pack& p) const {
  PNewRolers::marshal(p);
  p << value4 << value5;
}

void PNewRolers2::unmarshal(const sox::Unpack& up) {
  // Qualified on purpose: a plain unmarshal(up) would call this override again without end.
  PNewRolers::unmarshal(up);
  up >> value4 >> value5;
}

void POnSyncManagers::marshal(sox::Pack& p) const {
  p << managers << channelId;
}

// PSyncManagers shares this URI but holds only channelId, so the URI alone doesn't tell which
// layout to read.
void POnSyncManagers::unmarshal(const sox::Unpack& up) {
  up >> managers >> channelId;
}

void PUpdateUserPermission::marshal(sox::Pack& p) const {
  p << value1 << uid << permission;
}

void PUpdateUserPermission::unmarshal(const sox::Unpack& up) {
  up >> value1 >> uid >> permission;
}

void PSessionPermission::marshal(sox::Pack& p) const {
  PUpdateUserPermission::marshal(p);
  p << mapA << mapB;
}

void PSessionPermission::unmarshal(const sox::Unpack& up) {
  PUpdateUserPermission::unmarshal(up);
  up >> mapA >> mapB;
}

void PUpdateChanelMember::marshal(sox::Pack& p) const {
  p << channelId << uid << actorUid << role << kind;
}

void PUpdateChanelMember::unmarshal(const sox::Unpack& up) {
  up >> channelId >> uid >> actorUid >> role >> kind;
}

void POnMemberUpdated::marshal(sox::Pack& p) const {
  PUpdateChanelMember::marshal(p);
  p << nick << flag;
}

void POnMemberUpdated::unmarshal(const sox::Unpack& up) {
  PUpdateChanelMember::unmarshal(up);
  up >> nick >> flag;
}

void PSyncUserRole::marshal(sox::Pack& p) const {
  p << uid << sid << reserved << value;
}

void PSyncUserRole::unmarshal(const sox::Unpack& up) {
  up >> uid >> sid >> reserved >> value;
}

void PSettleGuildRes2::marshal(sox::Pack& p) const {
  p << channelId << value << result;
}

void PSettleGuildRes2::unmarshal(const sox::Unpack& up) {
  up >> channelId >> value >> result;
}

}  // namespace protocol::session
