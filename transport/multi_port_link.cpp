#include "transport/multi_port_link.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "frame/log.h"
#include "platform/os/clock.h"
#include "sockhub/sockhub.h"
#include "transport/channel_handler.h"
#include "transport/win_event_handler.h"
#include "wire/packet.h"
#include "wire/win_data_handler.h"

namespace protocol::channel {

namespace Sockhub = core::Sockhub;

constexpr std::size_t kHostNameMax = 256;

std::string ipToString(uint32_t ip) {
  return ip == 0 ? std::string("Unknown") : dottedIpv4(ip);
}

std::string dottedIpv4(uint32_t ip) {
  in_addr addr{};
  addr.s_addr = ip;
  char text[INET_ADDRSTRLEN] = {};
  if (inet_ntop(AF_INET, &addr, text, sizeof(text)) == nullptr) {
    return "Unknown";
  }
  return text;
}

MultiPortLink::MultiPortLink()
    : connectTimer_(this, &MultiPortLink::onConnectTimer),
      keepAliveTimer_(this, &MultiPortLink::onKeepAliveTimer) {
  reset();
}

MultiPortLink::~MultiPortLink() {
  // Destruction closes the connection without telling anybody.
  int32_t id = -1;
  {
    std::lock_guard<std::mutex> guard(lock_);
    id = connId_;
    connId_ = -1;
    state_ = kLinkIdle;
    pending_.clear();
    publishLocked();
  }
  if (id != -1) {
    WriteLog(kLogInfo, "close connection, ConnId %u", static_cast<unsigned>(id));
    if (eventPump_ != nullptr) {
      eventPump_->removeLink(id);
    }
    Sockhub::ConnClose(id);
  }
  connectTimer_.stop();
  keepAliveTimer_.stop();
  sink_ = nullptr;
  dataSink_ = nullptr;
}

std::unique_lock<ChannelLock> MultiPortLink::enterChannel() const {
  if (channelLock_ == nullptr) {
    return {};
  }
  return std::unique_lock<ChannelLock>(*channelLock_);
}

int32_t MultiPortLink::getConnId() const {
  std::lock_guard<std::mutex> guard(lock_);
  return connId_;
}

bool MultiPortLink::isConnected() const {
  std::lock_guard<std::mutex> guard(lock_);
  return state_ == kLinkReady;
}

int32_t MultiPortLink::getState() const {
  std::lock_guard<std::mutex> guard(lock_);
  return state_;
}

std::string MultiPortLink::getIpString() const {
  return ipToString(ip_);
}

uint32_t MultiPortLink::getLocalIp() const {
  char name[kHostNameMax] = {};
  if (gethostname(name, sizeof(name) - 1) != 0) {
    WriteLog(kLogReport, "get host name error");
    return 0;
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* found = nullptr;
  if (getaddrinfo(name, nullptr, &hints, &found) != 0 || found == nullptr) {
    WriteLog(kLogReport, "get host by name error");
    return 0;
  }
  uint32_t ip = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
  freeaddrinfo(found);
  return ip;
}

bool MultiPortLink::connectTo(uint32_t ip, const std::vector<uint16_t>& ports,
                              WinEventHandler* eventPump) {
  ip_ = ip;
  ports_ = ports;
  eventPump_ = eventPump;
  lastEndedSilent_ = false;  // a new list starts a new row of attempts
  return connect();
}

Sockhub::ConnAttr* MultiPortLink::createConnAttr() {
  auto* attr = new Sockhub::ConnAttr{};
  attr->type = isUdp_ ? Sockhub::kConnUdp : Sockhub::kConnTcp;
  attr->ip = ip_;
  port_ = ports_.back();
  ports_.pop_back();
  attr->port = port_;
  attr->handler = eventPump_;
  return attr;
}

bool MultiPortLink::addOption(Sockhub::ConnAttr* attr, void* option) {
  for (auto& slot : attr->options) {
    if (slot == nullptr) {
      slot = option;
      return true;
    }
  }
  return false;
}

void MultiPortLink::freeConnAttr(Sockhub::ConnAttr* attr) {
  for (auto& slot : attr->options) {
    ::operator delete(slot);
    slot = nullptr;
  }
  delete attr;
}

bool MultiPortLink::connect() {
  return connectHolding(nullptr);
}

bool MultiPortLink::connectHolding(core::OutPacket* first) {
  if (ports_.empty()) {
    return false;
  }
  // A link that still holds a connection lets it go first, so the old id is
  // neither leaked in the network library nor left registered with the pump.
  if (getConnId() != -1) {
    close();
  }
  portPutBack_ = false;
  packetArrived_ = false;
  Sockhub::ConnAttr* attr = createConnAttr();
  int32_t id = Sockhub::ConnCreate(attr, 0);
  int r = Sockhub::ConnConnect(id, 0, 0);
  WriteLog(kLogInfo, "Create connection, ConnId %u, ip %s, port %u, type %s, %d",
           static_cast<unsigned>(id), ipToString(ip_).c_str(), static_cast<unsigned>(port_),
           isUdp_ ? "Udp" : "Tcp", r);
  {
    std::lock_guard<std::mutex> guard(lock_);
    pending_.clear();
    state_ = kLinkConnecting;
    connId_ = id;
    if (first != nullptr) {
      // Held in the same step as the state change, so no send from another
      // thread can take the place of the first packet.
      first->packHeader();
      pending_.assign(first->data(), first->packetSize());
      state_ = kLinkHolding;
      onSent();
    }
    publishLocked();
  }
  lastActivity_ = os::timeGetTime();
  connectTimer_.start(connectTimeout_);
  if (eventPump_ != nullptr) {
    eventPump_->addLink(id, this);
  }
  freeConnAttr(attr);
  return true;
}

void MultiPortLink::sendBytes(int32_t connId, const char* data, uint32_t length) {
  Sockhub::Packet* packet = Sockhub::PacketAlloc(length);
  if (packet == nullptr) {
    return;
  }
  std::memcpy(packet->data, data, length);
  Sockhub::ConnSend(connId, packet, 0);
  Sockhub::PacketRelease(packet);
}

void MultiPortLink::flushLocked() {
  if (!pending_.empty()) {
    sendBytes(connId_, pending_.data(), static_cast<uint32_t>(pending_.size()));
    pending_.clear();
  }
}

// Runs on the user-interface thread or on the voice worker thread. A ready link sends without
// its lock: the state only leaves ready in a step that also clears readyConnId_, and it becomes
// ready only after the held packet went out, so nothing overtakes that packet.
void MultiPortLink::send(core::OutPacket* packet) {
  packet->packHeader();
  const char* bytes = packet->data();
  auto length = static_cast<uint32_t>(packet->headerSize() + packet->bodySize());
  const int32_t readyId = readyConnId_.load(std::memory_order_acquire);
  if (readyId != -1) {
    sendBytes(readyId, bytes, length);
    onSent();
    return;
  }
  {
    std::lock_guard<std::mutex> guard(lock_);
    switch (state_) {
      case kLinkReady:
        sendBytes(connId_, bytes, length);
        break;
      case kLinkConnecting:
        pending_.assign(bytes, length);
        state_ = kLinkHolding;
        break;
      default:
        break;  // idle, or one packet already held: dropped
    }
    onSent();
  }
}

void MultiPortLink::close() {
  int32_t id = getConnId();
  if (id == -1) {
    return;
  }
  WriteLog(kLogInfo, "close connection, ConnId %u", static_cast<unsigned>(id));
  if (eventPump_ != nullptr) {
    eventPump_->removeLink(id);
  }
  Sockhub::ConnClose(id);
  reset();
}

void MultiPortLink::reset() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    pending_.clear();
    connId_ = -1;
    state_ = kLinkIdle;
    publishLocked();
  }
  reserved32_ = 0;
  reserved16_ = 0;
  connectTimer_.stop();
  keepAliveTimer_.stop();
}

