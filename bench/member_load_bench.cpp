// Cost of the member list at 10,000 and 100,000 members in 200 sub-channels, through the real
// handlers on the manual clock, with the simulator's channel and answers:
//
//   Load/N:    the channel information (806|2) and the member ids (853|2), then every query
//              (854|2) answered at once with the simulator's 855|2, until the load finishes.
//   Resync/N:  a loaded list gets the same channel information again, then the member push
//              that completes the re-sync (1% of the members gone, 1% new, 10% changed) and
//              the member ids that resolve who left.
//   Sweep/N:   getMemberCount and getChildren of every sub-channel, and getTreeData.
//
// The figure is the CPU time of the module's calls only (CLOCK_THREAD_CPUTIME_ID around each),
// not of building the answers. A counting allocator gives the heap the session holds after the
// load (the host's user table counted) and its peak during the load, per member.
//
// Prints Load, Resync and Sweep per member at 100,000 against 10,000, each from the fastest of
// several repetitions (goal: at most 1.2x per member, 12x for the whole; a list that is quadratic
// anywhere shows about 10x per member), and the heap per member after the load (goal: at most
// 1 KiB).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "bench/bench_ratio.h"
#include "bench/heap_counter.h"
#include "frame/log.h"
#include "lists/member_list.h"
#include "packing/out_packet.h"
#include "platform/os/clock.h"
#include "platform/os/message_loop.h"
#include "session/session_imp.h"
#include "sim/answers.h"
#include "sim/channel_config.h"
#include "sim/roster.h"
#include "tests/support/fake_session_channel.h"
#include "userstore/store_admin.h"
#include "wire/win_data_handler.h"

namespace {

using namespace protocol::session;

constexpr uint32_t kSubs = 200;
// The transport state in which the member ids start the load.
constexpr uint32_t kChannelMediaListed = 1;
constexpr uint32_t kTickMs = 100;

double threadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Adds the CPU time of a scope to a sum.
class CpuScope {
 public:
  explicit CpuScope(double& sum) : sum_(sum), start_(threadCpuSeconds()) {}
  ~CpuScope() { sum_ += threadCpuSeconds() - start_; }

 private:
  double& sum_;
  double start_;
};

// The transport under the session: it keeps the last query and answers the state that lets the
// member ids start the load.
class QueryCatcher : public test::NullSessionChannel {
 public:
  uint32_t getState() override { return state_; }
  void setState(uint32_t s) override { state_ = s; }
  bool sendMsg(core::OutPacket* packet) override {
    if (packet->uri == PQuerySpecPartnerInfos::uri)
      query.assign(packet->data() + core::kHeaderSize, packet->packetSize() - core::kHeaderSize);
    return true;
  }
  std::string query;

 private:
  uint32_t state_ = kChannelMediaListed;
};

class FinishWatcher : public protocol::IListWatcherEx {
 public:
  void onListReload() override {}
  void onItemChanged(const ItemId&, const ItemId&) override {}
  void onItemMoved(const ItemId&, const ItemId&, const ItemId&) override {}
  void onItemAdded(const ItemId&, const ItemId&) override {}
  void onItemRemoved(const ItemId&, const ItemId&) override {}
  void onEntriesAdded(const std::vector<TreeEntry>&) override {}
  void onItemsRemoved(const std::vector<TreeEntry>&) override {}
  void reserved7() override {}
  void onLoadStarting(const ResyncMemberCounts&, const IMemberUInfoTracker&) override {}
  void onLoadFinished() override { ++finished; }
  void onOwnInfo() override {}
  int finished = 0;
};

std::string framed(uint32_t uri, const sox::Marshallable& body) {
  core::OutPacket out(uri, body);
  out.packHeader();
  return std::string(out.data(), out.packetSize());
}

// One joined channel of `members` members, its simulated servers and the clock.
class Channel {
 public:
  explicit Channel(uint32_t members)
      : config_(proxysim::generatedChannel(members, kSubs, false)),
        roster_(config_.members),
        uid_(config_.members.front().uid) {
    heapBefore_ = bench::g_heapNow.load();
    user_ = Userstore::admin::addUser(uid_);
    user_->createChannelData(data_.out(), config_.sid);
    session_ = std::make_unique<SessionImp>(config_.sid, uid_, nullptr, data_);
    session_->setChannel(&transport_);
    session_->setLoginState(SessionImp::kLoginDone);
    list_ = session_->getMemberListImp();
    static_cast<protocol::IListWatchBaseEx*>(list_)->watch(&watcher_);
    dispatch_.addFormEntries(session_->getFormMap(), session_.get());
    dispatch_.addFormEntries(list_->getFormMap(), list_);
  }
  ~Channel() {
    list_ = nullptr;
    session_.reset();
    data_.reset();
    user_.reset();
    Userstore::admin::removeAllUsers();
    os::MessageLoop::current().pumpPending();
  }

