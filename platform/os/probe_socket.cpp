/*
 * Wraps the system's IPv4 datagram calls in overridable methods and folds their results into the
 * few values the interface promises. Callers reach them through probeSockets(), which picks the
 * installed object or the built-in one on every call. The port and the installed pointer are
 * process-wide atomics.
 */
#include "platform/os/probe_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace os {

namespace {

std::atomic<uint16_t> g_ispTestPort{kDefaultIspTestPort};
ProbeSockets g_systemSockets;
std::atomic<ProbeSockets*> g_installed{nullptr};

// ip is stored as it comes, already in network order, while port is in host order and is swapped
// here: 5205 (0x1455) goes out as bytes 14 55.
sockaddr_in ipv4(uint32_t ip, uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = ip;
  addr.sin_port = htons(port);
  return addr;
}

}  // namespace

void setIspTestPort(uint16_t port) {
  g_ispTestPort.store(port == 0 ? kDefaultIspTestPort : port);
}

uint16_t ispTestPort() {
  return g_ispTestPort.load();
}

int ProbeSockets::open() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  return fd < 0 ? kNoSocket : fd;
}

bool ProbeSockets::bindAny(int fd) {
  const sockaddr_in addr = ipv4(htonl(INADDR_ANY), 0);
  return ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
}

bool ProbeSockets::sendTo(int fd, const void* data, size_t size, uint32_t ip, uint16_t port) {
  const sockaddr_in addr = ipv4(ip, port);
  return ::sendto(fd, data, size, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&addr),
                  sizeof addr) == static_cast<ssize_t>(size);
}

int ProbeSockets::receiveFrom(int fd, void* buffer, size_t size, uint32_t& fromIp,
                              uint32_t waitMs) {
  pollfd p{fd, POLLIN, 0};
  const int ready = ::poll(&p, 1, static_cast<int>(waitMs));
  if (ready <= 0) {
    // A signal that interrupts the poll counts as nothing received, so 0 can come back before
    // waitMs is over.
    return ready == 0 || errno == EINTR ? 0 : -1;
  }
  sockaddr_in from{};
  socklen_t fromSize = sizeof from;
  // MSG_DONTWAIT keeps the time limit: if the datagram poll announced is gone by now, a blocking
  // read would wait past waitMs.
  const ssize_t n =
      ::recvfrom(fd, buffer, size, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fromSize);
  if (n < 0) {
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : -1;
  }
  fromIp = from.sin_addr.s_addr;
  return static_cast<int>(n);
}

void ProbeSockets::shutdown(int fd) {
  // An unbound or unconnected datagram socket answers ENOTCONN, but the shutdown still wakes
  // every poll on it.
  ::shutdown(fd, SHUT_RDWR);
}

void ProbeSockets::close(int fd) {
  ::close(fd);
}

ProbeSockets& probeSockets() {
  ProbeSockets* installed = g_installed.load();
  return installed != nullptr ? *installed : g_systemSockets;
}

void setProbeSockets(ProbeSockets* sockets) {
  // Only the pointer is kept, so the caller still owns the object and must keep it alive while
  // installed.
  g_installed.store(sockets);
}

}  // namespace os
