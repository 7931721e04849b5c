// Packet framing inside the module: the received request and the checked packet builder.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "packing/out_packet.h"
#include "packing/pack.h"
#include "wire/form_handle.h"

namespace core {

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

// Builds a packet for sending. A body that cannot be built (a short string of 65536 bytes or
// more, or beyond 1 GiB) is logged at level 4 as "Pack error, uri: %u - %u" and gives null:
// the caller sends nothing and goes on.
std::unique_ptr<OutPacket> makeOutPacket(uint32_t uri, const sox::Marshallable& body);

}  // namespace core
