// Cost of the loss measurement per voice packet.
//
//   arrivals/N:   the bookkeeping of one received voice packet (onLinkVoice) with N senders on
//                 two UDP links, every sender's set full; senders interleaved.
//   from conn/50: the same through the channel (onVoiceFromConn: the connection's link, its id
//                 in the media UDP handler, then the manager), 50 senders on two UDP links.
//   bare set:     the same numbers inserted into a bare std::set<uint32_t> per sender and link,
//                 its smallest erased beyond 96 (the baseline).
//   played:       a played notice posted from another thread and handled on the loop, the
//                 evaluation of every 48th included (50 senders on two links).
//   empty post:   an empty message posted the same way to a bare os::Window (the baseline).
//
// Prints from conn/50 / bare set (goal: within 2x), arrivals/50 / bare set, played / empty post
// (1.5x), arrivals/1000 / arrivals/100 (1.3x), and the peak heap of 1000 senders against 100 with
// full sets (11x).

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <set>
#include <thread>
#include <vector>

#include "bench/bench_ratio.h"
#include "platform/os/clock.h"
#include "platform/os/message_loop.h"
#include "platform/os/window.h"
#include "tests/support/fake_sockhub.h"
#include "transport/packet_loss_manager.h"
#include "transport/session_channel.h"
#include "transport/win_event_handler.h"
#include "wire/win_data_handler.h"

// Heap accounting for the memory figure.
#include "bench/heap_counter.h"

