// The property bag: a map from a 16-bit key to a byte string.
#pragma once

#include <cstdint>
#include <map>
#include <ostream>
#include <string>

#include "packing/pack.h"

namespace sox {

// On the wire: a 32-bit count, then per entry the 16-bit key and the value as a short string.
// Unlike a plain map, a repeated key received later overwrites the earlier value.
class SOX_API Properties : public Marshallable {
 public:
  typedef std::map<uint16_t, std::string> PropMap;

  void marshal(Pack& pk) const override;
  void unmarshal(const Unpack& up) override;
  // One line per entry in key order: "(" hex key "," value ")".
  std::ostream& trace(std::ostream& os) const override;

  PropMap props;
};

}  // namespace sox