  // The load; returns the CPU seconds of the module's calls.
  double load() {
    double cpu = 0;
    const std::string info =
        framed(PGetChannelInfoRes::uri, proxysim::buildChannelInfo(config_, config_.sid));
    const std::string ids = framed(PPushPartnerIDs::uri, proxysim::buildPartnerIds(roster_));
    bench::g_heapPeak = bench::g_heapNow.load();
    deliver(info, cpu);
    deliver(ids, cpu);
    answerUntilFinished(cpu);
    return cpu;
  }

  // A re-sync: 1% gone, 1% new, 10% changed; returns the CPU seconds of the module's calls.
  double resync() {
    double cpu = 0;
    const uint32_t n = static_cast<uint32_t>(config_.members.size());
    uint32_t k = 0;
    for (const proxysim::Member& m : config_.members) {
      if (k % 100 == 50)
        roster_.remove(m.uid);
      else if (k % 10 == 3)
        roster_.put({m.uid, m.subSid, m.nick + "!"});
      else if (k % 10 == 7)
        roster_.move(m.uid, config_.sid + 1 + (k / 10) % kSubs);
      ++k;
    }
    for (uint32_t i = 0; i < n / 100; ++i)
      roster_.put({uid_ + n + i, config_.sid + 1 + i % kSubs, "new" + std::to_string(i)});
    const std::string info =
        framed(PGetChannelInfoRes::uri, proxysim::buildChannelInfo(config_, config_.sid));
    const std::string push =
        framed(PPushSessData::uri, proxysim::buildResyncPush(roster_, config_.sid));
    const std::string ids = framed(PPushPartnerIDs::uri, proxysim::buildPartnerIds(roster_));
    transport_.setState(kChannelMediaListed);
    deliver(info, cpu);
    deliver(push, cpu);
    deliver(ids, cpu);
    answerUntilFinished(cpu);
    return cpu;
  }

  // getMemberCount and getChildren of every sub-channel, and getTreeData.
  double sweep(size_t& items) {
    double cpu = 0;
    {
      CpuScope scope(cpu);
      std::vector<ItemId> children;
      for (const proxysim::SubChannel& s : config_.subChannels) {
        items += list_->getMemberCount(s.id);
        children.clear();
        list_->getChildren({s.id, kItemSubChannel}, children);
        items += children.size();
      }
      std::vector<TreeEntry> tree;
      list_->getTreeData(tree);
      items += tree.size();
    }
    return cpu;
  }

  size_t heapHeld() const { return bench::g_heapNow.load() - heapBefore_; }
  size_t heapPeak() const { return bench::g_heapPeak.load() - heapBefore_; }
  bool finished() const { return watcher_.finished > 0; }
  size_t users() const { return list_->getTracker().userCount(); }

 private:
  void deliver(const std::string& packet, double& cpu) {
    CpuScope scope(cpu);
    dispatch_.onRawData(packet.data(), static_cast<uint32_t>(packet.size()), nullptr);
  }
  // Ticks the clock; every query is answered by the simulator's builder before the next tick.
  void answerUntilFinished(double& cpu) {
    const int before = watcher_.finished;
    while (watcher_.finished == before) {
      {
        CpuScope scope(cpu);
        clock_.advance(kTickMs);
      }
      if (transport_.query.empty())
        continue;
      PQuerySpecPartnerInfos q;
      sox::Unpack up(transport_.query.data(), transport_.query.size());
      q.unmarshal(up);
      transport_.query.clear();
      const std::string answer = framed(PQuerySpecPartnerInfosRes::uri,
                                        proxysim::buildUserInfos(roster_, q.uids, config_.sid));
      deliver(answer, cpu);
    }
  }

