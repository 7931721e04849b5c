/*
 * Runs connections on one io_context thread and passes their events to handlers. API calls look up
 * the connection by id under mu_ and post connects and closes to that thread; events come back
 * through deliver() and deliverFinal(), which call OnEvent without holding mu_. conns_ owns a
 * connection until it is closed or finished, posted work may keep it alive longer, and live_ holds
 * weak references so shutdown() can still reach it.
 */
#include "platform/sockhub/net_hub.h"

#include <asio/post.hpp>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/sockhub/connection.h"

namespace core::Sockhub {
namespace {

// Lets unregEvHandler() and shutdown() recognise a call from inside a handler, where waiting would
// block the thread on itself.
thread_local bool t_onNetworkThread = false;

inspect::ConnSnapshot SnapshotOf(int32_t connId, const ConnAttr& attr) {
  inspect::ConnSnapshot snap;
  snap.connId = connId;
  snap.type = attr.type;
  snap.ip = attr.ip;
  snap.port = attr.port;
  snap.handler = attr.handler;
  for (void* record : attr.options) {
    if (record == nullptr) {
      continue;
    }
    inspect::OptionSnapshot option;
    // Records are untyped and start with their kind, so the kind is read first and decides how
    // many bytes are copied. Other kinds keep only the kind.
    std::memcpy(&option.kind, record, sizeof(option.kind));
    if (option.kind == kOptionInteger) {
      std::memcpy(&option.integer, record, sizeof(option.integer));
    } else if (option.kind == kOptionProxy) {
      std::memcpy(&option.proxy, record, sizeof(option.proxy));
      // Ends the text even when it fills the whole array.
      option.proxy.text1[kProxyTextSize - 1] = '\0';
      option.proxy.text2[kProxyTextSize - 1] = '\0';
    }
    snap.options.push_back(option);
  }
  return snap;
}

}  // namespace

Connection::Connection(NetHub& hub, int32_t id, IEventHandler* handler)
    : hub_(hub), id_(id), handler_(handler) {}

Connection::~Connection() {
  hub_.unregisterLive(this);
}

NetHub& NetHub::instance() {
  static NetHub hub;
  return hub;
}

NetHub::NetHub() = default;

NetHub::~NetHub() {
  shutdown();
}

bool NetHub::onNetworkThread() {
  return t_onNetworkThread;
}

void NetHub::noteError(int error) {
  lastError_.store(error, std::memory_order_relaxed);
}

void NetHub::noteBadLength(uint32_t length) {
  lastBadLength_.store(length, std::memory_order_relaxed);
  noteError(EBADMSG);
}

int32_t NetHub::lastSocketError() {
  return lastError_.load(std::memory_order_relaxed);
}

void NetHub::ensureRunning() {
  if (running_) {
    return;
  }
  if (thread_.joinable()) {
    thread_.join();  // a network thread that left after shutdown
  }
  // After run() has returned, the context stays stopped and the next run() would return at once
  // without this.
  io_.restart();
  // Keeps run() from returning while no operation is pending; shutdown() releases it.
  work_.emplace(io_.get_executor());
  running_ = true;
  thread_ = std::thread([this] {
    t_onNetworkThread = true;
    io_.run();
    t_onNetworkThread = false;
  });
}

// Returns a shared reference, so the connection survives a concurrent connClose() once the lock is
// released.
std::shared_ptr<Connection> NetHub::find(int32_t connId) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = conns_.find(connId);
  return it == conns_.end() ? nullptr : it->second;
}

void NetHub::registerLive(const std::shared_ptr<Connection>& conn) {
  std::lock_guard<std::mutex> lock(liveMu_);
  live_[conn.get()] = conn;
  liveCount_.fetch_add(1, std::memory_order_relaxed);
}

void NetHub::unregisterLive(Connection* conn) {
  std::lock_guard<std::mutex> lock(liveMu_);
  // Counts down only when an entry was removed, which keeps liveCount_ in step with live_.
  if (live_.erase(conn) != 0) {
    liveCount_.fetch_sub(1, std::memory_order_relaxed);
  }
}

