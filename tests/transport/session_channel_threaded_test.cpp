// ctest-label: threaded
// The voice worker sending through the channel while the user-interface thread opens, logs in,
// closes and rebuilds the links under it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/message_loop.h"
#include "tests/transport/recording_net.h"
#include "transport/serial_pack.h"
#include "transport/session_channel.h"
#include "transport/win_event_handler.h"
#include "wire/packet.h"
#include "wire/win_data_handler.h"

namespace {

using namespace protocol::channel;
using protocol::session::IpInfo;

constexpr int kRounds = 200;
constexpr int kSpinMs = 1000;
constexpr uint32_t kVoiceUri = (38u << 8) | 2u;
constexpr uint32_t kWrappedUri = (999u << 8) | 2u;

struct NullData : IDataHandler {
  void onRawData(const char*, uint32_t, IConnectionBase*) override {}
};

struct Body : sox::Marshallable {
  uint32_t value = 0;
  explicit Body(uint32_t v) : value(v) {}
  void marshal(sox::Pack& p) const override { p.push_uint32(value); }
  void unmarshal(const sox::Unpack& up) override { value = up.pop_uint32(); }
};

// A channel over a network library that only records, with its login information given.
struct RecordedChannel {
  RecordedChannel() {
    channel->attachHandlers(nullptr);
    channel->setLoginInfo(11, 22, "ck");
  }
  ~RecordedChannel() {
    channel.reset();
    os::MessageLoop::current().pumpPending();  // frees the links
  }

