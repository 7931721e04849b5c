// Where each outgoing packet of a channel goes, against a network library that only records.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/os/clock.h"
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
using protocol::session::PSerialPack;
using Names = std::set<std::string>;

constexpr uint32_t uri(uint32_t number, uint32_t service) {
  return (number << 8) | service;
}

uint32_t ipOf(uint8_t last) {
  return 0x0000007Fu | (uint32_t{last} << 24);
}

struct Body : sox::Marshallable {
  std::string text;
  explicit Body(std::string t) : text(std::move(t)) {}
  void marshal(sox::Pack& p) const override { p.push_varstr32(text); }
  void unmarshal(const sox::Unpack& up) override { text = up.pop_varstr32(); }
};

struct NullData : IDataHandler {
  void onRawData(const char*, uint32_t, IConnectionBase*) override {}
};

// Four signal links (s0 and s1 ready, s2 and s3 connecting), the media TCP main and check links
// (mt, mc, both ready) and two ready main UDP links (u0, u1).
class RoutedChannel {
 public:
  RoutedChannel() {
    channel.attachHandlers(nullptr);
    channel.setLoginInfo(11, 22, "ck");
    channel.setSignalProxyList({IpInfo(ipOf(1), {80}, {}), IpInfo(ipOf(2), {80}, {}),
                                IpInfo(ipOf(3), {80}, {}), IpInfo(ipOf(4), {80}, {})});
    for (int i = 0; i < 4; ++i) {
      EXPECT_TRUE(channel.openSignalChannel());
    }
    auto& signal = channel.signalChannel();
    for (const auto& [id, entry] : signal.links()) {
      entry->onConnected(nullptr);
      names[entry->getConnId()] = "s" + std::to_string(id);
    }
    EXPECT_TRUE(channel.onSignalProxyConnected(signal.find(0)));
    EXPECT_FALSE(channel.onSignalProxyConnected(signal.find(1)));

    auto& tcp = channel.mediaTcpChannel();
    tcp.setAddresses({{ipOf(5), {90}}, {ipOf(6), {90}}});
    EXPECT_NE(tcp.openMainLink(0), -1);
    EXPECT_TRUE(tcp.openSlaveLink(1));
    for (const auto& [id, entry] : tcp.links()) {
      entry->onConnected(nullptr);
      tcp.setReady(id);
      names[entry->getConnId()] = id == tcp.getMainLinkId() ? "mt" : "mc";
    }

    auto& udp = channel.mediaUdpChannel();
    udp.setAddresses({{ipOf(5), {91}}, {ipOf(6), {91}}});
    for (const auto& [id, entry] : udp.links()) {
      udp.openLink(id, true);
      entry->onConnected(nullptr);
      udp.setReady(id);
      names[entry->getConnId()] = "u" + std::to_string(id);
    }
    net.clearSent();
  }

  struct Copy {
    std::string link;
    bool wrapped = false;
    uint32_t counter = 0;
    std::string inner;  // the packet as it would go unwrapped
  };

  std::vector<Copy> sent() const {
    std::vector<Copy> out;
    for (const RecordingNet::Sent& s : net.sent()) {
      Copy c;
      auto it = names.find(s.id);
      c.link = it == names.end() ? "?" : it->second;
      c.inner = s.bytes;
      if (s.uri() == PSerialPack::uri) {
        core::Request request(s.bytes.data(), static_cast<uint32_t>(s.bytes.size()));
        request.unpackHeader();
        PSerialPack wrapper;
        wrapper.unmarshal(request.unpack());
        c.wrapped = true;
        c.counter = wrapper.counter;
        c.inner = wrapper.packet;
      }
      out.push_back(c);
    }
    return out;
  }

  ~RoutedChannel() {
    channel_.reset();
    os::MessageLoop::current().pumpPending();  // frees the links
  }

  os::ManualClock clock;
  RecordingNet net;
  NullData data;
  protocol::WinEventHandler pump;
  std::unique_ptr<SessionChannel> channel_ = std::make_unique<SessionChannel>(&data, &pump);
  SessionChannel& channel = *channel_;
  std::map<int32_t, std::string> names;
};

std::string wireForm(uint32_t u, const Body& body) {
  core::OutPacket packet(u, body);
  packet.packHeader();
  return std::string(packet.data(), packet.packetSize());
}

