#pragma once

// Loopback peers and an event recorder shared by the network library tests.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "sockhub/sockhub.h"
#include "sockhub/sockhub_observe.h"

namespace sockhub_test {

namespace sh = core::Sockhub;
using namespace std::chrono_literals;

constexpr auto kWait = 10s;  // every wait is bounded by this

inline uint32_t LoopbackIp() {
  return htonl(INADDR_LOOPBACK);
}

// Polls pred until it holds or the bound passes.
inline bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds bound = kWait) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// A packet with the 10-byte header: length (whole packet), uri, resCode 200,
// then the body.
inline std::string MakePacket(uint32_t uri, std::string_view body) {
  std::string out(10, '\0');
  const uint32_t length = static_cast<uint32_t>(10 + body.size());
  const uint16_t resCode = 200;
  std::memcpy(&out[0], &length, 4);
  std::memcpy(&out[4], &uri, 4);
  std::memcpy(&out[8], &resCode, 2);
  out.append(body);
  return out;
}

inline uint32_t LengthOf(std::string_view packet) {
  uint32_t length = 0;
  std::memcpy(&length, packet.data(), 4);
  return length;
}

// Records every event in arrival order, on the network thread. hook, when set,
// runs first (still on the network thread) with the event's bytes.
class Recorder : public sh::IEventHandler {
 public:
  struct Event {
    int32_t connId;
    int32_t type;
    bool hadPacket;
    std::string bytes;
    std::thread::id thread;
  };

  ~Recorder() override { sh::UnregEvHandler(this); }

  int32_t OnEvent(sh::CNetEvent ev) override {
    Event event{ev.connId, ev.type, ev.packet != nullptr, {}, std::this_thread::get_id()};
    if (ev.packet != nullptr) {
      event.bytes.assign(ev.packet->data, ev.packet->length);
      sh::PacketRelease(ev.packet);
    }
    if (hook) {
      hook(event);
    }
    std::lock_guard<std::mutex> lock(mu_);
    events_.push_back(std::move(event));
    return 0;
  }

  std::vector<Event> events() {
    std::lock_guard<std::mutex> lock(mu_);
    return events_;
  }
  size_t count(int32_t type) {
    std::lock_guard<std::mutex> lock(mu_);
    size_t n = 0;
    for (const Event& e : events_) {
      n += e.type == type ? 1 : 0;
    }
    return n;
  }
  bool waitCount(int32_t type, size_t n) {
    return WaitUntil([&] { return count(type) >= n; });
  }
  bool waitFinal() {
    return WaitUntil([&] { return count(sh::kEventClosed) + count(sh::kEventError) > 0; });
  }
  std::vector<std::string> data() {
    std::vector<std::string> out;
    for (Event& e : events()) {
      if (e.type == sh::kEventData) {
        out.push_back(std::move(e.bytes));
      }
    }
    return out;
  }

  std::function<void(const Event&)> hook;

 private:
  std::mutex mu_;
  std::vector<Event> events_;
};

// Checks the event order of one connection: connected first, then data and
// activity, then at most one final event. Empty when in order.
inline std::string OrderProblem(const std::vector<Recorder::Event>& events) {
  for (size_t i = 0; i < events.size(); ++i) {
    const int32_t type = events[i].type;
    if ((i == 0) != (type == sh::kEventConnected)) {
      return "connected is not first (event " + std::to_string(i) + ")";
    }
    if ((type == sh::kEventClosed || type == sh::kEventError) && i + 1 != events.size()) {
      return "events after the final event";
    }
    if ((type == sh::kEventData) != events[i].hadPacket) {
      return "packet on a non-data event or data without packet";
    }
  }
  return {};
}

inline sh::ConnAttr Attr(uint32_t type, uint16_t port, sh::IEventHandler* handler) {
  sh::ConnAttr attr{};
  attr.type = type;
  attr.ip = LoopbackIp();
  attr.port = port;
  attr.handler = handler;
  return attr;
}

inline int32_t SendBytes(int32_t connId, std::string_view bytes) {
  sh::Packet* packet = sh::PacketAlloc(static_cast<uint32_t>(bytes.size()));
  std::memcpy(packet->data, bytes.data(), bytes.size());
  const int32_t result = sh::ConnSend(connId, packet, 0);
  sh::PacketRelease(packet);
  return result;
}

