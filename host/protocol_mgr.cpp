/*
 * Takes the messages a module posts, records them and hands them to the module's target from the
 * message loop. onModuleMsg shows the message to the target at once, then queues it and posts one
 * task, which runs handleOne for the message at the head of the queue. The module's other
 * questions, about version and proxy, are recorded and answered on the spot.
 */
#include "host/protocol_mgr.h"

#include "host/module_msg_text.h"
#include "platform/os/message_loop.h"

namespace sessionhost {

void HostProxySettingProvider::getProxySetting(protocol::ProxySetting& setting) {
  setting = protocol::ProxySetting{};
  log_.record("getProxySetting", std::nullopt, "", JsonObject().add("type", setting.type));
}

HostProtocolMgr::HostProtocolMgr(EventLog& log) : log_(log), provider_(log) {}

HostProtocolMgr::~HostProtocolMgr() = default;

void HostProtocolMgr::attach(uint32_t moduleId, ModuleMsgTarget* target) {
  targets_[moduleId] = target;
}

void HostProtocolMgr::detach(uint32_t moduleId) {
  targets_.erase(moduleId);
}

void HostProtocolMgr::dropPending(uint32_t moduleId) {
  for (auto it = queue_.begin(); it != queue_.end();) {
    if (it->moduleId == moduleId)
      it = queue_.erase(it);
    else
      ++it;
  }
}

void HostProtocolMgr::onModuleMsg(uint32_t moduleId, int32_t channel,
                                  protocol::ModuleExchangeMsg* msg) {
  // Ownership is taken before anything else, so the message is freed on whichever path it leaves.
  std::unique_ptr<protocol::ModuleExchangeMsg> owned(msg);
  if (!owned)
    return;
  MsgDescription d = describeModuleMsg(moduleId, channel, *owned);
  log_.record(d.name, d.code, d.line, d.fields);
  auto target = targets_.find(moduleId);
  if (target != targets_.end())
    target->second->onModuleMsgArrived(channel, *owned);
  queue_.push_back({moduleId, channel, std::move(owned)});
  // The loop may still hold the task after this manager is destroyed; the expired weak pointer
  // then keeps the task from touching it.
  std::weak_ptr<int> alive = alive_;
  os::MessageLoop::current().postTask([this, alive] {
    if (alive.lock())
      handleOne();
  });
}

void HostProtocolMgr::handleOne() {
  if (queue_.empty())
    return;  // dropped before its turn
  // The message leaves the queue before its handler runs, since the handler may post or drop
  // messages and so change the queue.
  Queued q = std::move(queue_.front());
  queue_.pop_front();
  // Looked up anew, as the target may have been detached or replaced since the message was posted.
  auto it = targets_.find(q.moduleId);
  if (it == targets_.end())
    return;  // no one takes this module's messages; q.msg is deleted here
  it->second->onModuleMsg(q.channel, std::move(q.msg));
}

uint32_t HostProtocolMgr::getVersionKey() {
  log_.record("getVersionKey", std::nullopt, "", JsonObject().add("value", kHostVersionKey));
  return kHostVersionKey;
}

uint32_t HostProtocolMgr::getVersionExtra() {
  log_.record("getVersionExtra", std::nullopt, "", JsonObject().add("value", kHostVersionExtra));
  return kHostVersionExtra;
}

protocol::IProxySettingProvider* HostProtocolMgr::getProxySettingProvider() {
  log_.record("getProxySettingProvider", std::nullopt, "", JsonObject());
  return &provider_;
}

}  // namespace sessionhost
