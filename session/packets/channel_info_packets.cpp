/*
 * Writes and reads the channel-information answer as nine fields back to back, with no test for
 * remaining bytes, so both bodies must keep the same order.
 */
#include "session/packets/channel_info_packets.h"

namespace protocol::session {

void PGetChannelInfoRes::marshal(sox::Pack& p) const {
  p << sid << entrySubSid << properties << voiceDisabledUsers << textDisabledUsers << subChannelIds
    << authCodes << textOffSubChannels << textMode3SubChannels;
}

void PGetChannelInfoRes::unmarshal(const sox::Unpack& up) {
  up >> sid >> entrySubSid >> properties >> voiceDisabledUsers >> textDisabledUsers >>
      subChannelIds >> authCodes >> textOffSubChannels >> textMode3SubChannels;
}

}  // namespace protocol::session
