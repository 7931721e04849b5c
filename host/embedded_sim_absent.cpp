// Built into sessionhost when this build has no simulator library.
#include "host/embedded_sim.h"

namespace sessionhost {

std::unique_ptr<EmbeddedSimulator> startEmbeddedSimulator(std::string& error, SimulatorLogFn,
                                                          const std::vector<std::string>&) {
  error = "this build has no built-in simulator; give --login HOST:PORT";
  return nullptr;
}

}  // namespace sessionhost
