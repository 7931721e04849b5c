// The cost of the video manager's look at each voice packet on the network thread, in the
// common case: one app video instance receives the video of another user, so the packet is not
// taken. Baseline: a bare unmarshal of the same bytes (header and body) into
// PChatQualityVoiceRes, which any reader of the packet must do. The ratio at the end is time
// per packet, manager / baseline, from each benchmark's fastest repetition; the repetitions are
// interleaved.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>

#include "bench/bench_ratio.h"
#include "frame/log.h"
#include "media/video_link_packets.h"
#include "media/video_manager.h"
#include "media/video_session.h"
#include "media/video_signal_packets.h"
#include "media/voice_packets.h"
#include "packing/out_packet.h"
#include "platform/os/message_loop.h"
#include "tests/media/null_video_session.h"

namespace {

using namespace protocol::session;

constexpr int kRepetitions = 10;
constexpr size_t kPayloadBytes = 120;  // a few codec frames
constexpr uint32_t kShownUid = 7;
constexpr uint32_t kSpeakerUid = 8;

std::string framed(uint32_t uri, const sox::Marshallable& body) {
  core::OutPacket p(uri, body);
  p.packHeader();
  return std::string(p.data(), p.packetSize());
}

const std::string& voicePacket() {
  static const std::string bytes = [] {
    PChatQualityVoiceRes v;
    v.seq = 1000;
    v.timestamp = 123456;
    v.uid = kSpeakerUid;
    v.subSid = 10001;
    v.payload.assign(kPayloadBytes, 'v');
    return framed(PChatQualityVoiceRes::uri, v);
  }();
  return bytes;
}

// One instance, ready and receiving the video of kShownUid. Created on the main thread, whose
// loop owns the manager's window.
VideoManager& manager() {
  static video_test::NullVideoSession session;
  static VideoManager* m = [] {
    auto* v = new VideoManager(&session);
    const std::string ready = framed(PVideoServiceReady::uri, PVideoServiceReady());
    v->onAppData(90052, ready.data(), static_cast<uint32_t>(ready.size()), false);
    PRecvingStatus receiving;
    receiving.on = true;
    const std::string on = framed(PRecvingStatus::uri, receiving);
    v->onAppData(90052, on.data(), static_cast<uint32_t>(on.size()), false);
    PNotifyCurrentStream3 streams;
    streams.streams[(uint64_t{kShownUid} << 32) | 1] = 90052;
    v->onNotifyCurrentStream(&streams, 200);
    return v;
  }();
  return *m;
}

void BM_ManagerOnAudioData(benchmark::State& state) {
  VideoManager& m = manager();
  const std::string& bytes = voicePacket();
  for (auto _ : state) {
    const bool taken = m.onAudioData(bytes.data(), static_cast<uint32_t>(bytes.size()), 3);
    benchmark::DoNotOptimize(taken);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_BareUnmarshal(benchmark::State& state) {
  const std::string& bytes = voicePacket();
  for (auto _ : state) {
    sox::Unpack up(bytes.data(), bytes.size());
    up.pop_uint32();
    const uint32_t uri = up.pop_uint32();
    up.pop_uint16();
    PChatQualityVoiceRes v;
    v.unmarshal(up);
    benchmark::DoNotOptimize(uri);
    benchmark::DoNotOptimize(v);
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_ManagerOnAudioData)->Repetitions(kRepetitions);
BENCHMARK(BM_BareUnmarshal)->Repetitions(kRepetitions);

}  // namespace

int main(int argc, char** argv) {
  disableLogFile();
  manager();
  bench::initializeInterleaved(argc, argv);
  bench::RatioReporter reporter(bench::RatioReporter::Pick::kFastestPerItem);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nratios (ns per packet, ours / baseline):\n");
  reporter.printRatio("video manager, packet not taken / bare unmarshal", "BM_ManagerOnAudioData",
                      "BM_BareUnmarshal", 1.3);
  benchmark::Shutdown();
  return 0;
}
