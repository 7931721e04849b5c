/*
 * Drives single TCP and UDP links by hand, with no real network and no real time. The recording
 * network notes each connection, close and sent packet, while the tests call onConnected, onError,
 * onData and onClosed directly on the link, as the event pump would. Timeouts fire only when the
 * manual clock is advanced, which lets a test stop one millisecond short of a limit. What a link
 * reports upwards ends in the sink (state notices, in order) and in the data recorder (packets).
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/os/clock.h"
#include "platform/os/message_loop.h"
#include "protocol/proxy_setting.h"
#include "sockhub/sockhub.h"
#include "tests/transport/recording_net.h"
#include "transport/channel_handler.h"
#include "transport/link_packets.h"
#include "transport/media_udp_link.h"
#include "transport/tcp_multi_port_link.h"
#include "transport/win_event_handler.h"
#include "wire/packet.h"
#include "wire/win_data_handler.h"

namespace {

using namespace protocol::channel;
using protocol::session::PSignalProxyPing;

constexpr uint32_t kLoopback = 0x0100007F;

struct RecordingSink : IChannelHandler {
  std::vector<std::string> calls;
  void onChannelKeepAlive(IConnectionBase*) override { calls.push_back("keepalive"); }
  void onChannelReconnect(IConnectionBase*) override { calls.push_back("reconnect"); }
  void onChannelClose(IConnectionBase*) override { calls.push_back("close"); }
  void onChannelConnected(IConnectionBase*) override { calls.push_back("connected"); }
};

struct RecordingData : IDataHandler {
  std::vector<std::string> packets;
  std::vector<IConnectionBase*> links;
  void onRawData(const char* data, uint32_t size, IConnectionBase* link) override {
    // Copies the bytes, since a test releases the packet after onData while the record is checked
    // later. Entry i of links is the sender of entry i here.
    packets.emplace_back(data, size);
    links.push_back(link);
  }
};

struct FakeProvider : protocol::IProxySettingProvider {
  protocol::ProxySetting setting;
  void getProxySetting(protocol::ProxySetting& out) override { out = setting; }
};

std::unique_ptr<core::OutPacket> ping(uint32_t marker) {
  PSignalProxyPing body;
  // The marker becomes the first body word, so bodyWord(bytes, 0) tells one ping from another.
  body.uid = marker;
  return core::makeOutPacket(PSignalProxyPing::uri, body);
}

// Skips the 10-byte header: index 0 reads at offset 10 and index 3 at 22. There is no size check,
// so the packet must hold at least 14 + 4 * index bytes.
uint32_t bodyWord(const std::string& bytes, std::size_t index) {
  uint32_t v = 0;
  std::memcpy(&v, bytes.data() + 10 + 4 * index, 4);
  return v;
}

class LinksTest : public ::testing::Test {
 protected:
  os::ManualClock clock;
  RecordingNet net;
  protocol::WinEventHandler pump;
  RecordingSink sink;
  RecordingData data;

  // Valid only after a connection has been created, because back() needs a non-empty list.
  int32_t lastId() const { return net.created().back().id; }
};

TEST_F(LinksTest, TcpCyclesPortsFromTheBackAndKeepsTheOneThatWorked) {
  TcpMultiPortLink link(0, &sink, &data, &pump);
  ASSERT_TRUE(link.connectTo(kLoopback, {80, 443, 8080}, &pump));
  EXPECT_EQ(net.ports(), (std::vector<uint16_t>{8080}));
  EXPECT_EQ(net.created()[0].type, core::Sockhub::kConnTcp);
  EXPECT_EQ(net.created()[0].ip, kLoopback);
  EXPECT_EQ(net.created()[0].handler, &pump);
  EXPECT_EQ(link.getState(), kLinkConnecting);
  EXPECT_EQ(pump.findLink(lastId()), &link);

  // An error event moves on to 443.
  int32_t first = lastId();
  // The failed port is not put back: 8080 is gone, 443 is in use and only 80 remains in the list.
  link.onError();
  EXPECT_EQ(net.ports(), (std::vector<uint16_t>{8080, 443}));
  EXPECT_EQ(net.closed(), (std::vector<int32_t>{first}));
  EXPECT_EQ(pump.findLink(first), nullptr);
  EXPECT_EQ(sink.calls, (std::vector<std::string>{"reconnect"}));

  link.onConnected(nullptr);
  EXPECT_TRUE(link.isConnected());
  // Connecting puts 443 back behind 80, which is why the next error dials 443 again before 80.
  EXPECT_EQ(link.getCandidatePorts(), (std::vector<uint16_t>{80, 443}));
  // The connect timer is gone once connected.
  clock.advance(60000);
  EXPECT_EQ(net.created().size(), 2u);

  // A later error retries 443 first, a timeout then tries 80, and when 80
  // times out too the link reports itself closed.
  link.onError();
  EXPECT_EQ(net.ports().back(), 443);
  // One millisecond short of the limit nothing may happen; the next advance then fires the
  // timeout.
  clock.advance(kTcpConnectTimeoutMs - 1);
  EXPECT_EQ(net.created().size(), 3u);
  clock.advance(1);
  EXPECT_EQ(net.ports().back(), 80);
  clock.advance(kTcpConnectTimeoutMs);
  // The four connections went to 8080, 443, 443 and 80. With the list now empty the last timeout
  // creates none and reports close.
  EXPECT_EQ(net.created().size(), 4u);
  EXPECT_EQ(sink.calls, (std::vector<std::string>{"reconnect", "connected", "reconnect",
                                                  "reconnect", "close"}));
  EXPECT_EQ(link.getState(), kLinkIdle);
  EXPECT_EQ(link.getConnId(), -1);
  clock.advance(60000);
  EXPECT_EQ(net.created().size(), 4u);
}

// A connection that ends by an error puts its port back for one immediate retry; from the
// second in a row that ends before any packet arrived the port comes off the list again, so a
// peer that accepts and resets every connection runs the link out of ports. Each case: the ports,
// and for each connection in turn whether a packet arrives before the peer resets it.
struct SilentEnds {
  const char* name;
  std::vector<uint16_t> ports;
  std::vector<bool> packets;
  std::vector<uint16_t> dialled;
};

class SilentEndsTest : public LinksTest, public ::testing::WithParamInterface<SilentEnds> {};

TEST_P(SilentEndsTest, TwoSilentEndsInARowTakeThePortOff) {
  const SilentEnds& c = GetParam();
  TcpMultiPortLink link(0, &sink, &data, &pump);
  ASSERT_TRUE(link.connectTo(kLoopback, c.ports, &pump));
  // Its content is left unset, as only the arrival of a packet matters to the row. The same packet
  // is reused for every connection and so released after the loop.
  core::Sockhub::Packet* packet = core::Sockhub::PacketAlloc(10);
  // Stops early once the link has given up, so a case may list more entries than there are
  // connections: OnePortSilent has three but dials twice.
  for (std::size_t i = 0; i < c.packets.size() && link.getConnId() != -1; ++i) {
    link.onConnected(nullptr);
    if (c.packets[i])
      link.onData(packet);
    link.onError();
  }
  core::Sockhub::PacketRelease(packet);
  EXPECT_EQ(net.ports(), c.dialled);
  EXPECT_EQ(link.getConnId(), -1);
  EXPECT_EQ(sink.calls.back(), "close");
  // Every dial after the first is announced by one reconnect; the final silent end brings close
  // instead.
  EXPECT_EQ(std::count(sink.calls.begin(), sink.calls.end(), "reconnect"),
            static_cast<std::ptrdiff_t>(c.dialled.size() - 1));

  // A new list starts a new row: the first silent end is retried again.
  sink.calls.clear();
  ASSERT_TRUE(link.connectTo(kLoopback, {80}, &pump));
  link.onConnected(nullptr);
  link.onError();
  EXPECT_EQ(sink.calls.back(), "reconnect");
}

// The count of silent ends belongs to the link, not to the port. In TwoPortsSilent, 443 ends
// silently and is redialled, ends silently again and comes off; 80 then ends as the third in the
// row and gets no retry, giving 443, 443, 80. In APacketBreaksTheRow the packet on the second
// connection clears the count, so the third end is retried and only the fourth takes the port off.
INSTANTIATE_TEST_SUITE_P(
    Rows, SilentEndsTest,
    ::testing::Values(
        SilentEnds{"OnePortSilent", {80}, {false, false, false}, {80, 80}},
        SilentEnds{
            "TwoPortsSilent", {80, 443}, {false, false, false, false, false}, {443, 443, 80}},
        SilentEnds{"PacketsKeepTheRetry",
                   {80},
                   {true, true, true, false, false, false},
                   {80, 80, 80, 80, 80}},
        SilentEnds{
            "APacketBreaksTheRow", {80}, {false, true, false, false, false}, {80, 80, 80, 80}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LinksTest, UdpNeverPutsAPortBackAndTimesOutAfterTwoSeconds) {
  MediaUdpLink link(&sink, &data);
  link.setLoginInfo(1001, 2002, "ab");
  ASSERT_TRUE(link.connectTo(kLoopback, {5000, 6000}, &pump));
  EXPECT_EQ(net.created()[0].type, core::Sockhub::kConnUdp);
  EXPECT_EQ(net.ports(), (std::vector<uint16_t>{6000}));
  // The login waits for the connection and goes out when it is reported.
  EXPECT_EQ(link.getState(), kLinkHolding);
  EXPECT_TRUE(net.sent().empty());
  link.onConnected(nullptr);
  ASSERT_EQ(net.sent().size(), 1u);
  EXPECT_EQ(net.sent()[0].uri(), protocol::session::PLoginMediaProxyUdp2::uri);
  EXPECT_FALSE(link.isConnected()) << "a UDP link is ready only when its login is answered";

  // The connected event does not stop the timeout of a UDP link: without markConnected() the
  // attempt still runs out.
  clock.advance(kUdpConnectTimeoutMs - 1);
  EXPECT_EQ(net.created().size(), 1u);
  clock.advance(1);
  EXPECT_EQ(net.ports(), (std::vector<uint16_t>{6000, 5000}));
  // Unlike TCP, the connected event did not put 6000 back, so after 5000 nothing is left and the
  // next timeout reports close.
  EXPECT_TRUE(link.getCandidatePorts().empty());
  link.onConnected(nullptr);
  EXPECT_EQ(net.sent().size(), 2u) << "one login per port attempt";
  clock.advance(kUdpConnectTimeoutMs);
  EXPECT_EQ(net.created().size(), 2u);
  EXPECT_EQ(sink.calls, (std::vector<std::string>{"reconnect", "close"}));
}

TEST_F(LinksTest, OnePacketIsHeldWhileConnectingAndTheSecondIsLost) {
  TcpMultiPortLink link(0, &sink, &data, &pump);
  link.connectTo(kLoopback, {80}, &pump);
  link.send(ping(1).get());
  link.send(ping(2).get());
  EXPECT_TRUE(net.sent().empty());
  link.onConnected(nullptr);
  ASSERT_EQ(net.sent().size(), 1u);
  // There is room for one held packet and the first one stays: marker 1 goes out, and marker 2 was
  // dropped when it was sent.
  EXPECT_EQ(bodyWord(net.sent()[0].bytes, 0), 1u);
  // A 10-byte header and a body of three 4-byte words.
  EXPECT_EQ(net.sent()[0].bytes.size(), 22u);
  link.send(ping(3).get());
  ASSERT_EQ(net.sent().size(), 2u);
  EXPECT_EQ(bodyWord(net.sent()[1].bytes, 0), 3u);
  EXPECT_EQ(net.sent()[1].id, lastId());

  // Idle: dropped.
  link.close();
  link.send(ping(4).get());
  EXPECT_EQ(net.sent().size(), 2u);
}

TEST_F(LinksTest, ConnectAndCloseWithoutAnythingToDo) {
  TcpMultiPortLink link(0, &sink, &data, &pump);
  // An empty port list makes connectTo fail without creating a connection or telling the sink.
  EXPECT_FALSE(link.connectTo(kLoopback, {}, &pump));
  EXPECT_TRUE(net.created().empty());
  EXPECT_EQ(link.getState(), kLinkIdle);
  // Closing an idle link does nothing: no connection is closed and no notice is sent.
  link.close();
  EXPECT_TRUE(net.closed().empty());
  EXPECT_TRUE(sink.calls.empty());
}

TEST_F(LinksTest, ConnectingAgainLetsTheOldConnectionGoFirst) {
  TcpMultiPortLink link(0, &sink, &data, &pump);
  link.connectTo(kLoopback, {80}, &pump);
  int32_t old = lastId();
  link.connectTo(kLoopback, {81}, &pump);
  EXPECT_EQ(net.closed(), (std::vector<int32_t>{old}));
  // The pump must forget the old id, or late events of that connection would reach the link that
  // now uses the new one.
  EXPECT_EQ(pump.findLink(old), nullptr);
  EXPECT_EQ(pump.findLink(lastId()), &link);
  EXPECT_EQ(link.getConnId(), lastId());
}

TEST_F(LinksTest, ClosedEventReportsAtOnceWithoutTryingAnotherPort) {
  TcpMultiPortLink link(0, &sink, &data, &pump);
  link.connectTo(kLoopback, {80, 81}, &pump);
  link.onConnected(nullptr);
  int32_t id = lastId();
  // Port 80 is still in the list, but a closed event, unlike an error, does not move on to it.
  link.onClosed();
  EXPECT_EQ(sink.calls, (std::vector<std::string>{"connected", "close"}));
  EXPECT_EQ(net.created().size(), 1u);
  EXPECT_EQ(pump.findLink(id), nullptr);
  // Twice the connect timeout passes to show that no timer is left to dial again.
  clock.advance(kTcpConnectTimeoutMs * 2);
  EXPECT_EQ(net.created().size(), 1u);
}

TEST_F(LinksTest, DataGoesToTheSinkAndCountsAsActivity) {
  MediaUdpLink link(&sink, &data);
  link.connectTo(kLoopback, {5000}, &pump);
  uint32_t started = link.getLastActivity();
  clock.advance(1500);
  std::string bytes(12, 'x');
  core::Sockhub::Packet* packet = core::Sockhub::PacketAlloc(bytes.size());
  std::memcpy(packet->data, bytes.data(), bytes.size());
  link.onData(packet);
  core::Sockhub::PacketRelease(packet);
  EXPECT_EQ(data.packets, (std::vector<std::string>{bytes}));
  EXPECT_EQ(data.links, (std::vector<IConnectionBase*>{&link}));
  // Receiving a packet stamps the activity time, here 1500 ms after the start. touch() stamps it
  // too, without a packet, at 1500 + 100.
  EXPECT_EQ(link.getLastActivity(), started + 1500);
  EXPECT_EQ(link.getReceived(), 1u);
  clock.advance(100);
  link.touch();
  EXPECT_EQ(link.getLastActivity(), started + 1600);
}

TEST_F(LinksTest, KeepAliveTimerCallsTheSinkUntilReset) {
  TcpMultiPortLink link(0, &sink, &data, &pump);
  link.connectTo(kLoopback, {80}, &pump);
  link.onConnected(nullptr);
  link.startKeepAlive(20000);
  // 40000 ms at an interval of 20000 gives two calls. close() stops the timer, so the second
  // advance adds none and the total stays at connected plus two.
  clock.advance(40000);
  EXPECT_EQ(sink.calls, (std::vector<std::string>{"connected", "keepalive", "keepalive"}));
  link.close();
  clock.advance(40000);
  EXPECT_EQ(sink.calls.size(), 3u);
}

TEST_F(LinksTest, TcpAttributesCarryTheIntegerAndProxyOptions) {
  FakeProvider provider;
  provider.setting.type = 2;
  provider.setting.host = u"127.0.0.9";
  provider.setting.port = 1080;
  provider.setting.firstText = u"us\u00e9r";
  // Longer than the option's text field, to show the cut to 255 bytes.
  provider.setting.secondText = std::u16string(300, u'p');
  TcpMultiPortLink link;
  link.setConnOption(34562);
  link.setProxySetting(&provider);
  link.connectTo(kLoopback, {80}, &pump);
  const RecordingNet::Created c = net.created().back();
  ASSERT_EQ(c.intOptions.size(), 1u);
  EXPECT_EQ(c.intOptions[0].kind, 2u);
  EXPECT_EQ(c.intOptions[0].reserved, 0u);
  EXPECT_EQ(c.intOptions[0].number, 4356u);
  // The value given to setConnOption passes through unchanged.
  EXPECT_EQ(c.intOptions[0].value, 34562u);
  ASSERT_EQ(c.proxyOptions.size(), 1u);
  const core::Sockhub::ProxyOption& p = c.proxyOptions[0];
  EXPECT_EQ(p.kind, 1u);
  // Setting type 2 maps to class 1, and type 1 to class 0 below.
  EXPECT_EQ(p.proxyClass, 1u);
  // The host text was parsed into an address with the first octet in the lowest byte: 127.0.0.9.
  EXPECT_EQ(p.ip, 0x0900007Fu);
  EXPECT_EQ(p.port, 1080);
  // The UTF-16 text is converted to UTF-8, where the accented letter takes the two bytes C3 A9.
  EXPECT_STREQ(p.text1, "us\xc3\xa9r");
  EXPECT_EQ(std::strlen(p.text2), 255u) << "cut to 255 bytes and a NUL";

  // Type 1 is class 0; type 0 and a value of 0 add no option.
  provider.setting.type = 1;
  // The provider is asked again on each connect, so changing its setting is enough and it need not
  // be set on the link again.
  link.connectTo(kLoopback, {80}, &pump);
  EXPECT_EQ(net.created().back().proxyOptions.at(0).proxyClass, 0u);
  provider.setting.type = 0;
  link.setConnOption(0);
  link.connectTo(kLoopback, {80}, &pump);
  EXPECT_TRUE(net.created().back().intOptions.empty());
  EXPECT_TRUE(net.created().back().proxyOptions.empty());

  MediaUdpLink udp;
  udp.setConnOption(34562);
  udp.setProxySetting(&provider);
  udp.connectTo(kLoopback, {5000}, &pump);
  EXPECT_TRUE(net.created().back().intOptions.empty()) << "UDP links carry no options";
}

TEST_F(LinksTest, RttAverageUsesTheLastSixSamples) {
  TcpMultiPortLink link;
  EXPECT_EQ(link.averageRtt(), 0u);
  for (uint32_t v : {10, 20, 30, 40, 50, 60, 70}) {
    link.addRttSample(v);
  }
  // The six latest are 20 to 70, so 270 / 6 = 45; with the 10 included it would be 40.
  EXPECT_EQ(link.averageRtt(), 45u);
  EXPECT_EQ(link.lastRtt(), 70u);
  for (uint32_t i = 0; i < 50; ++i) {
    link.addRttSample(i);
  }
  // The history keeps 40 entries and drops the oldest. Of the 57 samples added, the last 40 are 10
  // to 49, hence a front of 10.
  ASSERT_EQ(link.rttHistory().size(), 40u);
  EXPECT_EQ(link.rttHistory().front(), 10u);
  link.reset();
  EXPECT_EQ(link.averageRtt(), 0u);
  EXPECT_TRUE(link.rttHistory().empty());
}

TEST_F(LinksTest, DottedAddressText) {
  TcpMultiPortLink link;
  EXPECT_EQ(link.getIpString(), "Unknown");
  // This connect fails for lack of ports, yet the address is kept and can be printed.
  link.connectTo(kLoopback, {}, &pump);
  EXPECT_EQ(link.getIpString(), "127.0.0.1");
}

// A UDP link on its main or slave role, with its counters and reports.
TEST_F(LinksTest, UdpLoginCheckAndReports) {
  MediaUdpLink link(&sink, &data);
  link.setLoginInfo(1001, 2002, "ab");
  link.setLoginValue(7);
  link.setMain(false);
  link.connectTo(kLoopback, {5000}, &pump);
  link.onConnected(nullptr);
  ASSERT_EQ(net.sent().size(), 1u);
  // In the slave role the connected event sends a check in place of the login, with the login
  // value as its fourth body word.
  EXPECT_EQ(net.sent()[0].uri(), protocol::session::PMediaProxyCheck::uri);
  EXPECT_EQ(bodyWord(net.sent()[0].bytes, 3), 7u);

  // Until the answer, repeats of the login timer are dropped by the link state.
  link.startLoginTimer();
  clock.advance(kUdpLoginIntervalMs * 2);
  EXPECT_EQ(net.sent().size(), 1u);
  link.stopLoginTimer();

  link.markConnected();
  EXPECT_TRUE(link.isConnected());
  net.clearSent();
  // On a ready link the timer sends at once and then at each interval: 1 + 2 = 3 packets.
  link.startLoginTimer();
  clock.advance(kUdpLoginIntervalMs * 2);
  EXPECT_EQ(net.sent().size(), 3u) << "one at once, then one per interval";
  link.stopLoginTimer();
  clock.advance(kUdpLoginIntervalMs * 2);
  EXPECT_EQ(net.sent().size(), 3u);

  // Resets the link's own counter of sent packets; net.clearSent() only empties the test's record.
  link.clearSent();
  for (int i = 0; i < 4; ++i)
    link.send(ping(i).get());
  net.clearSent();
  link.sendVoicePkgNum2(3, 4);
  link.sendVoicePkgNum2(3, 4);
  ASSERT_EQ(net.sent().size(), 2u);
  // The report counts itself: four pings and this report make 5, and the second report makes 6.
  EXPECT_EQ(bodyWord(net.sent()[0].bytes, 0), 5u);
  EXPECT_EQ(bodyWord(net.sent()[1].bytes, 0), 6u);
  EXPECT_EQ(net.sent()[0].uri(), protocol::session::PNotifyVoicePkgNum2::uri);

  net.clearSent();
  link.clearReceived();
  link.sendVoicePkgLoss(100);
  for (int i = 0; i < 25; ++i)
    link.onReceived();
  // The first word is the growth since the previous report: 130 - 100 = 30. The second is the 25
  // packets noted in between.
  link.sendVoicePkgLoss(130);
  ASSERT_EQ(net.sent().size(), 2u);
  EXPECT_EQ(bodyWord(net.sent()[0].bytes, 0), 100u);
  EXPECT_EQ(bodyWord(net.sent()[0].bytes, 1), 0u);
  EXPECT_EQ(bodyWord(net.sent()[1].bytes, 0), 30u);
  EXPECT_EQ(bodyWord(net.sent()[1].bytes, 1), 25u);

  // A reset keeps the login data: the next connect logs in with it.
  link.reset();
  EXPECT_EQ(link.getSent(), 0u);
  // With the base back at 0, the next loss report would again start from the full number.
  EXPECT_EQ(link.getLossBase(), 0u);
  // Back in the main role, so the connected event sends the login again, with the values given to
  // setLoginInfo before the reset.
  link.setMain(true);
  net.clearSent();
  link.connectTo(kLoopback, {5001}, &pump);
  link.onConnected(nullptr);
  ASSERT_EQ(net.sent().size(), 1u);
  EXPECT_EQ(net.sent()[0].uri(), protocol::session::PLoginMediaProxyUdp2::uri);
  EXPECT_EQ(bodyWord(net.sent()[0].bytes, 0), 1001u);
  EXPECT_EQ(bodyWord(net.sent()[0].bytes, 1), 2002u);
}

}  // namespace
