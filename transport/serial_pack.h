// The wrapper in which the channel sends its own signalling through the signal proxies: a
// per-channel counter and one whole inner packet (header included) as a short string.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "packing/pack.h"

namespace protocol::session {

// 800|2: u32 counter, varstr packet (u16 length, then the bytes).
struct PSerialPack : public sox::Marshallable {
  static constexpr uint32_t uri = (800u << 8) | 2u;  // 204802
  // The largest inner packet the u16 length can carry.
  static constexpr std::size_t kMaxInner = sox::kMaxVarstr;

  uint32_t counter = 0;
  std::string packet;  // the inner packet's wire form

  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;
};

// The same wire form over bytes that stay where they are until they are marshalled, so the
// inner packet is copied once, into the wrapper's buffer. Only for sending.
struct PSerialPackView : public sox::Marshallable {
  uint32_t counter = 0;
  std::string_view packet;

  PSerialPackView(uint32_t c, std::string_view p) : counter(c), packet(p) {}
  void marshal(sox::Pack& pk) const override;
  // Not decodable in place: the view would outlive the bytes. Throws sox::UnpackError.
  void unmarshal(const sox::Unpack& up) override;
};

}  // namespace protocol::session
