#pragma once

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "sockhub/sockhub.h"
#include "sockhub/sockhub_backend.h"
#include "sockhub/sockhub_observe.h"

namespace core::Sockhub {

class Connection;

// The real network library: one io_context on one network thread, started by
// the first ConnConnect and joined by shutdown() or at process exit. It owns
// the id registry and delivers every event, one at a time, on that thread.
class NetHub final : public Backend {
 public:
  static NetHub& instance();
  ~NetHub() override;

  int32_t connCreate(const ConnAttr* attr) override;
  int32_t connConnect(int32_t connId) override;
  int32_t connSend(int32_t connId, const Packet* packet) override;
  int32_t connClose(int32_t connId) override;
  void unregEvHandler(IEventHandler* handler) override;
  int32_t lastSocketError() override;

  std::vector<inspect::ConnSnapshot> created();
  std::optional<inspect::ConnSnapshot> findCreated(int32_t connId);
  void clearCreated();
  void shutdown();

  // --- used by the connections ---
  asio::io_context& io() { return io_; }
  static bool onNetworkThread();
  void noteError(int error);
  // A packet's length field out of range: the last error becomes EBADMSG.
  void noteBadLength(uint32_t length);
  uint32_t lastBadLength() const { return lastBadLength_.load(std::memory_order_relaxed); }

  // Network thread. Hands one event to the connection's handler unless the
  // connection was closed or finished (false: stop delivering) or its handler
  // unregistered (dropped, true). Takes the packet in every case.
  bool deliver(Connection& conn, int32_t type, Packet* packet);
  // Network thread. The final event (closed or error): the id leaves the
  // registry and nothing is delivered for it afterwards.
  void deliverFinal(Connection& conn, int32_t type);
  // Network thread: brackets the deliveries of one read, so the barrier word
  // is written once per read instead of twice per packet.
  class DeliveryBatch {
   public:
    DeliveryBatch(NetHub& hub, Connection& conn);
    ~DeliveryBatch();
    DeliveryBatch(const DeliveryBatch&) = delete;
    DeliveryBatch& operator=(const DeliveryBatch&) = delete;

   private:
    NetHub& hub_;
  };

  // Whether ConnClose was called for the connection.
  bool isClosed(const Connection& conn);

  void registerLive(const std::shared_ptr<Connection>& conn);
  void unregisterLive(Connection* conn);
  size_t liveCount() const { return liveCount_.load(std::memory_order_relaxed); }

 private:
  NetHub();
  void ensureRunning();  // caller holds mu_
  std::shared_ptr<Connection> find(int32_t connId);
  void endDelivery();

  // Run by the network thread alone (other threads only post to it), which the hint tells
  // asio: work the network thread starts for itself then skips the scheduler's lock and wake-up.
  asio::io_context io_{1};
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;

  std::mutex mu_;
  std::condition_variable idle_;  // signalled when a delivery ends and someone waits
  std::thread thread_;            // guarded by mu_
  bool running_ = false;          // guarded by mu_
  std::map<int32_t, std::shared_ptr<Connection>> conns_;  // guarded by mu_
  // The handler whose OnEvent runs now. Set before the connection's flags are
  // checked and cleared after the call, so UnregEvHandler, which sets the flag
  // first and then reads this, either stops the delivery or waits for it.
  std::atomic<IEventHandler*> inflight_{nullptr};
  int batchDepth_ = 0;                         // network thread only
  std::atomic<int> waiters_{0};                // threads waiting in UnregEvHandler
  std::deque<inspect::ConnSnapshot> created_;  // guarded by mu_

  std::mutex liveMu_;
  std::map<Connection*, std::weak_ptr<Connection>> live_;  // guarded by liveMu_
  std::atomic<size_t> liveCount_{0};

  std::atomic<int32_t> nextId_{1};
  std::atomic<int32_t> lastError_{0};
  std::atomic<uint32_t> lastBadLength_{0};
};

}  // namespace core::Sockhub
