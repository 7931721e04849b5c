// The sink of a link: the channel handler that owns it.
#pragma once

namespace protocol::channel {

class IConnectionBase;

// A link reports to its handler through these operations, on the user-interface thread.
class IChannelHandler {
 public:
  virtual ~IChannelHandler() = default;                        // slot 0
  virtual void onChannelKeepAlive(IConnectionBase* link) = 0;  // slot 1: keep-alive due
  virtual void onChannelReconnect(IConnectionBase* link) = 0;  // slot 2: moved to the next port
  virtual void onChannelClose(IConnectionBase* link) = 0;      // slot 3: out of ports, closed, idle
  virtual void onChannelConnected(IConnectionBase* /*link*/) {}  // slot 4
  virtual void onChannelReserved(void* /*arg*/) {}               // slot 5: nothing calls it
};

}  // namespace protocol::channel
