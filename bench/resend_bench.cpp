// The user-interface thread's cost per received packet through the statistics window (31314
// plain: statistics and the resend timer re-armed; 31317 framed: statistics and the frame
// tracker), with 1 and with 50 speakers interleaved: the goal is 50 within 1.5x of 1 per packet.
// Then the heap over ten minutes (moved clock) of 50 speakers at 12 packets per second with every
// 10th packet dropped, asked for and reported every minute: flat after the first reports.
#include <malloc.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

#include "bench/bench_ratio.h"
#include "media/audio_handler_manager.h"
#include "media/voice_packets.h"
#include "platform/os/clock.h"
#include "platform/os/message_loop.h"
#include "tests/support/fake_audio_owner.h"
#include "tests/support/null_audio_sink.h"
#include "tests/support/voice_bytes.h"

// Heap accounting for the memory figure.
#include "bench/heap_counter.h"

namespace {

using namespace protocol::session;

constexpr uint32_t kSid = 42;
constexpr uint32_t kBaseUid = 1000;
// Packets handled per timed batch.
constexpr int kBatch = 1000;
// The resend value: base 200 ms, no threshold.
constexpr int32_t kResendValue = 200;

struct Rig {
  explicit Rig(int32_t mode) {
    owner.settings.mode = mode;
    owner.settings.framesA = 4;
    owner.settings.framesB = 2;
    handler = manager.setCallback(kSid, 5, &owner, &sink);
    handler->enableResend(kResendValue);
  }
  test::FakeAudioOwner owner;
  test::NullAudioSink sink;
  AudioHandlerManager manager;
  AudioHandler* handler = nullptr;
};

void BM_Plain(benchmark::State& state) {
  const int speakers = static_cast<int>(state.range(0));
  Rig rig(0);
  os::MessageLoop& loop = os::MessageLoop::current();
  uint32_t seq = 2;
  int64_t items = 0;
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) {
      const int s = i % speakers;
      rig.handler->statistics().postVoiceArrived(kBaseUid + static_cast<uint32_t>(s), seq, 3);
      if (s == speakers - 1)
        seq += 2;
    }
    loop.pumpPending();
    rig.owner.arrived.clear();
    items += kBatch;
  }
  state.SetItemsProcessed(items);
}

void BM_Framed(benchmark::State& state) {
  const int speakers = static_cast<int>(state.range(0));
  Rig rig(1);
  os::MessageLoop& loop = os::MessageLoop::current();
  const std::string payload =
      test::voiceChatExPayload(2, 0, {{0, "a"}, {1, "b"}, {2, "c"}, {3, "d"}});
  uint32_t seq = 2;
  uint32_t frame = 0;
  int64_t items = 0;
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) {
      const int s = i % speakers;
      auto* p = new PChatQualityVoiceExRes;
      p->uid = kBaseUid + static_cast<uint32_t>(s);
      p->seq = seq;
      p->payload = payload;
      // The frame base moves with the seq.
      p->payload[4] = static_cast<char>(frame);
      rig.handler->statistics().postFramedVoice(3, p);
      if (s == speakers - 1) {
        seq += 2;
        frame += 4;
      }
    }
    loop.pumpPending();
    rig.owner.framedArrived.clear();
    // The host plays what arrived: the trackers stay small.
    for (int s = 0; s < speakers; ++s)
      rig.handler->resolveFrame(kBaseUid + static_cast<uint32_t>(s), (frame - 1) & 0xFF);
    items += kBatch;
  }
  state.SetItemsProcessed(items);
}

// Minutes of the memory run. The minute's report carries at most 64 KB (about 1,300 records)
// while this load makes 3,600 records a minute, so the held records grow until each user holds
// its bound (1,024), about 25 minutes in; from then on the heap is flat.
constexpr int kMinutes = 40;

// Heap bytes after each minute of the run.
std::vector<size_t> heapPerMinute() {
  os::ManualClock clock;
  std::vector<size_t> out;
  const size_t before = bench::g_heapNow.load();
  {
    Rig rig(0);
    constexpr int kSpeakers = 50;
    constexpr uint32_t kStepMs = 83;  // 12 packets per second
    constexpr uint32_t kStepsPerMinute = 60000 / kStepMs;
    uint32_t seq = 2;
    for (int minute = 0; minute < kMinutes; ++minute) {
      for (uint32_t step = 0; step < kStepsPerMinute; ++step) {
        const bool dropped = (seq / 2) % 10 == 0;
        for (int s = 0; s < kSpeakers; ++s) {
          const uint32_t uid = kBaseUid + static_cast<uint32_t>(s);
          if (!dropped)
            rig.handler->statistics().postVoiceArrived(uid, seq, 3);
          // The host's playback: played, or lost when it did not come.
          if (dropped)
            rig.handler->statistics().postVoiceLost(uid, seq);
          else
            rig.handler->statistics().postVoicePlayed(uid, seq);
        }
        seq += 2;
        clock.advance(kStepMs);
        rig.owner.arrived.clear();
        rig.owner.resends.clear();
      }
      std::string report;
      rig.handler->marshalStatistics(report);
      out.push_back(bench::g_heapNow.load() - before);
    }
  }
  return out;
}

constexpr int kRepetitions = 10;
BENCHMARK(BM_Plain)->Arg(1)->Arg(50)->Repetitions(kRepetitions);
BENCHMARK(BM_Framed)->Arg(1)->Arg(50)->Repetitions(kRepetitions);

}  // namespace

int main(int argc, char** argv) {
  bench::initializeInterleaved(argc, argv);
  bench::RatioReporter reporter(bench::RatioReporter::Pick::kFastestPerItem);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nratios (ns per packet, ours / baseline):\n");
  reporter.printRatio("31314 plain, 50 speakers / 1 speaker", "BM_Plain/50", "BM_Plain/1", 1.5);
  reporter.printRatio("31317 framed, 50 speakers / 1 speaker", "BM_Framed/50", "BM_Framed/1", 1.5);
  const std::vector<size_t> heap = heapPerMinute();
  std::printf("heap bytes after each minute:");
  for (size_t h : heap)
    std::printf(" %zu", h);
  std::printf("\n");
  const double early = static_cast<double>(heap[9]) / static_cast<double>(heap[1]);
  std::printf("%-52s %9zu / %9zu = %5.2fx  (goal <= 1.1x) %s\n",
              "heap after minute 10 / after minute 2", heap[9], heap[1], early,
              early <= 1.1 ? "ok" : "MISSED");
  const double late = static_cast<double>(heap.back()) / static_cast<double>(heap[29]);
  std::printf("%-52s %9zu / %9zu = %5.2fx  (goal <= 1.1x) %s\n",
              "heap after minute 40 / after minute 30", heap.back(), heap[29], late,
              late <= 1.1 ? "ok" : "MISSED");
  benchmark::Shutdown();
  return 0;
}
