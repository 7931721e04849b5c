// A link to one proxy over the network library: one IPv4 address, a list of
// candidate ports tried from the back, one packet held while connecting.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/os/lock.h"
#include "transport/connection_base.h"
#include "wire/timer_handler.h"

namespace core {
class OutPacket;
}
namespace core::Sockhub {
struct ConnAttr;
}
namespace protocol {
class IProxySettingProvider;
class WinEventHandler;
}  // namespace protocol

namespace protocol::channel {

class IChannelHandler;
class IDataHandler;

// The session channel's critical section. Link events and timers enter it
// before they touch the link, its handler or its siblings (null: no lock).
using ChannelLock = os::CriticalSection;

enum LinkState : int32_t {
  kLinkIdle = 0,        // no connection
  kLinkConnecting = 1,  // connecting, nothing held
  kLinkHolding = 2,     // connecting with one packet held (UDP: connected, no answer yet)
  kLinkReady = 3,       // sends go out at once
};

class MultiPortLink : public IConnectionBase {
 public:
  MultiPortLink();
  ~MultiPortLink() override;
  MultiPortLink(const MultiPortLink&) = delete;
  MultiPortLink& operator=(const MultiPortLink&) = delete;

  // IConnectionBase (slots 1 to 13).
  void onError() override;
  void onConnected(core::Sockhub::Packet* packet) override;
  void onData(core::Sockhub::Packet* packet) override;
  void touch() override;
  void onClosed() override;
  uint32_t getReserved32() const override { return reserved32_; }
  int32_t getConnId() const override;
  uint32_t getIp() const override { return ip_; }
  uint32_t getLocalIp() const override;
  uint16_t getPort() const override { return port_; }
  uint16_t getReserved16() const override { return reserved16_; }
  bool isConnected() const override;
  bool isTcp() const override { return !isUdp_; }

  // Slots 14 to 22. send may run on the voice worker thread. onSent is told of every packet
  // sent or held, on the sending thread and not always under the link's lock: it only counts.
  virtual void send(core::OutPacket* packet);
  virtual void close();
  virtual core::Sockhub::ConnAttr* createConnAttr();
  virtual void onSent() {}
  virtual void onReceived() {}
  virtual void setConnOption(uint32_t /*value*/) {}
  virtual bool connect();
  virtual void reset();
  virtual void setProxySetting(IProxySettingProvider* /*provider*/) {}

  bool connectTo(uint32_t ip, const std::vector<uint16_t>& ports, WinEventHandler* eventPump);
  void setSink(IChannelHandler* sink) { sink_ = sink; }
  void setDataSink(IDataHandler* dataSink) { dataSink_ = dataSink; }
  void setChannelLock(ChannelLock* lock) { channelLock_ = lock; }
  void setEventPump(WinEventHandler* eventPump) { eventPump_ = eventPump; }
  void markConnected();
  void startKeepAlive(uint32_t intervalMs);
  void stopKeepAlive();

  std::string getIpString() const;
  int32_t getState() const;
  uint32_t getLastActivity() const { return lastActivity_; }
  const std::vector<uint16_t>& getCandidatePorts() const { return ports_; }

 protected:
  // connect, with a first packet held at once (a null packet holds nothing).
  bool connectHolding(core::OutPacket* first);
  // Frees the attributes and the options createConnAttr made.
  static void freeConnAttr(core::Sockhub::ConnAttr* attr);
  // Adds an option record in the first free slot; false when all are taken.
  static bool addOption(core::Sockhub::ConnAttr* attr, void* option);
  // Sends the held packet; the caller holds lock_.
  void flushLocked();
  std::unique_lock<ChannelLock> enterChannel() const;
  WinEventHandler* eventPump() const { return eventPump_; }
  IChannelHandler* sink() const { return sink_; }

  uint32_t connectTimeout_ = 0;
  bool isUdp_ = false;

 private:
  void onConnectTimer();
  void onKeepAliveTimer();
  void withdrawSilentPort();
  // Hands bytes to the network library on the given connection.
  static void sendBytes(int32_t connId, const char* data, uint32_t length);
  // The caller holds lock_ and has just changed state_ or connId_.
  void publishLocked() {
    readyConnId_.store(state_ == kLinkReady ? connId_ : -1, std::memory_order_release);
  }

  TimerHandler<MultiPortLink> connectTimer_;
  TimerHandler<MultiPortLink> keepAliveTimer_;
  WinEventHandler* eventPump_ = nullptr;
  IChannelHandler* sink_ = nullptr;
  IDataHandler* dataSink_ = nullptr;
  ChannelLock* channelLock_ = nullptr;

  // A leaf lock over state, pending and connId against the voice worker's
  // send; nothing but the network library is called while it is held.
  mutable std::mutex lock_;
  int32_t state_ = kLinkIdle;  // guarded by lock_
  std::string pending_;        // guarded by lock_
  int32_t connId_ = -1;        // guarded by lock_
  // connId_ while state_ is ready, else -1; written under lock_ in the same step as they are,
  // read without it by send. A send that read an id the link has just closed reaches a
  // connection that no longer exists (ids are never reused) and is dropped, as a send in the
  // idle state would be.
  std::atomic<int32_t> readyConnId_{-1};

  std::vector<uint16_t> ports_;
  uint32_t ip_ = 0;
  uint32_t lastActivity_ = 0;
  uint32_t reserved32_ = 0;
  uint16_t port_ = 0;
  uint16_t reserved16_ = 0;

  // The current connection put its port back on the list; a packet arrived on it; the
  // connection before it put its port back and ended before any packet arrived.
  bool portPutBack_ = false;
  bool packetArrived_ = false;
  bool lastEndedSilent_ = false;
};

// Dotted text of an IPv4 address in network byte order; "Unknown" for 0.
std::string ipToString(uint32_t ip);
// The same with 0 as "0.0.0.0".
std::string dottedIpv4(uint32_t ip);

}  // namespace protocol::channel
