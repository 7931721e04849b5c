// Network events reaching links and handlers through the event pump, with the
// scripted network library standing in for the network thread.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/os/clock.h"
#include "platform/os/message_loop.h"
#include "tests/support/fake_sockhub.h"
#include "tests/transport/recording_session_channel.h"
#include "transport/link_packets.h"
#include "transport/media_udp_channel.h"
#include "transport/signal_tcp_channel.h"
#include "transport/win_event_handler.h"
#include "wire/packet.h"
#include "wire/win_data_handler.h"

namespace {

using namespace protocol::channel;
using namespace protocol::session;
using Strings = std::vector<std::string>;

// The last octet goes in the top byte and 127 in the lowest, so address(1, ...) gives 0x0100007F,
// which is 127.0.0.1.
ProxyAddress address(uint8_t last, std::vector<uint16_t> ports) {
  return ProxyAddress{0x0000007Fu | (uint32_t{last} << 24), std::move(ports)};
}

// Builds one 14-byte packet: length at 0, uri at 4, res at 8, value at 10. The length word counts
// the whole packet, itself included.
std::string framed(uint32_t uri, uint32_t value) {
  std::string bytes(14, '\0');
  uint32_t length = 14;
  uint16_t res = 200;
  std::memcpy(&bytes[0], &length, 4);
  std::memcpy(&bytes[4], &uri, 4);
  std::memcpy(&bytes[8], &res, 2);
  std::memcpy(&bytes[10], &value, 4);
  return bytes;
}

struct CountingData : IDataHandler {
  std::function<void(IConnectionBase*)> onPacket;
  std::vector<std::string> packets;
  void onRawData(const char* data, uint32_t size, IConnectionBase* link) override {
    // Stored before the hook runs, so a hook that drops the link still leaves this packet counted.
    packets.emplace_back(data, size);
    if (onPacket)
      onPacket(link);
  }
};

class LinkEventsTest : public ::testing::Test {
 protected:
  // Runs the queued work while the pump, owner and lock are still alive, as members are destroyed
  // only after this body.
  ~LinkEventsTest() override { os::MessageLoop::current().pumpPending(); }
  void drain() { os::MessageLoop::current().pumpPending(); }

  os::ManualClock clock;
  test::FakeSockhub net;
  protocol::WinEventHandler pump;
  RecordingSessionChannel owner;
  CountingData data;
  ChannelLock channelLock;
};

TEST_F(LinkEventsTest, ErrorAndConnectedEventsDriveTheSignalLink) {
  MultiSignalTcpChannel signal;
  signal.attach(&data, &pump, nullptr, &owner, kSignalKeepAliveMs);
  signal.setChannelLock(&channelLock);
  signal.setAddresses({address(1, {80, 443})});
  signal.Base::openLink(0);
  int32_t first = net.lastId();
  // Delivering only queues the event; the link reacts to it in drain().
  ASSERT_TRUE(net.deliverError(first));
  drain();
  EXPECT_EQ(owner.calls, Strings{"onSignalProxyReconnect 0"});
  int32_t second = net.lastId();
  EXPECT_NE(second, first);
  // Ports are taken from the back of the list: 443 was dialled first, so the error leaves 80.
  EXPECT_EQ(net.conn(second).attr.port, 80);
  EXPECT_FALSE(net.deliverData(first, framed(1, 1))) << "the old connection is closed";

  PSignalProxyPing body;
  auto login = core::makeOutPacket(PSignalProxyPing::uri, body);
  // The link is still connecting, so the packet is kept until the connected event is drained.
  signal.sendOnFirstConnecting(login.get());
  ASSERT_TRUE(net.deliverConnected(second));
  drain();
  EXPECT_EQ(net.sentOn(second).size(), 1u) << "the held login went out on the connection";
  ASSERT_TRUE(net.deliverData(second, framed(7, 42)));
  ASSERT_TRUE(net.deliverActivity(second));
  drain();
  EXPECT_EQ(data.packets, Strings{framed(7, 42)});

  ASSERT_TRUE(net.deliverClosed(second));
  drain();
  EXPECT_EQ(owner.calls, (Strings{"onSignalProxyReconnect 0", "onSignalProxyClosed 0"}));
  EXPECT_FALSE(signal.isLinkActive(0));
}

// The session answers a packet by replacing the whole link set while more
// events of that connection wait in the same drain: they find no link.
TEST_F(LinkEventsTest, EventsQueuedBehindADroppedLinkAreNotDelivered) {
  MultiMediaUdpChannel udp;
  udp.attach(&data, &pump, nullptr, &owner, kMediaUdpKeepAliveMs);
  udp.setChannelLock(&channelLock);
  udp.setAddresses({address(1, {5000})});
  udp.openLink(0, true);
  int32_t id = net.lastId();
  ASSERT_TRUE(net.deliverConnected(id));
  drain();
  // Replacing the addresses inside the packet callback drops the very link that is delivering, so
  // its lookup has to come first.
  data.onPacket = [&](IConnectionBase* link) {
    EXPECT_NE(udp.findLinkId(link), -1);
    udp.setAddresses({address(2, {5000})});
  };
  ASSERT_TRUE(net.deliverData(id, framed(1, 1)));
  ASSERT_TRUE(net.deliverData(id, framed(2, 2)));
  ASSERT_TRUE(net.deliverError(id));
  drain();
  // The second packet and the error were queued before the drop. The pump finds no link for their
  // id, so neither a packet nor an owner notice follows.
  EXPECT_EQ(data.packets.size(), 1u);
  EXPECT_TRUE(owner.calls.empty());
  EXPECT_TRUE(net.conn(id).closeCalled);
  EXPECT_EQ(pump.findLink(id), nullptr);
  // Setting addresses alone dials nothing, so no connection is left open.
  EXPECT_EQ(net.openCount(), 0u);
}

}  // namespace
