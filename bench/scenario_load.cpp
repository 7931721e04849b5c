// scenario_load: sessionhost processes under load against the simulator, which runs in this
// process. Each figure is measured once and printed beside its baseline of the same run; the
// goals print as met or missed and never fail the run, but a run that does not complete does.
//   1. the member list of 10,000 and 100,000 members (200 sub-channels, a big channel) on a
//      clock 20 times as fast, beside a host that joins nothing: CPU (user + system, from
//      wait4), peak resident memory and the time from the join to the end of the load;
//   2. the one-way voice latency H1 -> H2 of a 10 s talk (p50, p99) beside a plain loopback UDP
//      round trip and the voice queue's 30 ms wake;
//   3. twenty channels joined by one host (10 members each, each channel on proxies of its own),
//      beside a host joining one and a host joining none, all running the same time: per channel
//      the time from its join to onLoggedIn and to the end of its member load (p50, max), and the
//      process's CPU and peak resident memory.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "tests/scenario/scenarios.h"

namespace {

using namespace scenario;

constexpr uint32_t kClockRate = 20;
constexpr uint32_t kSmallMembers = 10000;
constexpr uint32_t kBigMembers = 100000;
constexpr uint32_t kSubChannels = 200;
// The longest a member load may take in real time.
constexpr uint32_t kLoadLimitMs = 150000;
// How long the idle host runs.
constexpr uint32_t kIdleMs = 3000;
constexpr uint32_t kTalkMs = 10000;
// The voice queue wakes this often to send what waits.
constexpr uint32_t kVoiceQueueWakeMs = 30;
constexpr int kUdpRounds = 2000;
// Goals.
constexpr double kMaxCpuRatio = 12.0;
constexpr double kMaxKibPerMember = 1.0;
constexpr uint32_t kMaxP99Ms = 60;
constexpr uint32_t kChannels = 20;
// Each host of the channel figure runs this long from its start, so their CPU covers the same
// time; and the longest its joins may take.
constexpr uint32_t kChannelHoldMs = 6000;
constexpr uint32_t kChannelLimitMs = 60000;
// Goal: the cost of a channel among twenty, above the idle host, against the cost of one alone.
constexpr double kMaxPerChannelRatio = 1.5;

// What a host used, once it quit with status 0.
struct HostCost {
  bool done = false;
  double cpuMs = 0;
  int64_t peakKib = 0;
};

// Quits the host and reads what it used into cost; a host that does not exit with 0 prints the
// run's report and leaves cost not done.
void quitAndMeasure(ScenarioRun& run, test::ChildHost& h, HostCost& cost) {
  if (h.quit() != 0) {
    std::cerr << run.report();
    return;
  }
  cost.cpuMs = static_cast<double>(h.cpuUs()) / 1000.0;
  cost.peakKib = h.peakRssKib();
  cost.done = true;
}

struct HostFigures : HostCost {
  double loadMs = 0;
};

const char* verdict(bool met) {
  return met ? "met" : "missed";
}

// One host against a simulator serving `members` (none: the host joins nothing).
HostFigures memberLoad(uint32_t members) {
  HostFigures f;
  ScenarioRun run(SESSIONHOST_PATH);
  proxysim::SimConfig config;
  if (members > 0)
    config.channel = proxysim::generatedChannel(members, kSubChannels, true);
  if (!run.start(config))
    return f;
  test::ChildHost* h =
      run.addHost("H1", kUids[0], {"--quiet", "--clock-rate", std::to_string(kClockRate)});
  if (h == nullptr)
    return f;
  if (members == 0) {
    run.pause(kIdleMs);
  } else {
    h->command("join " + std::to_string(config.channel.sid));
    if (!h->waitFor("onLoadFinished", kLoadLimitMs)) {
      std::cerr << run.report();
      return f;
    }
    const auto join = h->matching("join");
    const auto loaded = h->matching("onLoadFinished");
    f.loadMs = static_cast<double>(loaded.front().number("mono_us").value_or(0) -
                                   join.front().number("mono_us").value_or(0)) /
               1000.0;
  }
  quitAndMeasure(run, *h, f);
  return f;
}

struct ChannelFigures : HostCost {
  // Per channel, from its join, in microseconds, sorted.
  std::vector<int64_t> loginUs;
  std::vector<int64_t> loadedUs;
};

// The mono_us of the first event of that name for channel sidText (its `sid` for a join).
std::optional<int64_t> eventUs(test::ChildHost& h, const std::string& name,
                               const std::string& sidText) {
  for (const test::ChildHost::Event& e : h.matching(name)) {
    if (e.text(name == "join" ? "sid" : "channel") == sidText)
      return e.number("mono_us");
  }
  return std::nullopt;
}

// One host joining the first `channels` of the simulator's numbered channels (none: it joins
// nothing), then running on until kChannelHoldMs after its start.
ChannelFigures channelJoins(uint32_t channels) {
  ChannelFigures f;
  ScenarioRun run(SESSIONHOST_PATH);
  proxysim::SimConfig config;
  config.channel = proxysim::numberedChannel(0);
  for (uint32_t k = 1; k < kChannels; ++k)
    config.moreChannels.push_back(proxysim::numberedChannel(k));
  if (!run.start(config))
    return f;
  const int64_t startUs = monoUs();
  test::ChildHost* h = run.addHost("H1", kUids[0], {"--quiet"});
  if (h == nullptr)
    return f;
  for (uint32_t k = 0; k < channels; ++k)
    h->command("join " + std::to_string(proxysim::kFirstNumberedSid + k));
  if (channels > 0 && !h->waitForCount("onLoadFinished", channels, kChannelLimitMs)) {
    std::cerr << run.report();
    return f;
  }
  for (uint32_t k = 0; k < channels; ++k) {
    const std::string sid = std::to_string(proxysim::kFirstNumberedSid + k);
    const auto join = eventUs(*h, "join", sid);
    const auto login = eventUs(*h, "onLoggedIn", sid);
    const auto loaded = eventUs(*h, "onLoadFinished", sid);
    if (!join || !login || !loaded) {
      std::cerr << "scenario_load: channel " << sid << " has no join, login or load\n"
                << run.report();
      return f;
    }
    f.loginUs.push_back(*login - *join);
    f.loadedUs.push_back(*loaded - *join);
  }
  std::sort(f.loginUs.begin(), f.loginUs.end());
  std::sort(f.loadedUs.begin(), f.loadedUs.end());
  const int64_t ranMs = (monoUs() - startUs) / 1000;
  if (ranMs < kChannelHoldMs)
    run.pause(static_cast<uint32_t>(kChannelHoldMs - ranMs));
  quitAndMeasure(run, *h, f);
  return f;
}

// Round trips of one datagram between two loopback sockets, in microseconds, sorted.
std::vector<int64_t> udpRoundTrips() {
  std::vector<int64_t> out;
  const int a = socket(AF_INET, SOCK_DGRAM, 0);
  const int b = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (a < 0 || b < 0 || bind(b, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockname(b, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
      connect(a, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(a);
    close(b);
    return out;
  }
  char buffer[64] = {};
  for (int i = 0; i < kUdpRounds; ++i) {
    const int64_t start = monoUs();
    sockaddr_in from{};
    socklen_t fromLen = sizeof from;
    if (send(a, buffer, sizeof buffer, 0) != sizeof buffer ||
        recvfrom(b, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromLen) <= 0 ||
        sendto(b, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), fromLen) <= 0 ||
        recv(a, buffer, sizeof buffer, 0) <= 0)
      break;
    out.push_back(monoUs() - start);
  }
  close(a);
  close(b);
  std::sort(out.begin(), out.end());
  return out;
}

double percentileMs(const std::vector<int64_t>& sortedUs, double share) {
  if (sortedUs.empty())
    return 0;
  const auto at = static_cast<size_t>(share * static_cast<double>(sortedUs.size() - 1));
  return static_cast<double>(sortedUs[at]) / 1000.0;
}

bool memberTable() {
  const HostFigures idle = memberLoad(0);
  const HostFigures small = memberLoad(kSmallMembers);
  const HostFigures big = memberLoad(kBigMembers);
  if (!idle.done || !small.done || !big.done) {
    std::cerr << "scenario_load: a member load did not complete" << std::endl;
    return false;
  }
  std::printf("== member load at --clock-rate %u (%u sub-channels, big channel)\n", kClockRate,
              kSubChannels);
  std::printf("%-14s %10s %12s %12s\n", "host", "cpu ms", "peak KiB", "load ms");
  const auto row = [](const char* name, const HostFigures& f) {
    std::printf("%-14s %10.0f %12lld %12.0f\n", name, f.cpuMs, static_cast<long long>(f.peakKib),
                f.loadMs);
  };
  row("idle", idle);
  row("10,000", small);
  row("100,000", big);
  const double ratio = (big.cpuMs - idle.cpuMs) / std::max(1.0, small.cpuMs - idle.cpuMs);
  const double perMember =
      static_cast<double>(big.peakKib - idle.peakKib) / static_cast<double>(kBigMembers);
  std::printf("cpu 100k/10k above the idle host: %.1f (goal at most %.0f: %s)\n", ratio,
              kMaxCpuRatio, verdict(ratio <= kMaxCpuRatio));
  std::printf("memory per member above the idle host: %.2f KiB (goal at most %.0f KiB: %s)\n",
              perMember, kMaxKibPerMember, verdict(perMember <= kMaxKibPerMember));
  return true;
}

bool channelTable() {
  const ChannelFigures none = channelJoins(0);
  const ChannelFigures one = channelJoins(1);
  const ChannelFigures many = channelJoins(kChannels);
  if (!none.done || !one.done || !many.done) {
    std::cerr << "scenario_load: a channel run did not complete" << std::endl;
    return false;
  }
  std::printf("== %u channels joined by one host (%u members each), each host running %u ms\n",
              kChannels, proxysim::kNumberedMembers, kChannelHoldMs);
  std::printf("%-14s %8s %10s %11s %11s %12s %12s\n", "host", "cpu ms", "peak KiB", "login p50",
              "login max", "loaded p50", "loaded max");
  const auto row = [](const char* name, const ChannelFigures& f) {
    std::printf("%-14s %8.0f %10lld", name, f.cpuMs, static_cast<long long>(f.peakKib));
    if (f.loginUs.empty()) {
      std::printf(" %11s %11s %12s %12s\n", "-", "-", "-", "-");
      return;
    }
    std::printf(" %8.1f ms %8.1f ms %9.1f ms %9.1f ms\n", percentileMs(f.loginUs, 0.5),
                static_cast<double>(f.loginUs.back()) / 1000.0, percentileMs(f.loadedUs, 0.5),
                static_cast<double>(f.loadedUs.back()) / 1000.0);
  };
  row("none", none);
  row("1 channel", one);
  row((std::to_string(kChannels) + " channels").c_str(), many);
  const auto perChannel = [&](const char* what, double idle, double single, double twenty) {
    const double alone = single - idle;
    const double among = (twenty - idle) / kChannels;
    const double ratio = among / std::max(1.0, alone);
    std::printf(
        "%s per channel above the idle host: %.0f among %u, %.0f alone: %.2fx (goal at "
        "most %.1fx: %s)\n",
        what, among, kChannels, alone, ratio, kMaxPerChannelRatio,
        verdict(ratio <= kMaxPerChannelRatio));
  };
  perChannel("cpu ms", none.cpuMs, one.cpuMs, many.cpuMs);
  perChannel("memory KiB", static_cast<double>(none.peakKib), static_cast<double>(one.peakKib),
             static_cast<double>(many.peakKib));
  return true;
}

bool latencyTable() {
  ScenarioRun run(SESSIONHOST_PATH);
  if (!run.start(ScenarioRun::channelConfig()))
    return false;
  for (const char* n : {"H1", "H2"}) {
    if (run.addHost(n, uidOf(n), {"--quiet"}) == nullptr || !run.joinReady(n)) {
      std::cerr << run.report();
      return false;
    }
  }
  run.host("H1").command("talk " + std::to_string(kTalkMs));
  if (!run.host("H1").waitFor("talkEnded", kTalkMs + kStepMs)) {
    std::cerr << run.report();
    return false;
  }
  run.pause(500);  // the last frames arrive
  test::ChildHost& h2 = run.host("H2");
  h2.command("quit");
  if (!h2.waitFor("voiceStats:" + std::to_string(uidOf("H1"))) || !run.finish()) {
    std::cerr << run.report();
    return false;
  }
  const auto stats = h2.matching("voiceStats:" + std::to_string(uidOf("H1"))).back();
  const std::vector<int64_t> udp = udpRoundTrips();
  const int64_t p99 = stats.number("p99Ms").value_or(0);
  std::printf("== voice latency H1 -> H2, %u ms talk (%lld frames measured)\n", kTalkMs,
              static_cast<long long>(stats.number("frames").value_or(0)));
  std::printf("%-28s %8s %8s\n", "", "p50 ms", "p99 ms");
  std::printf("%-28s %8lld %8lld   (1 ms buckets, upper ends)\n", "voice H1 -> H2",
              static_cast<long long>(stats.number("p50Ms").value_or(0)),
              static_cast<long long>(p99));
  std::printf("%-28s %8.3f %8.3f\n", "loopback UDP round trip", percentileMs(udp, 0.5),
              percentileMs(udp, 0.99));
  std::printf("%-28s %8u %8u\n", "voice queue wake", kVoiceQueueWakeMs, kVoiceQueueWakeMs);
  std::printf("p99 %lld ms (goal at most %u ms on an idle machine: %s)\n",
              static_cast<long long>(p99), kMaxP99Ms, verdict(p99 <= kMaxP99Ms));
  return true;
}

}  // namespace

int main() {
  const auto start = std::chrono::steady_clock::now();
  const bool ok = latencyTable() && memberTable() && channelTable();
  std::printf("scenario_load: %s in %lld s\n", ok ? "done" : "FAILED",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(
                                         std::chrono::steady_clock::now() - start)
                                         .count()));
  return ok ? 0 : 1;
}
