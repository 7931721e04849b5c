// The per-channel records inside the channel-information answer.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "packing/pack.h"
#include "wire/properties.h"

namespace protocol::session {

// One role of a user in one channel (the top channel, a sub-channel or channel 0). On the wire
// the channel id (u32) then the role (u16); in memory the role is a 32-bit number.
struct MRolerAndCh : public sox::Marshallable {
  uint32_t channelId = 0;
  int32_t role = 0;

  MRolerAndCh() = default;
  MRolerAndCh(uint32_t channel, int32_t r) : channelId(channel), role(r) {}

  void marshal(sox::Pack& p) const override {
    p.push_uint32(channelId).push_uint16(static_cast<uint16_t>(role));
  }
  void unmarshal(const sox::Unpack& up) override {
    channelId = up.pop_uint32();
    role = up.pop_uint16();
  }
  friend bool operator==(const MRolerAndCh& a, const MRolerAndCh& b) {
    return a.channelId == b.channelId && a.role == b.role;
  }
};

// One manager of a channel: uid, nick (UTF-8) and a flag byte.
struct PListMini : public sox::Marshallable {
  uint32_t uid = 0;
  std::string nick;
  uint8_t flag = 0;

  void marshal(sox::Pack& p) const override { p << uid << nick << flag; }
  void unmarshal(const sox::Unpack& up) override { up >> uid >> nick >> flag; }
};

// A manager with its role.
struct PRolerMini : public PListMini {
  uint16_t role = 0;

  void marshal(sox::Pack& p) const override {
    PListMini::marshal(p);
    p << role;
  }
  void unmarshal(const sox::Unpack& up) override {
    PListMini::unmarshal(up);
    up >> role;
  }
};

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
