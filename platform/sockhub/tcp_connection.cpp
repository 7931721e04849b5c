#include <arpa/inet.h>
#include <sys/socket.h>

#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/sockhub/connection.h"
#include "platform/sockhub/net_hub.h"
#include "platform/sockhub/packet_cutter.h"

namespace core::Sockhub {
namespace {

using asio::ip::tcp;

// A TCP connection: TCP_NODELAY, whole packets cut from the stream, output
// written in the order ConnSend appended it.
class TcpConnection final : public Connection {
 public:
  TcpConnection(NetHub& hub, int32_t id, IEventHandler* handler, uint32_t ip, uint16_t port)
      : Connection(hub, id, handler),
        socket_(hub.io()),
        lingerTimer_(hub.io()),
        peer_(asio::ip::address_v4(ntohl(ip)), port) {}

  // Network thread.
  void start() override {
    if (hub_.isClosed(*this)) {
      return;
    }
    asio::error_code ec;
    socket_.open(tcp::v4(), ec);
    if (!ec) {
      socket_.set_option(tcp::no_delay(true), ec);
    }
    if (ec) {
      hub_.noteError(ec.value());
      fail(kEventError);
      return;
    }
    socket_.async_connect(peer_,
                          [self = self()](const asio::error_code& e) { self->onConnect(e); });
  }

  // Network thread.
  void closeGracefully() override {
    closing_ = true;
    if (!socket_.is_open()) {
      return;
    }
    if (!connected_) {
      closeSocket();
      return;
    }
    lingerTimer_.expires_after(std::chrono::milliseconds(kCloseLingerMs));
    lingerTimer_.async_wait([self = self()](const asio::error_code& e) {
      if (!e) {
        self->closeSocket();
      }
    });
    bool idle;
    {
      std::lock_guard<std::mutex> lock(outMu_);
      idle = !writing_;
    }
    if (idle) {
      finishOutput();
    }
  }

  // Network thread.
  void abortNow() override {
    closing_ = true;
    closeSocket();
  }

