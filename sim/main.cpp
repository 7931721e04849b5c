// proxysim: runs the proxy simulator as a process of its own until a bounded time has passed or
// it is interrupted.
#include <signal.h>

#include <cstdio>
#include <ctime>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "sim/sim_options.h"
#include "sim/simulator.h"

namespace {

// How often the main thread looks whether the simulator stopped by itself.
constexpr long kPollNanoseconds = 200 * 1000 * 1000;

const char kUsage[] =
    "usage: proxysim [--channel FILE] [--fault FAULT]... [--seconds N] [--zip]\n"
    "                [--login-value N] [--quiet]\n"
    "  options also take the form --name=value\n";

int usageError(const std::string& why) {
  std::cerr << "proxysim: " << why << "\n"
            << kUsage << proxysim::kSimOptionsUsage
            << "  --quiet          print only the addresses\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // Ctrl-C and termination are taken by sigtimedwait below, on this thread only; blocked
  // first, so that one arriving while the simulator starts is not lost.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  proxysim::SimConfig config;
  config.lifetimeMs = proxysim::kDefaultSeconds * 1000;
  bool quiet = false;
  std::vector<std::string> simArgs;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::cout << kUsage << proxysim::kSimOptionsUsage
                << "  --quiet          print only the addresses\n";
      return 0;
    }
    if (a == "--quiet")
      quiet = true;
    else
      simArgs.push_back(a);
  }
  std::string optionError;
  if (!proxysim::parseSimOptions(simArgs, config, optionError))
    return usageError(optionError);
  static std::mutex printMutex;
  if (!quiet) {
    config.log = [](const std::string& line) {
      std::lock_guard<std::mutex> lock(printMutex);
      std::cerr << "proxysim: " << line << "\n";
    };
  }

  proxysim::Simulator sim;
  std::string error;
  if (!sim.start(config, error)) {
    std::cerr << "proxysim: " << error << "\n";
    return 1;
  }
  const proxysim::SimPorts ports = sim.ports();
  {
    std::lock_guard<std::mutex> lock(printMutex);
    std::cout << "login server " << sim.loginAddress() << "\n"
              << "signal proxies 127.0.0.1:" << ports.signal[0] << " 127.0.0.1:" << ports.signal[1]
              << "\n"
              << "media proxy tcp 127.0.0.1:" << ports.mediaTcp
              << " udp 127.0.0.1:" << ports.mediaUdp << "\n"
              << std::flush;
  }

  const timespec slice{0, kPollNanoseconds};
  while (sim.running()) {
    const int sig = sigtimedwait(&stopSignals, nullptr, &slice);
    if (sig == SIGINT || sig == SIGTERM)
      break;
  }
  sim.stop();
  return 0;
}
