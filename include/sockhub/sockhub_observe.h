#pragma once

// Inspection of the real network library, for tests and the host application:
// what each ConnCreate was given, and counts of live objects for leak checks.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "sockhub/sockhub.h"

namespace core::Sockhub::inspect {

// One option record as ConnCreate received it. kind selects the member that
// holds the copy; an unknown kind keeps only the kind.
struct OptionSnapshot {
  uint32_t kind = 0;
  IntOption integer{};
  ProxyOption proxy{};
};

struct ConnSnapshot {
  int32_t connId = -1;
  uint32_t type = 0;
  uint32_t ip = 0;  // network byte order
  uint16_t port = 0;
  IEventHandler* handler = nullptr;
  std::vector<OptionSnapshot> options;  // in slot order, null slots skipped
};

// Every connection created since the last ClearCreated, oldest first (the most
// recent kCreatedHistory are kept).
constexpr size_t kCreatedHistory = 1024;
SOCKHUB_API std::vector<ConnSnapshot> CreatedConnections();
SOCKHUB_API std::optional<ConnSnapshot> FindCreated(int32_t connId);
SOCKHUB_API void ClearCreated();

// Connection objects alive in the real library, including ones that are still
// flushing after ConnClose.
SOCKHUB_API size_t LiveConnections();
// Packets made by PacketAlloc and not yet released.
SOCKHUB_API size_t LivePackets();

// The length field of the last TCP packet refused as out of range, 0 before any. The error event
// it causes comes with EBADMSG as the last socket error, so a handler can name what was wrong.
SOCKHUB_API uint32_t LastBadLength();

// Whether the caller runs on the library's network thread (where events are delivered).
SOCKHUB_API bool OnNetworkThread();

// Closes every connection without events and joins the network thread. The
// next ConnConnect starts a new one. Not from the network thread.
SOCKHUB_API void Shutdown();

}  // namespace core::Sockhub::inspect
