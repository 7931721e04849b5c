// The channel-information answer, plain and compressed.
#pragma once

#include <cstdint>
#include <vector>

#include "packing/pack.h"
#include "session/packets/role_records.h"
#include "session/packets/zip_marshal.h"
#include "transport/link_packets.h"

namespace protocol::session {

// One permission triple of the channel.
struct AuthCode : public sox::Marshallable {
  uint32_t roleA = 0;
  uint32_t roleB = 0;
  uint32_t code = 0;

  AuthCode() = default;
  AuthCode(uint32_t a, uint32_t b, uint32_t c) : roleA(a), roleB(b), code(c) {}

  void marshal(sox::Pack& p) const override {
    p.push_uint32(roleA).push_uint32(roleB).push_uint32(code);
  }
  void unmarshal(const sox::Unpack& up) override {
    roleA = up.pop_uint32();
    roleB = up.pop_uint32();
    code = up.pop_uint32();
  }
  bool operator==(const AuthCode& o) const {
    return roleA == o.roleA && roleB == o.roleB && code == o.code;
  }
};

struct PGetChannelInfoRes : public sox::Marshallable {
  static constexpr uint32_t uri = uriOf(806, 2);  // 206338

  uint32_t sid = 0;          // the channel's top id
  uint32_t entrySubSid = 0;  // where the server places the user
  SidMapProperties properties;
  ChannelUserMap voiceDisabledUsers;
  ChannelUserMap textDisabledUsers;
  std::vector<uint32_t> subChannelIds;
  std::vector<AuthCode> authCodes;
  std::vector<uint32_t> textOffSubChannels;
  std::vector<uint32_t> textMode3SubChannels;

  void marshal(sox::Pack& p) const override;
  void unmarshal(const sox::Unpack& up) override;
};

// The channel-information answer compressed, received as a packet of its own (832|2).
using PGetChannelInfoResZip = ZipMarshal<PGetChannelInfoRes, uriOf(832, 2)>;  // 212994

}  // namespace protocol::session
