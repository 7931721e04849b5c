// A tiny blocking client for the simulator tests: plain sockets on 127.0.0.1, every read
// bounded by poll.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "packing/byte_order.h"
#include "packing/pack.h"
#include "sim/sim_packets.h"

namespace simtest {

// Every read of a test gives up after this.
inline constexpr int kReadTimeoutMs = 5000;

// 127.0.0.1 in network byte order.
inline const uint32_t kLoopbackIp = htonl(INADDR_LOOPBACK);

// ip in network byte order.
inline sockaddr_in loopback(uint16_t port, uint32_t ip = kLoopbackIp) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = ip;
  return a;
}

class Socket {
 public:
  Socket() = default;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() { close(); }

  void close() {
    if (fd_ >= 0)
      ::close(fd_);
    fd_ = -1;
  }
  int fd() const { return fd_; }

  // Waits at most `ms` for input (or end of stream).
  bool readable(int ms) const {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, ms) > 0;
  }

 protected:
  int fd_ = -1;
};

class TcpClient : public Socket {
 public:
  bool connect(uint16_t port, uint32_t ip = kLoopbackIp) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in a = loopback(port, ip);
    return fd_ >= 0 && ::connect(fd_, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
  }

  bool send(const std::string& bytes) {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
  }

  // Exactly n bytes, or nothing when the stream ends or the time runs out first.
  std::optional<std::string> readExactly(size_t n, int timeoutMs = kReadTimeoutMs) {
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (out.size() < n) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now())
                            .count();
      if (left <= 0 || !readable(static_cast<int>(left)))
        return std::nullopt;
      char buf[4096];
      const size_t want = std::min(sizeof buf, n - out.size());
      const ssize_t got = ::recv(fd_, buf, want, 0);
      if (got <= 0)
        return std::nullopt;
      out.append(buf, static_cast<size_t>(got));
    }
    return out;
  }

  // One whole packet cut by its length field (at most 1 MiB).
  std::optional<std::string> readPacket(int timeoutMs = kReadTimeoutMs) {
    auto header = readExactly(10, timeoutMs);
    if (!header)
      return std::nullopt;
    const uint32_t length = sox::loadLe32(header->data());
    if (length < 10 || length > (1u << 20))
      return std::nullopt;
    auto rest = readExactly(length - 10, timeoutMs);
    if (!rest)
      return std::nullopt;
    return *header + *rest;
  }

  // True when the peer ends the stream within the time; bytes before the end are discarded.
  bool closedByPeer(int timeoutMs = kReadTimeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (true) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now())
                            .count();
      if (left <= 0 || !readable(static_cast<int>(left)))
        return false;
      char buf[4096];
      const ssize_t got = ::recv(fd_, buf, sizeof buf, 0);
      if (got <= 0)
        return true;
    }
  }
};

class UdpClient : public Socket {
 public:
  bool open(uint16_t port, uint32_t ip = kLoopbackIp) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    const sockaddr_in a = loopback(port, ip);
    return fd_ >= 0 && ::connect(fd_, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
  }
  bool send(const std::string& bytes) {
    return ::send(fd_, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size());
  }
  std::optional<std::string> readDatagram(int timeoutMs = kReadTimeoutMs) {
    if (!readable(timeoutMs))
      return std::nullopt;
    char buf[65536];
    const ssize_t got = ::recv(fd_, buf, sizeof buf, 0);
    if (got < 0)
      return std::nullopt;
    return std::string(buf, static_cast<size_t>(got));
  }
};

// Header fields of a whole packet.
inline uint32_t lengthOf(const std::string& p) {
  return sox::loadLe32(p.data());
}
inline uint32_t uriOf(const std::string& p) {
  return sox::loadLe32(p.data() + 4);
}
inline uint16_t resCodeOf(const std::string& p) {
  return sox::loadLe16(p.data() + 8);
}

// Decodes the body of a whole packet as T.
template <class T>
T decodeBody(const std::string& packet) {
  T t;
  sox::Unpack up(packet.data() + 10, packet.size() - 10);
  t.unmarshal(up);
  return t;
}

// The 281|8 body as the host decodes it.
struct LbsAnswer : sox::Marshallable {
  uint32_t status = 0, sid = 0, asid = 0, appsValue = 0;
  std::map<std::string, std::string> values;
  void marshal(sox::Pack&) const override {}
  void unmarshal(const sox::Unpack& up) override {
    status = up.pop_uint32();
    sid = up.pop_uint32();
    asid = up.pop_uint32();
    appsValue = up.pop_uint32();
    const uint32_t n = up.pop_uint32();
    for (uint32_t i = 0; i < n; ++i) {
      std::string key = up.pop_varstr();
      values[key] = up.pop_varstr32();
    }
  }
};

// 800|2 around a whole inner packet, as a client wraps its requests.
inline std::string wrapped(uint32_t counter, const std::string& inner) {
  proxysim::SerialPack w;
  w.counter = counter;
  w.packet = inner;
  return proxysim::framePacket(proxysim::kUriSerialPack, w);
}

}  // namespace simtest
