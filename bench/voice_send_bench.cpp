// The voice send path against a bare send of the same bytes on the same link.
//
// A talker thread hands the audio handler a frame of codec 2 four times per millisecond (transfer
// mode 1, 4 frames per packet: one packet per ms); the sender packs them, the send queue's worker
// takes each packet and the session channel routes it to its media TCP link of the real network
// library, connected to a plain TCP socket on loopback that stands for the media proxy. The
// baseline hands the same packet bytes, one per ms, straight to ConnSend on that connection.
// Figures: the process's CPU time per packet (every thread: talker, worker, network library,
// the user-interface loop and the proxy's reader), ours within 4x of the baseline; and the time
// from the push of a packet's last frame to its arrival at the proxy, p99 at most 2 ms (a tail
// near the worker's 30 ms wait means wakes were lost).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_ratio.h"
#include "media/audio_handler.h"
#include "media/audio_owner.h"
#include "media/data_queue.h"
#include "media/data_queue_owner.h"
#include "platform/os/message_loop.h"
#include "sockhub/sockhub.h"
#include "sockhub/sockhub_observe.h"
#include "transport/session_channel.h"
#include "transport/win_event_handler.h"
#include "wire/packet.h"
#include "wire/win_data_handler.h"

namespace {

namespace sh = core::Sockhub;
using namespace protocol::session;

constexpr uint32_t kUid = 1000;
constexpr uint32_t kSid = 7;
constexpr uint32_t kSubSid = 8;
constexpr int32_t kCodec = 2;
constexpr uint8_t kFramesPerPacket = 4;
constexpr size_t kFrameBytes = 40;
constexpr int kPackets = 1000;          // per iteration
constexpr long kPacketGapNs = 1000000;  // one packet per ms
constexpr uint32_t kArrivalBoundMs = 10000;
constexpr size_t kMaxPackets = 1 << 16;  // pushes and arrivals kept over the whole run
constexpr uint32_t kUriVoiceEx = (279u << 8) | 2u;
constexpr size_t kHeaderBytes = 10;  // u32 length, u32 uri, u16 resCode
constexpr double kCpuGoal = 4.0;
constexpr double kP99GoalUs = 2000.0;

int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

double processCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Sleeps until the next tick of `next`, one packet gap on.
void sleepToNext(timespec& next) {
  next.tv_nsec += kPacketGapNs;
  if (next.tv_nsec >= 1000000000L) {
    next.tv_nsec -= 1000000000L;
    ++next.tv_sec;
  }
  clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
}

// The media proxy: a plain TCP listener that takes one connection and notes when each framed
// voice packet (279|2) arrives; the rest of the stream (the link's own packets) is read past.
class MediaProxy {
 public:
  MediaProxy() : arrivals_(kMaxPackets) {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    ::listen(listenFd_, 1);
    socklen_t len = sizeof(addr);
    getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  ~MediaProxy() {
    ::shutdown(listenFd_, SHUT_RDWR);
    if (fd_.load() >= 0)
      ::shutdown(fd_.load(), SHUT_RDWR);
    thread_.join();
    ::close(listenFd_);
    if (fd_.load() >= 0)
      ::close(fd_.load());
  }
  MediaProxy(const MediaProxy&) = delete;
  MediaProxy& operator=(const MediaProxy&) = delete;

  uint16_t port() const { return port_; }
  size_t arrived() const { return count_.load(std::memory_order_acquire); }
  int64_t arrival(size_t i) const { return arrivals_[i]; }

 private:
  void run() {
    const int fd = ::accept(listenFd_, nullptr, nullptr);
    if (fd < 0)
      return;
    fd_.store(fd);
    std::vector<char> buffer(1 << 16);
    size_t have = 0;
    for (;;) {
      const ssize_t n = ::recv(fd, buffer.data() + have, buffer.size() - have, 0);
      if (n <= 0)
        return;
      const int64_t at = nowNs();
      have += static_cast<size_t>(n);
      size_t from = 0;
      while (have - from >= kHeaderBytes) {
        uint32_t length = 0;
        uint32_t uri = 0;
        std::memcpy(&length, buffer.data() + from, 4);
        std::memcpy(&uri, buffer.data() + from + 4, 4);
        if (length < kHeaderBytes || length > buffer.size())
          return;  // not our framing: stop counting
        if (have - from < length)
          break;
        if (uri == kUriVoiceEx) {
          const size_t i = count_.load(std::memory_order_relaxed);
          if (i < kMaxPackets)
            arrivals_[i] = at;
          count_.store(i + 1, std::memory_order_release);
        }
        from += length;
      }
      std::memmove(buffer.data(), buffer.data() + from, have - from);
      have -= from;
    }
  }

  int listenFd_ = -1;
  std::atomic<int> fd_{-1};
  uint16_t port_ = 0;
  std::thread thread_;
  std::vector<int64_t> arrivals_;  // written by the reader before count_ moves past them
  std::atomic<size_t> count_{0};
};

struct NullData : protocol::channel::IDataHandler {
  void onRawData(const char*, uint32_t, protocol::channel::IConnectionBase*) override {}
};

// The session as the send path sees it: the sender's packets go into the queue, the queue's
// packets through the session channel, as the session does it.
class Rig : public IAudioOwner, public IDataQueueOwner {
 public:
  Rig() : pushes_(kMaxPackets) {
    settings_.framesA = kFramesPerPacket;
    settings_.framesB = 2;
    settings_.mode = 1;
    channel_.attachHandlers(nullptr);
    channel_.setLoginInfo(kUid, kSid, "ck");
    auto& tcp = channel_.mediaTcpChannel();
    tcp.setAddresses({{htonl(INADDR_LOOPBACK), {proxy_.port()}}});
    tcp.openMainLink(0);
    os::MessageLoop::current().runUntil(
        [&] { return tcp.links().at(0)->getState() == protocol::channel::kLinkReady; }, 5000);
    tcp.setReady(0);
    connId_ = tcp.links().at(0)->getConnId();
    queue_ = std::make_unique<DataQueue>(this);
    handler_ = std::make_unique<AudioHandler>(this, kUid, kSid);
    // One packet through the path, for its bytes (the baseline's) and to warm it up.
    runOurs(1);
  }
  ~Rig() {
    handler_.reset();
    queue_.reset();
    channel_.mediaTcpChannel().closeAll();
    sh::UnregEvHandler(&pump_);
    os::MessageLoop::current().pumpPending();
  }