  // Any thread. With nothing queued or in flight the bytes are written at once
  // on the caller's thread; what the socket does not take is queued for the
  // network thread, behind which every later send waits its turn.
  int32_t send(const char* data, uint32_t length) override {
    bool kick = false;
    bool overflow = false;
    {
      std::lock_guard<std::mutex> lock(outMu_);
      if (outDead_) {
        return -1;
      }
      if (pending_.size() + inFlight_ + length > kMaxQueuedOutput) {
        outDead_ = true;
        overflow = true;
      } else if (canWrite_ && !writing_) {
        size_t done = 0;
        const ssize_t n = ::send(fd_, data, length, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
          done = static_cast<size_t>(n);
        }
        if (done == length) {
          return 0;
        }
        // Short or failed: the network thread writes the rest and reports a
        // real failure as an error event.
        pending_.insert(pending_.end(), data + done, data + length);
        writing_ = true;
        kick = true;
      } else {
        pending_.insert(pending_.end(), data, data + length);
      }
    }
    if (overflow) {
      // The queue overflowed: the connection fails with an error event.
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
  std::shared_ptr<TcpConnection> self() {
    return std::static_pointer_cast<TcpConnection>(shared_from_this());
  }

  // Reads are discarded once ConnClose was called.
  bool discarding() { return closing_ || hub_.isClosed(*this); }

  void onConnect(const asio::error_code& ec) {
    if (!socket_.is_open() || closing_) {
      return;
    }
    if (ec) {
      if (ec != asio::error::operation_aborted) {
        hub_.noteError(ec.value());
        fail(kEventError);
      }
      return;
    }
    connected_ = true;
    bool kick = false;
    {
      std::lock_guard<std::mutex> lock(outMu_);
      canWrite_ = true;
      fd_ = socket_.native_handle();
      if (!pending_.empty() && !writing_) {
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

  void readMore() {
    if (!socket_.is_open()) {
      return;
    }
    socket_.async_read_some(
        asio::buffer(cutter_.writable(), cutter_.writableSize()),
        [self = self()](const asio::error_code& ec, size_t n) { self->onRead(ec, n); });
  }

  void onRead(const asio::error_code& ec, size_t n) {
    if (!socket_.is_open()) {
      return;
    }
    if (discarding()) {
      onReadWhileClosing(ec);
      return;
    }
    if (ec) {
      if (ec == asio::error::eof) {
        fail(kEventClosed);
      } else if (ec != asio::error::operation_aborted) {
        hub_.noteError(ec.value());
        fail(kEventError);
      }
      return;
    }
    cutter_.commit(n);
    NetHub::DeliveryBatch batch(hub_, *this);
    bool completed = false;
    bool outOfMemory = false;
    bool open = true;
    PacketCutter::Status status = cutter_.cut([&](const char* bytes, uint32_t length) {
      completed = true;
      Packet* packet = PacketAlloc(length);
      if (packet == nullptr) {
        outOfMemory = true;
        return false;
      }
      std::memcpy(packet->data, bytes, length);
      open = hub_.deliver(*this, kEventData, packet);
      return open;
    });
    if (outOfMemory) {
      hub_.noteError(ENOMEM);
      fail(kEventError);
      return;
    }
    if (status == PacketCutter::Status::kBadLength) {
      hub_.noteBadLength(cutter_.headLength());
      fail(kEventError);
      return;
    }
    if (!completed && open) {
      hub_.deliver(*this, kEventActivity, nullptr);
    }
    readMore();
  }

  // After ConnClose: input is dropped; the end of the peer's stream lets the
  // close finish once the output is flushed.
  void onReadWhileClosing(const asio::error_code& ec) {
    if (!ec) {
      readMore();  // the cutter did not commit: the bytes are overwritten
      return;
    }
    if (ec == asio::error::operation_aborted) {
      return;
    }
    peerDone_ = true;
    if (ec != asio::error::eof || outputShut_) {
      closeSocket();
    }
  }

  void startWrite() {
    if (!socket_.is_open()) {
      return;
    }
    {
      std::lock_guard<std::mutex> lock(outMu_);
      if (pending_.empty()) {
        writing_ = false;
        return;
      }
      writeBuf_.swap(pending_);
      inFlight_ = writeBuf_.size();
    }
    asio::async_write(socket_, asio::buffer(writeBuf_),
                      [self = self()](const asio::error_code& ec, size_t) { self->onWritten(ec); });
  }

  void onWritten(const asio::error_code& ec) {
    if (!socket_.is_open()) {
      return;
    }
    if (ec) {
      if (ec == asio::error::operation_aborted) {
        return;
      }
      hub_.noteError(ec.value());
      if (discarding()) {
        closeSocket();
      } else {
        fail(kEventError);
      }
      return;
    }
    writeBuf_.clear();
    bool more;
    {
      std::lock_guard<std::mutex> lock(outMu_);
      inFlight_ = 0;
      more = !pending_.empty();
      if (!more) {
        writing_ = false;
      }
    }
    if (more) {
      startWrite();
    } else if (closing_) {
      finishOutput();
    }
  }

  // Everything queued has been written after ConnClose: send FIN and wait for
  // the peer's (or the linger timer) before closing, so no unread input turns
  // the close into a reset that could cost the peer our last bytes.
  void finishOutput() {
    asio::error_code ec;
    socket_.shutdown(tcp::socket::shutdown_send, ec);
    outputShut_ = true;
    if (ec || peerDone_) {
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
      pending_.clear();
      pending_.shrink_to_fit();
    }
    asio::error_code ec;
    socket_.close(ec);
    lingerTimer_.cancel();
  }

  // Network thread only.
  tcp::socket socket_;
  asio::steady_timer lingerTimer_;
  tcp::endpoint peer_;
  PacketCutter cutter_;
  std::vector<char> writeBuf_;  // the bytes of the write in flight
  bool connected_ = false;
  bool closing_ = false;  // closeGracefully or abortNow ran
  bool peerDone_ = false;
  bool outputShut_ = false;

  std::mutex outMu_;
  std::vector<char> pending_;  // guarded by outMu_: appended by send()
  size_t inFlight_ = 0;        // guarded by outMu_
  bool writing_ = false;       // guarded by outMu_: a write is in flight or posted
  bool canWrite_ = false;      // guarded by outMu_: connected
  int fd_ = -1;                // guarded by outMu_: the socket while canWrite_
  bool outDead_ = false;       // guarded by outMu_
};

}  // namespace

std::shared_ptr<Connection> MakeTcpConnection(NetHub& hub, int32_t id, IEventHandler* handler,
                                              uint32_t ip, uint16_t port) {
  return std::make_shared<TcpConnection>(hub, id, handler, ip, port);
}

}  // namespace core::Sockhub
