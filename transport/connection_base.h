#pragma once

#include <cstdint>

namespace core::Sockhub {
struct Packet;
}

namespace protocol::channel {

// One connection to one proxy as the event pump sees it. The pump looks the
// link up by connection id and calls slots 1 to 5 on the user-interface
// thread, one event at a time; the getters are read by the handlers and the
// session channel.
class IConnectionBase {
 public:
  virtual ~IConnectionBase() = default;  // slot 0
  virtual void onError() = 0;            // slot 1: event 3, or a connect timeout
  virtual void onConnected(core::Sockhub::Packet* packet) = 0;  // slot 2: event 0 (packet unused)
  virtual void onData(core::Sockhub::Packet* packet) = 0;       // slot 3: event 1, one whole packet
  virtual void touch() = 0;                                     // slot 4: event 4, bytes arrived
  virtual void onClosed() = 0;                                  // slot 5: event 2
  virtual uint32_t getReserved32() const = 0;                   // slot 6: only reset writes it (0)
  virtual int32_t getConnId() const = 0;                        // slot 7: -1 when none
  virtual uint32_t getIp() const = 0;                           // slot 8: network byte order
  virtual uint32_t getLocalIp() const = 0;                      // slot 9
  virtual uint16_t getPort() const = 0;        // slot 10: port of the current attempt
  virtual uint16_t getReserved16() const = 0;  // slot 11: only reset writes it (0)
  virtual bool isConnected() const = 0;        // slot 12: link state 3
  virtual bool isTcp() const = 0;              // slot 13
};

}  // namespace protocol::channel
