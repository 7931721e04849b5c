#pragma once

// The implementation behind the free functions of sockhub.h. The calls go to
// the real network library unless a test installs another backend (the scripted
// fake of tests/support). Packets are not part of a backend: PacketAlloc and
// PacketRelease are the same for every backend.

#include "sockhub/sockhub.h"

namespace core::Sockhub {

class SOCKHUB_API Backend {
 public:
  virtual ~Backend() = default;
  virtual int32_t connCreate(const ConnAttr* attr) = 0;
  virtual int32_t connConnect(int32_t connId) = 0;
  virtual int32_t connSend(int32_t connId, const Packet* packet) = 0;
  virtual int32_t connClose(int32_t connId) = 0;
  virtual void unregEvHandler(IEventHandler* handler) = 0;
  virtual int32_t lastSocketError() = 0;
};

// Installs the backend that the free functions call; null restores the real
// library. Returns the backend installed before (null for the real library).
SOCKHUB_API Backend* SetBackend(Backend* backend);

}  // namespace core::Sockhub
