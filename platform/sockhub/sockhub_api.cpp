/*
 * Forwards the free functions of the library to the installed backend, or to NetHub when none is
 * set. The backend is looked up on every call, so after a swap existing connection ids go to the
 * new one.
 */
#include <atomic>

#include "platform/sockhub/net_hub.h"
#include "sockhub/sockhub.h"
#include "sockhub/sockhub_backend.h"

namespace core::Sockhub {
namespace {

std::atomic<Backend*> g_backend{nullptr};

Backend& current() {
  // Acquire pairs with the exchange in SetBackend(), making the backend's earlier setup visible
  // here.
  Backend* installed = g_backend.load(std::memory_order_acquire);
  return installed != nullptr ? *installed : NetHub::instance();
}

}  // namespace

// Returns the previous backend so a caller can restore it; null selects NetHub.
Backend* SetBackend(Backend* backend) {
  return g_backend.exchange(backend, std::memory_order_acq_rel);
}

int32_t ConnCreate(const ConnAttr* attr, uint32_t /*reserved*/) {
  return current().connCreate(attr);
}

int32_t ConnConnect(int32_t connId, uint32_t /*reserved1*/, uint32_t /*reserved2*/) {
  return current().connConnect(connId);
}

int32_t ConnSend(int32_t connId, const Packet* packet, uint32_t /*reserved*/) {
  return current().connSend(connId, packet);
}

int32_t ConnClose(int32_t connId) {
  return current().connClose(connId);
}

void UnregEvHandler(IEventHandler* handler) {
  current().unregEvHandler(handler);
}

int32_t LastSocketError() {
  return current().lastSocketError();
}

}  // namespace core::Sockhub
