// One media proxy of the servers' full proxy list, as the media-proxy choice reads it.
#pragma once

#include <cstdint>

#include "packing/pack.h"
#include "transport/ip_info.h"

namespace protocol::session {

// The IpInfo fields, then ispId u32, usable u16, extra u16.
struct MediaProxyInfo : public IpInfo {
  // A proxy whose usable value is this is never chosen.
  static constexpr uint16_t kNotUsable = 0xFFFF;

  uint32_t ispId = 0;   // matched against the ISP probe results
  uint16_t usable = 0;  // kNotUsable, or any other value to take part
  uint16_t extra = 0;   // carried

  void marshal(sox::Pack& p) const override;
  void unmarshal(const sox::Unpack& up) override;

  bool operator==(const MediaProxyInfo& other) const {
    return IpInfo::operator==(other) && ispId == other.ispId && usable == other.usable &&
           extra == other.extra;
  }
};

}  // namespace protocol::session
