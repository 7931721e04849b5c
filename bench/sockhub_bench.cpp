// The network library against plain asio doing the same work on loopback: one
// send call per packet, the receiver cutting each packet by its header.
//
// Round trip: a blocking driver socket sends a 100-byte packet and waits for it
// to come back; the responder is our connection (replying inside the data event,
// or from another thread) or a plain asio client replying from its completion
// handler. Throughput: 100-byte packets sent with one call each to a reader
// that only counts bytes, and received from a writer and cut into packets.
// UDP round trip: our connected UDP connection against a plain blocking socket.
// UDP voice receive: 20 streams of 1,400-byte datagrams at 50 per second each
// (a busy voice channel) arrive on 20 of our UDP connections, or on 20 plain
// sockets read by one epoll thread; the figure is the receiving thread's CPU
// time per datagram (user and system), not wall time.
// The ratios at the end are time per packet, ours / baseline, each the median
// of five interleaved runs (loopback timings move with the machine's load).

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ip/udp.hpp>
#include <asio/write.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_ratio.h"
#include "bench/plain_udp_receiver.h"
#include "sockhub/sockhub.h"
#include "sockhub/sockhub_observe.h"

namespace {

namespace sh = core::Sockhub;
using asio::ip::tcp;
using asio::ip::udp;

constexpr size_t kPacketBytes = 100;
constexpr int kBatch = 10000;  // packets per throughput iteration

std::string MakePacket(uint32_t uri, size_t total) {
  std::string out(total, 'p');
  const uint32_t length = static_cast<uint32_t>(total);
  const uint16_t resCode = 200;
  std::memcpy(&out[0], &length, 4);
  std::memcpy(&out[4], &uri, 4);
  std::memcpy(&out[8], &resCode, 2);
  return out;
}

sockaddr_in Loopback(uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  return addr;
}

uint16_t PortOf(int fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof(addr);
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  return ntohs(addr.sin_port);
}

bool WriteAll(int fd, const char* data, size_t n) {
  while (n > 0) {
    ssize_t w = ::send(fd, data, n, MSG_NOSIGNAL);
    if (w <= 0)
      return false;
    data += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

bool ReadAll(int fd, char* data, size_t n) {
  while (n > 0) {
    ssize_t r = ::recv(fd, data, n, 0);
    if (r <= 0)
      return false;
    data += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

// A listening socket on 127.0.0.1:0 and the one connection it accepts.
struct Listener {
  int listenFd = -1;
  int fd = -1;
  uint16_t port = 0;
  Listener() {
    listenFd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = Loopback(0);
    ::bind(listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    ::listen(listenFd, 4);
    port = PortOf(listenFd);
  }
  void accept() {
    fd = ::accept(listenFd, nullptr, nullptr);
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  }
  ~Listener() {
    if (fd >= 0)
      ::close(fd);
    ::close(listenFd);
  }
};

void SpinUntil(const std::function<bool()>& done) {
  while (!done()) {
    std::this_thread::yield();
  }
}

// --- our library as the responder or receiver ---

// Replies to every data event with the same bytes, inline or through a
// replier thread; or only counts packets.
class BenchHandler : public sh::IEventHandler {
 public:
  enum class Mode { kReplyInline, kReplyFromThread, kCount };

  explicit BenchHandler(Mode mode) : mode_(mode) {
    if (mode_ == Mode::kReplyFromThread) {
      replier_ = std::thread([this] { replyLoop(); });
    }
  }
  ~BenchHandler() override {
    sh::UnregEvHandler(this);
    if (replier_.joinable()) {
      {
        std::lock_guard<std::mutex> lock(mu_);
        stop_ = true;
      }
      cv_.notify_one();
      replier_.join();
    }
    for (auto& item : queue_)
      sh::PacketRelease(item.second);
  }

  int32_t OnEvent(sh::CNetEvent ev) override {
    if (ev.type == sh::kEventConnected) {
      connected = true;
      return 0;
    }
    if (ev.packet == nullptr)
      return 0;
    switch (mode_) {
      case Mode::kReplyInline:
        sh::ConnSend(ev.connId, ev.packet, 0);
        sh::PacketRelease(ev.packet);
        break;
      case Mode::kReplyFromThread: {
        {
          std::lock_guard<std::mutex> lock(mu_);
          queue_.emplace_back(ev.connId, ev.packet);
        }
        cv_.notify_one();
        break;
      }
      case Mode::kCount:
        packets.fetch_add(1, std::memory_order_relaxed);
        sh::PacketRelease(ev.packet);
        break;
    }
    return 0;
  }

  std::atomic<bool> connected{false};
  std::atomic<int64_t> packets{0};

 private:
  void replyLoop() {
    std::unique_lock<std::mutex> lock(mu_);
    while (true) {
      cv_.wait(lock, [&] { return stop_ || !queue_.empty(); });
      if (stop_)
        return;
      auto item = queue_.front();
      queue_.pop_front();
      lock.unlock();
      sh::ConnSend(item.first, item.second, 0);
      sh::PacketRelease(item.second);
      lock.lock();
    }
  }

  Mode mode_;
  std::thread replier_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::pair<int32_t, sh::Packet*>> queue_;
  bool stop_ = false;
};

struct OurTcp {
  Listener listener;
  BenchHandler handler;
  int32_t id = -1;
  explicit OurTcp(BenchHandler::Mode mode) : handler(mode) {
    sh::ConnAttr attr{};
    attr.type = sh::kConnTcp;
    attr.ip = htonl(INADDR_LOOPBACK);
    attr.port = listener.port;
    attr.handler = &handler;
    id = sh::ConnCreate(&attr, 0);
    sh::ConnConnect(id, 0, 0);
    listener.accept();
    SpinUntil([&] { return handler.connected.load(); });
  }
  ~OurTcp() { sh::ConnClose(id); }
};

// --- plain asio as the baseline ---

// One asio TCP client on its own io_context thread. It cuts packets from the
// stream by the header, copies each into its own buffer as a library would,
// and either writes it back (one async write per packet, queued) or counts it.
class AsioClient {
 public:
  AsioClient(uint16_t port, bool echo) : socket_(io_), echo_(echo), buf_(64 * 1024) {
    socket_.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
    socket_.set_option(tcp::no_delay(true));
  }
  void start() {
    read();
    thread_ = std::thread([this] { io_.run(); });
  }
  ~AsioClient() {
    if (!thread_.joinable()) {
      return;  // never started: a plain blocking sender
    }
    asio::post(io_, [this] {
      asio::error_code ec;
      socket_.close(ec);
    });
    thread_.join();
  }
  // Any thread: one blocking write per packet (the plain sender).
  void writeBlocking(const std::string& packet) { asio::write(socket_, asio::buffer(packet)); }

  std::atomic<int64_t> packets{0};

 private:
  void read() {
    socket_.async_read_some(asio::buffer(buf_.data() + end_, buf_.size() - end_),
                            [this](const asio::error_code& ec, size_t n) {
                              if (ec)
                                return;
                              end_ += n;
                              cut();
                              read();
                            });
  }
  void cut() {
    size_t off = 0;
    while (end_ - off >= 4) {
      uint32_t length;
      std::memcpy(&length, buf_.data() + off, 4);
      if (end_ - off < length)
        break;
      auto packet =
          std::make_shared<std::vector<char>>(buf_.data() + off, buf_.data() + off + length);
      off += length;
      if (echo_) {
        queue_.push_back(std::move(packet));
        if (queue_.size() == 1)
          write();
      } else {
        packets.fetch_add(1, std::memory_order_relaxed);
      }
    }
    std::memmove(buf_.data(), buf_.data() + off, end_ - off);
    end_ -= off;
  }
  void write() {
    asio::async_write(socket_, asio::buffer(*queue_.front()),
                      [this](const asio::error_code& ec, size_t) {
                        if (ec)
                          return;
                        queue_.pop_front();
                        if (!queue_.empty())
                          write();
                      });
  }

  asio::io_context io_;
  tcp::socket socket_;
  bool echo_;
  std::vector<char> buf_;
  size_t end_ = 0;
  std::deque<std::shared_ptr<std::vector<char>>> queue_;
  std::thread thread_;
};

// --- TCP round trip ---

void RoundTrip(benchmark::State& state, int driverFd) {
  const std::string ping = MakePacket(1, kPacketBytes);
  std::string pong(ping.size(), '\0');
  for (auto _ : state) {
    if (!WriteAll(driverFd, ping.data(), ping.size()) ||
        !ReadAll(driverFd, pong.data(), pong.size())) {
      state.SkipWithError("connection lost");
      break;
    }
  }
}

void BM_TcpRoundTrip_Asio(benchmark::State& state) {
  Listener listener;
  AsioClient client(listener.port, true);
  listener.accept();
  client.start();
  RoundTrip(state, listener.fd);
}
BENCHMARK(BM_TcpRoundTrip_Asio)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

void BM_TcpRoundTrip_SockhubInline(benchmark::State& state) {
  OurTcp ours(BenchHandler::Mode::kReplyInline);
  RoundTrip(state, ours.listener.fd);
}
BENCHMARK(BM_TcpRoundTrip_SockhubInline)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

void BM_TcpRoundTrip_SockhubThread(benchmark::State& state) {
  OurTcp ours(BenchHandler::Mode::kReplyFromThread);
  RoundTrip(state, ours.listener.fd);
}
BENCHMARK(BM_TcpRoundTrip_SockhubThread)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

// --- TCP throughput, sending: one send call per packet, a reader counting bytes ---

class ByteSink {
 public:
  explicit ByteSink(int fd) : fd_(fd), thread_([this] { run(); }) {}
  ~ByteSink() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
  }
  std::atomic<int64_t> bytes{0};

 private:
  void run() {
    std::vector<char> buf(256 * 1024);
    while (true) {
      ssize_t r = ::recv(fd_, buf.data(), buf.size(), 0);
      if (r <= 0)
        return;
      bytes.fetch_add(r, std::memory_order_relaxed);
    }
  }
  int fd_;
  std::thread thread_;
};

void BM_TcpSend100_Asio(benchmark::State& state) {
  Listener listener;
  AsioClient client(listener.port, false);
  listener.accept();
  ByteSink sink(listener.fd);
  const std::string packet = MakePacket(2, kPacketBytes);
  int64_t target = 0;
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) {
      client.writeBlocking(packet);
    }
    target += kBatch * static_cast<int64_t>(packet.size());
    SpinUntil([&] { return sink.bytes.load() >= target; });
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_TcpSend100_Asio)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

void BM_TcpSend100_Sockhub(benchmark::State& state) {
  OurTcp ours(BenchHandler::Mode::kCount);
  ByteSink sink(ours.listener.fd);
  const std::string bytes = MakePacket(2, kPacketBytes);
  int64_t target = 0;
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) {
      // As a link sends: alloc, copy, send, release.
      sh::Packet* packet = sh::PacketAlloc(static_cast<uint32_t>(bytes.size()));
      std::memcpy(packet->data, bytes.data(), bytes.size());
      sh::ConnSend(ours.id, packet, 0);
      sh::PacketRelease(packet);
    }
    target += kBatch * static_cast<int64_t>(bytes.size());
    SpinUntil([&] { return sink.bytes.load() >= target; });
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_TcpSend100_Sockhub)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

// --- TCP throughput, receiving: a writer streams packets, the receiver cuts them ---

std::string Stream100() {
  std::string stream;
  for (int i = 0; i < kBatch; ++i)
    stream += MakePacket(3, kPacketBytes);
  return stream;
}

template <class Counter>
void Receive(benchmark::State& state, int writerFd, Counter& counter) {
  const std::string stream = Stream100();
  int64_t target = 0;
  for (auto _ : state) {
    WriteAll(writerFd, stream.data(), stream.size());
    target += kBatch;
    SpinUntil([&] { return counter.packets.load() >= target; });
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_TcpRecv100_Asio(benchmark::State& state) {
  Listener listener;
  AsioClient client(listener.port, false);
  listener.accept();
  client.start();
  Receive(state, listener.fd, client);
}
BENCHMARK(BM_TcpRecv100_Asio)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

void BM_TcpRecv100_Sockhub(benchmark::State& state) {
  OurTcp ours(BenchHandler::Mode::kCount);
  Receive(state, ours.listener.fd, ours.handler);
}
BENCHMARK(BM_TcpRecv100_Sockhub)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

// --- UDP round trip ---

// The driver: a UDP socket that sends a datagram and waits for the answer.
struct UdpDriver {
  int fd;
  uint16_t port;
  UdpDriver() {
    fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr = Loopback(0);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    port = PortOf(fd);
  }
  ~UdpDriver() { ::close(fd); }
  // Waits for the responder's first datagram and talks only to it from then on.
  void learnResponder() {
    char buf[2048];
    sockaddr_in from{};
    socklen_t len = sizeof(from);
    ::recvfrom(fd, buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(&from), &len);
    ::connect(fd, reinterpret_cast<sockaddr*>(&from), sizeof(from));
  }
};

void UdpRoundTrip(benchmark::State& state, int fd) {
  const std::string ping = MakePacket(4, kPacketBytes);
  char buf[2048];
  for (auto _ : state) {
    if (::send(fd, ping.data(), ping.size(), 0) < 0 || ::recv(fd, buf, sizeof(buf), 0) <= 0) {
      state.SkipWithError("datagram lost");
      break;
    }
  }
}

void BM_UdpRoundTrip_PlainSocket(benchmark::State& state) {
  UdpDriver driver;
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to = Loopback(driver.port);
  ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof(to));
  ::send(fd, "hi", 2, 0);
  std::thread echo([fd] {
    char buf[2048];
    while (true) {
      ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
      if (n <= 0)
        return;
      ::send(fd, buf, static_cast<size_t>(n), 0);
    }
  });
  driver.learnResponder();
  UdpRoundTrip(state, driver.fd);
  ::shutdown(fd, SHUT_RDWR);
  echo.join();
  ::close(fd);
}
BENCHMARK(BM_UdpRoundTrip_PlainSocket)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

void BM_UdpRoundTrip_Sockhub(benchmark::State& state) {
  UdpDriver driver;
  BenchHandler handler(BenchHandler::Mode::kReplyInline);
  sh::ConnAttr attr{};
  attr.type = sh::kConnUdp;
  attr.ip = htonl(INADDR_LOOPBACK);
  attr.port = driver.port;
  attr.handler = &handler;
  const int32_t id = sh::ConnCreate(&attr, 0);
  sh::ConnConnect(id, 0, 0);
  SpinUntil([&] { return handler.connected.load(); });
  sh::Packet* hello = sh::PacketAlloc(2);
  std::memcpy(hello->data, "hi", 2);
  sh::ConnSend(id, hello, 0);
  sh::PacketRelease(hello);
  driver.learnResponder();
  UdpRoundTrip(state, driver.fd);
  sh::ConnClose(id);
}
BENCHMARK(BM_UdpRoundTrip_Sockhub)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

// --- UDP voice receive: 20 streams x 50 datagrams per second x 1,400 bytes ---

constexpr int kVoiceStreams = 20;
constexpr size_t kVoiceDatagram = 1400;
constexpr long kVoiceGapNs = 1000000000L / (50 * kVoiceStreams);  // one datagram per ms
constexpr int kVoiceRounds = 25;  // datagrams per stream and iteration: half a second
constexpr auto kVoiceArrivalBound = std::chrono::seconds(2);

// CPU time (user and system) of the thread behind a CPU clock, in seconds.
double ThreadCpuSeconds(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The proxies of a voice channel: one UDP socket per stream, each talking to the receiver
// socket that greeted it first. One datagram goes out per millisecond, the streams in turn,
// so each stream sends 50 per second and arrivals are spread as in a channel.
class VoiceStreams {
 public:
  VoiceStreams() {
    for (int i = 0; i < kVoiceStreams; ++i) {
      drivers_.push_back(std::make_unique<UdpDriver>());
    }
    std::string packet = MakePacket(5, kVoiceDatagram);
    datagram_.assign(packet.begin(), packet.end());
  }
  uint16_t port(int stream) const { return drivers_[stream]->port; }
  void learnReceivers() {
    for (auto& driver : drivers_) {
      driver->learnResponder();
    }
  }
  // Sends rounds datagrams on every stream, paced by the clock.
  void sendRounds(int rounds) {
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    for (int round = 0; round < rounds; ++round) {
      for (auto& driver : drivers_) {
        next.tv_nsec += kVoiceGapNs;
        if (next.tv_nsec >= 1000000000L) {
          next.tv_nsec -= 1000000000L;
          ++next.tv_sec;
        }
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
        ::send(driver->fd, datagram_.data(), datagram_.size(), 0);
      }
    }
  }

 private:
  std::vector<std::unique_ptr<UdpDriver>> drivers_;
  std::vector<char> datagram_;
};

// Runs the paced streams once per iteration and sets the iteration's time to the receiving
// thread's CPU time per datagram.
template <class Counter>
void VoiceReceive(benchmark::State& state, VoiceStreams& streams, Counter& counter,
                  clockid_t receiverClock) {
  const int64_t perIteration = static_cast<int64_t>(kVoiceStreams) * kVoiceRounds;
  int64_t target = counter.packets.load();
  for (auto _ : state) {
    const double before = ThreadCpuSeconds(receiverClock);
    streams.sendRounds(kVoiceRounds);
    target += perIteration;
    const auto bound = std::chrono::steady_clock::now() + kVoiceArrivalBound;
    while (counter.packets.load() < target && std::chrono::steady_clock::now() < bound) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const double after = ThreadCpuSeconds(receiverClock);
    if (counter.packets.load() < target) {
      state.SkipWithError("datagrams lost");
      break;
    }
    state.SetIterationTime((after - before) / static_cast<double>(perIteration));
  }
}

// The baseline: 20 connected plain sockets, one thread waiting in epoll and reading one
// datagram per readiness into a buffer, then copying it into a block of its own for the
// handler, as a library must.
std::vector<uint16_t> StreamPorts(const VoiceStreams& streams) {
  std::vector<uint16_t> ports;
  for (int i = 0; i < kVoiceStreams; ++i)
    ports.push_back(streams.port(i));
  return ports;
}

void BM_UdpVoiceRecv_PlainSocket(benchmark::State& state) {
  VoiceStreams streams;
  bench::PlainUdpReceiver receiver(StreamPorts(streams));
  streams.learnReceivers();
  VoiceReceive(state, streams, receiver, receiver.clock());
}
BENCHMARK(BM_UdpVoiceRecv_PlainSocket)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// Counts datagrams and learns the CPU clock of the thread that delivers them.
class VoiceCounter : public sh::IEventHandler {
 public:
  ~VoiceCounter() override { sh::UnregEvHandler(this); }
  int32_t OnEvent(sh::CNetEvent ev) override {
    if (ev.type == sh::kEventConnected) {
      clockid_t clock{};
      pthread_getcpuclockid(pthread_self(), &clock);
      clock_.store(clock);
      connected.fetch_add(1);
      return 0;
    }
    if (ev.packet != nullptr) {
      packets.fetch_add(1, std::memory_order_relaxed);
      sh::PacketRelease(ev.packet);
    }
    return 0;
  }
  clockid_t clock() const { return clock_.load(); }
  std::atomic<int> connected{0};
  std::atomic<int64_t> packets{0};

 private:
  std::atomic<clockid_t> clock_{};
};

void BM_UdpVoiceRecv_Sockhub(benchmark::State& state) {
  VoiceStreams streams;
  VoiceCounter counter;
  std::vector<int32_t> ids;
  for (int i = 0; i < kVoiceStreams; ++i) {
    sh::ConnAttr attr{};
    attr.type = sh::kConnUdp;
    attr.ip = htonl(INADDR_LOOPBACK);
    attr.port = streams.port(i);
    attr.handler = &counter;
    ids.push_back(sh::ConnCreate(&attr, 0));
    sh::ConnConnect(ids.back(), 0, 0);
  }
  SpinUntil([&] { return counter.connected.load() == kVoiceStreams; });
  for (int32_t id : ids) {
    sh::Packet* hello = sh::PacketAlloc(2);
    std::memcpy(hello->data, "hi", 2);
    sh::ConnSend(id, hello, 0);
    sh::PacketRelease(hello);
  }
  streams.learnReceivers();
  VoiceReceive(state, streams, counter, counter.clock());
  for (int32_t id : ids)
    sh::ConnClose(id);
}
BENCHMARK(BM_UdpVoiceRecv_Sockhub)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  bench::initializeInterleaved(argc, argv);
  bench::RatioReporter reporter(bench::RatioReporter::Pick::kMedianPerIteration);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nratios (time per packet, ours / baseline, lower is better):\n");
  reporter.printRatio("TCP round trip, reply inside the data event",
                      "BM_TcpRoundTrip_SockhubInline", "BM_TcpRoundTrip_Asio", 1.1);
  reporter.printRatio("TCP round trip, reply from another thread", "BM_TcpRoundTrip_SockhubThread",
                      "BM_TcpRoundTrip_Asio", 1.3);
  reporter.printRatio("TCP send throughput, 100-byte packets", "BM_TcpSend100_Sockhub",
                      "BM_TcpSend100_Asio", 1.1);
  reporter.printRatio("TCP receive throughput, 100-byte packets", "BM_TcpRecv100_Sockhub",
                      "BM_TcpRecv100_Asio", 1.1);
  reporter.printRatio("UDP round trip", "BM_UdpRoundTrip_Sockhub", "BM_UdpRoundTrip_PlainSocket",
                      1.1);
  reporter.printRatio("UDP voice receive, 20 x 50/s x 1,400 B, CPU/datagram",
                      "BM_UdpVoiceRecv_Sockhub", "BM_UdpVoiceRecv_PlainSocket", 0);
  sh::inspect::Shutdown();
  benchmark::Shutdown();
  return 0;
}
