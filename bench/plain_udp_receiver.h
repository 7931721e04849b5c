// The baseline of the receiving benchmarks: plain connected UDP sockets read by one thread of
// its own waiting in epoll, one datagram per readiness into a buffer, then copied into a block
// of its own for a handler, as a library must.
#pragma once

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace bench {

class PlainUdpReceiver {
 public:
  // One socket connected to each port of 127.0.0.1; each says "hi" so its peer learns it.
  explicit PlainUdpReceiver(const std::vector<uint16_t>& peers) {
    epollFd_ = epoll_create1(0);
    stopFd_ = eventfd(0, 0);
    add(stopFd_);
    for (uint16_t port : peers) {
      int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      to.sin_port = htons(port);
      ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof(to));
      ::send(fd, "hi", 2, 0);
      add(fd);
      fds_.push_back(fd);
    }
    thread_ = std::thread([this] { run(); });
    pthread_getcpuclockid(thread_.native_handle(), &clock_);
  }
  ~PlainUdpReceiver() {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t w = ::write(stopFd_, &one, sizeof(one));
    thread_.join();
    for (int fd : fds_)
      ::close(fd);
    ::close(stopFd_);
    ::close(epollFd_);
  }
  PlainUdpReceiver(const PlainUdpReceiver&) = delete;
  PlainUdpReceiver& operator=(const PlainUdpReceiver&) = delete;

  // The CPU clock of the receiving thread.
  clockid_t clock() const { return clock_; }
  std::atomic<int64_t> packets{0};

 private:
  void add(int fd) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &ev);
  }
  void run() {
    std::vector<char> buf(64 * 1024);
    std::vector<epoll_event> events(fds_.size() + 1);
    while (true) {
      const int n = epoll_wait(epollFd_, events.data(), static_cast<int>(events.size()), -1);
      for (int i = 0; i < n; ++i) {
        if (events[i].data.fd == stopFd_)
          return;
        const ssize_t got = ::recv(events[i].data.fd, buf.data(), buf.size(), 0);
        if (got <= 0)
          continue;
        std::unique_ptr<char[]> copy(new char[static_cast<size_t>(got)]);
        std::memcpy(copy.get(), buf.data(), static_cast<size_t>(got));
        benchmark::DoNotOptimize(copy.get());
        packets.fetch_add(1, std::memory_order_relaxed);
      }
    }
  }

  int epollFd_ = -1;
  int stopFd_ = -1;
  std::vector<int> fds_;
  std::thread thread_;
  clockid_t clock_{};
};

}  // namespace bench
