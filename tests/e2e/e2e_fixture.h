// The fixture of the end-to-end tests: the proxy simulator with chosen faults, the host's core in
// this process (the test thread is its user-interface thread), the module loaded by dlopen, and
// bounded pumps of the host's loop while the simulator answers on its own thread.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <streambuf>
#include <string>
#include <vector>

#include "host/event_log.h"
#include "host/options.h"
#include "host/session_host.h"
#include "platform/os/clock.h"
#include "platform/os/message_loop.h"
#include "platform/os/probe_socket.h"
#include "protocol/module_settings.h"
#include "sim/simulator.h"
#include "userstore/store_admin.h"

namespace e2e {

// Longest a single step of a flow may take on loopback before the test fails.
constexpr uint32_t kStepMs = 10000;
// How long a test looks for something that must not happen.
constexpr uint32_t kQuietMs = 300;
// The simulator stops by itself after this, should a test hang.
constexpr uint32_t kSimLifetimeMs = 5 * 60 * 1000;
// The channel id the tests join; the simulator answers with its own sid and this as the asid.
inline const std::string kJoinText = "4242";
constexpr uint32_t kChannelSid = 12345;

constexpr uint32_t uriOf(uint32_t number, uint32_t service) {
  return number << 8 | service;
}
constexpr uint32_t kUriLbs = uriOf(1, 8);
constexpr uint32_t kUriSerialPack = uriOf(800, 2);
constexpr uint32_t kUriLoginSignal = uriOf(831, 2);
constexpr uint32_t kUriGetMediaProxyInfo = uriOf(820, 2);
constexpr uint32_t kUriGetSessionInfo = uriOf(823, 2);
constexpr uint32_t kUriLeaveSignal = uriOf(808, 2);
constexpr uint32_t kUriLoginMedia = uriOf(803, 2);

// std::cout's lines (the host's readable output) kept for the test. The host writes them under
// its log's lock from any thread; this buffer has a lock of its own for the test's reads.
class CapturedOutput : public std::streambuf {
 public:
  CapturedOutput() : previous_(std::cout.rdbuf(this)) {}
  ~CapturedOutput() override { std::cout.rdbuf(previous_); }

  // What was written since the last mark().
  std::string text() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return text_.substr(mark_);
  }
  void mark() {
    std::lock_guard<std::mutex> lock(mutex_);
    mark_ = text_.size();
  }
  bool contains(const std::string& part) const { return text().find(part) != std::string::npos; }

 protected:
  int_type overflow(int_type c) override {
    if (c != traits_type::eof()) {
      std::lock_guard<std::mutex> lock(mutex_);
      text_.push_back(static_cast<char>(c));
    }
    return c;
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    std::lock_guard<std::mutex> lock(mutex_);
    text_.append(s, static_cast<size_t>(n));
    return n;
  }

 private:
  std::streambuf* previous_;
  mutable std::mutex mutex_;
  std::string text_;  // guarded by mutex_
  size_t mark_ = 0;   // guarded by mutex_
};

// Once per process: the module's log goes to a folder of its own, removed at the end.
class DataFolder : public ::testing::Environment {
 public:
  void SetUp() override {
    char pattern[] = "/tmp/sessionmod_e2e_XXXXXX";
    if (mkdtemp(pattern) != nullptr) {
      dir_ = pattern;
      setenv("XDG_DATA_HOME", dir_.c_str(), 1);
    }
  }
  void TearDown() override {
    std::error_code ec;
    if (!dir_.empty())
      std::filesystem::remove_all(dir_, ec);
  }

 private:
  std::string dir_;
};

inline ::testing::Environment* const kDataFolder =
    ::testing::AddGlobalTestEnvironment(new DataFolder);

class E2eTest : public ::testing::Test {
 protected:
  // Each test's local user is a fresh one, so no user data carries over.
  E2eTest() : uid_(nextUid()) {}

  void TearDown() override { endCase(); }

  // Ends one run of host and simulator; a table-driven test calls it between its cases.
  void endCase() {
    if (host_) {
      host_->shutdown();
      host_.reset();
    }
    sim_.stop();
    os::MessageLoop::current().pumpPending();
    Userstore::admin::removeUser(uid_);
  }

