#include <atomic>
#include <cassert>
#include <cstddef>
#include <new>

#include "sockhub/sockhub.h"
#include "sockhub/sockhub_observe.h"

namespace core::Sockhub {
namespace {

// Marks a record made by PacketAlloc (word 4 of the packet).
constexpr uint32_t kPacketTag = 0x50414b54;

std::atomic<size_t> g_livePackets{0};

}  // namespace

// Any thread. The record and its bytes are one allocation.
Packet* PacketAlloc(uint32_t size) {
  void* block = ::operator new(sizeof(Packet) + size, std::nothrow);
  if (block == nullptr) {
    return nullptr;
  }
  Packet* packet = new (block) Packet{};
  packet->allocTag = kPacketTag;
  packet->length = size;
  packet->data = reinterpret_cast<char*>(block) + sizeof(Packet);
  g_livePackets.fetch_add(1, std::memory_order_relaxed);
  return packet;
}

void PacketRelease(Packet* packet) {
  if (packet == nullptr) {
    return;
  }
  assert(packet->allocTag == kPacketTag);
  packet->allocTag = 0;
  g_livePackets.fetch_sub(1, std::memory_order_relaxed);
  ::operator delete(packet);
}

namespace inspect {
size_t LivePackets() {
  return g_livePackets.load(std::memory_order_relaxed);
}
}  // namespace inspect

}  // namespace core::Sockhub
