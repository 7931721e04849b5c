#include "session/packets/role_records.h"

namespace protocol::session {

void SidMapProperties::marshal(sox::Pack& p) const {
  p << props;
}

void SidMapProperties::unmarshal(const sox::Unpack& up) {
  up >> props;
}

void ChannelUserMap::marshal(sox::Pack& p) const {
  p.push_uint32(static_cast<uint32_t>(users.size()));
  for (const auto& [channel, uids] : users) {
    p.push_uint32(static_cast<uint32_t>(uids.size()));
    for (uint32_t uid : uids)
      p.push_uint32(channel).push_uint32(uid);
  }
}

void ChannelUserMap::unmarshal(const sox::Unpack& up) {
  // Every group and every pair takes bytes, so the counts are bounded by the data.
  for (uint32_t groups = up.pop_uint32(); groups > 0; --groups) {
    for (uint32_t members = up.pop_uint32(); members > 0; --members) {
      const uint32_t channel = up.pop_uint32();
      const uint32_t uid = up.pop_uint32();
      users[channel].insert(uid);
    }
  }
}

}  // namespace protocol::session
