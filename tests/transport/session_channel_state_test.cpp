// The channel's signal logins, tick and states under the manual clock, against a network
// library that only records.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "frame/log.h"
#include "platform/os/clock.h"
#include "platform/os/message_loop.h"
#include "protocol/proxy_setting.h"
#include "session/packets/proxy_packets.h"
#include "tests/support/log_file.h"
#include "tests/transport/recording_net.h"
#include "transport/channel_handler.h"
#include "transport/serial_pack.h"
#include "transport/session_channel.h"
#include "transport/win_event_handler.h"
#include "wire/packet.h"
#include "wire/win_data_handler.h"

namespace {

using namespace protocol::channel;
using protocol::session::IpInfo;
using protocol::session::PSerialPack;

constexpr uint32_t kUid = 11;
constexpr uint32_t kGetMediaProxyInfo = (820u << 8) | 2u;
constexpr uint32_t kGetSignalProxyInfo = (824u << 8) | 2u;

uint32_t ipOf(uint8_t last) {
  return 0x0000007Fu | (uint32_t{last} << 24);
}

std::vector<IpInfo> proxies(int n, uint8_t first = 1) {
  std::vector<IpInfo> out;
  for (int i = 0; i < n; ++i) {
    out.emplace_back(ipOf(static_cast<uint8_t>(first + i)), std::vector<uint16_t>{80},
                     std::vector<uint16_t>{});
  }
  return out;
}

using test::logCount;

struct NullData : IDataHandler {
  void onRawData(const char*, uint32_t, IConnectionBase*) override {}
};

struct RecordingListener : IChannelHandler {
  std::vector<std::string> calls;
  void onChannelKeepAlive(IConnectionBase*) override { calls.push_back("keepalive"); }
  void onChannelReconnect(IConnectionBase* link) override {
    calls.push_back(link == nullptr ? "reconnect" : "reconnect with a link");
  }
  void onChannelClose(IConnectionBase* link) override {
    calls.push_back(link == nullptr ? "close" : "close with a link");
  }
};

class SessionChannelStateTest : public ::testing::Test {
 protected:
  SessionChannelStateTest() {
    WriteLog(kLogInfo, "session channel test start");  // opens the log
    channel->attachHandlers(nullptr);
    channel->setLoginInfo(kUid, 22, "ck");
  }
  ~SessionChannelStateTest() override {
    channel.reset();
    os::MessageLoop::current().pumpPending();  // frees the links
  }

  // n signal proxies, each opened and connected; none logged in.
  void openSignal(int n) {
    channel->setSignalProxyList(proxies(n));
    for (int i = 0; i < n; ++i) {
      ASSERT_TRUE(channel->openSignalChannel());
    }
    for (const auto& [id, entry] : channel->signalChannel().links()) {
      entry->onConnected(nullptr);
    }
  }
  IConnectionBase* signalLink(int32_t id) { return channel->signalChannel().find(id); }

  // Inner URIs of the wrappers sent on one connection.
  std::vector<uint32_t> wrappedOn(int32_t connId) const {
    std::vector<uint32_t> out;
    for (const RecordingNet::Sent& s : net.sent()) {
      if (s.id != connId || s.uri() != PSerialPack::uri) {
        continue;
      }
      core::Request request(s.bytes.data(), static_cast<uint32_t>(s.bytes.size()));
      request.unpackHeader();
      PSerialPack wrapper;
      wrapper.unmarshal(request.unpack());
      core::Request inner(wrapper.packet.data(), static_cast<uint32_t>(wrapper.packet.size()));
      inner.unpackHeader();
      out.push_back(inner.uri);
      if (inner.uri == kGetMediaProxyInfo || inner.uri == kGetSignalProxyInfo) {
        EXPECT_EQ(inner.unpack().pop_uint32(), kUid);
      }
    }
    return out;
  }

