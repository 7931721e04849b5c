// Packet framing a host shares with the module: the 10-byte header and the outgoing packet.
//
// Header layout (little-endian, no padding): u32 length of the whole packet (header included),
// u32 URI, u16 resCode (200 is success). A URI is (number << 8) | service byte.
#pragma once

#include <cstddef>
#include <cstdint>

#include "packing/pack.h"

namespace core {

inline constexpr uint32_t kHeaderSize = 10;
inline constexpr uint16_t RES_SUCCESS = 200;

// The number and service byte of a URI, as log lines show them.
inline constexpr uint32_t uriNumber(uint32_t uri) {
  return uri >> 8;
}
inline constexpr uint32_t uriService(uint32_t uri) {
  return uri & 0xFF;
}

inline bool isResOk(uint16_t resCode) {
  return resCode == RES_SUCCESS;
}

// The length field at the start of a packet; 0 when fewer than 4 bytes are given.
inline uint32_t readPacketLength(const void* data, size_t size) {
  return size < 4 ? 0 : sox::loadLe32(data);
}

struct Header {
  uint32_t length = 0;
  uint32_t uri = 0;
  uint16_t resCode = RES_SUCCESS;
};

// The builder of every outgoing packet: the body is marshalled at offset 10 of one buffer, and
// packHeader writes the header into the gap in front of it. Everything is inline so that the
// host, which receives built packets, can read and finish them with its own copy.
class SOX_API OutPacket {
 public:
  // Marshals the body at once; throws PackError when it cannot be built.
  OutPacket(uint32_t uri, const sox::Marshallable& body)
      : uri(uri), header_(buffer_, 0), body_(buffer_, kHeaderSize) {
    body.marshal(body_);
  }
  OutPacket(const OutPacket&) = delete;
  OutPacket& operator=(const OutPacket&) = delete;

  uint32_t headerSize() const { return kHeaderSize; }
  uint32_t bodySize() const { return body_.size(); }
  const char* data() const { return buffer_.data(); }
  // Header and body, valid after packHeader.
  uint32_t packetSize() const { return kHeaderSize + bodySize(); }

  // Writes length, URI and resCode into the gap; calling it again rewrites the same bytes.
  void packHeader() {
    length = kHeaderSize + bodySize();
    // The gap is always there: the body's Pack reserved it when the packet was built.
    char* h = buffer_.data();
    sox::storeLe32(h, length);
    sox::storeLe32(h + 4, uri);
    sox::storeLe16(h + 8, resCode);
  }

  uint32_t length = 0;
  uint32_t uri;
  uint16_t resCode = RES_SUCCESS;

 private:
  sox::BlockBuffer<> buffer_;
  sox::Pack header_;
  sox::Pack body_;
};

}  // namespace core
