// The links to one kind of proxy for one joined channel: one link per proxy
// address, numbered by the handler, opened and closed on the owner's request,
// with their reports turned into notices to the owner.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/os/clock.h"
#include "platform/os/message_loop.h"
#include "protocol/session_channel.h"
#include "transport/channel_handler.h"
#include "transport/media_udp_link.h"
#include "transport/tcp_multi_port_link.h"
#include "wire/timer_handler.h"

namespace protocol::channel {

constexpr uint32_t kRetryIntervalMs = 10000;
constexpr uint32_t kIdleLimitMs = 60000;
constexpr uint32_t kInitialRttEstimate = 600;
constexpr uint32_t kClosurePenaltyMs = 1000;
constexpr uint32_t kTcpFailuresBeforeRemoval = 2;
constexpr uint32_t kLinkConnOption = 34562;

enum EntryState : int32_t {
  kEntryIdle = 0,
  kEntryOpened = 1,     // connecting or reconnecting
  kEntryLoginSent = 2,  // the login went out
  kEntryReady = 3,      // the proxy answered
};

struct ProxyAddress {
  uint32_t ip = 0;  // network byte order
  std::vector<uint16_t> ports;

  bool operator==(const ProxyAddress& other) const {
    return ip == other.ip && ports == other.ports;
  }
};

// The link itself, extended by what the handler keeps about it, so the entry is
// the object the event pump and the sink see. Final, so that the handler's sends
// reach the link's own send without a virtual call.
template <typename T>
struct LinkEntry final : public T {
  LinkEntry() { liveEntries.fetch_add(1, std::memory_order_relaxed); }
  ~LinkEntry() override { liveEntries.fetch_sub(1, std::memory_order_relaxed); }

  ProxyAddress address;
  uint32_t failures = 0;  // closures and short lives since it last stayed ready
  uint32_t rttEstimate = kInitialRttEstimate;
  int32_t entryState = kEntryIdle;
  // While ready for less than one keep-alive interval the entry is on trial: its failures go
  // back to 0 only when the trial is over, and leaving ready during it counts as a failure.
  bool onTrial = false;
  uint32_t readySince = 0;  // timeGetTime when it became ready

  bool isActive() const { return entryState != kEntryIdle; }
  bool isReady() const { return entryState == kEntryReady; }

  // Entries of this link type not yet freed.
  static int liveCount() { return liveEntries.load(std::memory_order_relaxed); }

 private:
  static inline std::atomic<int> liveEntries{0};
};

// rttEstimate grows by the closure penalty but never wraps to a small value.
inline uint32_t addPenalty(uint32_t estimate) {
  return estimate > UINT32_MAX - kClosurePenaltyMs ? UINT32_MAX : estimate + kClosurePenaltyMs;
}

template <typename T>
class MultiChannelHandler : public IChannelHandler {
 public:
  using Entry = LinkEntry<T>;
  static constexpr bool kUdp = std::is_same_v<T, MediaUdpLink>;

  MultiChannelHandler() : retryTimer_(this, &MultiChannelHandler::onRetryTimerFired) {}
  ~MultiChannelHandler() override {
    retryTimer_.stop();
    deleteAllLinks();
  }
  MultiChannelHandler(const MultiChannelHandler&) = delete;
  MultiChannelHandler& operator=(const MultiChannelHandler&) = delete;

  // Slots 1 to 3: the links' reports.
  void onChannelKeepAlive(IConnectionBase* link) override {
    int32_t id = findLinkId(link);
    Entry* entry = find(id);
    if (entry != nullptr) {
      settleFailures(*entry);
      sendKeepAlive(id);
    }
  }

  // A link that was ready for less than one keep-alive interval and moves to its next port
  // counts a failure, so a proxy that answers and then resets every connection is given up
  // like one that never answers.
  void onChannelReconnect(IConnectionBase* link) override {
    int32_t id = findLinkId(link);
    Entry* entry = find(id);
    if (entry == nullptr || !entry->isActive()) {
      return;
    }
    if (endTrial(*entry)) {
      entry->failures += 1;
      if (isWornOut(*entry)) {
        closeLink(id);
        removeWornOut(id, entry);
        return;
      }
    }
    entry->entryState = kEntryOpened;
    onLinkReconnect(id);
  }

  void onChannelClose(IConnectionBase* link) override {
    int32_t id = findLinkId(link);
    Entry* entry = find(id);
    if (entry == nullptr) {
      return;
    }
    entry->rttEstimate = addPenalty(entry->rttEstimate);
    endTrial(*entry);
    entry->failures += 1;
    closeLink(id);
    if (isWornOut(*entry)) {
      removeWornOut(id, entry);
    } else {
      onLinkClosed(id);
    }
  }

