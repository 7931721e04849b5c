// proxysim: runs the proxy simulator as a process of its own until a bounded time has passed or
// it is interrupted. Runtime commands come one per line on standard input.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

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
constexpr int kPollMs = 200;
// A command line longer than this is refused and skipped.
constexpr size_t kMaxCommandBytes = 1024;

const char kUsage[] =
    "usage: proxysim [--channel FILE | --members N [--subs M] [--big-channel] | --channels N]\n"
    "                [--fault FAULT]... [--media PROXY]... [--isp RESPONDER]... [--seconds N]\n"
    "                [--zip] [--login-value N] [--voice-echo] [--quiet]\n"
    "  options also take the form --name=value\n";

const char kCommandsUsage[] =
    "commands on standard input, one per line:\n"
    "  media NAME kill       close the proxy's connections and sockets; later lists leave it out\n"
    "  media NAME delay=MS   its check and ping answers pretend MS more round trip\n"
    "  media NAME loss=P     it drops P% of the talker's voice\n"
    "  style double|single|free\n"
    "                        order double or single media (830|2, 836|2), or lift both\n"
    "  isp ID delay=MS|silent\n"
    "                        the ISP responder's answers pretend MS more round trip, or stop\n"
    "  double refuse|grant   the answer to a double-media request (252|2) refuses or grants\n";

void printUsage(std::ostream& out) {
  out << kUsage << proxysim::kSimOptionsUsage
      << "  --quiet          print only the addresses and the command replies\n"
      << kCommandsUsage;
}

// Exit status 2 marks a wrong command line; a simulator that fails to start exits with 1.
int usageError(const std::string& why) {
  std::cerr << "proxysim: " << why << "\n";
  printUsage(std::cerr);
  return 2;
}

// Cuts the lines out of what standard input gave and runs each as a command.
class CommandReader {
 public:
  CommandReader(proxysim::Simulator& sim, std::mutex& printMutex)
      : sim_(sim), printMutex_(printMutex) {}

  // False once standard input has ended.
  bool readAvailable() {
    // A single read per call, made after poll reported input, so the main loop is not held up. The
    // chunk may hold several lines or a piece of one; an unfinished piece waits in line_ for the
    // next call.
    char buf[4096];
    const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n <= 0)
      return false;
    for (ssize_t i = 0; i < n; ++i) {
      if (buf[i] != '\n') {
        // Bytes past the limit are dropped up to the newline, so line_ stays at 1024 bytes or
        // fewer and an overlong line gets one error reply instead of running cut short.
        if (line_.size() < kMaxCommandBytes)
          line_.push_back(buf[i]);
        else
          tooLong_ = true;
        continue;
      }
      runLine();
    }
    return true;
  }

 private:
  void runLine() {
    std::string line;
    // The buffer and the flag are both reset before the early return below, so an ignored line
    // leaves nothing behind for the next one.
    line.swap(line_);
    const bool tooLong = tooLong_;
    tooLong_ = false;
    // Input with CRLF line ends leaves the '\r' here; it would otherwise become part of the last
    // word.
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    // Blank lines and lines starting with '#' get no reply, so a script that counts replies must
    // not count them.
    if (line.find_first_not_of(" \t") == std::string::npos || line[0] == '#')
      return;
    // The command runs before the print lock is taken. The log callback locks the same mutex,
    // which is not recursive, so a line logged from this thread during the command would deadlock
    // if the lock were already held.
    const proxysim::CommandResult r =
        tooLong ? proxysim::CommandResult{false, "command too long"} : sim_.command(line);
    std::lock_guard<std::mutex> lock(printMutex_);
    std::cout << (r.ok ? "ok: " : "error: ") << r.reply << "\n" << std::flush;
  }

  proxysim::Simulator& sim_;
  std::mutex& printMutex_;
  std::string line_;
  bool tooLong_ = false;
};

}  // namespace

// Parses the options, starts the simulator, prints its addresses, then alternates between stop
// signals and command input until the simulator stops running or a signal comes.
int main(int argc, char** argv) {
  // Ctrl-C and termination are taken by sigtimedwait below, on this thread only; blocked
  // first, so that one arriving while the simulator starts is not lost.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  // Threads inherit the mask of the thread that creates them, so this has to precede sim.start for
  // the signals to stay pending until the main loop collects them.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  proxysim::SimConfig config;
  // Set before the options are parsed, so that it holds unless they replace it.
  config.lifetimeMs = proxysim::kDefaultSeconds * 1000;
  bool quiet = false;
  std::vector<std::string> simArgs;
  // Help is answered as soon as it is seen, even after a wrong option, because the other arguments
  // are only collected here and parsed after the loop.
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      printUsage(std::cout);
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
  // Static storage lets the log lambda use the mutex without a capture and keeps it alive until
  // after sim is destroyed.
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
    // The simulator already runs at this point; the lock keeps its log lines from landing in the
    // middle of the address list.
    std::lock_guard<std::mutex> lock(printMutex);
    std::cout << "login server " << sim.loginAddress() << "\n"
              << "signal proxies 127.0.0.1:" << ports.signal[0] << " 127.0.0.1:" << ports.signal[1]
              << "\n";
    // The index alone decides the printed address, so ports.media must keep the order in which the
    // proxies were given their addresses.
    for (size_t k = 0; k < ports.media.size(); ++k) {
      const proxysim::MediaPorts& m = ports.media[k];
      std::cout << "media proxy " << m.name << " isp " << m.isp << " tcp "
                << proxysim::mediaProxyAddress(k) << ":" << m.tcp << " udp "
                << proxysim::mediaProxyAddress(k) << ":" << m.udp << "\n";
    }
    for (size_t k = 0; k < ports.isps.size(); ++k) {
      std::cout << "isp responder " << ports.isps[k].id << " udp "
                << proxysim::ispResponderAddress(k) << ":" << ports.isp << "\n";
    }
    std::cout << "statistics receiver 127.0.0.1:" << ports.stats << "\n";
    std::cout << std::flush;
  }

  CommandReader commands(sim, printMutex);
  bool inputOpen = true;
  const timespec noWait{0, 0};
  while (sim.running()) {
    // With a zero timeout this only collects a signal that is already pending and returns -1 when
    // there is none.
    const int sig = sigtimedwait(&stopSignals, nullptr, &noWait);
    if (sig == SIGINT || sig == SIGTERM)
      break;
    pollfd input{STDIN_FILENO, POLLIN, 0};
    // After end of input, polling the descriptor would return at once each time and the loop would
    // spin. Polling nothing just sleeps 200 ms, and the simulator keeps running without commands.
    if (!inputOpen) {
      ::poll(nullptr, 0, kPollMs);
      continue;
    }
    // A hangup also makes poll return above 0; the read then reports the end and closes the input
    // side.
    if (::poll(&input, 1, kPollMs) > 0)
      inputOpen = commands.readAvailable();
  }
  sim.stop();
  return 0;
}
