// The simulator that sessionhost starts inside its own process when no --login is given.
//
// The simulator library implements startEmbeddedSimulator. It runs on threads of its own (the
// host's main thread only pumps the host's loop) and listens on loopback only (127.0.0.1, and
// 127.0.0.10 and up for its media proxies, 127.0.0.20 and up for its ISP responders), on ports the
// system picks (port 0). Its login server speaks the framed protocol of docs/login-connection.md.
// The library reuses the module's packet classes, so the host carries a copy of the module's code
// besides the module it loads: that copy's symbols stay hidden, and the simulator switches its copy
// of the log off so that only the loaded module writes the module's log file.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace sessionhost {

class EmbeddedSimulator {
 public:
  // Stops every server and joins the simulator's threads.
  virtual ~EmbeddedSimulator() = default;
  // The login server's port on 127.0.0.1.
  virtual uint16_t loginPort() const = 0;
  // Runs one of the simulator's runtime commands (proxysim's standard-input form); false, with
  // the reason in `reply`, when it was not taken.
  virtual bool command(const std::string& line, std::string& reply) = 0;
  // The ISP responders as (ISP id, IPv4 address in network byte order), and their one port.
  virtual std::vector<std::pair<uint32_t, uint32_t>> ispResponders() const = 0;
  virtual uint16_t ispPort() const = 0;
  // The statistics receiver's port on 127.0.0.1.
  virtual uint16_t statsPort() const = 0;
};

// Receives each line the simulator writes, on the simulator's own thread.
using SimulatorLogFn = std::function<void(const std::string&)>;

// Starts the simulator with its options (each "--name" or "--name=value", as proxysim takes
// them); null, with the reason in error, when an option is bad or the simulator cannot start.
// Called on the host's main thread. `log` may be empty.
std::unique_ptr<EmbeddedSimulator> startEmbeddedSimulator(
    std::string& error, SimulatorLogFn log = {}, const std::vector<std::string>& args = {});

}  // namespace sessionhost
