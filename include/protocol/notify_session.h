// The servers' notice for the session's watchers: an id and a UTF-8 text. A host may also hand
// a notice it decoded itself to ISession::onNotifySession.
//
// Body, little-endian: u32 id; text as a short string (u16 length, then the bytes).
#pragma once

#include <cstdint>
#include <string>

#include "packing/pack.h"

namespace protocol::session {

struct PNotifySession : public sox::Marshallable {
  static constexpr uint32_t uri = (47 << 8) | 2;  // 12034

  uint32_t id = 0;
  std::string text;  // UTF-8

  void marshal(sox::Pack& p) const override { p.push_uint32(id).push_varstr(text); }
  void unmarshal(const sox::Unpack& up) override {
    id = up.pop_uint32();
    text = up.pop_varstr();
  }
};

}  // namespace protocol::session