  RecordingNet net;
  NullData data;
  protocol::WinEventHandler pump;
  std::unique_ptr<SessionChannel> channel = std::make_unique<SessionChannel>(&data, &pump);
};

TEST(SessionChannelThreadedTest, WorkerSendsWhileLinksAreRebuilt) {
  RecordedChannel recorded;
  RecordingNet& net = recorded.net;
  std::unique_ptr<SessionChannel>& channel = recorded.channel;

  std::atomic<bool> stop{false};
  std::atomic<uint32_t> wrapped{0};
  std::thread worker([&] {
    uint32_t n = 0;
    while (!stop.load()) {
      core::OutPacket voice(kVoiceUri, Body(n));
      channel->sendMsg(&voice);
      channel->onVoiceSent();
      core::OutPacket signalling(kWrappedUri, Body(n));
      channel->sendMsg(&signalling);
      wrapped.fetch_add(1);
      ++n;
    }
  });

  for (int round = 0; round < kRounds; ++round) {
    channel->setSignalProxyList({IpInfo(0x0100007F, {80}, {}), IpInfo(0x0200007F, {80}, {})});
    channel->openSignalChannel();
    channel->openSignalChannel();
    for (const auto& [id, entry] : channel->signalChannel().links()) {
      entry->onConnected(nullptr);
      channel->onSignalProxyConnected(entry);
    }
    {
      // The session's set-up of the media links goes through the handlers under the lock.
      os::ScopedLock lock(channel->lock());
      auto& udp = channel->mediaUdpChannel();
      udp.setAddresses({{0x0100007F, {91}}, {0x0200007F, {91}}});
      for (const auto& [id, entry] : udp.links()) {
        udp.openLink(id, true);
        entry->onConnected(nullptr);
        udp.setReady(id);
      }
    }
    channel->setUdpMedia(true);
    channel->setOneLinkUris({kWrappedUri});
    // Let the worker send on the live links for a moment (bounded).
    const uint32_t before = wrapped.load();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSpinMs);
    while (wrapped.load() < before + 2 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
    if (round % 2 == 0) {
      channel->signalChannel().find(0)->onClosed();  // a link fails under the worker
    }
    channel->closeAllChannels();
    channel->closeMediaChannels();
    os::MessageLoop::current().pumpPending();  // frees the deleted links
  }
  stop.store(true);
  worker.join();

  EXPECT_EQ(channel->serialCounter(), wrapped.load());
  EXPECT_EQ(channel->getVoiceSentCount(), wrapped.load());
  size_t voice = 0;
  size_t wrappers = 0;
  for (const RecordingNet::Sent& s : net.sent()) {
    voice += s.uri() == kVoiceUri ? 1 : 0;
    wrappers += s.uri() == protocol::session::PSerialPack::uri ? 1 : 0;
  }
  EXPECT_GT(voice, 0u);
  EXPECT_GT(wrappers, 0u);
}

// The media steps of the channel under the worker's voice: a list, the logins to single media
// with a slave, a lost TCP main link (the check proxy takes over), a lost UDP main link (the
// proxies switch), forced double and single media, and the rebuild by a new list.
TEST(SessionChannelThreadedTest, WorkerSendsVoiceWhileMediaLinksSwitch) {
  RecordedChannel recorded;
  RecordingNet& net = recorded.net;
  std::unique_ptr<SessionChannel>& channel = recorded.channel;
  channel->setSignalLoginValue(5);

  std::atomic<bool> stop{false};
  std::atomic<uint32_t> sent{0};
  std::thread worker([&] {
    uint32_t n = 0;
    while (!stop.load()) {
      core::OutPacket voice(kVoiceUri, Body(n++));
      channel->sendMsg(&voice);
      channel->onVoiceSent();
      sent.fetch_add(1);
    }
  });
  const auto letWorkerSend = [&] {
    const uint32_t before = sent.load();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSpinMs);
    while (sent.load() < before + 2 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
  };
  // The answers the session would forward, on the links the handlers hold now.
  const auto tcpLink = [&](int32_t id) -> IConnectionBase* {
    return channel->mediaTcpChannel().find(id);
  };
  const auto udpLink = [&](int32_t id) -> IConnectionBase* {
    return channel->mediaUdpChannel().find(id);
  };
  const auto answerAll = [&] {
    auto& tcp = channel->mediaTcpChannel();
    auto& udp = channel->mediaUdpChannel();
    channel->onLoginMediaProxyRes(tcpLink(tcp.getMainLinkId()));
    channel->onMediaProxyCheckRes(3, tcpLink(tcp.getSlaveLinkId()));
    for (const auto& [id, entry] : udp.links()) {
      if (entry->isActive()) {
        entry->onConnected(nullptr);
      }
    }
    channel->onLoginMediaProxyRes(udpLink(tcp.getMainLinkId()));
    channel->onMediaProxyCheckRes(3, udpLink(tcp.getSlaveLinkId()));
  };

  for (int round = 0; round < kRounds / 4; ++round) {
    channel->setMediaProxyList({IpInfo(0x0A00007F, {80}, {90}), IpInfo(0x0B00007F, {80}, {90})});
    for (const auto& [id, entry] : channel->mediaTcpChannel().links()) {
      entry->onConnected(nullptr);
    }
    answerAll();
    answerAll();  // the check link opened after the main login
    letWorkerSend();
    channel->mediaTcpChannel().find(channel->mediaTcpChannel().getMainLinkId())->onClosed();
    answerAll();
    letWorkerSend();
    if (auto* udpMain =
            channel->mediaUdpChannel().find(channel->mediaTcpChannel().getMainLinkId())) {
      udpMain->onError();
    }
    answerAll();
    channel->setDoubleVoice(true);
    channel->setForceSingleVoice(true);
    letWorkerSend();
    channel->closeMediaChannel();
    os::MessageLoop::current().pumpPending();  // frees the replaced links
  }
  stop.store(true);
  worker.join();
  EXPECT_EQ(channel->getVoiceSentCount(), sent.load());
  // Voice went out over UDP while the links were up, and over TCP while they switched.
  std::set<int32_t> udpConns;
  for (const RecordingNet::Created& c : net.created()) {
    if (c.type == core::Sockhub::kConnUdp)
      udpConns.insert(c.id);
  }
  size_t overUdp = 0;
  for (const RecordingNet::Sent& s : net.sent()) {
    overUdp += s.uri() == kVoiceUri && udpConns.count(s.id) != 0 ? 1 : 0;
  }
  EXPECT_GT(overUdp, 0u);
}

}  // namespace