TEST(RoutingTest, EachUriGoesWhereItsRouteSays) {
  struct Case {
    uint32_t uri;
    bool udpMedia;
    bool oneLink;
    Names links;
    bool wrapped;
  };
  const Names firstReady{"s0"};
  const Names allReady{"s0", "s1"};
  const Names connecting{"s2", "s3"};
  const Names mediaMain{"mt"};
  const Names udp{"u0", "u1"};
  const Case cases[] = {
      // First ready signal link, whatever the one-link set says.
      {uri(31, 88), false, false, firstReady, false},
      {uri(32, 88), false, false, firstReady, false},
      {uri(854, 2), false, false, firstReady, false},
      {uri(2800, 2), false, false, firstReady, false},
      {uri(10031, 2), false, false, firstReady, false},
      {uri(10032, 2), false, false, firstReady, false},
      {uri(13003, 2), false, false, firstReady, false},
      {uri(13104, 2), false, true, firstReady, false},
      {uri(823, 2), false, false, firstReady, false},
      // Media TCP main link, also while UDP carries voice.
      {uri(36, 2), false, false, mediaMain, false},
      {uri(317, 2), true, false, mediaMain, false},
      {uri(809, 2), false, false, mediaMain, false},
      {uri(1200, 2), false, false, mediaMain, false},
      {uri(1201, 2), true, false, mediaMain, false},
      // Voice and its companions: every main UDP link, or the TCP main link without UDP.
      {uri(38, 2), true, false, udp, false},
      {uri(38, 2), false, false, mediaMain, false},
      {uri(39, 2), true, false, udp, false},
      {uri(66, 2), true, false, udp, false},
      {uri(73, 2), true, false, udp, false},
      {uri(88, 2), false, false, mediaMain, false},
      {uri(159, 2), true, false, udp, false},
      {uri(161, 2), true, false, udp, false},
      {uri(179, 2), false, false, mediaMain, false},
      {uri(279, 2), true, false, udp, false},
      // Logins: the links still logging in, one or all.
      {uri(831, 2), false, true, {"s2"}, false},
      {uri(831, 2), false, false, connecting, false},
      {uri(801, 2), false, true, {"s2"}, false},
      {uri(801, 2), false, false, connecting, false},
      // Leaves and user messages: one or every ready signal link, unwrapped.
      {uri(805, 2), false, true, firstReady, false},
      {uri(805, 2), false, false, allReady, false},
      {uri(807, 2), false, false, allReady, false},
      {uri(808, 2), false, true, firstReady, false},
      {uri(10100, 2), false, false, allReady, false},
      // The UDP leave: main link and check link.
      {uri(888, 2), true, false, {"mt", "mc"}, false},
      // Everything else is wrapped: one or every ready signal link.
      {uri(820, 2), false, false, allReady, true},
      {uri(824, 2), false, true, firstReady, true},
      {uri(999, 2), true, false, allReady, true},
      {uri(38, 3), false, false, allReady, true},
      {uri(800, 2), false, false, allReady, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "uri " << (c.uri >> 8) << "|" << (c.uri & 0xFF)
                                    << (c.udpMedia ? " udp" : "") << (c.oneLink ? " one" : ""));
    RoutedChannel routed;
    routed.channel.setUdpMedia(c.udpMedia);
    if (c.oneLink) {
      routed.channel.setOneLinkUris({c.uri, uri(1, 1)});
    } else {
      routed.channel.setOneLinkUris({uri(1, 1)});
    }
    const Body body("payload");
    core::OutPacket packet(c.uri, body);
    EXPECT_TRUE(routed.channel.sendMsg(&packet));

    const std::vector<RoutedChannel::Copy> copies = routed.sent();
    Names links;
    for (const RoutedChannel::Copy& copy : copies) {
      links.insert(copy.link);
      EXPECT_EQ(copy.wrapped, c.wrapped);
      EXPECT_EQ(copy.counter, 0u);
      EXPECT_EQ(copy.inner, wireForm(c.uri, body));
    }
    EXPECT_EQ(links, c.links);
    EXPECT_EQ(copies.size(), c.links.size());
    EXPECT_EQ(routed.channel.serialCounter(), c.wrapped ? 1u : 0u);
  }
}

