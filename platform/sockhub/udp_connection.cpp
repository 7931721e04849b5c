#include <arpa/inet.h>
#include <sys/socket.h>

#include <asio/ip/udp.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

#include "platform/sockhub/connection.h"
#include "platform/sockhub/net_hub.h"

namespace core::Sockhub {
namespace {

using asio::ip::udp;

// Larger than any IPv4 datagram, so nothing is ever truncated.
constexpr size_t kDatagramBuffer = 64 * 1024;

// A connected UDP socket: only the peer's datagrams arrive; each one is a data
// event of its exact size. ICMP errors (refused) are ignored.
class UdpConnection final : public Connection {
 public:
  UdpConnection(NetHub& hub, int32_t id, IEventHandler* handler, uint32_t ip, uint16_t port)
      : Connection(hub, id, handler),
        socket_(hub.io()),
        lingerTimer_(hub.io()),
        peer_(asio::ip::address_v4(ntohl(ip)), port),
        inBuf_(kDatagramBuffer) {}

  // Network thread.
  void start() override {
    if (hub_.isClosed(*this)) {
      return;
    }
    asio::error_code ec;
    socket_.open(udp::v4(), ec);
    if (!ec) {
      socket_.connect(peer_, ec);
    }
    if (ec) {
      hub_.noteError(ec.value());
      fail(kEventError);
      return;
    }
    bool kick = false;
    {
      std::lock_guard<std::mutex> lock(outMu_);
      canWrite_ = true;
      fd_ = socket_.native_handle();
      if (!queue_.empty() && !writing_) {
        writing_ = true;
        kick = true;
      }
    }
    hub_.deliver(*this, kEventConnected, nullptr);
    if (kick) {
      startWrite();
    }
    readMore();
  }

  // Network thread.
  void closeGracefully() override {
    closing_ = true;
    if (!socket_.is_open()) {
      return;
    }
    bool idle;
    {
      std::lock_guard<std::mutex> lock(outMu_);
      idle = !writing_;
    }
    if (idle) {
      closeSocket();
      return;
    }
    lingerTimer_.expires_after(std::chrono::milliseconds(kCloseLingerMs));
    lingerTimer_.async_wait([self = self()](const asio::error_code& e) {
      if (!e) {
        self->closeSocket();
      }
    });
  }

  // Network thread.
  void abortNow() override {
    closing_ = true;
    closeSocket();
  }

  // Any thread: one datagram, sent at once on the caller's thread when nothing
  // is queued, else queued for the network thread.
  int32_t send(const char* data, uint32_t length) override {
    bool kick = false;
    bool overflow = false;
    {
      std::lock_guard<std::mutex> lock(outMu_);
      if (outDead_) {
        return -1;
      }
      if (queuedBytes_ + length > kMaxQueuedOutput) {
        outDead_ = true;
        overflow = true;
      } else if (canWrite_ && !writing_ && sendNow(data, length)) {
        return 0;
      } else {
        queue_.emplace_back(data, data + length);
        queuedBytes_ += length;
        if (canWrite_ && !writing_) {
          writing_ = true;
          kick = true;
        }
      }
    }
    if (overflow) {
      hub_.noteError(ENOBUFS);
      asio::post(hub_.io(), [self = self()] { self->fail(kEventError); });
      return -1;
    }
    if (kick) {
      if (NetHub::onNetworkThread()) {
        startWrite();
      } else {
        asio::post(hub_.io(), [self = self()] { self->startWrite(); });
      }
    }
    return 0;
  }

 private:
  // Caller holds outMu_. True when the datagram is done with: sent, or lost to
  // an error other than a full buffer. A refusal reported for an earlier
  // datagram is ignored and the send tried once more.
  bool sendNow(const char* data, uint32_t length) {
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (::send(fd_, data, length, MSG_NOSIGNAL | MSG_DONTWAIT) >= 0) {
        return true;
      }
      const int error = errno;
      if (error == EAGAIN || error == EWOULDBLOCK) {
        return false;
      }
      hub_.noteError(error);
      if (error != ECONNREFUSED) {
        return true;
      }
    }
    return true;
  }