  // Starts the simulator, loads the module, connects the login connection and creates the
  // module object. When a step fails there is no host, and the commands below fail the test.
  void start(const proxysim::FaultOptions& faults = {}) {
    proxysim::SimConfig config;
    config.faults = faults;
    startWith(std::move(config));
  }
  void startWith(proxysim::SimConfig config) {
    config.lifetimeMs = kSimLifetimeMs;
    std::string error;
    ASSERT_TRUE(sim_.start(config, error)) << error;
    // The module's statistics texts name this simulator's receiver.
    setenv(protocol::kStatsHostVariable,
           ("127.0.0.1:" + std::to_string(sim_.ports().stats)).c_str(), 1);
    startHost(sim_.ports().login);
    // The host's sim command reaches this simulator.
    if (host_) {
      host_->setSimulatorCommands([this](const std::string& line, std::string& reply) {
        const proxysim::CommandResult r = sim_.command(line);
        reply = r.reply;
        return r.ok;
      });
    }
  }

  // The host part alone, against any login server on 127.0.0.1.
  void startHost(uint16_t loginPort) {
    std::string error;
    logMark_ = log_.size();
    output_.mark();
    auto host = std::make_unique<Host>(uid_, log_);
    ASSERT_TRUE(host->openModule(SESSIONMOD_SO_PATH, error)) << error;
    const std::optional<sessionhost::HostPort> server =
        sessionhost::parseHostPort("127.0.0.1:" + std::to_string(loginPort), error);
    ASSERT_TRUE(server.has_value()) << error;
    ASSERT_TRUE(host->connectLogin(*server, kStepMs, error)) << error;
    ASSERT_TRUE(host->startModule(error)) << error;
    host_ = std::move(host);
  }

  static proxysim::FaultOptions faults(const std::vector<std::string>& texts) {
    proxysim::FaultOptions f;
    for (const std::string& t : texts) {
      std::string error;
      EXPECT_TRUE(proxysim::addFault(f, t, error)) << t << ": " << error;
    }
    return f;
  }

  bool run(sessionhost::Command::Kind kind, const std::string& sid = std::string()) {
    sessionhost::Command c;
    c.kind = kind;
    c.sid = sid;
    return execute(c);
  }
  bool execute(const sessionhost::Command& c) {
    if (!host_) {
      ADD_FAILURE() << "the host did not start";
      return false;
    }
    std::string error;
    const bool ok = host_->execute(c, error);
    EXPECT_TRUE(ok) << error;
    return ok;
  }
  // One command line as a script would give it; a line that does not parse fails the case.
  bool runLine(const std::string& line) {
    const sessionhost::CommandResult r = sessionhost::parseCommand(line);
    EXPECT_TRUE(r.ok) << line << ": " << r.error;
    return r.ok && execute(r.command);
  }
  bool join(const std::string& sid = kJoinText) {
    return run(sessionhost::Command::Kind::kJoin, sid);
  }
  // The host's sim command.
  bool simCommand(const std::string& text) {
    if (!host_) {
      ADD_FAILURE() << "the host did not start";
      return false;
    }
    sessionhost::Command c;
    c.kind = sessionhost::Command::Kind::kSim;
    c.text = text;
    std::string error;
    const bool ok = host_->execute(c, error);
    EXPECT_TRUE(ok) << error;
    return ok;
  }
  void leave() { run(sessionhost::Command::Kind::kLeave); }
  void status() { run(sessionhost::Command::Kind::kStatus); }

  // Pumps the host's loop until done() holds, at most timeoutMs of real time.
  bool pumpUntil(const std::function<bool()>& done, uint32_t timeoutMs = kStepMs) {
    return os::MessageLoop::current().runUntil(done, timeoutMs);
  }
  // Pumps for a while and reports whether done() ever held.
  bool pumpAndWatch(const std::function<bool()>& done, uint32_t ms = kQuietMs) {
    bool seen = false;
    os::MessageLoop::current().runUntil(
        [&] {
          seen = seen || done();
          return seen;
        },
        ms);
    return seen;
  }

