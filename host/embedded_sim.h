// The simulator that sessionhost starts inside its own process when no --login is given.
//
// The simulator library implements startEmbeddedSimulator. It runs on threads of its own (the
// host's main thread only pumps the host's loop) and listens on 127.0.0.1 only, on ports the
// system picks (port 0). Its login server speaks the framed protocol of docs/login-connection.md.
// The host itself never links the module's code, so the library must not link it either.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace sessionhost {

class EmbeddedSimulator {
 public:
  // Stops every server and joins the simulator's threads.
  virtual ~EmbeddedSimulator() = default;
  // The login server's port on 127.0.0.1.
  virtual uint16_t loginPort() const = 0;
};

// Starts the simulator; null, with the reason in error, when it cannot. Called on the host's
// main thread.
std::unique_ptr<EmbeddedSimulator> startEmbeddedSimulator(std::string& error);

}  // namespace sessionhost
