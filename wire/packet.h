// Packet framing: the 10-byte header, the received request and the outgoing packet builder.
//
// Header layout (little-endian, no padding): u32 length of the whole packet (header included),
// u32 URI, u16 resCode (200 is success). A URI is (number << 8) | service byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "wire/form_handle.h"
#include "wire/pack.h"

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

// One received packet. Reads the bytes in place unless asked to copy them; owns the packet
// object its form handle created.
class SOX_API Request : public Header {
 public:
  Request(const char* data, uint32_t size);
  // With `copy` set the bytes are copied first, so the request may outlive the caller's bytes.
  Request(const char* data, uint32_t size, bool copy);
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;
  virtual ~Request();

  // Reads length, URI and resCode; throws UnpackError for fewer than 10 bytes.
  void unpackHeader();
  // False for a null handle. With resCode 200 the handle creates and decodes the packet
  // (UnpackError passes on); any other code leaves the packet null.
  bool bindForm(IFormHandle* handle);

  std::string getKey() const { return key_; }
  bool isResOk() const { return core::isResOk(resCode); }

  const sox::Unpack& unpack() const { return up_; }
  sox::Marshallable* packet() const { return packet_; }
  IFormHandle* formHandle() const { return handle_; }
  const char* bytes() const { return data_; }
  uint32_t byteCount() const { return size_; }

 private:
  std::unique_ptr<char[]> copy_;
  const char* data_;
  uint32_t size_;
  sox::Unpack up_;
  std::string key_;
  IFormHandle* handle_ = nullptr;
  sox::Marshallable* packet_ = nullptr;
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

// Builds a packet for sending. A body that cannot be built (a short string of 65536 bytes or
// more, or beyond 1 GiB) is logged at level 4 as "Pack error, uri: %u - %u" and gives null:
// the caller sends nothing and goes on.
std::unique_ptr<OutPacket> makeOutPacket(uint32_t uri, const sox::Marshallable& body);

}  // namespace core
