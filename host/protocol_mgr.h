// The host's module manager: the IProtocolMgr a module is created with, and the host's
// proxy-setting provider it hands out.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>

#include "host/event_log.h"
#include "protocol/iprotocol_mgr.h"
#include "protocol/module_exchange_msg.h"
#include "protocol/proxy_setting.h"

namespace sessionhost {

// The key under which this host's wanted module version appears in the servers' version lists.
inline constexpr uint32_t kHostVersionKey = 1;
inline constexpr uint32_t kHostVersionExtra = 0;

// No proxy: TCP links connect directly.
class HostProxySettingProvider : public protocol::IProxySettingProvider {
 public:
  explicit HostProxySettingProvider(EventLog& log) : log_(log) {}
  void getProxySetting(protocol::ProxySetting& setting) override;

 private:
  EventLog& log_;
};

// Receives the messages of one module, each in a loop turn after the module posted it.
class ModuleMsgTarget {
 public:
  // Inside the module's call, as the message is posted: the target only looks (it may read the
  // getters of the module's live objects and note what it learns) and acts in onModuleMsg.
  virtual void onModuleMsgArrived(int32_t channel, const protocol::ModuleExchangeMsg& msg) {
    (void)channel;
    (void)msg;
  }
  virtual void onModuleMsg(int32_t channel, std::unique_ptr<protocol::ModuleExchangeMsg> msg) = 0;

 protected:
  ~ModuleMsgTarget() = default;
};

class HostProtocolMgr : public protocol::IProtocolMgr {
 public:
  explicit HostProtocolMgr(EventLog& log);
  ~HostProtocolMgr();
  HostProtocolMgr(const HostProtocolMgr&) = delete;
  HostProtocolMgr& operator=(const HostProtocolMgr&) = delete;

  // Messages of moduleId go to target; messages of a module without a target are dropped.
  void attach(uint32_t moduleId, ModuleMsgTarget* target);
  void detach(uint32_t moduleId);
  // Deletes the queued messages of moduleId unhandled. Their destructors live in the module, so
  // this runs before the module is released.
  void dropPending(uint32_t moduleId);
  size_t pendingCount() const { return queue_.size(); }

  // Called by the module on the user-interface thread. Records the message and queues it; it is
  // handled in a later loop turn, never inside this call.
  void onModuleMsg(uint32_t moduleId, int32_t channel, protocol::ModuleExchangeMsg* msg) override;
  uint32_t getVersionKey() override;
  uint32_t getVersionExtra() override;
  protocol::IProxySettingProvider* getProxySettingProvider() override;

 private:
  struct Queued {
    uint32_t moduleId;
    int32_t channel;
    std::unique_ptr<protocol::ModuleExchangeMsg> msg;
  };

  void handleOne();

  EventLog& log_;
  HostProxySettingProvider provider_;
  std::map<uint32_t, ModuleMsgTarget*> targets_;
  std::deque<Queued> queue_;
  // Posted tasks run only while this lives.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace sessionhost
