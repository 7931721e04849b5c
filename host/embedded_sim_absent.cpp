// Built into sessionhost when this build has no simulator library.
#include "host/embedded_sim.h"
#include "host/local_video.h"

namespace sessionhost {

std::unique_ptr<EmbeddedSimulator> startEmbeddedSimulator(std::string& error, SimulatorLogFn,
                                                          const std::vector<std::string>&) {
  error = "this build has no built-in simulator; give --login HOST:PORT";
  return nullptr;
}

std::unique_ptr<LocalVideoProcess> startLocalVideoProcess(uint32_t, LocalVideoOutput,
                                                          LocalVideoOutput) {
  return nullptr;
}

}  // namespace sessionhost
