/*
 * Reads and writes the bodies of the VIP and icon packets as bare field sequences. The wire names
 * no field, so each marshal and its unmarshal must stream the same fields in the same order; a
 * change to one side shifts whatever follows.
 */
#include "lists/vip_icon_packets.h"

namespace protocol::session {

void UserVipInfo::marshal(sox::Pack& p) const {
  // With no properties the body is 1 + 4 + 1 bytes plus a zero map count of 4 bytes, 10 in total.
  p << level << value << secondByte << properties;
}

void UserVipInfo::unmarshal(const sox::Unpack& up) {
  up >> level >> value >> secondByte >> properties;
}

void PPushSessVipInfo::marshal(sox::Pack& p) const {
  p << entries;
}

void PPushSessVipInfo::unmarshal(const sox::Unpack& up) {
  up >> entries;
}

void PPushSessMobileUserList::marshal(sox::Pack& p) const {
  p << uids;
}

void PPushSessMobileUserList::unmarshal(const sox::Unpack& up) {
  up >> uids;
}

void PUserGaming2::marshal(sox::Pack& p) const {
  p << uid << value << unused;
}

void PUserGaming2::unmarshal(const sox::Unpack& up) {
  up >> uid >> value >> unused;
}

void PNotifyUserGaming2::marshal(sox::Pack& p) const {
  p << values;
}

void PNotifyUserGaming2::unmarshal(const sox::Unpack& up) {
  up >> values;
}

void PNotifyUserGaming3::marshal(sox::Pack& p) const {
  p << kind0 << kind1;
}

void PNotifyUserGaming3::unmarshal(const sox::Unpack& up) {
  up >> kind0 >> kind1;
}

}  // namespace protocol::session