TEST(RoutingTest, LoginsMarkTheLinksTheyGoOnAsLoginSent) {
  RoutedChannel routed;
  auto& signal = routed.channel.signalChannel();
  routed.channel.setOneLinkUris({uri(831, 2)});
  core::OutPacket login(uri(831, 2), Body("a"));
  routed.channel.sendMsg(&login);
  EXPECT_EQ(signal.find(2)->entryState, kEntryLoginSent);
  EXPECT_EQ(signal.find(3)->entryState, kEntryOpened);
  // The next login goes to the link that has not had one yet.
  routed.net.clearSent();
  routed.channel.sendMsg(&login);
  ASSERT_EQ(routed.sent().size(), 1u);
  EXPECT_EQ(routed.sent()[0].link, "s3");
  routed.net.clearSent();
  routed.channel.sendMsg(&login);
  EXPECT_TRUE(routed.sent().empty());
}

TEST(RoutingTest, SessionInfoRemembersTheLinkThatCarriedIt) {
  RoutedChannel routed;
  EXPECT_EQ(routed.channel.sessionInfoLinkId(), -1);
  core::OutPacket info(uri(823, 2), Body("i"));
  routed.channel.sendMsg(&info);
  EXPECT_EQ(routed.channel.sessionInfoLinkId(), 0);

  // With no ready link nothing is sent and the id is forgotten.
  routed.channel.closeSignalChannel();
  routed.net.clearSent();
  routed.channel.sendMsg(&info);
  EXPECT_TRUE(routed.sent().empty());
  EXPECT_EQ(routed.channel.sessionInfoLinkId(), -1);
}

// The counter: one value for every copy of one packet, one step per wrapped packet (also with no
// ready link), back to 0 on reset, and no step for a packet too large for the wrapper.
TEST(RoutingTest, WrapperCounter) {
  RoutedChannel routed;
  auto send = [&](const std::string& text) {
    routed.net.clearSent();
    core::OutPacket packet(uri(999, 2), Body(text));
    EXPECT_TRUE(routed.channel.sendMsg(&packet));
    std::vector<uint32_t> counters;
    for (const auto& copy : routed.sent()) {
      EXPECT_TRUE(copy.wrapped);
      counters.push_back(copy.counter);
    }
    return counters;
  };
  EXPECT_EQ(send("a"), (std::vector<uint32_t>{0, 0}));
  EXPECT_EQ(send("b"), (std::vector<uint32_t>{1, 1}));
  routed.channel.resetSerialCounter();
  EXPECT_EQ(send("c"), (std::vector<uint32_t>{0, 0}));

  // The largest inner packet that fits: a 65535-byte wire form.
  const std::string fits(65535 - 10 - 4, 'x');
  EXPECT_EQ(send(fits), (std::vector<uint32_t>{1, 1}));
  EXPECT_EQ(routed.sent()[0].inner.size(), 65535u);
  // One byte more cannot be wrapped: nothing goes out, the counter stays.
  EXPECT_TRUE(send(fits + "y").empty());
  EXPECT_EQ(routed.channel.serialCounter(), 2u);
  EXPECT_EQ(send("d"), (std::vector<uint32_t>{2, 2}));

  routed.channel.closeSignalChannel();
  EXPECT_TRUE(send("e").empty());
  EXPECT_EQ(routed.channel.serialCounter(), 4u);
}

// The one-link set is replaced, not merged, and emptied when the handlers are attached again.
TEST(RoutingTest, OneLinkSetIsReplacedAndClearedByAttach) {
  RoutedChannel routed;
  auto copies = [&](uint32_t u) {
    routed.net.clearSent();
    core::OutPacket packet(u, Body("z"));
    routed.channel.sendMsg(&packet);
    return routed.sent().size();
  };
  routed.channel.setOneLinkUris({uri(808, 2)});
  EXPECT_EQ(copies(uri(808, 2)), 1u);
  routed.channel.setOneLinkUris({uri(999, 2)});
  EXPECT_EQ(copies(uri(808, 2)), 2u);
  EXPECT_EQ(copies(uri(999, 2)), 1u);
  routed.channel.attachHandlers(nullptr);
  EXPECT_EQ(copies(uri(999, 2)), 2u);
}

}  // namespace
