// sessionhost: loads the session module, joins channels and shows what the module reports.
#include <csignal>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "host/embedded_sim.h"
#include "host/event_log.h"
#include "host/local_video.h"
#include "host/options.h"
#include "host/session_host.h"
#include "host/stdin_reader.h"
#include "platform/os/clock.h"
#include "platform/os/files.h"
#include "platform/os/message_loop.h"
#include "platform/os/probe_socket.h"
#include "protocol/module_settings.h"

namespace {

using namespace sessionhost;

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
// How long the login connection may take to come up.
constexpr uint32_t kConnectTimeoutMs = 5000;

#ifndef SESSIONHOST_DEFAULT_MODULE
#define SESSIONHOST_DEFAULT_MODULE "libsessionmod.so"
#endif

void fail(const std::string& why) {
  std::cerr << "sessionhost: " << why << std::endl;
}

// The commands of a script file, parsed before anything starts.
bool readScript(const std::string& path, std::vector<Command>& commands) {
  std::ifstream in(path);
  if (!in) {
    fail("cannot read the script \"" + path + "\"");
    return false;
  }
  int number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    CommandResult r = parseCommand(line);
    if (!r.ok) {
      fail(path + ":" + std::to_string(number) + ": " + r.error);
      return false;
    }
    if (r.command.kind != Command::Kind::kNone)
      commands.push_back(std::move(r.command));
  }
  return true;
}

int runScript(SessionHost& host, const std::vector<Command>& commands) {
  for (const Command& c : commands) {
    std::string error;
    if (!host.execute(c, error)) {
      fail(error);
      return kExitFailure;
    }
    if (host.quitRequested())
      break;
  }
  return kExitOk;
}

// Commands typed on standard input; a failed command is reported and the next one is read.
int runInteractive(SessionHost& host) {
  // The reader's posted lines and end may still run after this returns (the host pumps the
  // loop while it shuts down), so they write into state they share, not into this frame.
  struct Input {
    std::deque<std::string> lines;
    bool ended = false;
  };
  auto input = std::make_shared<Input>();
  std::deque<std::string>& lines = input->lines;
  const bool& ended = input->ended;
  StdinReader reader([input](std::string line) { input->lines.push_back(std::move(line)); },
                     [input] { input->ended = true; });
  os::MessageLoop& loop = os::MessageLoop::current();
  while (!host.quitRequested()) {
    if (lines.empty()) {
      if (ended)
        break;
      loop.runUntil([&] { return !lines.empty() || ended; }, UINT32_MAX);
      continue;
    }
    const std::string line = std::move(lines.front());
    lines.pop_front();
    CommandResult r = parseCommand(line);
    std::string error;
    if (!r.ok)
      fail(r.error);
    else if (!host.execute(r.command, error))
      fail(error);
  }
  return kExitOk;
}

int run(const HostOptions& options) {
  // Before the first timer: everything that reads the clock follows the rate.
  if (options.clockRate != 1)
    os::setClockRate(options.clockRate);
  EventLog log;
  log.setQuiet(options.quiet);
  std::string error;
  if (!options.eventsPath.empty() && !log.openFile(options.eventsPath, error)) {
    fail(error);
    return kExitFailure;
  }
  std::vector<Command> script;
  if (!options.scriptPath.empty() && !readScript(options.scriptPath, script))
    return kExitUsage;
  if (!options.hostDir.empty()) {
    // The module looks for its marker files in the host folder (and keeps its log under it).
    std::error_code ec;
    const std::filesystem::path dir = std::filesystem::absolute(options.hostDir, ec);
    if (ec || !std::filesystem::is_directory(dir, ec)) {
      fail("--host-dir: \"" + options.hostDir + "\" is not a folder");
      return kExitUsage;
    }
    os::setExecutableDirOverride(dir.string());
  }

  // The main thread is the user-interface thread: its loop serves the module.
  os::MessageLoop::current();
  SessionHost host(options.uid, log);
  host.setLocalVideoFactory(startLocalVideoProcess);
  const std::string modulePath =
      options.modulePath.empty() ? std::string(SESSIONHOST_DEFAULT_MODULE) : options.modulePath;
  if (!host.openModule(modulePath, error)) {
    fail(error);
    return kExitFailure;
  }

  std::unique_ptr<EmbeddedSimulator> simulator;
  HostPort server;
  if (options.login) {
    server = *options.login;
  } else {
    SimulatorLogFn simLog;
    if (options.simLog) {
      // EventLog::say is safe from the simulator's thread; each line stays whole.
      simLog = [&log](const std::string& line) {
        const std::string own = "simulator: ";
        log.say(own + (line.rfind(own, 0) == 0 ? line.substr(own.size()) : line));
      };
    }
    simulator = startEmbeddedSimulator(error, std::move(simLog), options.simArgs);
    if (!simulator) {
      fail("no login server: " + error);
      return kExitFailure;
    }
    std::string why;
    server = *parseHostPort("127.0.0.1:" + std::to_string(simulator->loginPort()), why);
    log.say("simulator: started, login server on 127.0.0.1:" +
            std::to_string(simulator->loginPort()));
    host.setSimulatorCommands([&simulator](const std::string& line, std::string& reply) {
      return simulator->command(line, reply);
    });
    // The statistics texts name the simulator's receiver, unless the user named a place.
    if (std::getenv(protocol::kStatsHostVariable) == nullptr) {
      const std::string receiver = "127.0.0.1:" + std::to_string(simulator->statsPort());
      ::setenv(protocol::kStatsHostVariable, receiver.c_str(), 1);
      log.say("simulator: statistics receiver on " + receiver);
    }
  }
  // The user's ISP test addresses and the probe port, before any join.
  std::vector<std::pair<uint32_t, uint32_t>> ispTests = options.ispTests;
  std::optional<uint16_t> ispPort = options.ispPort;
  if (simulator) {
    if (ispTests.empty())
      ispTests = simulator->ispResponders();
    if (!ispPort && simulator->ispPort() != 0)
      ispPort = simulator->ispPort();
  }
  host.setIspTests(ispTests);
  if (ispPort)
    os::setIspTestPort(*ispPort);
  if (!host.connectLogin(server, kConnectTimeoutMs, error) || !host.startModule(error)) {
    fail(error);
    return kExitFailure;
  }

  int status = kExitOk;
  if (options.sid) {
    Command join;
    join.kind = Command::Kind::kJoin;
    join.sid = std::to_string(*options.sid);
    if (!host.execute(join, error)) {
      fail(error);
      status = kExitFailure;
    }
  }
  if (status == kExitOk)
    status = options.scriptPath.empty() ? runInteractive(host) : runScript(host, script);
  if (options.quiet) {
    // The last status is what a quiet run prints.
    log.setQuiet(false);
    Command last;
    last.kind = Command::Kind::kStatus;
    host.execute(last, error);
  }
  host.shutdown();
  simulator.reset();
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  const std::vector<std::string> args(argv + 1, argv + argc);
  const ParseResult parsed = parseOptions(args);
  if (!parsed.ok) {
    fail(parsed.error);
    std::cerr << "(sessionhost --help lists the options)" << std::endl;
    return kExitUsage;
  }
  if (parsed.options.help) {
    std::cout << usageText();
    return kExitOk;
  }
  return run(parsed.options);
}
