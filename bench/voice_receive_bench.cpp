// The voice receive path against a plain socket receiving the same datagrams.
//
// A driver socket sends voice datagrams over loopback, paced at one per 200 us, to one UDP
// connection of the real network library whose events go to the module's event pump; the
// connection is voice-routed, so each packet goes through the pump's fast path, the audio
// handler manager and the receiver to a counting sink, all on the network thread. The baseline
// is a plain UDP socket read by a thread of its own (epoll, recv, one copy per datagram). The
// figure is the receiving thread's CPU time per packet; the difference must stay within 2 us.
// Allocations on the network thread per packet are counted for 1, 4 and 8 frames per packet:
// they must not grow with the frames.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_ratio.h"
#include "bench/plain_udp_receiver.h"
#include "media/audio_handler_manager.h"
#include "platform/os/message_loop.h"
#include "protocol/iaudio_sink.h"
#include "sockhub/sockhub.h"
#include "sockhub/sockhub_observe.h"
#include "tests/support/fake_audio_owner.h"
#include "tests/support/null_audio_sink.h"
#include "tests/support/voice_bytes.h"
#include "transport/win_event_handler.h"

// --- allocations counted on the threads that ask for it ---

namespace {
thread_local bool countAllocations = false;
std::atomic<uint64_t> allocations{0};
// Out of line, so the compiler does not pair the free with the new it inlined.
[[gnu::noinline]] void release(void* p) noexcept {
  std::free(p);
}
}  // namespace

void* operator new(size_t size) {
  if (countAllocations)
    allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size))
    return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  release(p);
}
void operator delete(void* p, size_t) noexcept {
  release(p);
}

