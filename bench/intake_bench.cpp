// Cost of the in-order intake per delivered packet.
//
//   wrapped:   two proxies deliver the same PSerialPack2 stream interleaved (every packet twice);
//              each packet is unwrapped, queued and dispatched through the handler's window.
//   unwrapped: the same inner packets fed straight to onRawData (the baseline).
//   held/N:    N packets held back while the session waits, then flushed and delivered.
//
// Prints wrapped / unwrapped (goal: within 2x) and held/10000 / held/10 (goal: within 1.5x),
// each from the fastest of several repetitions.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench/bench_ratio.h"
#include "platform/os/message_loop.h"
#include "tests/support/stub_link.h"
#include "transport/connection_base.h"
#include "transport/serial_packets.h"
#include "transport/sess_data_handler.h"
#include "transport/win_event_handler.h"
#include "wire/form_entry.h"
#include "wire/packet.h"

namespace {

using protocol::SessDataHandler;
using protocol::session::PSerialPack2;

constexpr uint32_t kDataUri = (100u << 8) | 2u;
constexpr uint32_t kSessionResUri = (821u << 8) | 2u;
constexpr int kStreamPackets = 1000;

struct PVoiceLike : sox::Marshallable {
  uint32_t seq = 0;
  uint32_t uid = 0;
  std::string payload;
  void marshal(sox::Pack& pk) const override { pk << seq << uid << payload; }
  void unmarshal(const sox::Unpack& up) override { up >> seq >> uid >> payload; }
};

std::string wirePacket(uint32_t uri, const sox::Marshallable& body) {
  core::OutPacket out(uri, body);
  out.packHeader();
  return std::string(out.data(), out.packetSize());
}

std::string innerPacket(uint32_t uri, uint32_t seq) {
  PVoiceLike p;
  p.seq = seq;
  p.uid = 12345;
  p.payload.assign(48, 'v');
  return wirePacket(uri, p);
}

std::string wrapped(uint32_t seq, const std::string& inner) {
  PSerialPack2 w;
  w.seq = seq;
  w.payload = inner;
  return wirePacket(PSerialPack2::uri, w);
}

using NullLink = test::StubLink;

class CountingSink : public protocol::FormFuncBase::FormFuncClass {
 public:
  explicit CountingSink(SessDataHandler& intake) : entries_(forms(), this) {
    intake.addFormEntries(entries_.data(), this);
  }
  void onPacket(PVoiceLike* p, protocol::channel::IConnectionBase*, uint16_t) {
    count += 1;
    benchmark::DoNotOptimize(p->seq);
  }
  uint64_t count = 0;

 private:
  static const protocol::FormTemplate& forms() {
    static const protocol::FormTemplate t{
        protocol::formEntry<PVoiceLike, protocol::fpt_fun_vccr, &CountingSink::onPacket>(kDataUri),
        protocol::formEntry<PVoiceLike, protocol::fpt_fun_vccr, &CountingSink::onPacket>(
            kSessionResUri),
    };
    return t;
  }
  protocol::FormEntries entries_;
};

struct Channel {
  Channel() {
    pump.addLink(1, &proxyA);
    pump.addLink(2, &proxyB);
  }
  void feed(const std::string& b, protocol::channel::IConnectionBase* from) {
    intake.onRawData(b.data(), static_cast<uint32_t>(b.size()), from);
  }
  protocol::WinEventHandler pump;
  NullLink proxyA{1};
  NullLink proxyB{2};
  SessDataHandler intake{&pump};
  CountingSink sink{intake};
};

void BM_Wrapped(benchmark::State& state) {
  Channel ch;
  ch.intake.startRecvPacketWithSeq();
  std::vector<std::string> stream;
  for (int i = 0; i < kStreamPackets; ++i) {
    stream.push_back(wrapped(static_cast<uint32_t>(i + 1), innerPacket(kDataUri, i)));
  }
  // Each round restarts the count at 0, so the same stream is new again.
  const std::string restart = wrapped(0, innerPacket(kDataUri, 0));
  os::MessageLoop& loop = os::MessageLoop::current();
  for (auto _ : state) {
    ch.feed(restart, &ch.proxyA);
    for (const std::string& b : stream) {
      ch.feed(b, &ch.proxyA);
      ch.feed(b, &ch.proxyB);
    }
    loop.pumpPending();
  }
  state.SetItemsProcessed(static_cast<int64_t>(ch.sink.count));
}

void BM_Unwrapped(benchmark::State& state) {
  Channel ch;
  std::vector<std::string> stream;
  for (int i = 0; i <= kStreamPackets; ++i) {
    stream.push_back(innerPacket(kDataUri, i));
  }
  for (auto _ : state) {
    for (const std::string& b : stream) {
      ch.feed(b, &ch.proxyA);
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(ch.sink.count));
}

void BM_Held(benchmark::State& state) {
  const int held = static_cast<int>(state.range(0));
  Channel ch;
  std::vector<std::string> stream;
  for (int i = 0; i < held; ++i) {
    stream.push_back(wrapped(static_cast<uint32_t>(i + 2), innerPacket(kDataUri, i)));
  }
  const std::string expected = wrapped(1, innerPacket(kSessionResUri, 0));
  os::MessageLoop& loop = os::MessageLoop::current();
  uint64_t delivered = 0;
  for (auto _ : state) {
    ch.intake.reset();
    ch.intake.expectRecvPacket(kSessionResUri);
    ch.feed(expected, &ch.proxyA);
    // Both proxies; the later copies find their seq held already. Newest first, so every
    // insert lands at the front of the held map.
    for (auto it = stream.rbegin(); it != stream.rend(); ++it) {
      ch.feed(*it, &ch.proxyA);
      ch.feed(*it, &ch.proxyB);
    }
    ch.intake.startRecvPacketWithSeq();
    const uint64_t before = ch.sink.count;
    loop.pumpPending();
    delivered += ch.sink.count - before - 1;
  }
  state.SetItemsProcessed(static_cast<int64_t>(delivered));
}

// Repeated, and the ratios taken from each benchmark's fastest repetition, so that other load on
// the machine skews them less.
constexpr int kRepetitions = 10;
BENCHMARK(BM_Wrapped)->Repetitions(kRepetitions);
BENCHMARK(BM_Unwrapped)->Repetitions(kRepetitions);
BENCHMARK(BM_Held)->Arg(10)->Arg(10000)->Repetitions(kRepetitions);

}  // namespace

int main(int argc, char** argv) {
  bench::initializeInterleaved(argc, argv);
  bench::RatioReporter reporter(bench::RatioReporter::Pick::kFastestPerItem);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nratios (ns per packet, ours / baseline):\n");
  reporter.printRatio("wrapped (two proxies) / unwrapped", "BM_Wrapped", "BM_Unwrapped", 2.0);
  reporter.printRatio("10000 held / 10 held", "BM_Held/10000", "BM_Held/10", 1.5);
  benchmark::Shutdown();
  return 0;
}
