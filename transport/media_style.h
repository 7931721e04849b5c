// How the servers want the media carried.
#pragma once

#include <cstdint>

namespace protocol::channel {

enum MediaStyle : uint32_t {
  kMediaStyleFree = 0,
  kMediaStyleForceSingle = 1,
  kMediaStyleForceDouble = 2,
};

}  // namespace protocol::channel