  os::ManualClock clock;
  RecordingNet net;
  NullData data;
  protocol::WinEventHandler pump;
  std::unique_ptr<SessionChannel> channel = std::make_unique<SessionChannel>(&data, &pump);
};

TEST_F(SessionChannelStateTest, AtMostTwoSignalLinksLogIn) {
  openSignal(3);
  const std::string tooMany = "too much connections has been established with signal proxy";
  const std::string again = "signal proxy has login!";
  const size_t tooManyBefore = logCount(tooMany);
  const size_t againBefore = logCount(again);
  EXPECT_FALSE(channel->isTimerRunning());
  EXPECT_FALSE(channel->anySignalLinkReady());
  EXPECT_TRUE(channel->anySignalLinkActive());

  EXPECT_TRUE(channel->onSignalProxyConnected(signalLink(0)));
  EXPECT_TRUE(channel->isTimerRunning());
  EXPECT_TRUE(channel->anySignalLinkReady());
  EXPECT_FALSE(channel->onSignalProxyConnected(signalLink(1)));
  EXPECT_TRUE(channel->signalChannel().isLinkReady(1));

  const int32_t thirdConn = channel->signalChannel().find(2)->getConnId();
  EXPECT_FALSE(channel->onSignalProxyConnected(signalLink(2)));
  EXPECT_FALSE(channel->signalChannel().isLinkActive(2));
  EXPECT_EQ(net.closed(), std::vector<int32_t>{thirdConn});
  EXPECT_EQ(logCount(tooMany), tooManyBefore + 1);

  // A second answer on a ready link, and a link the channel does not hold.
  EXPECT_FALSE(channel->onSignalProxyConnected(signalLink(0)));
  EXPECT_EQ(logCount(again), againBefore + 1);
  TcpMultiPortLink stranger;
  EXPECT_FALSE(channel->onSignalProxyConnected(&stranger));
  EXPECT_FALSE(channel->onSignalProxyConnected(nullptr));
  EXPECT_EQ(channel->signalChannel().countReady(), 2u);
}

TEST_F(SessionChannelStateTest, SignalListsAndOpenings) {
  channel->setSignalProxyList(proxies(2));
  channel->setSignalProxyList(proxies(3, 10));
  EXPECT_EQ(channel->signalRttDefaults(), (std::vector<uint32_t>{600, 610, 600, 610, 620}));
  EXPECT_EQ(channel->signalChannel().linkCount(), 3u);

  // Without a list of its own the signal channel takes the defaults, in order.
  channel->setSignalProxyRtts(nullptr);
  std::vector<uint32_t> estimates;
  for (const auto& [id, entry] : channel->signalChannel().links()) {
    estimates.push_back(entry->rttEstimate);
  }
  EXPECT_EQ(estimates, (std::vector<uint32_t>{600, 610, 600}));
  const std::vector<uint32_t> given{70, 80};
  channel->setSignalProxyRtts(&given);
  EXPECT_EQ(channel->signalChannel().find(1)->rttEstimate, 80u);

  // Five openings keep the last four addresses.
  channel->setSignalProxyList(proxies(5, 20));
  std::vector<uint32_t> opened;
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(channel->openSignalChannel());
  }
  for (const auto& c : net.created()) {
    opened.push_back(c.ip);
  }
  ASSERT_EQ(opened.size(), 5u);
  EXPECT_EQ(channel->signalIpHistory(), std::vector<uint32_t>(opened.begin() + 1, opened.end()));
  EXPECT_FALSE(channel->openSignalChannel());
  EXPECT_EQ(channel->signalIpHistory().size(), 4u);

  // A new list forgets the history; updates add and remove single proxies.
  channel->setSignalProxyList(proxies(1, 30));
  EXPECT_TRUE(channel->signalIpHistory().empty());
  channel->updateSignalProxy(true, proxies(1, 31)[0]);
  channel->addSignalProxies(proxies(2, 31));
  EXPECT_EQ(channel->signalChannel().linkCount(), 3u);
  channel->updateSignalProxy(false, proxies(1, 30)[0]);
  EXPECT_EQ(channel->signalChannel().linkCount(), 2u);
}