inline sockaddr_in LoopbackAddr(uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = LoopbackIp();
  addr.sin_port = htons(port);
  return addr;
}

inline uint16_t LocalPort(int fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof(addr);
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  return ntohs(addr.sin_port);
}

inline bool PollFd(int fd, short events, std::chrono::milliseconds bound) {
  pollfd p{fd, events, 0};
  return ::poll(&p, 1, static_cast<int>(bound.count())) > 0;
}

// A TCP server on 127.0.0.1, port 0, taking one connection.
class TcpPeer {
 public:
  TcpPeer() {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = LoopbackAddr(0);
    ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    ::listen(listenFd_, 4);
    port_ = LocalPort(listenFd_);
  }
  ~TcpPeer() {
    closeConn();
    ::close(listenFd_);
  }
  uint16_t port() const { return port_; }

  bool accept() {
    if (!PollFd(listenFd_, POLLIN, kWait)) {
      return false;
    }
    fd_ = ::accept(listenFd_, nullptr, nullptr);
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    return fd_ >= 0;
  }

  bool write(std::string_view bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) {
        return false;
      }
      done += static_cast<size_t>(n);
    }
    return true;
  }

  // Exactly n bytes, or what arrived before the bound, an EOF or an error.
  std::string read(size_t n) {
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    char buf[65536];
    while (out.size() < n && std::chrono::steady_clock::now() < deadline) {
      if (!PollFd(fd_, POLLIN, 100ms)) {
        continue;
      }
      ssize_t got = ::recv(fd_, buf, std::min(sizeof(buf), n - out.size()), 0);
      if (got <= 0) {
        break;
      }
      out.append(buf, static_cast<size_t>(got));
    }
    return out;
  }

  // Everything until the peer's FIN; false when the bound passed first.
  bool readToEof(std::string* out) {
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    char buf[65536];
    while (std::chrono::steady_clock::now() < deadline) {
      if (!PollFd(fd_, POLLIN, 100ms)) {
        continue;
      }
      ssize_t got = ::recv(fd_, buf, sizeof(buf), 0);
      if (got == 0) {
        return true;
      }
      if (got < 0) {
        return false;
      }
      out->append(buf, static_cast<size_t>(got));
    }
    return false;
  }

  void closeConn() {
    if (fd_ >= 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }

  // Closes with a reset instead of a FIN.
  void reset() {
    linger lg{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &lg, sizeof(lg));
    closeConn();
  }

  int fd() const { return fd_; }

 private:
  int listenFd_ = -1;
  int fd_ = -1;
  uint16_t port_ = 0;
};

// A UDP socket on 127.0.0.1, port 0 unless given.
class UdpPeer {
 public:
  explicit UdpPeer(uint16_t port = 0) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr = LoopbackAddr(port);
    bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
    port_ = LocalPort(fd_);
  }
  ~UdpPeer() { ::close(fd_); }
  bool bound() const { return bound_; }
  uint16_t port() const { return port_; }

  // One datagram and its sender, or false when none came within the bound.
  bool receive(std::string* out, sockaddr_in* from = nullptr) {
    if (!PollFd(fd_, POLLIN, kWait)) {
      return false;
    }
    char buf[65536];
    sockaddr_in src{};
    socklen_t len = sizeof(src);
    ssize_t n = ::recvfrom(fd_, buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(&src), &len);
    if (n < 0) {
      return false;
    }
    out->assign(buf, static_cast<size_t>(n));
    if (from != nullptr) {
      *from = src;
    }
    return true;
  }

  bool sendTo(const sockaddr_in& to, std::string_view bytes) {
    return ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                    sizeof(to)) == static_cast<ssize_t>(bytes.size());
  }

 private:
  int fd_ = -1;
  bool bound_ = false;
  uint16_t port_ = 0;
};

// A loopback port with nothing listening on it.
inline uint16_t ClosedTcpPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr = LoopbackAddr(0);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  const uint16_t port = LocalPort(fd);
  ::close(fd);
  return port;
}

// Waits until the library holds no connection and no packet.
inline bool LibraryIdle() {
  return WaitUntil(
      [] { return sh::inspect::LiveConnections() == 0 && sh::inspect::LivePackets() == 0; });
}

}  // namespace sockhub_test