namespace {

namespace sh = core::Sockhub;
using namespace protocol::session;

constexpr uint32_t kSid = 7;
constexpr int kPackets = 2000;   // per iteration
constexpr long kGapNs = 200000;  // one datagram per 200 us
constexpr auto kArrivalBound = std::chrono::seconds(5);
constexpr size_t kFrameBytes = 40;

double threadCpuSeconds(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

sockaddr_in loopback(uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  return addr;
}

// 280|2 with `frames` frames of codec 2, or 180|2 when frames is 0.
std::string datagram(int frames) {
  if (frames == 0)
    return test::plainVoicePacket(900, 2, std::string(4 * (kFrameBytes + 3) + 6, 'p'));
  std::vector<test::VoiceFrame> list;
  for (int i = 0; i < frames; ++i)
    list.push_back({static_cast<uint8_t>(i), std::string(kFrameBytes, 'f')});
  return test::framedVoicePacket(900, 2, test::voiceChatExPayload(2, 100, list));
}

// The media proxy: a plain socket that answers the first peer and then sends paced datagrams.
class Driver {
 public:
  Driver() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr = loopback(0);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    socklen_t len = sizeof(addr);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~Driver() { ::close(fd_); }
  uint16_t port() const { return port_; }
  void learnPeer() {
    char buf[64];
    sockaddr_in from{};
    socklen_t len = sizeof(from);
    ::recvfrom(fd_, buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(&from), &len);
    ::connect(fd_, reinterpret_cast<sockaddr*>(&from), sizeof(from));
  }
  void sendPaced(const std::string& bytes, int count) {
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    for (int i = 0; i < count; ++i) {
      next.tv_nsec += kGapNs;
      if (next.tv_nsec >= 1000000000L) {
        next.tv_nsec -= 1000000000L;
        ++next.tv_sec;
      }
      clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
      ::send(fd_, bytes.data(), bytes.size(), 0);
    }
  }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// Ours, as the measuring loop sees it: the packets the sink counted and the CPU clock of the
// thread that delivered them.
struct Receiver {
  clockid_t clock() const { return clock_.load(); }
  std::atomic<int64_t> packets{0};
  std::atomic<clockid_t> clock_{};
  std::atomic<bool> clockKnown{false};
};

// Runs the paced datagrams once per iteration, pumping the user-interface loop meanwhile (the
// statistics window frees what the receive path posts), and sets the iteration's time to the
// receiving thread's CPU time per packet.
template <class R>
void measure(benchmark::State& state, Driver& driver, R& receiver, const std::string& bytes,
             bool countAllocs) {
  os::MessageLoop& loop = os::MessageLoop::current();
  // One packet first, so the receiving thread is known.
  driver.sendPaced(bytes, 1);
  loop.runUntil([&] { return receiver.packets.load() >= 1; }, 5000);
  int64_t target = receiver.packets.load();
  for (auto _ : state) {
    const clockid_t clock = receiver.clock();
    const double before = threadCpuSeconds(clock);
    const uint64_t allocsBefore = allocations.load();
    std::thread sender([&] { driver.sendPaced(bytes, kPackets); });
    target += kPackets;
    const auto bound = std::chrono::steady_clock::now() + kArrivalBound;
    loop.runUntil(
        [&] {
          return receiver.packets.load() >= target || std::chrono::steady_clock::now() > bound;
        },
        10000);
    sender.join();
    const double after = threadCpuSeconds(clock);
    if (receiver.packets.load() < target) {
      state.SkipWithError("datagrams lost");
      break;
    }
    state.SetIterationTime((after - before) / kPackets);
    if (countAllocs)
      state.counters["allocs/packet"] =
          static_cast<double>(allocations.load() - allocsBefore) / static_cast<double>(kPackets);
  }
  loop.pumpPending();
}

// --- ours: the network library, the pump's fast path and the receive path ---

class CountingSink : public test::NullAudioSink {
 public:
  explicit CountingSink(Receiver& receiver) : receiver_(receiver) {}
  void onVoiceFrame(uint32_t, uint32_t, uint32_t frame, const char* data, uint32_t size, uint32_t,
                    uint8_t, uint16_t, uint8_t) override {
    benchmark::DoNotOptimize(data + size);
    // The frames of one packet are numbered from its base of 100.
    if (frame == 100)
      arrived();
  }
  void onVoicePacket(uint32_t, uint32_t, uint32_t, const char* data, uint32_t size,
                     uint32_t) override {
    benchmark::DoNotOptimize(data + size);
    arrived();
  }

 private:
  void arrived() {
    if (!receiver_.clockKnown.load(std::memory_order_relaxed)) {
      clockid_t c{};
      pthread_getcpuclockid(pthread_self(), &c);
      receiver_.clock_.store(c);
      receiver_.clockKnown.store(true);
      countAllocations = true;  // the network thread's allocations from here on
    }
    receiver_.packets.fetch_add(1, std::memory_order_relaxed);
  }
  Receiver& receiver_;
};

class PathReceiver : public Receiver {
 public:
  explicit PathReceiver(Driver& driver) : sink_(*this) {
    pump_.setAudioHandlerManager(&manager_);
    manager_.setCallback(kSid, 1, &owner_, &sink_);
    sh::ConnAttr attr{};
    attr.type = sh::kConnUdp;
    attr.ip = htonl(INADDR_LOOPBACK);
    attr.port = driver.port();
    attr.handler = &pump_;
    conn_ = sh::ConnCreate(&attr, 0);
    sh::ConnConnect(conn_, 0, 0);
    pump_.addVoiceRoute(conn_, kSid);
    // The driver learns us from our first datagram.
    os::MessageLoop::current().runUntil([] { return false; }, 50);
    sh::Packet* hello = sh::PacketAlloc(2);
    std::memcpy(hello->data, "hi", 2);
    sh::ConnSend(conn_, hello, 0);
    sh::PacketRelease(hello);
  }
  ~PathReceiver() {
    sh::ConnClose(conn_);
    sh::UnregEvHandler(&pump_);
    pump_.setAudioHandlerManager(nullptr);
    os::MessageLoop::current().pumpPending();
  }

 private:
  test::FakeAudioOwner owner_;
  CountingSink sink_;
  AudioHandlerManager manager_;
  protocol::WinEventHandler pump_;
  int32_t conn_ = 0;
};

void plain(benchmark::State& state, int frames) {
  Driver driver;
  bench::PlainUdpReceiver receiver({driver.port()});
  driver.learnPeer();
  measure(state, driver, receiver, datagram(frames), false);
}

void path(benchmark::State& state, int frames) {
  Driver driver;
  PathReceiver receiver(driver);
  driver.learnPeer();
  measure(state, driver, receiver, datagram(frames), true);
}

void BM_Plain_Framed4(benchmark::State& state) {
  plain(state, 4);
}
void BM_Plain_Chat180(benchmark::State& state) {
  plain(state, 0);
}
void BM_Path_Framed4(benchmark::State& state) {
  path(state, 4);
}
void BM_Path_Chat180(benchmark::State& state) {
  path(state, 0);
}
void BM_Path_Framed1(benchmark::State& state) {
  path(state, 1);
}
void BM_Path_Framed8(benchmark::State& state) {
  path(state, 8);
}

constexpr int kRepetitions = 5;
BENCH_TIMED_RUNS(BM_Plain_Framed4, kRepetitions);
BENCH_TIMED_RUNS(BM_Plain_Chat180, kRepetitions);
BENCH_TIMED_RUNS(BM_Path_Framed4, kRepetitions);
BENCH_TIMED_RUNS(BM_Path_Chat180, kRepetitions);
BENCH_TIMED_RUNS(BM_Path_Framed1, kRepetitions);
BENCH_TIMED_RUNS(BM_Path_Framed8, kRepetitions);

}  // namespace

int main(int argc, char** argv) {
  os::MessageLoop::current();  // this thread is the user-interface thread
  bench::initializeInterleaved(argc, argv);
  bench::RatioReporter reporter(bench::RatioReporter::Pick::kMedianPerIteration);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nreceiving thread CPU per packet, ours / plain socket (lower is better):\n");
  reporter.printRatio("280|2, 4 frames of 40 bytes", "BM_Path_Framed4", "BM_Plain_Framed4", 0);
  reporter.printRatio("180|2", "BM_Path_Chat180", "BM_Plain_Chat180", 0);
  std::printf("\nadded per packet (goal <= 2000 ns):\n");
  reporter.printAdded("280|2, 4 frames of 40 bytes", "BM_Path_Framed4", "BM_Plain_Framed4", 2000);
  reporter.printAdded("180|2", "BM_Path_Chat180", "BM_Plain_Chat180", 2000);
  reporter.printCounter("network-thread allocations per packet, 1 frame", "BM_Path_Framed1",
                        "allocs/packet");
  reporter.printCounter("network-thread allocations per packet, 8 frames", "BM_Path_Framed8",
                        "allocs/packet");
  reporter.printCounterEqual("allocations per packet, 8 frames = 1 frame", "BM_Path_Framed8",
                             "BM_Path_Framed1", "allocs/packet");
  sh::inspect::Shutdown();
  benchmark::Shutdown();
  return 0;
}