// The tick runs from the first ready signal link until the signal links are closed or a new
// login starts; the counts start from 0 each time.
TEST_F(SessionChannelStateTest, TickRunsFromTheFirstReadyLink) {
  openSignal(2);
  clock.advance(5000);
  EXPECT_EQ(channel->tickCount(), 0u);

  ASSERT_TRUE(channel->onSignalProxyConnected(signalLink(0)));
  clock.advance(999);
  EXPECT_EQ(channel->tickCount(), 0u);
  clock.advance(1);
  EXPECT_EQ(channel->tickCount(), 1u);
  // The second ready link does not restart it.
  EXPECT_FALSE(channel->onSignalProxyConnected(signalLink(1)));
  clock.advance(2500);
  EXPECT_EQ(channel->tickCount(), 3u);

  channel->closeSignalChannel();
  EXPECT_FALSE(channel->isTimerRunning());
  EXPECT_EQ(channel->tickCount(), 0u);
  EXPECT_FALSE(channel->anySignalLinkActive());
  clock.advance(3000);
  EXPECT_EQ(channel->tickCount(), 0u);

  // Logged in again: from 0.
  ASSERT_TRUE(channel->openSignalChannel());
  const int32_t id = channel->signalChannel().isLinkActive(0) ? 0 : 1;
  channel->signalChannel().find(id)->onConnected(nullptr);
  ASSERT_TRUE(channel->onSignalProxyConnected(signalLink(id)));
  clock.advance(2000);
  EXPECT_EQ(channel->tickCount(), 2u);

  channel->setLoginInfo(kUid, 23, "ck2");
  EXPECT_FALSE(channel->isTimerRunning());
  EXPECT_EQ(channel->tickCount(), 0u);
}

// Proxy-information requests go out from the tick only in state 2: media proxies every 10 ticks
// while no media TCP link exists and every 30 while one does; signal proxies every 30 while only
// one signal link exists. Each goes wrapped, with the user's uid.
TEST_F(SessionChannelStateTest, ProxyInformationRequestsFollowTheState) {
  struct Case {
    uint32_t state;
    int mediaLinks;
    int signalLinks;
    size_t mediaRequests;  // in 30 ticks
    size_t signalRequests;
  };
  const Case cases[] = {
      {0, 0, 1, 0, 0}, {1, 0, 1, 0, 0}, {2, 0, 1, 3, 1}, {2, 1, 1, 1, 1},
      {2, 2, 1, 0, 1}, {2, 0, 2, 3, 0}, {3, 0, 1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "state " << c.state << ", media links " << c.mediaLinks
                                    << ", signal links " << c.signalLinks);
    channel = std::make_unique<SessionChannel>(&data, &pump);
    channel->attachHandlers(nullptr);
    channel->setLoginInfo(kUid, 22, "ck");
    openSignal(c.signalLinks);
    std::vector<ProxyAddress> media;
    for (int i = 0; i < c.mediaLinks; ++i) {
      media.push_back({ipOf(static_cast<uint8_t>(50 + i)), {90}});
    }
    channel->mediaTcpChannel().setAddresses(media);
    ASSERT_TRUE(channel->onSignalProxyConnected(signalLink(0)));
    channel->setState(c.state);
    EXPECT_EQ(channel->getState(), c.state);
    net.clearSent();

    clock.advance(9000);
    EXPECT_TRUE(wrappedOn(channel->signalChannel().find(0)->getConnId()).empty());
    clock.advance(21000);
    const std::vector<uint32_t> inner = wrappedOn(channel->signalChannel().find(0)->getConnId());
    EXPECT_EQ(std::count(inner.begin(), inner.end(), kGetMediaProxyInfo), c.mediaRequests);
    EXPECT_EQ(std::count(inner.begin(), inner.end(), kGetSignalProxyInfo), c.signalRequests);
    EXPECT_EQ(inner.size(), c.mediaRequests + c.signalRequests);
  }
}

