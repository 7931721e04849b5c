#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "sockhub/sockhub.h"

namespace core::Sockhub {

class NetHub;

// Output queued on one connection beyond this is an error event.
constexpr size_t kMaxQueuedOutput = 8u * 1024 * 1024;
// How long ConnClose keeps flushing queued output before it closes anyway.
constexpr int kCloseLingerMs = 2000;

// One connection of the network library. The socket is touched only on the
// network thread; send() may be called from any thread. The flags at the
// bottom belong to the hub and are guarded by its lock.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(NetHub& hub, int32_t id, IEventHandler* handler);
  virtual ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  int32_t id() const { return id_; }
  IEventHandler* handler() const { return handler_; }

  // Network thread: open the socket and connect.
  virtual void start() = 0;
  // Network thread, after ConnClose: flush queued output (bounded), then close.
  virtual void closeGracefully() = 0;
  // Network thread: close at once (shutdown of the library).
  virtual void abortNow() = 0;
  // Any thread: append the bytes to the output as one unit. 0, or -1 when the
  // connection is dead or its output queue overflowed.
  virtual int32_t send(const char* data, uint32_t length) = 0;

 protected:
  NetHub& hub_;

 private:
  friend class NetHub;
  const int32_t id_;
  IEventHandler* const handler_;
  // Written under the hub's lock; the network thread reads the atomic ones
  // without it when it delivers.
  bool started_ = false;                   // ConnConnect was called
  std::atomic<bool> closedByUser_{false};  // ConnClose was called
  std::atomic<bool> finished_{false};      // the final event was produced
  std::atomic<bool> muted_{false};         // the handler was unregistered
};

// ip in network byte order, port in host order.
std::shared_ptr<Connection> MakeTcpConnection(NetHub& hub, int32_t id, IEventHandler* handler,
                                              uint32_t ip, uint16_t port);
std::shared_ptr<Connection> MakeUdpConnection(NetHub& hub, int32_t id, IEventHandler* handler,
                                              uint32_t ip, uint16_t port);

}  // namespace core::Sockhub
