// ctest-label: threaded
// The voice worker sends while the user-interface thread connects, flushes,
// closes, times out and rebuilds links.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/clock.h"
#include "platform/os/lock.h"
#include "platform/os/message_loop.h"
#include "tests/transport/recording_net.h"
#include "tests/transport/recording_session_channel.h"
#include "transport/link_packets.h"
#include "transport/media_udp_channel.h"
#include "transport/signal_tcp_channel.h"
#include "transport/win_event_handler.h"
#include "wire/packet.h"

namespace {

using namespace protocol::channel;
using namespace protocol::session;

constexpr uint32_t kVoiceUri = (38 << 8) | 2;
constexpr int kRounds = 300;

ProxyAddress address(uint8_t last, std::vector<uint16_t> ports) {
  return ProxyAddress{0x0000007Fu | (uint32_t{last} << 24), std::move(ports)};
}

// Runs fn on its own thread until stopped; counts the rounds it made.
class Worker {
 public:
  explicit Worker(std::function<void()> fn)
      : thread_([this, fn] {
          while (!stop_.load()) {
            fn();
            rounds_.fetch_add(1);
          }
        }) {}
  ~Worker() { stop(); }
  void stop() {
    stop_.store(true);
    if (thread_.joinable())
      thread_.join();
  }
  uint64_t rounds() const { return rounds_.load(); }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> rounds_{0};
  std::thread thread_;
};

// Every connection that carried the held packet carried it first: no send from
// the worker got in between the link becoming ready and the flush.
void expectHeldPacketFirst(const RecordingNet& net, uint32_t heldUri) {
  std::map<int32_t, std::vector<uint32_t>> perConn;
  for (const auto& s : net.sent())
    perConn[s.id].push_back(s.uri());
  int withHeld = 0;
  for (const auto& [id, uris] : perConn) {
    for (std::size_t i = 0; i < uris.size(); ++i) {
      if (uris[i] == heldUri) {
        EXPECT_EQ(i, 0u) << "connection " << id;
        ++withHeld;
      }
    }
  }
  EXPECT_GT(withHeld, 0);
}

TEST(LinksThreaded, VoiceNeverOvertakesTheHeldPacket) {
  RecordingNet net;
  protocol::WinEventHandler pump;
  TcpMultiPortLink tcp;
  MediaUdpLink udp;
  udp.setLoginInfo(1, 2, "ck");

  PSignalProxyPing body;
  Worker worker([&] {
    auto voice = core::makeOutPacket(kVoiceUri, body);
    tcp.send(voice.get());
    udp.send(voice.get());
    udp.countVoiceSent();
  });
  auto login = core::makeOutPacket(PLoginMediaProxy::uri, PLoginMediaProxy{});
  for (int i = 0; i < kRounds; ++i) {
    tcp.connectTo(0x0100007F, {80, 81}, &pump);
    tcp.send(login.get());
    std::this_thread::yield();
    tcp.onConnected(nullptr);
    udp.connectTo(0x0100007F, {5000}, &pump);
    std::this_thread::yield();
    udp.onConnected(nullptr);
    udp.markConnected();
    std::this_thread::yield();
    if (i % 2 == 0) {
      tcp.onError();  // next port
      tcp.close();
      udp.reset();
    } else {
      tcp.close();
      udp.close();
    }
  }
  worker.stop();
  EXPECT_GT(worker.rounds(), 0u);
  expectHeldPacketFirst(net, PLoginMediaProxyUdp2::uri);
  expectHeldPacketFirst(net, PLoginMediaProxy::uri);
  os::MessageLoop::current().pumpPending();
}

// A ready link sends from two threads at once without its lock: every packet
// reaches the network library whole and the sent counter misses none of them.
TEST(LinksThreaded, ReadySendsFromTwoThreadsAreAllCounted) {
  constexpr uint32_t kPerThread = 20000;
  RecordingNet net;
  protocol::WinEventHandler pump;
  MediaUdpLink udp;
  udp.setLoginInfo(1, 2, "ck");
  udp.connectTo(0x0100007F, {5000}, &pump);
  udp.onConnected(nullptr);  // flushes the login
  udp.markConnected();
  udp.clearSent();
  net.clearSent();

  PSignalProxyPing body;
  auto sendAll = [&] {
    auto voice = core::makeOutPacket(kVoiceUri, body);
    for (uint32_t i = 0; i < kPerThread; ++i)
      udp.send(voice.get());
  };
  std::thread worker(sendAll);
  sendAll();
  worker.join();

  EXPECT_EQ(udp.getSent(), 2 * kPerThread);
  const auto sent = net.sent();
  ASSERT_EQ(sent.size(), 2 * kPerThread);
  const std::string expected = [&] {
    auto voice = core::makeOutPacket(kVoiceUri, body);
    voice->packHeader();
    return std::string(voice->data(), voice->packetSize());
  }();
  for (const auto& s : sent) {
    EXPECT_EQ(s.id, udp.getConnId());
    EXPECT_EQ(s.bytes, expected);
  }
  udp.close();
  os::MessageLoop::current().pumpPending();
}

// The session channel's arrangement: the worker sends under the channel lock
// while links of two handlers fail, time out, are dropped and rebuilt, and
// freed later by the loop.
TEST(LinksThreaded, HandlersRebuiltWhileTheWorkerSends) {
  os::ManualClock clock;
  RecordingNet net;
  protocol::WinEventHandler pump;
  RecordingSessionChannel owner;
  ChannelLock channelLock;
  MultiMediaUdpChannel udp;
  MultiSignalTcpChannel signal;
  udp.attach(nullptr, &pump, nullptr, &owner, kMediaUdpKeepAliveMs);
  signal.attach(nullptr, &pump, nullptr, &owner, kSignalKeepAliveMs);
  udp.setChannelLock(&channelLock);
  signal.setChannelLock(&channelLock);
  // Links dropped inside a notice, as the session channel does on a new list.
  owner.hook = [&](const std::string& notice) {
    if (notice.rfind("onMediaUdpClosed", 0) == 0) {
      udp.setAddresses({address(7, {5000})});
    }
  };

  PSignalProxyPing body;
  Worker worker([&] {
    auto voice = core::makeOutPacket(kVoiceUri, body);
    auto resend = core::makeOutPacket(kReSendVoiceUri, body);
    os::ScopedLock lock(channelLock);
    udp.sendVoice(voice.get());
    udp.sendVoice(resend.get());
    udp.countVoiceSent();
    signal.broadcastReady(voice.get());
    signal.sendOnFirstReady(voice.get());
  });

  for (int i = 0; i < kRounds / 3; ++i) {
    {
      os::ScopedLock lock(channelLock);
      udp.setDoubleSendResend(i % 2 == 0);
      udp.setAddresses({address(1, {5000, 5001}), address(2, {5000}), address(3, {5000})});
      signal.setAddresses({address(1, {80}), address(2, {80, 81})});
      for (int32_t id : {0, 1, 2})
        udp.openLink(id, id != 2);
      signal.Base::openLink(0);
      signal.Base::openLink(1);
    }
    // Events reach the links without the lock held; they take it themselves.
    udp.find(0)->onConnected(nullptr);
    udp.find(2)->onConnected(nullptr);
    signal.find(0)->onConnected(nullptr);
    {
      os::ScopedLock lock(channelLock);
      udp.setReady(0);
      udp.setReady(2);
      signal.setReady(0);
    }
    signal.find(1)->onError();
    clock.advance(kUdpConnectTimeoutMs);  // link 1 moves on
    clock.advance(kUdpConnectTimeoutMs);  // and is reported closed: the set is rebuilt
    clock.advance(kMediaUdpKeepAliveMs);
    {
      os::ScopedLock lock(channelLock);
      signal.closeLink(0);
      udp.closeAll();
    }
    os::MessageLoop::current().pumpPending();
  }
  worker.stop();
  EXPECT_GT(worker.rounds(), 0u);
  EXPECT_FALSE(owner.calls.empty());
  {
    os::ScopedLock lock(channelLock);
    udp.deleteAllLinks();
    signal.deleteAllLinks();
  }
  os::MessageLoop::current().pumpPending();
}

}  // namespace