  proxysim::ChannelConfig config_;
  proxysim::Roster roster_;
  uint32_t uid_;
  size_t heapBefore_ = 0;
  os::ManualClock clock_;
  QueryCatcher transport_;
  FinishWatcher watcher_;
  Userstore::comptr<Userstore::IUserData> user_;
  Userstore::comptr<Userstore::IChannelData> data_;
  std::unique_ptr<SessionImp> session_;
  SessionMemberListImp* list_ = nullptr;
  protocol::WinDataHandler dispatch_;
};

void BM_Load(benchmark::State& state, uint32_t members) {
  for (auto _ : state) {
    Channel channel(members);
    const double cpu = channel.load();
    state.SetIterationTime(cpu);
    if (!channel.finished() || channel.users() != members)
      state.SkipWithError("the load did not finish with every member");
    state.counters["held B/member"] = static_cast<double>(channel.heapHeld()) / members;
    state.counters["peak B/member"] = static_cast<double>(channel.heapPeak()) / members;
  }
  state.SetItemsProcessed(state.iterations() * members);
}

void BM_Resync(benchmark::State& state, uint32_t members) {
  for (auto _ : state) {
    Channel channel(members);
    channel.load();
    state.SetIterationTime(channel.resync());
    if (channel.users() != members)
      state.SkipWithError("the re-sync lost or kept the wrong members");
  }
  state.SetItemsProcessed(state.iterations() * members);
}

void BM_Sweep(benchmark::State& state, uint32_t members) {
  std::optional<Channel> channel;
  channel.emplace(members);
  channel->load();
  size_t items = 0;
  for (auto _ : state)
    state.SetIterationTime(channel->sweep(items));
  benchmark::DoNotOptimize(items);
  state.SetItemsProcessed(state.iterations() * members);
}

// Several repetitions: the fastest is the least disturbed.
#define MEMBER_BENCH(fn, name, n)     \
  BENCHMARK_CAPTURE(fn, name, n)      \
      ->UseManualTime()               \
      ->Unit(benchmark::kMillisecond) \
      ->Iterations(1)                 \
      ->Repetitions(5)

MEMBER_BENCH(BM_Load, 10k, 10000);
MEMBER_BENCH(BM_Load, 100k, 100000);
MEMBER_BENCH(BM_Resync, 10k, 10000);
MEMBER_BENCH(BM_Resync, 100k, 100000);
BENCHMARK_CAPTURE(BM_Sweep, 10k, 10000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->Repetitions(5);
BENCHMARK_CAPTURE(BM_Sweep, 100k, 100000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->Repetitions(5);

// The heap a loaded list holds per member, measured once per size outside the benchmarks.
void printHeap(uint32_t members) {
  Channel channel(members);
  channel.load();
  const double held = static_cast<double>(channel.heapHeld()) / members;
  const double peak = static_cast<double>(channel.heapPeak()) / members;
  std::printf("%-52s %9.0f B held, %6.0f B peak  (goal <= 1024 B held) %s\n",
              ("heap per member after the load, " + std::to_string(members)).c_str(), held, peak,
              held <= 1024 ? "ok" : "MISSED");
}

}  // namespace

int main(int argc, char** argv) {
  disableLogFile();
  bench::initializeInterleaved(argc, argv);
  bench::RatioReporter reporter(bench::RatioReporter::Pick::kFastestPerItem);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nratios (CPU of the module's calls per member, fastest repetition):\n");
  // Per member, so the goal of 12x for the whole is 1.2x here.
  reporter.printRatio("load per member, 100k / 10k", "BM_Load/100k/iterations:1",
                      "BM_Load/10k/iterations:1", 1.2);
  reporter.printRatio("re-sync per member, 100k / 10k", "BM_Resync/100k/iterations:1",
                      "BM_Resync/10k/iterations:1", 1.2);
  reporter.printRatio("sweep and tree per member, 100k / 10k", "BM_Sweep/100k/iterations:5",
                      "BM_Sweep/10k/iterations:5", 1.2);
  printHeap(10000);
  printHeap(100000);
  benchmark::Shutdown();
  return 0;
}