int32_t NetHub::connCreate(const ConnAttr* attr) {
  if (attr == nullptr || attr->handler == nullptr ||
      (attr->type != kConnTcp && attr->type != kConnUdp)) {
    return -1;
  }
  const int32_t connId = nextId_.fetch_add(1, std::memory_order_relaxed);
  std::shared_ptr<Connection> conn =
      attr->type == kConnTcp
          ? MakeTcpConnection(*this, connId, attr->handler, attr->ip, attr->port)
          : MakeUdpConnection(*this, connId, attr->handler, attr->ip, attr->port);
  registerLive(conn);
  inspect::ConnSnapshot snap = SnapshotOf(connId, *attr);
  std::lock_guard<std::mutex> lock(mu_);
  conns_.emplace(connId, std::move(conn));
  created_.push_back(std::move(snap));
  if (created_.size() > inspect::kCreatedHistory) {
    created_.pop_front();
  }
  return connId;
}

int32_t NetHub::connConnect(int32_t connId) {
  std::shared_ptr<Connection> conn;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = conns_.find(connId);
    // started_ is tested and set under one lock, so of two racing calls only one posts start().
    if (it == conns_.end() || it->second->started_) {
      return -1;
    }
    conn = it->second;
    conn->started_ = true;
    ensureRunning();
  }
  asio::post(io_, [conn] { conn->start(); });
  return 0;
}

int32_t NetHub::connSend(int32_t connId, const Packet* packet) {
  if (packet == nullptr) {
    return -1;
  }
  std::shared_ptr<Connection> conn = find(connId);
  if (!conn) {
    return -1;
  }
  return conn->send(packet->data, packet->length);
}

int32_t NetHub::connClose(int32_t connId) {
  std::shared_ptr<Connection> conn;
  bool started;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = conns_.find(connId);
    if (it == conns_.end()) {
      return -1;
    }
    conn = std::move(it->second);
    conns_.erase(it);
    // Set under mu_, where deliverFinal() checks it, so no final event can begin after this. An
    // OnEvent already running is not waited for.
    conn->closedByUser_.store(true);
    started = conn->started_ && running_;
  }
  if (started) {
    asio::post(io_, [conn] { conn->closeGracefully(); });
  }
  return 0;  // a connection that never started is freed here
}

void NetHub::unregEvHandler(IEventHandler* handler) {
  std::unique_lock<std::mutex> lock(mu_);
  // Connections that already left conns_ are closed or finished, and deliver() drops their events
  // anyway.
  for (auto& entry : conns_) {
    if (entry.second->handler_ == handler) {
      entry.second->muted_.store(true);
    }
  }
  if (onNetworkThread()) {
    return;  // called from inside the handler: the running call is the caller
  }
  waiters_.fetch_add(1);
  // deliver() stores inflight_ then reads muted_; here muted_ is stored and then inflight_ read,
  // so at least one side sees the other. The wait releases mu_, which endDelivery() needs to
  // notify.
  idle_.wait(lock, [&] { return inflight_.load() != handler; });
  waiters_.fetch_sub(1);
}

bool NetHub::isClosed(const Connection& conn) {
  return conn.closedByUser_.load();
}

void NetHub::endDelivery() {
  inflight_.store(nullptr);
  // inflight_ is cleared before waiters_ is read, while a waiter does the reverse, so a wake-up is
  // not lost. Without waiters no lock is taken.
  if (waiters_.load() > 0) {
    std::lock_guard<std::mutex> lock(mu_);
    idle_.notify_all();
  }
}

NetHub::DeliveryBatch::DeliveryBatch(NetHub& hub, Connection& conn) : hub_(hub) {
  ++hub_.batchDepth_;
  // Stays set for the whole batch, so unregEvHandler() on another thread waits for the batch to
  // end, not just for one event.
  hub_.inflight_.store(conn.handler_);
}

NetHub::DeliveryBatch::~DeliveryBatch() {
  --hub_.batchDepth_;
  hub_.endDelivery();
}

