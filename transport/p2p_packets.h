// The peer round-trip probes: a probe travels through the media proxies to the channel's
// members, and each relay hop writes its round-trip value into it.
#pragma once

#include <cstdint>
#include <vector>

#include "packing/pack.h"
#include "transport/link_packets.h"

namespace protocol::session {

// One hop of a probe path: the hop's IPv4 address in the high 32 bits of the key (0 for the
// first hop of a new probe) and its round-trip value in ms.
struct MeasureValueType : public sox::Marshallable {
  uint64_t key = 0;
  uint32_t value = 0;

  void marshal(sox::Pack& p) const override { p.push_uint64(key).push_uint32(value); }
  void unmarshal(const sox::Unpack& up) override {
    key = up.pop_uint64();
    value = up.pop_uint32();
  }
};

// A probe whose hops carry bare values; the sender puts its media round-trip time first.
struct PP2pPing2 : public sox::Marshallable {
  static constexpr uint32_t uri = uriOf(159, 2);  // 40706

  uint32_t subSid = 0;
  std::vector<uint32_t> hops;
  bool flag = false;  // true when sent; a body that ends before it reads as false

  void marshal(sox::Pack& p) const override;
  void unmarshal(const sox::Unpack& up) override;
};

// A probe whose hops carry keys and values, numbered by its sender.
struct PP2pPing3 : public sox::Marshallable {
  static constexpr uint32_t uri = uriOf(161, 2);  // 41218
  static constexpr uint8_t kRoundTrip = 1;

  uint32_t subSid = 0;
  uint32_t uid = 0;
  uint32_t seq = 0;
  uint8_t kind = kRoundTrip;
  std::vector<MeasureValueType> hops;

  void marshal(sox::Pack& p) const override;
  void unmarshal(const sox::Unpack& up) override;
};

}  // namespace protocol::session
