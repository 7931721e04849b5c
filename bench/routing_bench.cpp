// The cost of routing an outgoing packet through the session channel, against handing the same
// bytes to the network library directly.
//
// The network library is a stand-in whose ConnSend only copies the bytes, so both sides measure
// what happens before the bytes leave the module. Routed: sendMsg with a signalling packet that
// is wrapped with the counter and goes to two ready signal links, and with a voice packet that
// goes to one ready main UDP link. Baseline: the same number of ConnSend calls with identical
// bytes, each through PacketAlloc, a copy and PacketRelease, as any sender of bytes must. The
// ratios at the end are time per packet, routed / baseline, from each benchmark's fastest
// repetition; the repetitions are interleaved.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_ratio.h"
#include "platform/os/message_loop.h"
#include "sockhub/sockhub.h"
#include "sockhub/sockhub_backend.h"
#include "transport/ip_info.h"
#include "transport/serial_pack.h"
#include "transport/session_channel.h"
#include "transport/win_event_handler.h"
#include "wire/packet.h"
#include "wire/win_data_handler.h"

namespace {

namespace sh = core::Sockhub;
using namespace protocol::channel;

constexpr uint32_t kSignallingUri = (999u << 8) | 2u;  // no route of its own: wrapped
constexpr uint32_t kVoiceUri = (38u << 8) | 2u;
constexpr size_t kSignallingBody = 64;
constexpr size_t kVoiceBody = 120;
constexpr size_t kMaxCopy = 4096;

// ConnSend copies the bytes and does nothing else.
class CopyingNet : public sh::Backend {
 public:
  CopyingNet() { previous_ = sh::SetBackend(this); }
  ~CopyingNet() override { sh::SetBackend(previous_); }
  int32_t connCreate(const sh::ConnAttr*) override { return nextId_++; }
  int32_t connConnect(int32_t) override { return 0; }
  int32_t connSend(int32_t, const sh::Packet* packet) override {
    std::memcpy(copy_, packet->data, packet->length < kMaxCopy ? packet->length : kMaxCopy);
    benchmark::DoNotOptimize(copy_);
    return 0;
  }
  int32_t connClose(int32_t) override { return 0; }
  void unregEvHandler(sh::IEventHandler*) override {}
  int32_t lastSocketError() override { return 0; }

 private:
  sh::Backend* previous_ = nullptr;
  int32_t nextId_ = 1;
  char copy_[kMaxCopy];
};

struct NullData : IDataHandler {
  void onRawData(const char*, uint32_t, IConnectionBase*) override {}
};

struct Body : sox::Marshallable {
  std::string bytes;
  explicit Body(size_t n) : bytes(n, 'b') {}
  void marshal(sox::Pack& p) const override { p.push_varstr32(bytes); }
  void unmarshal(const sox::Unpack& up) override { bytes = up.pop_varstr32(); }
};

// A channel with two ready signal links and one ready main UDP link carrying voice.
struct Rig {
  Rig() {
    channel.attachHandlers(nullptr);
    channel.setLoginInfo(11, 22, "ck");
    channel.setSignalProxyList({protocol::session::IpInfo(0x0100007F, {80}, {}),
                                protocol::session::IpInfo(0x0200007F, {80}, {})});
    channel.openSignalChannel();
    channel.openSignalChannel();
    for (const auto& [id, entry] : channel.signalChannel().links()) {
      entry->onConnected(nullptr);
      channel.onSignalProxyConnected(entry);
    }
    auto& udp = channel.mediaUdpChannel();
    udp.setAddresses({{0x0100007F, {91}}});
    for (const auto& [id, entry] : udp.links()) {
      udp.openLink(id, true);
      entry->onConnected(nullptr);
      udp.setReady(id);
    }
    channel.setUdpMedia(true);
  }
  CopyingNet net;
  NullData data;
  protocol::WinEventHandler pump;
  SessionChannel channel{&data, &pump};
};

Rig& rig() {
  static Rig* r = new Rig();  // lives for the program; the benchmarks share it
  return *r;
}

std::string wireForm(const core::OutPacket& packet) {
  return std::string(packet.data(), packet.packetSize());
}

void sendBytes(int32_t connId, const std::string& bytes) {
  sh::Packet* packet = sh::PacketAlloc(static_cast<uint32_t>(bytes.size()));
  std::memcpy(packet->data, bytes.data(), bytes.size());
  sh::ConnSend(connId, packet, 0);
  sh::PacketRelease(packet);
}

void BM_WrappedRouted(benchmark::State& state) {
  Rig& r = rig();
  core::OutPacket packet(kSignallingUri, Body(kSignallingBody));
  for (auto _ : state) {
    r.channel.sendMsg(&packet);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_WrappedBaseline(benchmark::State& state) {
  rig();  // installs the stand-in
  core::OutPacket inner(kSignallingUri, Body(kSignallingBody));
  inner.packHeader();
  core::OutPacket outer(protocol::session::PSerialPack::uri,
                        protocol::session::PSerialPackView(7, wireForm(inner)));
  outer.packHeader();
  const std::string bytes = wireForm(outer);
  for (auto _ : state) {
    sendBytes(1, bytes);
    sendBytes(2, bytes);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_VoiceRouted(benchmark::State& state) {
  Rig& r = rig();
  core::OutPacket packet(kVoiceUri, Body(kVoiceBody));
  for (auto _ : state) {
    r.channel.sendMsg(&packet);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_VoiceBaseline(benchmark::State& state) {
  rig();
  core::OutPacket packet(kVoiceUri, Body(kVoiceBody));
  packet.packHeader();
  const std::string bytes = wireForm(packet);
  for (auto _ : state) {
    sendBytes(3, bytes);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

// For the figures only: the same voice packet handed straight to the UDP channel, without the
// channel's routing, lock and trace scope; shows which part of the cost lies in the links.
void BM_VoiceLinksOnly(benchmark::State& state) {
  Rig& r = rig();
  core::OutPacket packet(kVoiceUri, Body(kVoiceBody));
  for (auto _ : state) {
    r.channel.mediaUdpChannel().sendVoice(&packet);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

constexpr int kRepetitions = 10;
BENCHMARK(BM_WrappedRouted)->Repetitions(kRepetitions);
BENCHMARK(BM_WrappedBaseline)->Repetitions(kRepetitions);
BENCHMARK(BM_VoiceRouted)->Repetitions(kRepetitions);
BENCHMARK(BM_VoiceBaseline)->Repetitions(kRepetitions);
BENCHMARK(BM_VoiceLinksOnly)->Repetitions(kRepetitions);

}  // namespace

int main(int argc, char** argv) {
  bench::initializeInterleaved(argc, argv);
  bench::RatioReporter reporter(bench::RatioReporter::Pick::kFastestPerItem);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nratios (ns per packet, ours / baseline):\n");
  reporter.printRatio("wrapped, two signal links / 2 ConnSend", "BM_WrappedRouted",
                      "BM_WrappedBaseline", 1.5);
  reporter.printRatio("voice, one UDP link / 1 ConnSend", "BM_VoiceRouted", "BM_VoiceBaseline",
                      1.2);
  reporter.printRatio("voice, UDP channel alone / 1 ConnSend", "BM_VoiceLinksOnly",
                      "BM_VoiceBaseline", 1.2);
  benchmark::Shutdown();
  return 0;
}
