// Runs a script of channel operations on the media links of one SessionChannel over the
// scripted network library: lists, forced lists and removals drawn from four proxies whose TCP
// and UDP addresses overlap, login, check and ping answers on any link (or none), connection
// events, closings, styles and ticks of the manual clock. After every step each UDP link must
// belong to the same proxy as the TCP link of its id, since the main and check ids of the TCP
// handler address the UDP links; the target aborts when they differ.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "frame/log.h"
#include "platform/os/clock.h"
#include "platform/os/message_loop.h"
#include "tests/support/fake_sockhub.h"
#include "transport/session_channel.h"
#include "transport/win_event_handler.h"
#include "wire/win_data_handler.h"

namespace {

using namespace protocol::channel;
using protocol::session::IpInfo;

constexpr size_t kMaxSteps = 256;
constexpr uint32_t kTickMs = 1000;
// A step moves the clock by up to this many of the channel's ticks (a UDP retry is due after 60).
constexpr uint32_t kMaxTicksPerStep = 16;

struct NullData : IDataHandler {
  void onRawData(const char*, uint32_t, IConnectionBase*) override {}
};

// Four proxies on two addresses: 0 and 2 share a UDP address, 1 and 3 a TCP address.
const IpInfo& proxyAt(uint8_t index) {
  static const IpInfo proxies[] = {
      IpInfo(0x0A00007F, {80}, {90}),
      IpInfo(0x0B00007F, {80}, {90}),
      IpInfo(0x0A00007F, {81}, {90}),
      IpInfo(0x0B00007F, {80}, {91}),
  };
  return proxies[index % 4];
}

class Script {
 public:
  Script(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool done() const { return at_ >= size_; }
  uint8_t next() { return at_ < size_ ? data_[at_++] : 0; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

std::vector<IpInfo> listOf(Script& s) {
  std::vector<IpInfo> list;
  const uint8_t length = s.next() % 4;  // 0 to 3 entries
  for (uint8_t i = 0; i < length; ++i) {
    list.push_back(proxyAt(s.next()));
  }
  return list;
}

template <typename Handler>
IConnectionBase* linkOf(Handler& handler, uint8_t pick) {
  if (handler.links().empty() || pick == 0xFF) {
    return nullptr;
  }
  auto it = handler.links().begin();
  std::advance(it, pick % handler.links().size());
  return it->second;
}

void checkAligned(SessionChannel& channel) {
  auto& tcp = channel.mediaTcpChannel();
  for (const auto& [id, udp] : channel.mediaUdpChannel().links()) {
    const auto* peer = tcp.find(id);
    if (peer != nullptr && peer->address.ip != udp->address.ip) {
      std::abort();
    }
  }
}

void deliverEvent(test::FakeSockhub& net, uint8_t pick, uint8_t kind) {
  std::vector<int32_t> open;
  for (const test::FakeSockhub::Conn& c : net.connections()) {
    if (c.connectCalled && !c.closeCalled && !c.finished) {
      open.push_back(c.attr.connId);
    }
  }
  if (open.empty()) {
    return;
  }
  const int32_t id = open[pick % open.size()];
  switch (kind % 3) {
    case 0:
      net.deliverConnected(id);
      break;
    case 1:
      net.deliverClosed(id);
      break;
    default:
      net.deliverError(id);
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool logOff = [] {
    disableLogFile();
    return true;
  }();
  (void)logOff;
  os::ManualClock clock;
  test::FakeSockhub net;
  NullData sink;
  protocol::WinEventHandler pump;
  auto channel = std::make_unique<SessionChannel>(&sink, &pump);
  channel->attachHandlers(nullptr);
  channel->setLoginInfo(1, 2, "ck");
  channel->setSignalLoginValue(3);
  // One ready signal link starts the channel's tick.
  channel->setSignalProxyList({IpInfo(0x0100007F, {70}, {})});
  channel->openSignalChannel();
  channel->onSignalProxyConnected(channel->signalChannel().find(0));

  Script s(data, size);
  for (size_t step = 0; step < kMaxSteps && !s.done(); ++step) {
    auto& tcp = channel->mediaTcpChannel();
    auto& udp = channel->mediaUdpChannel();
    const uint8_t op = s.next();
    switch (op % 14) {
      case 0:
        channel->setMediaProxyList(listOf(s));
        break;
      case 1:
        channel->onMediaProxyInfo(listOf(s));
        break;
      case 2:
        channel->forceConnectMediaProxy(listOf(s));
        break;
      case 3:
        channel->updateMediaProxy((op & 0x80) != 0, proxyAt(s.next()));
        break;
      case 4:
        channel->onLoginMediaProxyRes(linkOf(tcp, s.next()));
        break;
      case 5:
        channel->onLoginMediaProxyRes(linkOf(udp, s.next()));
        break;
      case 6:
        channel->onMediaProxyCheckRes(s.next(), linkOf(tcp, s.next()));
        break;
      case 7:
        channel->onMediaProxyCheckRes(s.next(), linkOf(udp, s.next()));
        break;
      case 8:
        channel->onMediaProxyPingRes2(
            s.next(), s.next(), (op & 0x80) != 0 ? linkOf(udp, s.next()) : linkOf(tcp, s.next()));
        break;
      case 9: {
        const uint8_t pick = s.next();
        deliverEvent(net, pick, s.next());
        break;
      }
      case 10:
        if ((op & 0x80) != 0) {
          channel->closeMediaChannels();
        } else {
          channel->closeMediaChannel();
        }
        break;
      case 11:
        channel->setMediaStyle(s.next() % 3);
        break;
      case 12:
        clock.advance(kTickMs * (1 + s.next() % kMaxTicksPerStep));
        break;
      default:
        channel->openMediaTcpChannel();
        break;
    }
    os::MessageLoop::current().pumpPending();
    checkAligned(*channel);
  }
  channel.reset();
  os::MessageLoop::current().pumpPending();
  return 0;
}
