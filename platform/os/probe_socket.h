// The plain UDP sockets of the ISP probes, which do not go through the network library, and the
// port their probes go to. One object serves the process; a test installs a wrapper of its own to
// make a call fail or to watch what is sent.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/os/api.h"

namespace os {

inline constexpr uint16_t kDefaultIspTestPort = 5205;
inline constexpr int kNoSocket = -1;

// The UDP port of the ISP test addresses: 5205 unless the process set another (a host pointing
// its probes at a simulator, a test at its responder). 0 restores 5205. Any thread.
OS_API void setIspTestPort(uint16_t port);
OS_API uint16_t ispTestPort();

// Addresses are IPv4 in network byte order. Every call may come from any thread.
class OS_API ProbeSockets {
 public:
  virtual ~ProbeSockets() = default;

  // A new IPv4 datagram socket, kNoSocket on failure.
  virtual int open();
  // Binds it to any local address and a port the system picks.
  virtual bool bindAny(int fd);
  // One datagram; false when the system refused it.
  virtual bool sendTo(int fd, const void* data, size_t size, uint32_t ip, uint16_t port);
  // Waits at most waitMs for one datagram. Its size, 0 when none came in time or the socket
  // was shut down, -1 on an error. fromIp is the sender's address.
  virtual int receiveFrom(int fd, void* buffer, size_t size, uint32_t& fromIp, uint32_t waitMs);
  // Shuts both directions down, which ends a wait in receiveFrom at once.
  virtual void shutdown(int fd);
  virtual void close(int fd);
};

// The sockets in use: the installed ones, else the system's.
OS_API ProbeSockets& probeSockets();
// Tests: installs sockets (null restores the system's). Install while no probe runs.
OS_API void setProbeSockets(ProbeSockets* sockets);

}  // namespace os
