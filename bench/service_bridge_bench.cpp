// Cost of the service bridge's work over every member, and of a VIP re-sync's walk.
//
//   icons/N:    the icon-value comparison of N session-side against N service-side entries
//               (one in ten differing, one in ten only on the session side), run by the service
//               module's ready event.
//   infos/N:    the member-information comparison of N against N infos, run by the end of the
//               session's query.
//   remove/N:   removeUids of half of N members from every map of both sides.
//   vip/N:      the VIP re-sync's order: N pushed entries in random order sorted by uid, then
//               walked against a user table of N uids (half of them pushed).
//
// Prints each workload at 100,000 members against 10,000 (goal: at most 12x, for ten times the
// members), each the fastest of several repetitions.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "bench/bench_ratio.h"
#include "frame/log.h"
#include "lists/gaming_info.h"
#include "platform/os/message_loop.h"
#include "protocol/host_service_msgs.h"
#include "session/service_bridge.h"
#include "session/session_imp.h"
#include "tests/support/fake_session_channel.h"
#include "userstore/store_admin.h"

namespace {

using protocol::HostServiceMsg_Event;
using protocol::session::SessionImp;
using protocol::session::SessionServiceBridge;

constexpr uint32_t kSid = 50000;
constexpr uint32_t kUid = 77;
constexpr uint32_t kFirstUid = 100000;
constexpr double kGoal = 12.0;

// A session of its own, with no host: the bridge's messages are built and dropped.
struct Session {
  Session() {
    user = Userstore::admin::addUser(kUid);
    user->createChannelData(data.out(), kSid);
    session = std::make_unique<SessionImp>(kSid, kUid, nullptr, data);
    session->setChannel(&channel);
  }
  ~Session() {
    session.reset();
    data.reset();
    user.reset();
    Userstore::admin::removeAllUsers();
    os::MessageLoop::current().pumpPending();
  }
  SessionServiceBridge& bridge() { return *session->getServiceBridge(); }

  test::NullSessionChannel channel;
  Userstore::comptr<Userstore::IUserData> user;
  Userstore::comptr<Userstore::IChannelData> data;
  std::unique_ptr<SessionImp> session;
};

void BM_Icons(benchmark::State& state) {
  const auto members = static_cast<uint32_t>(state.range(0));
  Session s;
  SessionServiceBridge::IconList icons;
  for (uint32_t i = 0; i < members; ++i)
    icons.emplace_back(kFirstUid + i, i);
  for (auto _ : state) {
    state.PauseTiming();
    s.bridge().sendInitService();
    for (uint32_t i = 0; i < members; ++i) {
      if (i % 10 != 0)
        s.bridge().setServiceUserValue(1, kFirstUid + i, static_cast<int32_t>(i + i % 10 / 9), 0);
    }
    s.bridge().setSessionIcons(icons, {});
    HostServiceMsg_Event ready(HostServiceMsg_Event::kIconsReady);
    state.ResumeTiming();
    s.bridge().onServiceMsg(&ready);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_Infos(benchmark::State& state) {
  const auto members = static_cast<uint32_t>(state.range(0));
  Session s;
  protocol::HostServiceMsg_UserInfoList list;
  for (uint32_t i = 0; i < members; ++i)
    list.infos.push_back({kFirstUid + i, "nick", i % 10 == 0 ? "other" : "sign", 1, 0});
  for (auto _ : state) {
    state.PauseTiming();
    s.bridge().sendInitService();
    for (uint32_t i = 0; i < members; ++i)
      s.bridge().addSessionUserInfo(kFirstUid + i, "nick", "sign", 1);
    s.bridge().onServiceMsg(&list);
    HostServiceMsg_Event ready(HostServiceMsg_Event::kMemberInfosReady);
    s.bridge().onServiceMsg(&ready);
    state.ResumeTiming();
    s.bridge().sendNotifyQueryFinished(0);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_Remove(benchmark::State& state) {
  const auto members = static_cast<uint32_t>(state.range(0));
  Session s;
  std::set<uint32_t> gone;
  for (uint32_t i = 0; i < members; i += 2)
    gone.insert(kFirstUid + i);
  SessionServiceBridge::IconList icons;
  for (uint32_t i = 0; i < members; ++i)
    icons.emplace_back(kFirstUid + i, i);
  for (auto _ : state) {
    state.PauseTiming();
    s.bridge().sendInitService();
    for (uint32_t i = 0; i < members; ++i) {
      s.bridge().setServiceUserValue(1, kFirstUid + i, 1, 2);
      s.bridge().setServiceUserValue(2, kFirstUid + i, 1, 2);
      s.bridge().addSessionUserInfo(kFirstUid + i, "nick", "sign", 1);
    }
    s.bridge().setSessionIcons(icons, {});
    state.ResumeTiming();
    s.bridge().removeUids(gone);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_Vip(benchmark::State& state) {
  const auto members = static_cast<uint32_t>(state.range(0));
  using Entry = std::pair<uint32_t, std::string>;
  std::vector<Entry> pushed;
  std::set<uint32_t> table;
  for (uint32_t i = 0; i < members; ++i) {
    table.insert(kFirstUid + 2 * i);
    pushed.emplace_back(kFirstUid + i, "vip");
  }
  std::shuffle(pushed.begin(), pushed.end(), std::mt19937(members));
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<Entry> entries = pushed;
    state.ResumeTiming();
    protocol::session::sortVipEntries(entries);
    size_t both = 0;
    size_t pushedOnly = 0;
    size_t tableOnly = 0;
    protocol::session::walkVipResync(
        table.begin(), table.end(), entries, [&](uint32_t, const Entry&) { ++both; },
        [&](uint32_t, const Entry&) { ++pushedOnly; }, [&](uint32_t) { ++tableOnly; });
    benchmark::DoNotOptimize(both + pushedOnly + tableOnly);
  }
  state.SetItemsProcessed(state.iterations());
}

constexpr int kRepetitions = 5;
BENCHMARK(BM_Icons)
    ->Arg(10000)
    ->Arg(100000)
    ->Repetitions(kRepetitions)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Infos)
    ->Arg(10000)
    ->Arg(100000)
    ->Repetitions(kRepetitions)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Remove)
    ->Arg(10000)
    ->Arg(100000)
    ->Repetitions(kRepetitions)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Vip)
    ->Arg(10000)
    ->Arg(100000)
    ->Repetitions(kRepetitions)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  disableLogFile();
  bench::initializeInterleaved(argc, argv);
  bench::RatioReporter reporter(bench::RatioReporter::Pick::kFastestPerItem);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nratios (time per run, 100000 / 10000 members):\n");
  reporter.printRatio("icon comparison", "BM_Icons/100000", "BM_Icons/10000", kGoal);
  reporter.printRatio("member-information comparison", "BM_Infos/100000", "BM_Infos/10000", kGoal);
  reporter.printRatio("removeUids", "BM_Remove/100000", "BM_Remove/10000", kGoal);
  reporter.printRatio("VIP re-sync order", "BM_Vip/100000", "BM_Vip/10000", kGoal);
  benchmark::Shutdown();
  return 0;
}