  // Slots 6 to 12.
  virtual void setReady(int32_t id) {
    if (Entry* entry = find(id)) {
      becomeReady(*entry);
    }
  }

  virtual int32_t pickIdleLink() {
    int32_t best = -1;
    uint32_t bestRtt = 0;
    for (const auto& [id, entry] : links_) {
      if (entry->entryState == kEntryIdle && (best == -1 || entry->rttEstimate < bestRtt)) {
        best = id;
        bestRtt = entry->rttEstimate;
      }
    }
    return best;
  }

  virtual void sendKeepAlive(int32_t id) = 0;
  virtual void onLinkClosed(int32_t id) = 0;
  virtual void onLinkReconnect(int32_t id) = 0;
  virtual void onLinkAdded(int32_t id) = 0;
  virtual void onLinkRemoved(int32_t id) = 0;

  // Set-up and login data.
  void attach(IDataHandler* dataSink, WinEventHandler* eventPump,
              IProxySettingProvider* proxyProvider, ISessionChannel* owner,
              uint32_t keepAliveInterval) {
    dataSink_ = dataSink;
    eventPump_ = eventPump;
    proxyProvider_ = proxyProvider;
    owner_ = owner;
    keepAliveInterval_ = keepAliveInterval;
  }

  // The owner's critical section, entered by the links' events and timers and
  // by the retry timer; given to every link, present and future.
  void setChannelLock(ChannelLock* lock) {
    channelLock_ = lock;
    for (auto& [id, entry] : links_) {
      entry->setChannelLock(lock);
    }
  }

  void setLoginInfo(uint32_t uid, uint32_t sid, const std::string& cookie) {
    uid_ = uid;
    sid_ = sid;
    cookie_ = cookie;
  }

  void setLoginValue(uint32_t value) {
    loginValue_ = value;
    if constexpr (kUdp) {
      for (auto& [id, entry] : links_) {
        entry->setLoginValue(value);
      }
    }
  }

  // Addresses and links.
  Entry* addLink(const ProxyAddress& address) {
    auto* entry = new Entry();
    entry->setConnOption(kLinkConnOption);
    entry->setDataSink(dataSink_);
    entry->setSink(this);
    entry->setProxySetting(proxyProvider_);
    entry->setChannelLock(channelLock_);
    entry->address = address;
    if constexpr (kUdp) {
      entry->setLoginValue(loginValue_);
      entry->setLoginInfo(uid_, sid_, cookie_);
    } else {
      entry->setSid(sid_);
    }
    entry->failures = 0;
    entry->rttEstimate = kInitialRttEstimate;
    entry->entryState = kEntryIdle;
    // Ids only grow until the whole set is rebuilt, so appending keeps the id order.
    const int32_t id = nextId_++;
    links_[id] = entry;
    sendOrder_.emplace_back(id, entry);
    return entry;
  }
  Entry* addTcpLink(const ProxyAddress& address) { return addLink(address); }
  Entry* addUdpLink(const ProxyAddress& address) { return addLink(address); }

  void addAddress(const ProxyAddress& address) {
    if (findLinkByAddress(address) != -1) {
      return;
    }
    int32_t id = nextId_;
    addLink(address);
    onLinkAdded(id);
  }

  void setAddresses(const std::vector<ProxyAddress>& addresses) {
    deleteAllLinks();
    for (const ProxyAddress& address : addresses) {
      if (findLinkByAddress(address) == -1) {
        addLink(address);
      }
    }
  }

  void removeAddress(const ProxyAddress& address) {
    int32_t id = findLinkByAddress(address);
    Entry* entry = find(id);
    if (entry == nullptr) {
      return;
    }
    bool active = entry->isActive();
    if (active) {
      closeLink(id);
    }
    eraseLink(id);
    retire(entry);
    if (active) {
      onLinkRemoved(id);
    }
  }

  // Frees every entry and stops the idle check, which has nothing left to watch.
  void deleteAllLinks() {
    retryTimer_.stop();
    nextId_ = 0;
    ++generation_;
    std::vector<Entry*> doomed;
    for (auto& [id, entry] : links_) {
      doomed.push_back(entry);
    }
    links_.clear();
    sendOrder_.clear();
    for (Entry* entry : doomed) {
      retire(entry);
    }
  }

  int32_t openLink(int32_t id) {
    if (id == -1) {
      id = pickIdleLink();
      if (id == -1) {
        return -1;
      }
    }
    Entry* entry = find(id);
    if (entry == nullptr) {
      return id;
    }
    startRetryTimer();
    entry->entryState = kEntryOpened;
    entry->connectTo(entry->address.ip, entry->address.ports, eventPump_);
    return id;
  }

