// A link that the event pump and the intake can look up by connection id: every event is
// ignored and every getter answers a fixed value. Tests derive from it to record events.
#pragma once

#include <cstdint>

#include "transport/connection_base.h"

namespace test {

class StubLink : public protocol::channel::IConnectionBase {
 public:
  explicit StubLink(int32_t connId) : connId_(connId) {}

  void onError() override {}
  void onConnected(core::Sockhub::Packet*) override {}
  void onData(core::Sockhub::Packet*) override {}
  void touch() override {}
  void onClosed() override {}
  uint32_t getReserved32() const override { return 0; }
  int32_t getConnId() const override { return connId_; }
  uint32_t getIp() const override { return 0; }
  uint32_t getLocalIp() const override { return 0; }
  uint16_t getPort() const override { return 0; }
  uint16_t getReserved16() const override { return 0; }
  bool isConnected() const override { return true; }
  bool isTcp() const override { return true; }

 private:
  int32_t connId_;
};

}  // namespace test
