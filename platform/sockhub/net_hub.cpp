#include "platform/sockhub/net_hub.h"

#include <atomic>

#include "sockhub/sockhub_inspect.h"

namespace core::Sockhub {
namespace {
std::atomic<int32_t> g_nextId{1};
}

NetHub& NetHub::instance() {
  static NetHub hub;
  return hub;
}

int32_t NetHub::connCreate(const ConnAttr* attr) {
  if (attr == nullptr || attr->handler == nullptr ||
      (attr->type != kConnTcp && attr->type != kConnUdp)) {
    return -1;
  }
  return g_nextId.fetch_add(1);
}
int32_t NetHub::connConnect(int32_t) {
  return -1;
}
int32_t NetHub::connSend(int32_t, const Packet*) {
  return -1;
}
int32_t NetHub::connClose(int32_t) {
  return -1;
}
void NetHub::unregEvHandler(IEventHandler*) {}
int32_t NetHub::lastSocketError() {
  return 0;
}

namespace inspect {
std::vector<ConnSnapshot> CreatedConnections() {
  return {};
}
std::optional<ConnSnapshot> FindCreated(int32_t) {
  return std::nullopt;
}
void ClearCreated() {}
size_t LiveConnections() {
  return 0;
}
void Shutdown() {}
}  // namespace inspect

}  // namespace core::Sockhub