  void closeLink(int32_t id) {
    Entry* entry = find(id);
    if (entry == nullptr || !entry->isActive()) {
      return;
    }
    entry->onTrial = false;
    entry->entryState = kEntryIdle;
    entry->close();
    stopRetryTimer();
  }

  void closeAll() {
    retryTimer_.stop();
    std::vector<int32_t> ids;
    for (const auto& [id, entry] : links_) {
      ids.push_back(id);
    }
    for (int32_t id : ids) {
      closeLink(id);
    }
  }

  // Queries.
  int32_t findLinkByAddress(const ProxyAddress& address) const {
    for (const auto& [id, entry] : links_) {
      if (entry->address == address) {
        return id;
      }
    }
    return -1;
  }

  int32_t findLinkId(const IConnectionBase* link) const {
    if (link == nullptr) {
      return -1;
    }
    for (const auto& [id, entry] : links_) {
      if (static_cast<const IConnectionBase*>(entry) == link) {
        return id;
      }
    }
    return -1;
  }

  std::map<int32_t, ProxyAddress> copyAddresses() const {
    std::map<int32_t, ProxyAddress> out;
    for (const auto& [id, entry] : links_) {
      out[id] = entry->address;
    }
    return out;
  }

  std::set<int32_t> getReadyAddresses() const {
    std::set<int32_t> out;
    for (const auto& [id, entry] : links_) {
      if (entry->isReady()) {
        out.insert(id);
      }
    }
    return out;
  }

  bool isLinkActive(int32_t id) const {
    const Entry* entry = find(id);
    return entry != nullptr && entry->isActive();
  }
  bool isLinkReady(int32_t id) const {
    const Entry* entry = find(id);
    return entry != nullptr && entry->isReady();
  }
  bool noLinkActive() const {
    for (const auto& [id, entry] : links_) {
      if (entry->isActive()) {
        return false;
      }
    }
    return true;
  }
  bool noLinkReady() const { return countReady() == 0; }
  bool anyLinkReady() const { return countReady() != 0; }
  uint32_t countReady() const {
    uint32_t n = 0;
    for (const auto& [id, entry] : links_) {
      n += entry->isReady() ? 1 : 0;
    }
    return n;
  }
  std::size_t linkCount() const { return links_.size(); }

  std::string getLinkName(int32_t id) const {
    const Entry* entry = find(id);
    return entry == nullptr ? std::string("Unknown") : ipToString(entry->address.ip);
  }
  uint16_t getLinkPort(int32_t id) const {
    const Entry* entry = find(id);
    return entry == nullptr ? 0 : entry->getPort();
  }
  void addRttSample(int32_t id, uint32_t rtt) {
    Entry* entry = find(id);
    if (entry != nullptr) {
      entry->addRttSample(rtt);
    }
  }
  const std::vector<uint32_t>* getRttHistory(int32_t id) const {
    const Entry* entry = find(id);
    return entry == nullptr ? nullptr : &entry->rttHistory();
  }

  // Fan-outs; also on the voice worker thread, under the owner's lock.
  void broadcastReady(core::OutPacket* packet) {
    for (const auto& [id, entry] : sendOrder_) {
      if (entry->isReady()) {
        entry->send(packet);
      }
    }
  }
  void broadcastConnecting(core::OutPacket* packet) {
    for (const auto& [id, entry] : sendOrder_) {
      if (entry->entryState == kEntryOpened) {
        entry->entryState = kEntryLoginSent;
        entry->send(packet);
      }
    }
  }
  int32_t sendOnFirstReady(core::OutPacket* packet) {
    for (const auto& [id, entry] : sendOrder_) {
      if (entry->isReady()) {
        entry->send(packet);
        return id;
      }
    }
    return -1;
  }
  void sendOnFirstConnecting(core::OutPacket* packet) {
    for (const auto& [id, entry] : sendOrder_) {
      if (entry->entryState == kEntryOpened) {
        entry->entryState = kEntryLoginSent;
        entry->send(packet);
        return;
      }
    }
  }

  void startRetryTimer() {
    if (noLinkActive()) {
      retryTimer_.start(kRetryIntervalMs);
    }
  }
  void stopRetryTimer() {
    if (noLinkActive()) {
      retryTimer_.stop();
    }
  }