bool NetHub::deliver(Connection& conn, int32_t type, Packet* packet) {
  const bool single = batchDepth_ == 0;
  if (single) {
    inflight_.store(conn.handler_);
  }
  if (conn.closedByUser_.load() || conn.finished_.load() || conn.muted_.load()) {
    // A muted connection alone yields true: its events are dropped but reading goes on.
    const bool goOn = !conn.closedByUser_.load() && !conn.finished_.load();
    if (single) {
      endDelivery();
    }
    PacketRelease(packet);
    return goOn;
  }
  CNetEvent ev{};
  ev.connId = conn.id_;
  ev.type = type;
  ev.packet = packet;
  conn.handler_->OnEvent(ev);
  if (single) {
    endDelivery();
  }
  // Read again because the handler may have called connClose() during OnEvent.
  return !conn.closedByUser_.load();
}

void NetHub::deliverFinal(Connection& conn, int32_t type) {
  std::shared_ptr<Connection> registered;  // freed outside the lock
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Allows at most one final event, and none after connClose().
    if (conn.closedByUser_.load() || conn.finished_.load()) {
      return;
    }
    conn.finished_.store(true);
    auto it = conns_.find(conn.id_);
    if (it != conns_.end()) {
      registered = std::move(it->second);
      conns_.erase(it);
    }
    // The id is already out of the registry here; only the call to the handler is skipped.
    if (conn.muted_.load()) {
      return;
    }
    inflight_.store(conn.handler_);  // under the lock that UnregEvHandler takes
  }
  CNetEvent ev{};
  ev.connId = conn.id_;
  ev.type = type;
  conn.handler_->OnEvent(ev);
  // Inside a batch, the DeliveryBatch destructor ends the delivery instead.
  if (batchDepth_ == 0) {
    endDelivery();
  }
}

std::vector<inspect::ConnSnapshot> NetHub::created() {
  std::lock_guard<std::mutex> lock(mu_);
  return {created_.begin(), created_.end()};
}

std::optional<inspect::ConnSnapshot> NetHub::findCreated(int32_t connId) {
  std::lock_guard<std::mutex> lock(mu_);
  for (const auto& snap : created_) {
    if (snap.connId == connId) {
      return snap;
    }
  }
  return std::nullopt;
}

void NetHub::clearCreated() {
  std::lock_guard<std::mutex> lock(mu_);
  created_.clear();
}

// Does nothing on the network thread, which cannot join itself. A repeated call finds nothing to
// stop, and a later connConnect() starts a new thread.
void NetHub::shutdown() {
  if (onNetworkThread()) {
    return;
  }
  std::map<int32_t, std::shared_ptr<Connection>> dropped;
  std::thread thread;
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (auto& entry : conns_) {
      entry.second->closedByUser_.store(true);
    }
    dropped.swap(conns_);
    if (running_) {
      running_ = false;
      // Close every live socket on the network thread; the cancelled operations
      // complete, drop their references, and run() returns once nothing is left.
      asio::post(io_, [this] {
        // Strong references are collected first so that abortNow() and destructors run without
        // liveMu_, which unregisterLive() takes.
        std::vector<std::shared_ptr<Connection>> all;
        {
          std::lock_guard<std::mutex> liveLock(liveMu_);
          for (auto& entry : live_) {
            if (auto conn = entry.second.lock()) {
              all.push_back(std::move(conn));
            }
          }
        }
        for (auto& conn : all) {
          conn->abortNow();
        }
      });
      work_.reset();
      // Moved out so the join happens without mu_, which the network thread may need in
      // deliverFinal() or endDelivery().
      thread = std::move(thread_);
    }
  }
  dropped.clear();
  if (thread.joinable()) {
    thread.join();
  }
}

namespace inspect {
std::vector<ConnSnapshot> CreatedConnections() {
  return NetHub::instance().created();
}
std::optional<ConnSnapshot> FindCreated(int32_t connId) {
  return NetHub::instance().findCreated(connId);
}
void ClearCreated() {
  NetHub::instance().clearCreated();
}
// Counts connection objects still in existence, including closed ones that pending work keeps
// alive.
size_t LiveConnections() {
  return NetHub::instance().liveCount();
}
uint32_t LastBadLength() {
  return NetHub::instance().lastBadLength();
}
bool OnNetworkThread() {
  return NetHub::onNetworkThread();
}
void Shutdown() {
  NetHub::instance().shutdown();
}
}  // namespace inspect

}  // namespace core::Sockhub
