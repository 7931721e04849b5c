// The per-channel records inside the channel-information answer.
#pragma once

#include <cstdint>
#include <map>
#include <set>

#include "packing/pack.h"
#include "wire/properties.h"

namespace protocol::session {

// Per channel id (top channel and sub-channels) its property bag: a map of u32 to
// sox::Properties, in ascending id order. A repeated id keeps its first bag.
struct SidMapProperties : public sox::Marshallable {
  std::map<uint32_t, sox::Properties> props;

  void marshal(sox::Pack& p) const override;
  void unmarshal(const sox::Unpack& up) override;
};

// Per channel id a set of uids. The wire form repeats the id before every uid: u32 n (channel
// ids), then per id u32 m and m pairs (u32 channel id, u32 uid). Each uid is filed under the id
// of its own pair; an id with an empty set is not written back.
struct ChannelUserMap : public sox::Marshallable {
  std::map<uint32_t, std::set<uint32_t>> users;

  void marshal(sox::Pack& p) const override;
  void unmarshal(const sox::Unpack& up) override;
};

}  // namespace protocol::session