  // The host's record of calls between host and module ("name" or "name:code").
  // Only the events of the current case count.
  bool saw(const std::string& pattern) const { return log_.find(logMark_, pattern).has_value(); }
  size_t count(const std::string& pattern) const {
    size_t n = 0;
    for (std::optional<size_t> at = log_.find(logMark_, pattern); at;
         at = log_.find(*at + 1, pattern))
      ++n;
    return n;
  }
  bool sawInOrder(const std::vector<std::string>& patterns) const {
    size_t from = logMark_;
    for (const std::string& p : patterns) {
      const std::optional<size_t> at = log_.find(from, p);
      if (!at)
        return false;
      from = *at + 1;
    }
    return true;
  }
  bool pumpUntilSeen(const std::string& pattern, uint32_t timeoutMs = kStepMs) {
    return pumpUntil([&] { return saw(pattern); }, timeoutMs);
  }

  uint32_t received(proxysim::Where where, uint32_t uri) const { return sim_.received(where, uri); }
  // Lines of the simulator that contain `part`.
  size_t simLines(const std::string& part) const {
    size_t n = 0;
    for (const std::string& line : sim_.lines())
      n += line.find(part) != std::string::npos ? 1 : 0;
    return n;
  }
  std::string simLog() const {
    std::string all;
    for (const std::string& line : sim_.lines())
      all += line + "\n";
    return all;
  }

  // What sessionhost does with the built-in simulator: its ISP responders are the user's test
  // addresses and its port the probes' port (a test that calls this restores the port).
  void useSimIspResponders() {
    std::vector<std::pair<uint32_t, uint32_t>> tests;
    for (const proxysim::IspPorts& isp : sim_.ports().isps)
      tests.emplace_back(isp.id, isp.ip);
    host_->setIspTests(tests);
    os::setIspTestPort(sim_.ports().isp);
  }
  // The host's last media line ("media: ...").
  std::string lastMediaLine() const {
    const std::string text = output_.text();
    const size_t at = text.rfind("media: ");
    return at == std::string::npos ? std::string() : text.substr(at, text.find('\n', at) - at);
  }

  // The channels the local user's data holds records for: the module keeps one per live
  // session and drops it when the session is deleted.
  std::vector<uint32_t> channelData() const { return Userstore::admin::channelDataIds(uid_); }

  // Everything a failed expectation needs to be understood.
  std::string context() const {
    return "--- host ---\n" + output_.text() + "--- simulator ---\n" + simLog();
  }

  static uint32_t nextUid() {
    static uint32_t next = 5000;
    return ++next;
  }

  CapturedOutput output_;
  sessionhost::EventLog log_;
  size_t logMark_ = 0;
  uint32_t uid_;
  proxysim::Simulator sim_;
  // The host as the test owns it: nothing derives from it, so it is deleted as what it is.
  class Host final : public sessionhost::SessionHost {
   public:
    using SessionHost::SessionHost;
  };
  std::unique_ptr<Host> host_;
};

// The same, with the module's timers on a clock the test moves (the sockets stay real).
class E2eClockTest : public E2eTest {
 protected:
  // A step of the moved clock and the real time the network gets after each.
  static constexpr uint32_t kClockStepMs = 1000;
  static constexpr uint32_t kNetworkTurnMs = 50;
  // The longest the moved clock runs in one wait.
  static constexpr uint32_t kClockLimitMs = 5 * 60 * 1000;

  // Moves the clock in steps, letting the network catch up after each, until done() holds.
  bool advanceUntil(const std::function<bool()>& done, uint32_t limitMs = kClockLimitMs) {
    for (uint32_t moved = 0; moved < limitMs; moved += kClockStepMs) {
      if (pumpAndWatch(done, kNetworkTurnMs))
        return true;
      clock_.advance(kClockStepMs);
    }
    return pumpAndWatch(done, kNetworkTurnMs);
  }

  os::ManualClock clock_;
};

}  // namespace e2e
