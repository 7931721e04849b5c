// Cost of the microphone queue's pushes and of its user-change notice, for queues of 1,000 and
// 10,000 users.
//
//   mix/N:         a push mix through the queue's form map as the servers send it: a user
//                  joins at the end, a user in the middle moves up and back down, the joined
//                  user leaves again; per push.
//   whole/N:       the whole state (101|2) of N users replacing the queue; per push.
//   unqueued/N:    notifyUserChanged for users who are not queued, as the member list calls it
//                  for every record it applies; per call.
//
// Prints ns per operation and the 10000 / 1000 ratios, from the fastest of several
// repetitions. Goals: the notice of users not queued at most 1.5x (an index, not a scan of the
// queue), the whole state at most 12x (linear).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_ratio.h"
#include "frame/log.h"
#include "lists/microphone_list.h"
#include "packing/byte_order.h"
#include "packing/out_packet.h"
#include "session/session_imp.h"
#include "tests/support/fake_session_channel.h"
#include "userstore/store_admin.h"
#include "wire/win_data_handler.h"

namespace {

using namespace protocol::session;

constexpr uint32_t kSid = 42;
constexpr uint32_t kUid = 7;
constexpr uint32_t kFirstQueued = 100000;
constexpr uint32_t kJoiner = 1;
constexpr uint32_t kFirstUnqueued = 5000000;
constexpr int kRepetitions = 5;
constexpr int kNoticeBatch = 1024;

// A framed packet as the dispatch takes it.
std::string framed(uint32_t uri, const sox::Marshallable& body) {
  core::OutPacket out(uri, body);
  out.packHeader();
  return std::string(out.data(), out.packetSize());
}

// One session with its queue behind a dispatch, and the packets of the workloads.
struct Rig {
  explicit Rig(uint32_t users) {
    user = Userstore::admin::addUser(kUid + users);
    user->createChannelData(channelData.out(), kSid);
    session = std::make_unique<SessionImp>(kSid, kUid, nullptr, channelData);
    session->setChannel(&channel);
    queue = session->getMicrophoneListImp();
    intake.addFormEntries(queue->getFormMap(), queue);

    PMaixuJoin state;
    for (uint32_t i = 0; i < users; ++i)
      state.queue.queue.push_back(kFirstQueued + i);
    whole = framed(PMaixuJoin::uri, state);
    PJoinQueue join;
    join.uid = kJoiner;
    PLeaveQueue leave;
    leave.uid = kJoiner;
    PMoveQueue2 up, down;
    up.uid = down.uid = kFirstQueued + users / 2;
    down.down = true;
    mix = {framed(PJoinQueue::uri, join), framed(PMoveQueue2::uri, up),
           framed(PMoveQueue2::uri, down), framed(PLeaveQueue::uri, leave)};
    feed(whole);
  }
  ~Rig() {
    session.reset();
    channelData.reset();
    user.reset();
  }
  void feed(const std::string& p) {
    intake.onRawData(p.data(), static_cast<uint32_t>(p.size()), nullptr);
  }

  Userstore::comptr<Userstore::IUserData> user;
  Userstore::comptr<Userstore::IChannelData> channelData;
  test::NullSessionChannel channel;
  std::unique_ptr<SessionImp> session;
  MicrophoneListImp* queue = nullptr;
  protocol::WinDataHandler intake;
  std::string whole;
  std::vector<std::string> mix;
};

Rig& rigOf(uint32_t users) {
  static std::map<uint32_t, std::unique_ptr<Rig>> rigs;
  auto& r = rigs[users];
  if (!r)
    r = std::make_unique<Rig>(users);
  return *r;
}

void BM_Mix(benchmark::State& state) {
  Rig& rig = rigOf(static_cast<uint32_t>(state.range(0)));
  for (auto _ : state) {
    for (const std::string& p : rig.mix)
      rig.feed(p);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(rig.mix.size()));
}

void BM_Whole(benchmark::State& state) {
  Rig& rig = rigOf(static_cast<uint32_t>(state.range(0)));
  for (auto _ : state)
    rig.feed(rig.whole);
  state.SetItemsProcessed(state.iterations());
}

void BM_Unqueued(benchmark::State& state) {
  Rig& rig = rigOf(static_cast<uint32_t>(state.range(0)));
  uint32_t next = kFirstUnqueued;
  for (auto _ : state) {
    for (int i = 0; i < kNoticeBatch; ++i)
      rig.queue->notifyUserChanged(next + static_cast<uint32_t>(i));
    next += kNoticeBatch;
  }
  state.SetItemsProcessed(state.iterations() * kNoticeBatch);
}

BENCHMARK(BM_Mix)->Arg(1000)->Arg(10000)->Repetitions(kRepetitions);
BENCHMARK(BM_Whole)->Arg(1000)->Arg(10000)->Repetitions(kRepetitions);
BENCHMARK(BM_Unqueued)->Arg(1000)->Arg(10000)->Repetitions(kRepetitions);

}  // namespace

int main(int argc, char** argv) {
  disableLogFile();
  rigOf(1000);
  rigOf(10000);
  bench::initializeInterleaved(argc, argv);
  bench::RatioReporter reporter(bench::RatioReporter::Pick::kFastestPerItem);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("ratios (ns per operation):\n");
  reporter.printRatio("push mix, 10000 / 1000 users", "BM_Mix/10000", "BM_Mix/1000", 0);
  reporter.printRatio("whole state, 10000 / 1000 users", "BM_Whole/10000", "BM_Whole/1000", 12);
  reporter.printRatio("notice of users not queued, 10000 / 1000", "BM_Unqueued/10000",
                      "BM_Unqueued/1000", 1.5);
  benchmark::Shutdown();
  return 0;
}