void MultiPortLink::markConnected() {
  int32_t id = -1;
  {
    std::lock_guard<std::mutex> guard(lock_);
    id = connId_;
    state_ = kLinkReady;
    publishLocked();
  }
  WriteLog(kLogInfo, "Connection connected, ConnId %u", static_cast<unsigned>(id));
  connectTimer_.stop();
  if (sink_ != nullptr) {
    sink_->onChannelConnected(this);
  }
}

void MultiPortLink::onConnected(Sockhub::Packet* /*packet*/) {
  auto channel = enterChannel();
  if (isUdp_) {
    // A UDP link stays below state 3 until its login is answered.
    std::lock_guard<std::mutex> guard(lock_);
    flushLocked();
    return;
  }
  ports_.push_back(port_);
  portPutBack_ = true;
  int32_t id = -1;
  {
    // Ready and flush in one step, so a send from the voice worker can never
    // overtake the packet that was held while connecting.
    std::lock_guard<std::mutex> guard(lock_);
    id = connId_;
    state_ = kLinkReady;
    flushLocked();
    publishLocked();  // after the flush: no send takes the fast way ahead of the held packet
  }
  WriteLog(kLogInfo, "Connection connected, ConnId %u", static_cast<unsigned>(id));
  connectTimer_.stop();
  if (sink_ != nullptr) {
    sink_->onChannelConnected(this);
  }
}

void MultiPortLink::onData(Sockhub::Packet* packet) {
  {
    auto channel = enterChannel();
    packetArrived_ = true;
    touch();
    onReceived();
  }
  // The data sink runs its handlers without the channel lock: they may take
  // the voice queue's locks, which come before the channel lock.
  if (dataSink_ != nullptr && packet != nullptr) {
    dataSink_->onRawData(packet->data, packet->length, this);
  }
}

void MultiPortLink::touch() {
  auto channel = enterChannel();
  lastActivity_ = os::timeGetTime();
}

void MultiPortLink::onError() {
  auto channel = enterChannel();
  withdrawSilentPort();
  close();
  if (connect()) {
    if (sink_ != nullptr) {
      sink_->onChannelReconnect(this);
    }
  } else {
    onClosed();
  }
}

void MultiPortLink::onClosed() {
  auto channel = enterChannel();
  connectTimer_.stop();
  if (eventPump_ != nullptr) {
    eventPump_->removeLink(getConnId());
  }
  if (sink_ != nullptr) {
    sink_->onChannelClose(this);
  }
}

// A connection that put its port back gets its one immediate retry on that port. When it ends
// before any packet arrived and so did the one before it, the port comes off the list again:
// a peer that accepts and drops every connection runs the link out of ports, and the handler
// counts a failure, instead of being redialled without end.
void MultiPortLink::withdrawSilentPort() {
  const bool silent = portPutBack_ && !packetArrived_;
  if (silent && lastEndedSilent_ && !ports_.empty() && ports_.back() == port_) {
    ports_.pop_back();
  }
  lastEndedSilent_ = silent;
  portPutBack_ = false;
}

void MultiPortLink::onConnectTimer() {
  onError();
}

void MultiPortLink::onKeepAliveTimer() {
  auto channel = enterChannel();
  if (sink_ != nullptr) {
    sink_->onChannelKeepAlive(this);
  }
}

void MultiPortLink::startKeepAlive(uint32_t intervalMs) {
  keepAliveTimer_.start(intervalMs);
}

void MultiPortLink::stopKeepAlive() {
  keepAliveTimer_.stop();
}

}  // namespace protocol::channel