// A closing signal link loses the session information only in state 1 and only when it carried
// the last request for it. The listener hears of closings and reconnects after the call that
// caused them has returned, with no link.
TEST_F(SessionChannelStateTest, ClosedSignalLinksAndTheListener) {
  struct Case {
    uint32_t state;
    bool closeCarrier;  // close the link that carried the request, else the other one
    bool lost;
  };
  const Case cases[] = {{1, true, true}, {2, true, false}, {0, true, false}, {1, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "state " << c.state << (c.closeCarrier ? " carrier" : ""));
    channel = std::make_unique<SessionChannel>(&data, &pump);
    channel->attachHandlers(nullptr);
    RecordingListener listener;
    channel->setChannelHandler(&listener);
    openSignal(2);
    ASSERT_TRUE(channel->onSignalProxyConnected(signalLink(0)));
    channel->onSignalProxyConnected(signalLink(1));
    channel->setState(c.state);
    core::OutPacket info((823u << 8) | 2u, protocol::session::PGetMediaProxyInfo{});
    channel->sendMsg(&info);
    ASSERT_EQ(channel->sessionInfoLinkId(), 0);

    channel->signalChannel().find(c.closeCarrier ? 0 : 1)->onClosed();
    EXPECT_EQ(channel->isSessionInfoLinkLost(), c.lost);
    EXPECT_TRUE(listener.calls.empty());
    os::MessageLoop::current().pumpPending();
    EXPECT_EQ(listener.calls, std::vector<std::string>{"close"});
    channel->setChannelHandler(nullptr);
  }
}

TEST_F(SessionChannelStateTest, SignalNoticesWithoutAListenerOnlyUpdateTheFlag) {
  openSignal(2);
  ASSERT_TRUE(channel->onSignalProxyConnected(signalLink(0)));
  channel->setState(1);
  core::OutPacket info((823u << 8) | 2u, protocol::session::PGetMediaProxyInfo{});
  channel->sendMsg(&info);
  channel->onSignalProxyClosed(0);
  EXPECT_TRUE(channel->isSessionInfoLinkLost());
  channel->onSignalProxyReconnect(1);
  EXPECT_FALSE(channel->isSessionInfoLinkLost());
  channel->onSignalProxyReconnect(-1);
  EXPECT_FALSE(channel->isSessionInfoLinkLost());
  os::MessageLoop::current().pumpPending();
  channel->setSessionInfoLinkLost(true);
  EXPECT_TRUE(channel->isSessionInfoLinkLost());
}

// Two signal links close in one turn, first the one that carried the request for the session
// information: each notice tells the listener what was true when it was raised, as the session
// reads it (and clears it) inside the notice.
TEST_F(SessionChannelStateTest, EachNoticeCarriesTheLinkLostFlagOfItsMoment) {
  struct FlagReader : RecordingListener {
    SessionChannel* channel = nullptr;
    void onChannelClose(IConnectionBase*) override {
      calls.push_back(channel->isSessionInfoLinkLost() ? "close, lost" : "close");
      channel->setSessionInfoLinkLost(false);
    }
  } listener;
  listener.channel = channel.get();
  channel->setChannelHandler(&listener);
  openSignal(2);
  ASSERT_TRUE(channel->onSignalProxyConnected(signalLink(0)));
  channel->onSignalProxyConnected(signalLink(1));
  channel->setState(1);
  core::OutPacket info((823u << 8) | 2u, protocol::session::PGetMediaProxyInfo{});
  channel->sendMsg(&info);
  ASSERT_EQ(channel->sessionInfoLinkId(), 0);
  channel->signalChannel().find(0)->onClosed();
  channel->signalChannel().find(1)->onClosed();
  os::MessageLoop::current().pumpPending();
  EXPECT_EQ(listener.calls, (std::vector<std::string>{"close, lost", "close"}));
  channel->setChannelHandler(nullptr);
}

// A notice still queued when the channel goes is dropped with it.
TEST_F(SessionChannelStateTest, QueuedNoticesDieWithTheChannel) {
  RecordingListener listener;
  channel->setChannelHandler(&listener);
  channel->onSignalProxyReconnect(0);
  channel.reset();
  os::MessageLoop::current().pumpPending();
  EXPECT_TRUE(listener.calls.empty());
}

