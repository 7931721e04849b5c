#pragma once

#include "sockhub/sockhub.h"
#include "sockhub/sockhub_backend.h"

namespace core::Sockhub {

// The real network library: one io_context on one network thread.
class NetHub final : public Backend {
 public:
  static NetHub& instance();

  int32_t connCreate(const ConnAttr* attr) override;
  int32_t connConnect(int32_t connId) override;
  int32_t connSend(int32_t connId, const Packet* packet) override;
  int32_t connClose(int32_t connId) override;
  void unregEvHandler(IEventHandler* handler) override;
  int32_t lastSocketError() override;
};

}  // namespace core::Sockhub