  bool ok() const { return ok_; }

  // One packet per ms through sendFrame; false when not every packet arrived in time.
  bool runOurs(int packets) {
    std::thread talker([&] {
      timespec next{};
      clock_gettime(CLOCK_MONOTONIC, &next);
      std::string frame(kFrameBytes, 'v');
      for (int p = 0; p < packets; ++p) {
        sleepToNext(next);
        for (uint8_t f = 0; f < kFramesPerPacket; ++f) {
          std::memcpy(frame.data(), &counter_, sizeof(counter_));
          if (f + 1 == kFramesPerPacket)
            notePush();
          handler_->sendFrame(counter_, frame, kCodec, 0, 0, counter_ == 0);
          ++counter_;
        }
      }
    });
    return await(talker, packets);
  }

  // The same bytes, one packet per ms, straight to the link's connection.
  bool runBare(int packets) {
    std::thread sender([&] {
      timespec next{};
      clock_gettime(CLOCK_MONOTONIC, &next);
      for (int p = 0; p < packets; ++p) {
        sleepToNext(next);
        notePush();
        sh::Packet* packet = sh::PacketAlloc(static_cast<uint32_t>(bytes_.size()));
        std::memcpy(packet->data, bytes_.data(), bytes_.size());
        sh::ConnSend(connId_, packet, 0);
        sh::PacketRelease(packet);
      }
    });
    return await(sender, packets);
  }

  // The push-to-arrival times of the packets from `first` on, in microseconds, sorted.
  std::vector<double> latenciesUs(size_t first) const {
    std::vector<double> out;
    for (size_t i = first; i < proxy_.arrived() && i < kMaxPackets; ++i)
      out.push_back(static_cast<double>(proxy_.arrival(i) - pushes_[i]) / 1000.0);
    std::sort(out.begin(), out.end());
    return out;
  }
  size_t pushed() const { return pushed_.load(); }

  // IAudioOwner: the host audio thread, inside sendFrame.
  int32_t onVoiceSent(const sox::Marshallable& voice, uint32_t seq) override {
    queue_->postPingRelays();
    queue_->postListenerNotice();
    return queue_->pushVoice(kSubSid, voice, seq, kUid);
  }
  int32_t onVoiceExSent(const sox::Marshallable& voice, uint32_t seq) override {
    queue_->postPingRelays();
    queue_->postListenerNotice();
    return queue_->pushVoiceEx(kSubSid, voice, seq, kUid);
  }
  bool isVoiceIgnored(uint32_t) override { return false; }
  bool onVideoAudioData(const char*, uint32_t, int32_t) override { return false; }
  VoiceTransferSettings getTransferSettings() override { return settings_; }
  // Nothing is received here.
  bool onVoiceArrived(uint32_t, uint32_t, int32_t) override { return false; }
  bool onFramedVoiceArrived(const protocol::session::PChatQualityVoiceExRes&, int32_t) override {
    return false;
  }
  void requestResend(uint32_t, uint32_t) override {}
  void requestResend2(uint32_t, uint32_t) override {}
  void getConnInfo(int32_t, uint32_t&, bool&) override {}
  uint32_t getMinRecentUdpRtt() override { return 0; }

