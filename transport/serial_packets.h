// The sequence-numbered wrappers in which the signal proxies relay channel traffic. Each carries
// one whole inner packet (header included) as a long string behind its sequence number.
#pragma once

#include <cstdint>
#include <string>

#include "packing/pack.h"

namespace protocol::session {

// 834|2: a 32-bit sequence.
struct PSerialPack2 : public sox::Marshallable {
  static constexpr uint32_t uri = (834u << 8) | 2u;

  uint32_t seq = 0;
  std::string payload;  // one whole packet, header included

  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;
};

// 12111|2: a 64-bit sequence.
struct PMaixuSerialPack : public sox::Marshallable {
  static constexpr uint32_t uri = (12111u << 8) | 2u;

  uint64_t seq = 0;
  std::string payload;  // one whole packet, header included

  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;
};

// A decoded wrapper whose inner bytes still lie in the received buffer. A 32-bit sequence is
// widened with high word 0.
struct SerialView {
  uint64_t seq = 0;
  sox::Varstr payload;
};

// Decode a wrapper body in place, without copying the inner packet. The inner length is checked
// against the bytes that remain before anything is taken. Throw sox::UnpackError on a short
// body.
SerialView readSerialPack2(const sox::Unpack& body);
SerialView readMaixuSerialPack(const sox::Unpack& body);

}  // namespace protocol::session
