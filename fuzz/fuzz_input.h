// Helpers of the fuzz targets that read their input as a sequence of steps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "packing/byte_order.h"
#include "wire/packet.h"

namespace fuzzinput {

// Reads the input front to back; past its end every number reads 0 and every text is empty.
class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : p_(data), left_(size) {}
  bool empty() const { return left_ == 0; }
  uint8_t u8() {
    if (left_ == 0)
      return 0;
    --left_;
    return *p_++;
  }
  uint16_t u16() {
    const uint16_t low = u8();
    return static_cast<uint16_t>(low | (u8() << 8));
  }
  uint32_t u32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
      v |= uint32_t{u8()} << (8 * i);
    return v;
  }
  std::string bytes(size_t n) {
    n = n < left_ ? n : left_;
    std::string out(reinterpret_cast<const char*>(p_), n);
    p_ += n;
    left_ -= n;
    return out;
  }
  std::string rest() { return bytes(left_); }

 private:
  const uint8_t* p_;
  size_t left_;
};

// One whole packet: the header with its length, URI and result code, then the body.
inline std::string framedPacket(uint32_t uri, uint16_t resCode, const std::string& body) {
  std::string packet(core::kHeaderSize, '\0');
  sox::storeLe32(packet.data(), static_cast<uint32_t>(core::kHeaderSize + body.size()));
  sox::storeLe32(packet.data() + 4, uri);
  sox::storeLe16(packet.data() + 8, resCode);
  return packet + body;
}

}  // namespace fuzzinput