  std::shared_ptr<UdpConnection> self() {
    return std::static_pointer_cast<UdpConnection>(shared_from_this());
  }

  void readMore() {
    if (!socket_.is_open()) {
      return;
    }
    socket_.async_receive(asio::buffer(inBuf_), [self = self()](const asio::error_code& ec,
                                                                size_t n) { self->onRead(ec, n); });
  }

  void onRead(const asio::error_code& ec, size_t n) {
    if (!socket_.is_open() || ec == asio::error::operation_aborted) {
      return;
    }
    if (closing_ || hub_.isClosed(*this)) {
      readMore();
      return;
    }
    if (ec) {
      hub_.noteError(ec.value());
      if (ec == asio::error::connection_refused) {
        readMore();
      } else {
        fail(kEventError);
      }
      return;
    }
    Packet* packet = PacketAlloc(static_cast<uint32_t>(n));
    if (packet == nullptr) {
      hub_.noteError(ENOMEM);
      readMore();  // one datagram lost
      return;
    }
    std::memcpy(packet->data, inBuf_.data(), n);
    hub_.deliver(*this, kEventData, packet);
    readMore();
  }

  void startWrite() {
    if (!socket_.is_open()) {
      return;
    }
    {
      std::lock_guard<std::mutex> lock(outMu_);
      if (queue_.empty()) {
        writing_ = false;
        return;
      }
      sending_.swap(queue_.front());
      queue_.pop_front();
    }
    socket_.async_send(asio::buffer(sending_), [self = self()](const asio::error_code& ec, size_t) {
      self->onWritten(ec);
    });
  }

  void onWritten(const asio::error_code& ec) {
    if (!socket_.is_open() || ec == asio::error::operation_aborted) {
      return;
    }
    if (ec) {
      hub_.noteError(ec.value());  // the datagram is lost; UDP goes on
    }
    bool more;
    {
      std::lock_guard<std::mutex> lock(outMu_);
      queuedBytes_ -= sending_.size();
      more = !queue_.empty();
      if (!more) {
        writing_ = false;
      }
    }
    sending_.clear();
    if (more) {
      startWrite();
    } else if (closing_) {
      closeSocket();
    }
  }

  void fail(int32_t type) {
    hub_.deliverFinal(*this, type);
    closeSocket();
  }

  // Senders stop using the descriptor before it is closed.
  void closeSocket() {
    {
      std::lock_guard<std::mutex> lock(outMu_);
      outDead_ = true;
      canWrite_ = false;
      fd_ = -1;
      queue_.clear();
      queuedBytes_ = 0;
    }
    asio::error_code ec;
    socket_.close(ec);
    lingerTimer_.cancel();
  }

  // Network thread only.
  udp::socket socket_;
  asio::steady_timer lingerTimer_;
  udp::endpoint peer_;
  std::vector<char> inBuf_;
  std::vector<char> sending_;  // the datagram in flight
  bool closing_ = false;

  std::mutex outMu_;
  std::deque<std::vector<char>> queue_;  // guarded by outMu_
  size_t queuedBytes_ = 0;               // guarded by outMu_: queue_ and sending_
  bool writing_ = false;                 // guarded by outMu_
  bool canWrite_ = false;                // guarded by outMu_
  int fd_ = -1;                          // guarded by outMu_: the socket while canWrite_
  bool outDead_ = false;                 // guarded by outMu_
};

}  // namespace

std::shared_ptr<Connection> MakeUdpConnection(NetHub& hub, int32_t id, IEventHandler* handler,
                                              uint32_t ip, uint16_t port) {
  return std::make_shared<UdpConnection>(hub, id, handler, ip, port);
}

}  // namespace core::Sockhub
