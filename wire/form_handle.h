// Factories of received packets: one stateless handle per packet type, shared by every owner
// of a form map.
#pragma once

#include <memory>

#include "packing/pack.h"

namespace core {

class SOX_API IFormHandle {
 public:
  virtual ~IFormHandle() = default;
  // Creates a packet and decodes it from `up`. A failing decode deletes the new packet and
  // lets the UnpackError pass on.
  virtual sox::Marshallable* handle(const sox::Unpack& up) = 0;
  // Deletes a packet this handle created; nothing for null.
  virtual void destroy(sox::Marshallable* packet) = 0;
};

}  // namespace core

namespace misc {

template <class P>
class FormHandleT : public core::IFormHandle {
 public:
  sox::Marshallable* handle(const sox::Unpack& up) override {
    auto packet = std::make_unique<P>();
    packet->unmarshal(up);
    return packet.release();
  }
  void destroy(sox::Marshallable* packet) override { delete packet; }
};

// Bodiless packets: no object is ever created.
class VoidFormHandle : public core::IFormHandle {
 public:
  sox::Marshallable* handle(const sox::Unpack&) override { return nullptr; }
  void destroy(sox::Marshallable*) override {}
};

}  // namespace misc