  // Closes every active link that has heard nothing for longer than the idle
  // limit, as if it had reported itself closed. Ids are collected first and
  // each is looked up again before it is handled, since every closure can
  // remove entries or rebuild the whole set (whose ids restart at 0).
  void onRetryTimer() {
    const uint32_t now = os::timeGetTime();
    std::vector<int32_t> idle;
    for (const auto& [id, entry] : links_) {
      if (entry->isActive() &&
          static_cast<uint32_t>(now - entry->getLastActivity()) > kIdleLimitMs) {
        idle.push_back(id);
      }
    }
    const uint64_t generation = generation_;
    for (int32_t id : idle) {
      if (generation_ != generation) {
        return;
      }
      Entry* entry = find(id);
      if (entry != nullptr && entry->isActive()) {
        onChannelClose(entry);
      }
    }
  }

  Entry* find(int32_t id) {
    auto it = links_.find(id);
    return it == links_.end() ? nullptr : it->second;
  }
  const Entry* find(int32_t id) const {
    auto it = links_.find(id);
    return it == links_.end() ? nullptr : it->second;
  }

  ISessionChannel* owner() const { return owner_; }
  uint32_t keepAliveInterval() const { return keepAliveInterval_; }
  uint32_t uid() const { return uid_; }
  uint32_t sid() const { return sid_; }
  uint32_t loginValue() const { return loginValue_; }
  const std::string& cookie() const { return cookie_; }
  const std::map<int32_t, Entry*>& links() const { return links_; }
  // The same entries in id order, walked by the sends.
  const std::vector<std::pair<int32_t, Entry*>>& sendOrder() const { return sendOrder_; }
  bool isRetryTimerRunning() const { return retryTimer_.isRunning(); }

 protected:
  // Entry state 3 and the keep-alive. An entry that was not ready yet starts its trial; its
  // failures are kept until the trial is over.
  void becomeReady(Entry& entry) {
    if (!entry.isReady()) {
      entry.onTrial = true;
      entry.readySince = os::timeGetTime();
    }
    entry.entryState = kEntryReady;
    entry.startKeepAlive(keepAliveInterval_);
  }

  std::unique_lock<ChannelLock> enterChannel() const {
    if (channelLock_ == nullptr) {
      return {};
    }
    return std::unique_lock<ChannelLock>(*channelLock_);
  }

 private:
  void onRetryTimerFired() {
    auto channel = enterChannel();
    onRetryTimer();
  }

  // An entry that stayed ready for one keep-alive interval has proved itself: its failures go
  // back to 0. Checked at each keep-alive and whenever the entry leaves ready.
  void settleFailures(Entry& entry) {
    if (entry.onTrial && entry.isReady() &&
        static_cast<uint32_t>(os::timeGetTime() - entry.readySince) >= keepAliveInterval_) {
      entry.onTrial = false;
      entry.failures = 0;
    }
  }

  // Ends the entry's trial; true when it left ready before the trial was over.
  bool endTrial(Entry& entry) {
    settleFailures(entry);
    const bool shortLife = entry.onTrial;
    entry.onTrial = false;
    return shortLife;
  }

  bool isWornOut(const Entry& entry) const {
    return !kUdp && entry.failures == kTcpFailuresBeforeRemoval;
  }

  // Takes a closed TCP entry out at its second failure, retires it and tells the owner.
  void removeWornOut(int32_t id, Entry* entry) {
    eraseLink(id);
    retire(entry);
    onLinkRemoved(id);
  }

  void eraseLink(int32_t id) {
    links_.erase(id);
    std::erase_if(sendOrder_, [id](const auto& link) { return link.first == id; });
  }

  // Closes the entry, cuts it off from its sinks and frees it once the current dispatch has
  // returned: its own event or timer may be on the stack.
  static void retire(Entry* entry) {
    entry->close();
    entry->setSink(nullptr);
    entry->setDataSink(nullptr);
    entry->setChannelLock(nullptr);
    os::deleteLater(entry);
  }

  TimerHandler<MultiChannelHandler> retryTimer_;
  ISessionChannel* owner_ = nullptr;
  std::map<int32_t, Entry*> links_;                    // owned
  std::vector<std::pair<int32_t, Entry*>> sendOrder_;  // links_ again, as a vector
  std::string cookie_;                                 // a secret: never logged
  uint32_t uid_ = 0;
  uint32_t sid_ = 0;
  uint32_t loginValue_ = 0;
  uint32_t keepAliveInterval_ = 0;
  int32_t nextId_ = 0;
  uint64_t generation_ = 0;  // bumped whenever the whole set is rebuilt
  IDataHandler* dataSink_ = nullptr;
  WinEventHandler* eventPump_ = nullptr;
  IProxySettingProvider* proxyProvider_ = nullptr;
  ChannelLock* channelLock_ = nullptr;
};

}  // namespace protocol::channel
