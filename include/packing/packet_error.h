// Exceptions of the marshalling layer.
#pragma once

#include <stdexcept>
#include <string>

#define SOX_API __attribute__((visibility("default")))

namespace sox {

// Base of every marshalling failure; carries the message text.
class SOX_API PacketError : public std::runtime_error {
 public:
  explicit PacketError(const std::string& what) : std::runtime_error(what) {}
};

// A write that does not fit: a buffer beyond its block limit or an oversize short string.
class SOX_API PackError : public PacketError {
 public:
  explicit PackError(const std::string& what) : PacketError(what) {}
};

// A read beyond the remaining bytes.
class SOX_API UnpackError : public PacketError {
 public:
  explicit UnpackError(const std::string& what) : PacketError(what) {}
};

}  // namespace sox
