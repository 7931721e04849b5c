// The channel directory search the finder sends through the host's login connection.
#pragma once

#include <cstdint>
#include <string>

#include "packing/pack.h"

namespace protocol::session {

// One search. The kind says which fields are filled; the others stay 0 or empty.
struct PFindChannel : public sox::Marshallable {
  static constexpr uint32_t uri = (6 << 8) | 7;  // 1543

  static constexpr uint8_t kById = 0;         // channelId
  static constexpr uint8_t kByName = 1;       // name
  static constexpr uint8_t kByIds = 2;        // id1, id2, id3
  static constexpr uint8_t kByIdAndName = 3;  // id1 and name

  uint32_t channelId = 0;
  uint16_t requestId = 0;
  std::string name;  // UTF-8
  uint32_t id1 = 0;
  uint32_t id2 = 0;
  uint32_t id3 = 0;
  uint8_t kind = kById;

  void marshal(sox::Pack& p) const override {
    p.push_uint32(channelId).push_uint16(requestId).push_varstr(name);
    p.push_uint32(id1).push_uint32(id2).push_uint32(id3).push_uint8(kind);
  }
  void unmarshal(const sox::Unpack& up) override {
    channelId = up.pop_uint32();
    requestId = up.pop_uint16();
    name = up.pop_varstr();
    id1 = up.pop_uint32();
    id2 = up.pop_uint32();
    id3 = up.pop_uint32();
    kind = up.pop_uint8();
  }
};

}  // namespace protocol::session