// A link added to the signal channel is opened while at most two links exist.
TEST_F(SessionChannelStateTest, AddedSignalProxiesOpenWhileFewLinksExist) {
  RecordingListener listener;
  channel->setChannelHandler(&listener);
  channel->setSignalProxyList(proxies(1));
  channel->addSignalProxies(proxies(1, 2));
  EXPECT_EQ(net.created().size(), 1u);
  channel->addSignalProxies(proxies(1, 3));
  EXPECT_EQ(net.created().size(), 1u);  // three links: nothing opened
  os::MessageLoop::current().pumpPending();
  EXPECT_EQ(listener.calls, std::vector<std::string>{"reconnect"});
  channel->setChannelHandler(nullptr);
}

TEST_F(SessionChannelStateTest, CountersAndFlags) {
  EXPECT_TRUE(channel->isP2pPingPending());
  channel->clearP2pPingPending();
  EXPECT_FALSE(channel->isP2pPingPending());
  EXPECT_FALSE(channel->isMediaListFlagSet());
  channel->setMediaProxyList(proxies(1));
  EXPECT_FALSE(channel->isMediaListFlagSet());
  channel->onVoiceSent();
  channel->onVoiceSent();
  channel->countVoicePlayed();
  EXPECT_EQ(channel->getVoiceSentCount(), 2u);
  EXPECT_EQ(channel->getVoicePlayedCount(), 1u);
  EXPECT_EQ(channel->getState(), 0u);
  EXPECT_FALSE(channel->isUdpMedia());
  EXPECT_EQ(channel->getMediaProxyIp(), "Unknown");
  EXPECT_NE(channel->createdAt(), 0u);
}

// The host's proxy setting reaches the TCP links when they connect, also links made before the
// setting changed; UDP links never carry it.
TEST_F(SessionChannelStateTest, TcpLinksConnectThroughTheHostsProxySetting) {
  struct Provider : protocol::IProxySettingProvider {
    uint16_t port = 0;
    void getProxySetting(protocol::ProxySetting& setting) override {
      setting.type = port == 0 ? 0 : 1;
      setting.host = u"127.0.0.9";
      setting.port = port;
    }
  };
  Provider first;
  first.port = 1080;
  channel->attachHandlers(&first);
  channel->setSignalProxyList(proxies(2));
  ASSERT_TRUE(channel->openSignalChannel());
  ASSERT_EQ(net.created().size(), 1u);
  ASSERT_EQ(net.created()[0].proxyOptions.size(), 1u);
  EXPECT_EQ(net.created()[0].proxyOptions[0].port, 1080);

  Provider second;
  second.port = 3128;
  channel->attachHandlers(&second);
  channel->closeSignalChannel();
  ASSERT_TRUE(channel->openSignalChannel());
  ASSERT_TRUE(channel->openSignalChannel());
  ASSERT_EQ(net.created().size(), 3u);
  for (std::size_t i = 1; i < 3; ++i) {
    ASSERT_EQ(net.created()[i].proxyOptions.size(), 1u);
    EXPECT_EQ(net.created()[i].proxyOptions[0].port, 3128);
  }

  Provider none;
  channel->attachHandlers(&none);
  channel->closeSignalChannel();
  ASSERT_TRUE(channel->openSignalChannel());
  EXPECT_TRUE(net.created().back().proxyOptions.empty());
  channel->attachHandlers(nullptr);
}

TEST_F(SessionChannelStateTest, MediaProxyInformationIsAskedForWrapped) {
  openSignal(1);
  ASSERT_TRUE(channel->onSignalProxyConnected(signalLink(0)));
  const size_t before = logCount("get media proxy addr info");
  net.clearSent();
  channel->getMediaProxyInfo();
  EXPECT_EQ(logCount("get media proxy addr info"), before + 1);
  EXPECT_EQ(wrappedOn(channel->signalChannel().find(0)->getConnId()),
            std::vector<uint32_t>{kGetMediaProxyInfo});
  EXPECT_EQ(channel->serialCounter(), 1u);
}

}  // namespace
