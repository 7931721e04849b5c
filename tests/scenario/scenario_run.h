// Several sessionhost processes in one channel of a simulator that runs inside this process as a
// library (this process never loads the module). Each host has its own uid, data folder and
// event file and takes its commands on a pipe. The run waits for the hosts' event lines and the
// simulator's records (every wait bounded), changes the simulator's faults while it runs, keeps
// the failed checks, and prints every host's and the simulator's lines in arrival order. Used by
// the scenario tests and by the scenario demo program; no gtest here.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "sim/simulator.h"
#include "tests/support/child_host.h"

namespace scenario {

// The channel every scenario joins: the simulator's channel id and the text the hosts join with.
inline constexpr uint32_t kSid = 12345;
inline constexpr uint32_t kSubSid = 12346;
inline const std::string kJoinText = "4242";
// Longest a single step of a scenario may take on loopback.
inline constexpr uint32_t kStepMs = 15000;
// The simulator stops by itself after this, should a run hang.
inline constexpr uint32_t kSimLifetimeMs = 5 * 60 * 1000;

// A member's key as the member list and the texts name it.
std::string userKey(uint32_t uid);

// Microseconds of CLOCK_MONOTONIC, the clock of the hosts' mono_us.
int64_t monoUs();

class ScenarioRun {
 public:
  // One host of the run.
  struct Host {
    std::string name;  // H1, H2, ...
    std::unique_ptr<test::ChildHost> child;
    bool quitChecked = false;
  };

  // sessionhost: the program to start for each host.
  explicit ScenarioRun(std::string sessionhost);
  ~ScenarioRun();
  ScenarioRun(const ScenarioRun&) = delete;
  ScenarioRun& operator=(const ScenarioRun&) = delete;

  // The scenario channel: sub-channels Reception (the entry) and Music, nobody present,
  // resends on (property 400 set), transfer mode 0, two media proxies A and B.
  static proxysim::SimConfig channelConfig();

  // Starts the simulator; false, with a failure recorded, when it cannot.
  bool start(proxysim::SimConfig config);
  proxysim::Simulator& sim() { return sim_; }

  // Starts a host as `name`; nullptr, with a failure recorded, when it did not start.
  test::ChildHost* addHost(const std::string& name, uint32_t uid,
                           const std::vector<std::string>& extraArgs = {});
  test::ChildHost& host(const std::string& name);
  std::vector<Host>& hosts() { return hosts_; }

  // A host joins the channel (into `subSid` when not 0) and is ready: logged in, its member
  // list loaded, its queue read and its voice on UDP. False, with a failure, when a step timed
  // out.
  bool joinReady(const std::string& name, uint32_t subSid = 0);
  // Waits until the host's tree lists every uid of `uids`; whether it did.
  bool treeLists(const std::string& name, const std::vector<uint32_t>& uids);

  // Waits until done() holds, at most timeoutMs; re-checks whenever the simulator records
  // something and at least every 50 ms.
  bool wait(const std::function<bool()>& done, uint32_t timeoutMs = kStepMs);
  // Watches for ms whether done() ever holds (for what must not happen); whether it did.
  bool watch(const std::function<bool()>& done, uint32_t ms);
  // Lets the run go on for ms (the demo's pauses).
  void pause(uint32_t ms);

  // A simulator runtime command; a failure is recorded when it is refused.
  bool simCommand(const std::string& line);
  // The simulator's lines that contain `part`.
  size_t simLines(const std::string& part) const;
  std::vector<std::string> simLinesWith(const std::string& part) const;

  // Records a failure when ok is false; returns ok.
  bool check(bool ok, const std::string& what);
  const std::vector<std::string>& failures() const { return failures_; }
  // A line of the scenario's own, in the transcript.
  void note(const std::string& line);

  // Asks each host still running to quit; records a failure for an exit status other than 0 or
  // a sanitizer report on its standard error. Whether all were clean.
  bool finish();
  // Quits one host the same way.
  bool finishHost(const std::string& name);

  // Every host's event lines, the simulator's lines and the run's notes in arrival order, each
  // prefixed with its source.
  std::string transcript();
  // The transcript, then each host's output, for failure messages.
  std::string report();

 private:
  struct Timed {
    int64_t monoUs;
    std::string source;
    std::string line;
  };
  bool quitHost(Host& h);

  std::string sessionhost_;
  proxysim::Simulator sim_;
  std::vector<Host> hosts_;
  std::vector<std::string> failures_;
  mutable std::mutex linesMutex_;
  std::vector<Timed> simLines_;  // guarded by linesMutex_; written on the simulator's thread
  std::vector<Timed> notes_;
};

}  // namespace scenario
