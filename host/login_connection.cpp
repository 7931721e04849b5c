/*
 * Carries one login connection between the network library's thread and the message loop of the
 * thread that created the object. OnEvent runs on the network thread, copies what it needs and
 * posts a task; onConnected, onPacket and onFailed then run on the loop, check the state and call
 * the listener. An object serves for one connect, since the state does not return to idle. Closing
 * unregisters the handler and replaces alive_, which turns tasks still waiting in the loop into
 * no-ops.
 */
#include "host/login_connection.h"

#include <cerrno>
#include <cstring>

#include "packing/byte_order.h"
#include "sockhub/sockhub_observe.h"

namespace sessionhost {

namespace {

namespace hub = core::Sockhub;

// The bytes before the payload; onPacket reads the uri at offset 4 and the two-byte result code at
// offset 8, which ends the header.
constexpr size_t kHeaderSize = 10;

// Network thread, inside the error event: the library's last error is this connection's.
std::string failureText() {
  const int32_t error = hub::LastSocketError();
  if (error == EBADMSG)
    return "bad packet length " + std::to_string(hub::inspect::LastBadLength());
  if (error == 0)
    return "connection failed";
  return std::strerror(error);
}

}  // namespace

LoginConnection::LoginConnection(Listener& listener)
    : listener_(listener), loop_(os::MessageLoop::current()) {}

LoginConnection::~LoginConnection() {
  close();
}

bool LoginConnection::connect(const HostPort& server, std::string& error) {
  if (state_ != State::kIdle) {
    error = "the login connection was already started";
    return false;
  }
  server_ = server;
  hub::ConnAttr attr{};
  attr.type = hub::kConnTcp;
  attr.ip = server.ipv4;
  attr.port = server.port;
  attr.handler = this;
  connId_ = hub::ConnCreate(&attr, 0);
  if (connId_ < 0 || hub::ConnConnect(connId_, 0, 0) != 0) {
    error = "the network library refused the connection";
    if (connId_ >= 0)
      hub::ConnClose(connId_);
    connId_ = -1;
    state_ = State::kClosed;
    closeReason_ = error;
    return false;
  }
  // A connected event that comes early is not lost: it only posts a task, which runs after this
  // assignment when connect is called on the loop's own thread.
  state_ = State::kConnecting;
  return true;
}

bool LoginConnection::send(const char* data, size_t size) {
  if (connId_ < 0 || (state_ != State::kConnecting && state_ != State::kConnected))
    return false;
  // The packet size is 32 bits wide, and the cast below would cut a larger one short.
  if (size > UINT32_MAX)
    return false;
  hub::Packet* packet = hub::PacketAlloc(static_cast<uint32_t>(size));
  if (packet == nullptr)
    return false;
  if (size != 0)
    std::memcpy(packet->data, data, size);
  const bool sent = hub::ConnSend(connId_, packet, 0) == 0;
  hub::PacketRelease(packet);
  return sent;
}

// The order matters: events must have stopped before alive_ is replaced, because OnEvent reads it
// on the network thread. The state test keeps an earlier close reason, and a second call, such as
// the destructor's, finds no connection left to close.
void LoginConnection::close() {
  if (connId_ >= 0) {
    hub::ConnClose(connId_);
    connId_ = -1;
  }
  // A barrier: no event of this handler runs after it returns.
  hub::UnregEvHandler(this);
  if (state_ == State::kConnecting || state_ == State::kConnected) {
    state_ = State::kClosed;
    closeReason_ = "closed by the host";
  }
  alive_ = std::make_shared<int>(0);  // drops the tasks already posted
}

// Network thread: copy what the event carries and hand it to the user-interface thread.
int32_t LoginConnection::OnEvent(hub::CNetEvent ev) {
  // A weak pointer does not keep the token alive, so lock() in the task fails once close has
  // replaced it, and a destroyed object is not touched.
  std::weak_ptr<int> alive = alive_;
  switch (ev.type) {
    case hub::kEventConnected:
      loop_.postTask([this, alive] {
        if (alive.lock())
          onConnected();
      });
      break;
    case hub::kEventData: {
      std::string bytes;
      if (ev.packet != nullptr) {
        // The bytes are copied because the packet is released here, before the task runs.
        bytes.assign(ev.packet->data, ev.packet->length);
        hub::PacketRelease(ev.packet);
      }
      loop_.postTask([this, alive, bytes = std::move(bytes)] {
        if (alive.lock())
          onPacket(bytes);
      });
      break;
    }
    case hub::kEventClosed:
    case hub::kEventError: {
      const std::string reason = ev.type == hub::kEventClosed
                                     ? std::string("the server closed the connection")
                                     : failureText();
      loop_.postTask([this, alive, reason] {
        if (alive.lock())
          onFailed(reason);
      });
      break;
    }
    default:
      if (ev.packet != nullptr)
        hub::PacketRelease(ev.packet);
      break;
  }
  return 0;
}

void LoginConnection::onConnected() {
  if (state_ != State::kConnecting)
    return;
  state_ = State::kConnected;
  listener_.onLoginConnected();
}

void LoginConnection::onPacket(const std::string& bytes) {
  if (state_ != State::kConnected)
    return;
  // The network library cuts whole packets of at least a header by the length field.
  if (bytes.size() < kHeaderSize)
    return;
  const uint32_t uri = sox::loadLe32(bytes.data() + 4);
  const uint16_t resCode = sox::loadLe16(bytes.data() + 8);
  // A packet of exactly ten bytes gives an empty payload.
  listener_.onLoginPacket(uri, resCode, bytes.substr(kHeaderSize));
}

void LoginConnection::onFailed(const std::string& reason) {
  // A failure is reported once; a later one finds the state already closed.
  if (state_ != State::kConnecting && state_ != State::kConnected)
    return;
  state_ = State::kClosed;
  closeReason_ = reason;
  if (connId_ >= 0) {
    hub::ConnClose(connId_);
    connId_ = -1;
  }
  // The listener is called last, when the state, reason and connection id already show a closed
  // connection.
  listener_.onLoginClosed(reason);
}

}  // namespace sessionhost
