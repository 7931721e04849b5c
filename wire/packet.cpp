/*
 * Decodes a received packet in two steps, unpackHeader() and then bindForm(), which tests the
 * resCode just read and continues from the same read position; makeOutPacket() turns a failed
 * build into null.
 */
#include "wire/packet.h"

#include <cstring>

#include "frame/log.h"
#include "wire/wire_log.h"

namespace core {

Request::Request(const char* data, uint32_t size) : data_(data), size_(size), up_(data, size) {}

Request::Request(const char* data, uint32_t size, bool copy)
    : data_(data), size_(size), up_(data, size) {
  if (copy) {
    copy_ = std::make_unique_for_overwrite<char[]>(size);
    if (size != 0)
      std::memcpy(copy_.get(), data, size);
    data_ = copy_.get();
    // The reader was built over the caller's bytes and must be moved to the copy.
    up_ = sox::Unpack(data_, size_);
  }
}

Request::~Request() {
  // The packet goes back to the handle that made it, so the handle must outlive the request.
  if (handle_ != nullptr && packet_ != nullptr)
    handle_->destroy(packet_);
}

void Request::unpackHeader() {
  length = up_.pop_uint32();
  uri = up_.pop_uint32();
  resCode = up_.pop_uint16();
}

bool Request::bindForm(IFormHandle* handle) {
  if (handle == nullptr)
    return false;
  if (resCode == RES_SUCCESS) {
    handle_ = handle;
    packet_ = handle->handle(up_);
  }
  return true;
}

std::unique_ptr<OutPacket> makeOutPacket(uint32_t uri, const sox::Marshallable& body) {
  try {
    return std::make_unique<OutPacket>(uri, body);
  } catch (const sox::PackError&) {
    protocol::wireLog(kLogReport, "Pack error, uri: %u - %u", uriNumber(uri), uriService(uri));
    return nullptr;
  }
}

}  // namespace core