  // IDataQueueOwner: the queue's worker.
  bool send(uint32_t uri, const sox::Marshallable& packet) override {
    std::unique_ptr<core::OutPacket> out = core::makeOutPacket(uri, packet);
    if (!out)
      return false;
    out->packHeader();
    if (bytes_.empty())
      bytes_.assign(out->data(), out->packetSize());  // the warm-up's, before any baseline
    return channel_.sendMsg(out.get());
  }
  bool isDoubleMediaActive() override { return false; }
  bool isRttBelowAckLimit() override { return false; }
  void countVoiceSent() override {}
  bool isVideoAppActive() override { return false; }
  void pingRelays() override {}
  void notifyMediaListenersUid() override {}

 private:
  void notePush() {
    const size_t i = pushed_.load(std::memory_order_relaxed);
    if (i < kMaxPackets)
      pushes_[i] = nowNs();
    pushed_.store(i + 1, std::memory_order_relaxed);
  }
  // Pumps the user-interface loop (the queue's notices) until every packet pushed arrived.
  bool await(std::thread& thread, int packets) {
    const size_t target = proxy_.arrived() + static_cast<size_t>(packets);
    os::MessageLoop::current().runUntil([&] { return proxy_.arrived() >= target; },
                                        kArrivalBoundMs + static_cast<uint32_t>(packets));
    thread.join();
    os::MessageLoop::current().pumpPending();
    ok_ = ok_ && proxy_.arrived() == target && pushed_.load() == target;
    return ok_;
  }

  MediaProxy proxy_;
  NullData data_;
  protocol::WinEventHandler pump_;
  protocol::channel::SessionChannel channel_{&data_, &pump_};
  VoiceTransferSettings settings_;
  int32_t connId_ = -1;
  std::unique_ptr<DataQueue> queue_;
  std::unique_ptr<AudioHandler> handler_;
  std::string bytes_;  // written by the worker during the warm-up, read after it
  std::vector<int64_t> pushes_;
  std::atomic<size_t> pushed_{0};
  uint32_t counter_ = 0;  // the talker's; one talker at a time
  bool ok_ = true;
};

// Made by the first benchmark that runs and shared by all of them, so both send on one link;
// deleted before the network library shuts down.
std::unique_ptr<Rig>& rigHolder() {
  static std::unique_ptr<Rig> r;
  return r;
}
Rig& rig() {
  if (!rigHolder())
    rigHolder() = std::make_unique<Rig>();
  return *rigHolder();
}

template <bool (Rig::*Run)(int)>
void measure(benchmark::State& state) {
  Rig& r = rig();
  for (auto _ : state) {
    const size_t first = r.pushed();
    const double before = processCpuSeconds();
    const bool all = (r.*Run)(kPackets);
    const double after = processCpuSeconds();
    if (!all) {
      state.SkipWithError("packets lost or late");
      break;
    }
    state.SetIterationTime((after - before) / kPackets);
    const std::vector<double> us = r.latenciesUs(first);
    if (!us.empty()) {
      state.counters["p50_us"] = us[us.size() / 2];
      state.counters["p99_us"] = us[us.size() * 99 / 100];
      state.counters["max_us"] = us.back();
    }
  }
}

void BM_SendFrame(benchmark::State& state) {
  measure<&Rig::runOurs>(state);
}
void BM_BareConnSend(benchmark::State& state) {
  measure<&Rig::runBare>(state);
}

constexpr int kRepetitions = 5;
BENCH_TIMED_RUNS(BM_SendFrame, kRepetitions);
BENCH_TIMED_RUNS(BM_BareConnSend, kRepetitions);

}  // namespace

int main(int argc, char** argv) {
  os::MessageLoop::current();  // this thread is the user-interface thread
  bench::initializeInterleaved(argc, argv);
  bench::RatioReporter reporter(bench::RatioReporter::Pick::kMedianPerIteration);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nprocess CPU per packet, sendFrame / bare ConnSend (lower is better):\n");
  reporter.printRatio("mode 1, codec 2, 4 frames per packet, media TCP", "BM_SendFrame",
                      "BM_BareConnSend", kCpuGoal);
  std::printf("\npush to arrival at the proxy, us (median of the repetitions):\n");
  reporter.printCounter("sendFrame p50", "BM_SendFrame", "p50_us");
  reporter.printCounter("sendFrame p99", "BM_SendFrame", "p99_us");
  reporter.printCounter("sendFrame max", "BM_SendFrame", "max_us");
  reporter.printCounter("bare ConnSend p50", "BM_BareConnSend", "p50_us");
  reporter.printCounter("bare ConnSend p99", "BM_BareConnSend", "p99_us");
  reporter.printCounter("bare ConnSend max", "BM_BareConnSend", "max_us");
  reporter.printCounterBelow("sendFrame p99 (goal <= 2000 us)", "BM_SendFrame", "p99_us",
                             kP99GoalUs);
  rigHolder().reset();
  sh::inspect::Shutdown();
  benchmark::Shutdown();
  return 0;
}
