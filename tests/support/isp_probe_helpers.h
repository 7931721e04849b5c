// Helpers for the ISP probes' tests: a bounded wait for another thread, the bytes of a probe
// reply, a watched socket layer, and a test address on 127.0.0.1 that answers.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "packing/byte_order.h"
#include "platform/os/probe_socket.h"
#include "transport/multi_media_ping_channel.h"

namespace test {

using Clock = std::chrono::steady_clock;
constexpr uint32_t kIspLocal1 = 0x0100007F;  // 127.0.0.1

constexpr auto kWait = std::chrono::seconds(5);

// Waits, bounded, for something another thread does.
template <class Pred>
inline bool eventually(Pred done) {
  const auto until = Clock::now() + kWait;
  while (!done()) {
    if (Clock::now() > until) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

inline std::string reply(uint32_t echoed, uint32_t value,
                         size_t size = protocol::channel::kIspReplySize,
                         uint32_t uri = 0x12345678) {
  std::string bytes(size, '\0');
  if (size >= protocol::channel::kIspReplySize) {
    sox::storeLe32(bytes.data(), static_cast<uint32_t>(size));
    sox::storeLe32(bytes.data() + 4, uri);
    sox::storeLe32(bytes.data() + 10, echoed);
    sox::storeLe32(bytes.data() + 14, value);
  }
  return bytes;
}

// The system's sockets, watched: every probe sent is recorded, and dropped unless a responder
// waits for it (nothing else on the machine may answer); bind fails on cue.
class WatchedSockets : public os::ProbeSockets {
 public:
  struct Sent {
    uint32_t ip;
    uint16_t port;
    size_t size;
    Clock::time_point at;
  };
  WatchedSockets() { os::setProbeSockets(this); }
  ~WatchedSockets() override { os::setProbeSockets(nullptr); }

  bool bindAny(int fd) override { return !failBind.load() && os::ProbeSockets::bindAny(fd); }
  bool sendTo(int fd, const void* data, size_t size, uint32_t ip, uint16_t port) override {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      sent_.push_back(Sent{ip, port, size, Clock::now()});
    }
    return !deliver.load() || os::ProbeSockets::sendTo(fd, data, size, ip, port);
  }
  std::vector<Sent> sent() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return sent_;
  }
  size_t sentCount() const { return sent().size(); }

  std::atomic<bool> failBind{false};
  std::atomic<bool> deliver{false};

 private:
  mutable std::mutex mutex_;
  std::vector<Sent> sent_;
};

// A test address on 127.0.0.1: answers each 14-byte probe with `copies` replies echoing its
// send time minus delayMs, and with junk of 17 and 19 bytes when asked to.
class Responder {
 public:
  explicit Responder(uint32_t delayMs, int copies = 1, bool junk = false)
      : delayMs_(delayMs), copies_(copies), junk_(junk) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = kIspLocal1;
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t size = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &size);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~Responder() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  uint16_t port() const { return port_; }
  int probes() const { return probes_.load(); }

 private:
  void serve() {
    char buffer[64];
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) {
        continue;
      }
      sockaddr_in from{};
      socklen_t size = sizeof from;
      const ssize_t n =
          ::recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &size);
      if (n != 14) {
        continue;
      }
      ++probes_;
      const uint32_t sendTime = sox::loadLe32(buffer + 10);
      auto answer = [&](const std::string& bytes) {
        ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&from), size);
      };
      if (junk_) {
        answer(reply(sendTime - delayMs_, 1, 17));
        answer(reply(sendTime - delayMs_, 1, 19));
      }
      for (int i = 0; i < copies_; ++i) {
        answer(reply(sendTime - delayMs_, 4242));
      }
    }
  }

  uint32_t delayMs_;
  int copies_;
  bool junk_;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> probes_{0};
  std::thread thread_;
};

}  // namespace test