namespace {

using protocol::channel::kArrivalsPerSender;
using protocol::channel::kLossCountingState;
using protocol::channel::PacketLossManager;

constexpr int kLinks = 2;
constexpr uint32_t kBaseUid = 100000;
constexpr int kPostBatch = 4096;

struct CountingOwner : PacketLossManager::Owner {
  PacketLossManager* manager = nullptr;
  uint32_t getState() override { return kLossCountingState; }
  bool isUdpMediaActive() override { return true; }
  void onPacketLossReport() override { manager->resetLink(-1); }
};

struct Rig {
  explicit Rig(int senders) : senders(senders) {
    owner.manager = &manager;
    // Every sender's set full on both links.
    for (uint32_t seq = 1; seq <= kArrivalsPerSender; ++seq) {
      for (int s = 0; s < senders; ++s) {
        for (int link = 0; link < kLinks; ++link) {
          manager.onLinkVoice(link, kBaseUid + static_cast<uint32_t>(s), seq);
        }
      }
    }
    nextSeq = kArrivalsPerSender + 1;
  }
  int senders;
  CountingOwner owner;
  PacketLossManager manager{owner};
  uint32_t nextSeq;
};

void BM_Arrivals(benchmark::State& state) {
  Rig rig(static_cast<int>(state.range(0)));
  int64_t packets = 0;
  for (auto _ : state) {
    // One round: every sender's next packet, arriving on both links.
    const uint32_t seq = rig.nextSeq++;
    for (int s = 0; s < rig.senders; ++s) {
      for (int link = 0; link < kLinks; ++link) {
        rig.manager.onLinkVoice(link, kBaseUid + static_cast<uint32_t>(s), seq);
      }
    }
    packets += rig.senders * kLinks;
  }
  state.SetItemsProcessed(packets);
}

struct NullData : protocol::channel::IDataHandler {
  void onRawData(const char*, uint32_t, protocol::channel::IConnectionBase*) override {}
};

// A channel with media proxies A and B as main and check, their UDP links opened (the scripted
// network library never answers), voice on UDP and counted.
struct ChannelRig {
  explicit ChannelRig(int senders) : senders(senders) {
    using protocol::session::IpInfo;
    channel.attachHandlers(nullptr);
    channel.setLoginInfo(1, 2, "ck");
    channel.setSignalLoginValue(3);
    channel.setMediaProxyList({IpInfo(0x0A00007F, {80}, {90}), IpInfo(0x0B00007F, {80}, {90})});
    auto& tcp = channel.mediaTcpChannel();
    channel.onLoginMediaProxyRes(tcp.find(tcp.getMainLinkId()));
    channel.onMediaProxyCheckRes(10, tcp.find(tcp.getSlaveLinkId()));
    channel.setState(kLossCountingState);
    channel.setUdpMedia(true);
    for (const auto& [id, entry] : channel.mediaUdpChannel().links()) {
      conns.push_back(entry->getConnId());
    }
    for (uint32_t seq = 1; seq <= kArrivalsPerSender; ++seq) {
      round(seq);
    }
    nextSeq = kArrivalsPerSender + 1;
  }
  ~ChannelRig() { os::MessageLoop::current().pumpPending(); }
  void round(uint32_t seq) {
    for (int s = 0; s < senders; ++s) {
      for (int32_t conn : conns) {
        channel.onVoiceFromConn(conn, kBaseUid + static_cast<uint32_t>(s), seq);
      }
    }
  }
  int senders;
  os::ManualClock clock;
  test::FakeSockhub net;
  NullData data;
  protocol::WinEventHandler pump;
  protocol::channel::SessionChannel channel{&data, &pump};
  std::vector<int32_t> conns;
  uint32_t nextSeq = 0;
};

void BM_VoiceFromConn(benchmark::State& state) {
  ChannelRig rig(static_cast<int>(state.range(0)));
  if (rig.conns.size() != kLinks) {
    state.SkipWithError("the media UDP links were not opened");
    return;
  }
  int64_t packets = 0;
  for (auto _ : state) {
    rig.round(rig.nextSeq++);
    packets += rig.senders * kLinks;
  }
  state.SetItemsProcessed(packets);
}

void BM_BareSet(benchmark::State& state) {
  const int senders = static_cast<int>(state.range(0));
  std::vector<std::set<uint32_t>> sets(static_cast<size_t>(senders * kLinks));
  for (auto& set : sets) {
    for (uint32_t seq = 1; seq <= kArrivalsPerSender; ++seq) {
      set.insert(seq);
    }
  }
  uint32_t nextSeq = kArrivalsPerSender + 1;
  int64_t packets = 0;
  for (auto _ : state) {
    const uint32_t seq = nextSeq++;
    for (auto& set : sets) {
      set.insert(seq);
      if (set.size() > kArrivalsPerSender) {
        set.erase(set.begin());
      }
    }
    packets += static_cast<int64_t>(sets.size());
  }
  state.SetItemsProcessed(packets);
}

// Posts kPostBatch messages from another thread and pumps until each was handled.
template <class Post, class Handled>
int64_t postBatch(Post post, Handled handled) {
  const uint64_t target = handled() + kPostBatch;
  std::thread poster([&post] {
    for (int i = 0; i < kPostBatch; ++i) {
      post(static_cast<uint32_t>(i));
    }
  });
  os::MessageLoop::current().runUntil([&] { return handled() >= target; }, 60000);
  poster.join();
  return kPostBatch;
}

void BM_Played(benchmark::State& state) {
  Rig rig(50);
  uint64_t seen = 0;
  int64_t items = 0;
  for (auto _ : state) {
    items += postBatch(
        [&rig](uint32_t i) {
          rig.manager.postVoicePlayed(kBaseUid + i % 50, kArrivalsPerSender - (i % 96));
        },
        [&rig, &seen] {
          seen += rig.manager.takeVoiceCounts().voicePlayed;
          return seen;
        });
  }
  state.SetItemsProcessed(items);
}

void BM_EmptyPost(benchmark::State& state) {
  uint64_t seen = 0;
  os::Window window([&seen](uint32_t, uintptr_t, intptr_t) { ++seen; });
  int64_t items = 0;
  for (auto _ : state) {
    items += postBatch([&window](uint32_t i) { window.post(1, i, 0); }, [&seen] { return seen; });
  }
  state.SetItemsProcessed(items);
}

// Heap bytes a manager holds at its peak once every sender's sets are full.
size_t peakHeap(int senders) {
  const size_t before = bench::g_heapNow.load();
  bench::g_heapPeak.store(before);
  {
    Rig rig(senders);
    for (int round = 0; round < 200; ++round) {
      const uint32_t seq = rig.nextSeq++;
      for (int s = 0; s < senders; ++s) {
        rig.manager.onLinkVoice(round % kLinks, kBaseUid + static_cast<uint32_t>(s), seq);
      }
    }
  }
  return bench::g_heapPeak.load() - before;
}

constexpr int kRepetitions = 10;
BENCHMARK(BM_Arrivals)->Arg(50)->Arg(100)->Arg(1000)->Repetitions(kRepetitions);
BENCHMARK(BM_VoiceFromConn)->Arg(50)->Repetitions(kRepetitions);
BENCHMARK(BM_BareSet)->Arg(50)->Repetitions(kRepetitions);
BENCHMARK(BM_Played)->UseRealTime()->Repetitions(kRepetitions);
BENCHMARK(BM_EmptyPost)->UseRealTime()->Repetitions(kRepetitions);

}  // namespace

int main(int argc, char** argv) {
  bench::initializeInterleaved(argc, argv);
  bench::RatioReporter reporter(bench::RatioReporter::Pick::kFastestPerItem);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nratios (ns per packet or message, ours / baseline):\n");
  reporter.printRatio("from conn, 50 senders / bare std::set", "BM_VoiceFromConn/50",
                      "BM_BareSet/50", 2.0);
  reporter.printRatio("arrivals, 50 senders / bare std::set", "BM_Arrivals/50", "BM_BareSet/50",
                      2.0);
  reporter.printRatio("played notice / empty post", "BM_Played", "BM_EmptyPost", 1.5);
  reporter.printRatio("arrivals, 1000 senders / 100 senders", "BM_Arrivals/1000", "BM_Arrivals/100",
                      1.3);
  const size_t small = peakHeap(100);
  const size_t large = peakHeap(1000);
  const double ratio = static_cast<double>(large) / static_cast<double>(small);
  std::printf("%-52s %9zu / %9zu = %5.2fx  (goal <= 11.0x) %s\n",
              "peak heap bytes, 1000 senders / 100 senders", large, small, ratio,
              ratio <= 11.0 ? "ok" : "MISSED");
  benchmark::Shutdown();
  return 0;
}
