// A login server for host tests: listens on 127.0.0.1 port 0, takes one client, cuts what it
// sends into framed packets and sends back whatever a test gives it. Every wait is bounded.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace hosttest {

// Little-endian writers for building packet bodies.
inline void putU8(std::string& s, uint8_t v) {
  s.push_back(static_cast<char>(v));
}
inline void putU16(std::string& s, uint16_t v) {
  char b[2];
  std::memcpy(b, &v, 2);  // the tests run on little-endian machines only
  s.append(b, 2);
}
inline void putU32(std::string& s, uint32_t v) {
  char b[4];
  std::memcpy(b, &v, 4);
  s.append(b, 4);
}
inline void putVarstr(std::string& s, const std::string& v) {
  // The length field has two bytes, so v may hold at most 65535 bytes; a longer text needs
  // putVarstr32.
  putU16(s, static_cast<uint16_t>(v.size()));
  s += v;
}
inline void putVarstr32(std::string& s, const std::string& v) {
  putU32(s, static_cast<uint32_t>(v.size()));
  s += v;
}
inline uint32_t getU32(const std::string& s, size_t at) {
  uint32_t v = 0;
  // memcpy reads from any offset, aligned or not. The caller must make sure that four bytes exist
  // at that place.
  std::memcpy(&v, s.data() + at, 4);
  return v;
}
inline uint16_t getU16(const std::string& s, size_t at) {
  uint16_t v = 0;
  std::memcpy(&v, s.data() + at, 2);
  return v;
}

// A whole packet: the 10-byte header (length, URI, resCode) and the body.
inline std::string frame(uint32_t uri, uint16_t resCode, const std::string& body) {
  std::string s;
  // The length counts the header too: an empty body gives 10, a body of 5 bytes gives 15. run()
  // cuts the stream by the same rule.
  putU32(s, static_cast<uint32_t>(10 + body.size()));
  putU32(s, uri);
  putU16(s, resCode);
  return s + body;
}

struct ReceivedPacket {
  uint32_t uri = 0;
  uint16_t resCode = 0;
  std::string body;
};

class TinyLoginServer {
 public:
  // If a socket call fails, the constructor returns with port_ still 0 and no thread started, so a
  // test can tell by port(). The destructor copes with that state.
  TinyLoginServer() {
    listenFd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port, so tests running side by side do not collide.
    // getsockname below finds out which one it was.
    a.sin_port = 0;
    if (listenFd_ < 0 || bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        listen(listenFd_, 4) != 0)
      return;
    socklen_t len = sizeof a;
    getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    // Started last, so that the thread finds listenFd_ already listening.
    thread_ = std::thread([this] { run(); });
  }
  ~TinyLoginServer() {
    // The thread looks at stop_ between polls of 20 ms, so the join is short. The descriptors are
    // closed after it, when the thread can no longer use them.
    stop_ = true;
    if (thread_.joinable())
      thread_.join();
    if (clientFd_ >= 0)
      close(clientFd_);
    if (listenFd_ >= 0)
      close(listenFd_);
  }
  TinyLoginServer(const TinyLoginServer&) = delete;
  TinyLoginServer& operator=(const TinyLoginServer&) = delete;

  uint16_t port() const { return port_; }

  bool waitForClient(int timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    // clientFd_ keeps its value after the client has gone, so this stays true once a client has
    // been accepted.
    return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                        [this] { return clientFd_ >= 0; });
  }

  std::optional<ReceivedPacket> nextPacket(int timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Packets come out in the order they arrived, one per call. A timeout gives nullopt and leaves
    // the queue as it was.
    if (!cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                      [this] { return !packets_.empty(); }))
      return std::nullopt;
    ReceivedPacket p = std::move(packets_.front());
    packets_.pop_front();
    return p;
  }

  // Sends raw bytes to the client (a whole packet, part of one, or several).
  bool send(const std::string& bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (clientFd_ < 0)
      return false;
    size_t done = 0;
    while (done < bytes.size()) {
      // The system may take fewer bytes than offered, hence the loop. MSG_NOSIGNAL turns a write
      // to a closed connection into an error return; without it SIGPIPE would end the test
      // process.
      const ssize_t n = ::send(clientFd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0)
        return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }

  // Closes the client's connection.
  void dropClient() {
    std::lock_guard<std::mutex> lock(mutex_);
    // shutdown and not close: the server thread still polls this descriptor. It sees the end of
    // the stream and leaves its loop, and the destructor closes the descriptor.
    if (clientFd_ >= 0)
      shutdown(clientFd_, SHUT_RDWR);
  }

 private:
  // Server thread.
  void run() {
    int client = -1;
    while (!stop_ && client < 0) {
      pollfd p{listenFd_, POLLIN, 0};
      if (poll(&p, 1, 20) > 0)
        client = accept(listenFd_, nullptr, nullptr);
    }
    if (client < 0)
      return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Set under the lock because waitForClient, send and dropClient read it from the test's
      // thread. This thread goes on with its own copy, client.
      clientFd_ = client;
    }
    cv_.notify_all();
    std::string in;
    char buf[4096];
    while (!stop_) {
      pollfd p{client, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0)
        continue;
      const ssize_t n = recv(client, buf, sizeof buf, 0);
      if (n <= 0)
        break;
      in.append(buf, static_cast<size_t>(n));
      // One recv may bring several packets or part of one. With 25 bytes that hold a packet of 15
      // and the first 10 bytes of one of 12, the loop queues the first and keeps the 10 until the
      // rest comes.
      while (in.size() >= 10) {
        const uint32_t length = getU32(in, 0);
        if (length < 10 || in.size() < length)
          break;
        ReceivedPacket pk;
        pk.uri = getU32(in, 4);
        pk.resCode = getU16(in, 8);
        pk.body = in.substr(10, length - 10);
        in.erase(0, length);
        {
          std::lock_guard<std::mutex> lock(mutex_);
          packets_.push_back(std::move(pk));
        }
        cv_.notify_all();
      }
    }
  }

  int listenFd_ = -1;
  int clientFd_ = -1;  // guarded by mutex_ once the server thread runs
  uint16_t port_ = 0;
  // Atomic because the destructor sets it on the test's thread while run() reads it on its own.
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<ReceivedPacket> packets_;  // guarded by mutex_
  std::thread thread_;
};

}  // namespace hosttest
