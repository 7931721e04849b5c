// proxysim: runs the proxy simulator as a process of its own until a bounded time has passed or
// it is interrupted.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "sim/simulator.h"

namespace {

constexpr uint32_t kDefaultSeconds = 600;
constexpr uint32_t kMaxSeconds = 24 * 60 * 60;
// How often the main thread looks whether the simulator stopped by itself.
constexpr long kPollNanoseconds = 200 * 1000 * 1000;

const char kUsage[] =
    "usage: proxysim [--channel FILE] [--fault FAULT]... [--seconds N] [--zip]\n"
    "                [--login-value N] [--quiet]\n"
    "  --channel FILE   the channel to serve (default: a built-in channel)\n"
    "  --fault FAULT    misbehave: NAME[=VALUE][@login|@signal|@media], NAME one of\n"
    "                   refuse-lbs=STATUS lbs-rescode=CODE refuse-login=KIND\n"
    "                   login-rescode=CODE ignore-lbs=SID deny-access=VALUE redirect drop=N\n"
    "                   silent truncate badlen=L random=N find-rescode=CODE find-twice\n"
    "                   find-wrong-id\n"
    "  --seconds N      stop after N seconds (default 600, at most 86400)\n"
    "  --zip            send the channel information compressed\n"
    "  --login-value N  the value of the signal login answer\n"
    "  --quiet          print only the addresses\n";

bool parseU32(const std::string& text, uint32_t& out) {
  if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  const unsigned long long v = std::strtoull(text.c_str(), nullptr, 10);
  if (v > 0xFFFFFFFFull)
    return false;
  out = static_cast<uint32_t>(v);
  return true;
}

int usageError(const std::string& why) {
  std::cerr << "proxysim: " << why << "\n" << kUsage;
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
  uint32_t seconds = kDefaultSeconds;
  bool quiet = false;
  std::vector<std::string> args(argv + 1, argv + argc);
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool hasValue = i + 1 < args.size();
    if (a == "--help" || a == "-h") {
      std::cout << kUsage;
      return 0;
    } else if (a == "--channel" && hasValue) {
      auto parsed = proxysim::loadChannelFile(args[++i]);
      if (!parsed.channel)
        return usageError(parsed.error);
      config.channel = *parsed.channel;
    } else if (a == "--fault" && hasValue) {
      std::string error;
      if (!proxysim::addFault(config.faults, args[++i], error))
        return usageError(error);
    } else if (a == "--seconds" && hasValue) {
      if (!parseU32(args[++i], seconds) || seconds == 0 || seconds > kMaxSeconds)
        return usageError("--seconds needs a number from 1 to 86400");
    } else if (a == "--login-value" && hasValue) {
      if (!parseU32(args[++i], config.loginValue))
        return usageError("--login-value needs a number");
    } else if (a == "--zip") {
      config.zipChannelInfo = true;
    } else if (a == "--quiet") {
      quiet = true;
    } else {
      return usageError("unknown or incomplete option \"" + a + "\"");
    }
  }
  config.lifetimeMs = seconds * 1000;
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
