#include "wire/properties.h"

namespace sox {

void Properties::marshal(Pack& pk) const {
  pk.push_uint32(static_cast<uint32_t>(props.size()));
  for (const auto& [key, value] : props) {
    pk.push_uint16(key);
    pk.push_varstr(value.data(), value.size());
  }
}

void Properties::unmarshal(const Unpack& up) {
  // Each entry takes at least four bytes, so the count is bounded by the data it arrived in.
  for (uint32_t count = up.pop_uint32(); count > 0; --count) {
    const uint16_t key = up.pop_uint16();
    const Varstr value = up.pop_varstr_ptr();
    props[key].assign(value.data, value.size);
  }
}

std::ostream& Properties::trace(std::ostream& os) const {
  for (const auto& [key, value] : props) {
    os << "(" << std::hex << key << std::dec << "," << value << ")\n";
  }
  return os;
}

}  // namespace sox
