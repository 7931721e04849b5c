#pragma once

// The host's network library: TCP and UDP connections to the proxies, with every
// event delivered to a handler on the library's own network thread.
//
// Every call is thread-safe. Events for one connection arrive in this order:
// connected (0) first, then any number of data (1) and activity (4), then at most
// one of closed (2) or error (3), then nothing more for that id. A TCP data event
// carries one whole packet cut from the stream by the u32 little-endian length at
// offset 0 of the packet header (header included); a UDP data event carries one
// datagram. Whoever receives an event owns its packet and releases it with
// PacketRelease.

#include <cstdint>

#define SOCKHUB_API __attribute__((visibility("default")))

namespace core::Sockhub {

// ConnAttr::type.
constexpr uint32_t kConnTcp = 1;
constexpr uint32_t kConnUdp = 2;

// CNetEvent::type.
constexpr int32_t kEventConnected = 0;
constexpr int32_t kEventData = 1;
constexpr int32_t kEventClosed = 2;
constexpr int32_t kEventError = 3;
constexpr int32_t kEventActivity = 4;

// First word of an option record.
constexpr uint32_t kOptionProxy = 1;
constexpr uint32_t kOptionInteger = 2;

constexpr int kMaxConnOptions = 16;
constexpr int kProxyTextSize = 256;

// One packet's bytes. Made by PacketAlloc, freed by PacketRelease.
struct Packet {
  uint32_t libWords[4];  // library words 0 to 3, copied by whoever clones a packet
  uint32_t allocTag;     // word 4: belongs to PacketAlloc
  uint32_t libWord5;     // word 5, copied like words 0 to 3
  uint32_t length;       // word 6: number of bytes at data
  char* data;            // word 7
};

// One network event. Trivially copyable; it does not own its packet.
struct CNetEvent {
  int32_t connId;
  int32_t type;  // kEvent*
  uint32_t libWords[10];
  Packet* packet;  // data events only, else null
  uint32_t libWord13;
};

class SOCKHUB_API IEventHandler {
 public:
  virtual ~IEventHandler() = default;
  // Network thread. The handler owns ev.packet from here on. Returns 0.
  virtual int32_t OnEvent(CNetEvent ev) = 0;
};

// Integer option record {2, 0, number, value}.
struct IntOption {
  uint32_t kind;  // kOptionInteger
  uint32_t reserved;
  uint32_t number;
  uint32_t value;
};

// Proxy option record. The texts are NUL-terminated UTF-8 and may be
// credentials: the library records them for inspection and never logs them.
struct ProxyOption {
  uint32_t kind;        // kOptionProxy
  uint32_t proxyClass;  // 0 or 1
  uint32_t ip;          // network byte order
  uint16_t port;
  char text1[kProxyTextSize];
  char text2[kProxyTextSize];
  uint16_t padding;
};

// Attributes of a new connection. The library copies what it keeps; the caller
// frees the attributes and the option records right after ConnCreate.
struct ConnAttr {
  uint32_t type;  // kConnTcp or kConnUdp
  uint32_t reserved4;
  uint32_t reserved8;
  uint32_t ip;  // IPv4, network byte order
  uint16_t port;
  uint16_t reserved18;
  uint32_t reserved20;
  uint32_t reserved24;
  IEventHandler* handler;
  void* options[kMaxConnOptions];  // IntOption* or ProxyOption*, null = unused
};

// Copies the attributes and returns a new connection id: positive and never
// reused in the process. No I/O yet. -1 for a null attribute record, an unknown
// type or a missing handler.
SOCKHUB_API int32_t ConnCreate(const ConnAttr* attr, uint32_t reserved);

// Starts connecting. Returns 0 when the connect was started, -1 for an unknown
// or already started id. The handler is never called on the caller's thread;
// every failure arrives later as an error event.
SOCKHUB_API int32_t ConnConnect(int32_t connId, uint32_t reserved1, uint32_t reserved2);

// Copies the packet's bytes and appends them to the connection's output as one
// unit (TCP) or one datagram (UDP). Any thread. Returns 0, or -1 for an unknown
// or dead id (nothing is sent).
SOCKHUB_API int32_t ConnSend(int32_t connId, const Packet* packet, uint32_t reserved);

// Flushes queued output best-effort (bounded in time) and closes. No event for
// the id starts after this returns. Unknown or dead id: nothing happens.
// Returns 0, or -1 for an unknown id.
SOCKHUB_API int32_t ConnClose(int32_t connId);

// A packet of size writable bytes (length = size), or null when memory runs out.
SOCKHUB_API Packet* PacketAlloc(uint32_t size);
// Frees a packet from PacketAlloc; null is ignored.
SOCKHUB_API void PacketRelease(Packet* packet);

// A barrier: on return no event for the handler runs or will start, and the
// events it would still have received are dropped with their packets released.
// Called from inside the handler (on the network thread) it does not wait for
// the running call. Connections created later with the same handler deliver again.
SOCKHUB_API void UnregEvHandler(IEventHandler* handler);

// The last socket error the library saw (an errno value), else 0.
SOCKHUB_API int32_t LastSocketError();

}  // namespace core::Sockhub
