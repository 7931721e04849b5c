#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/os/clock.h"
#include "platform/os/message_loop.h"
#include "tests/transport/recording_net.h"
#include "tests/transport/recording_session_channel.h"
#include "transport/link_packets.h"
#include "transport/media_tcp_channel.h"
#include "transport/media_udp_channel.h"
#include "transport/signal_tcp_channel.h"
#include "transport/win_event_handler.h"
#include "wire/packet.h"
#include "wire/win_data_handler.h"

namespace {

using namespace protocol::channel;
using Strings = std::vector<std::string>;

constexpr uint32_t kLoopback = 0x0100007F;

ProxyAddress address(uint8_t last, std::vector<uint16_t> ports) {
  return ProxyAddress{(kLoopback & 0x00FFFFFFu) | (uint32_t{last} << 24), std::move(ports)};
}

class HandlersTest : public ::testing::Test {
 protected:
  explicit HandlersTest(uint32_t start = os::ManualClock::kDefaultStartMs) : clock(start) {}

  template <typename H>
  void attach(H& handler, uint32_t keepAlive = 20000) {
    handler.attach(nullptr, &pump, nullptr, &owner, keepAlive);
  }

  os::ManualClock clock;
  RecordingNet net;
  protocol::WinEventHandler pump;
  RecordingSessionChannel owner;
};

TEST_F(HandlersTest, AddressesGetIdsInOrderWithoutDuplicates) {
  MultiMediaTcpChannel ch;
  attach(ch);
  ProxyAddress a = address(1, {80}), b = address(2, {80}), c = address(3, {80});
  ch.setAddresses({a, b, a});
  EXPECT_EQ(ch.linkCount(), 2u);
  EXPECT_EQ(ch.findLinkByAddress(a), 0);
  EXPECT_EQ(ch.findLinkByAddress(b), 1);
  EXPECT_TRUE(owner.calls.empty()) << "setAddresses gives no notices";
  ch.addAddress(c);
  ch.addAddress(a);
  EXPECT_EQ(ch.findLinkByAddress(c), 2);
  EXPECT_EQ(owner.calls, Strings{"onMediaTcpAdded 2"});
  // Same ip with other ports is another address.
  EXPECT_EQ(ch.findLinkByAddress(address(1, {81})), -1);
  EXPECT_EQ(ch.findLinkByAddress(address(1, {80, 81})), -1);

  // A rebuilt set numbers from 0 again.
  ch.setAddresses({c});
  EXPECT_EQ(ch.findLinkByAddress(c), 0);
  EXPECT_EQ(ch.linkCount(), 1u);
}

TEST_F(HandlersTest, OpenLinkWithUnknownIdReturnsItAndDoesNothing) {
  MultiMediaTcpChannel ch;
  attach(ch);
  ch.setAddresses({address(1, {80})});
  EXPECT_EQ(ch.openLink(7), 7);
  EXPECT_TRUE(net.created().empty());
  EXPECT_FALSE(ch.isLinkActive(0));
  EXPECT_EQ(ch.openLink(-1), 0);
  EXPECT_TRUE(ch.isLinkActive(0));
  EXPECT_EQ(ch.openLink(-1), -1) << "no idle entry left";
  EXPECT_EQ(ch.getLinkName(0), "127.0.0.1");
  EXPECT_EQ(ch.getLinkPort(0), 80);
  EXPECT_EQ(ch.getLinkName(5), "Unknown");
  EXPECT_EQ(ch.getLinkPort(5), 0);
}

// A TCP proxy that fails twice without becoming ready in between is removed;
// a UDP one is only reported closed, however often it fails.
TEST_F(HandlersTest, SecondTcpFailureRemovesTheEntryButUdpStays) {
  MultiSignalTcpChannel signal;
  attach(signal);
  signal.setAddresses({address(1, {80})});
  signal.openLink(0);
  clock.advance(kTcpConnectTimeoutMs);
  EXPECT_EQ(owner.calls, Strings{"onSignalProxyClosed 0"});
  EXPECT_EQ(signal.find(0)->rttEstimate, 1600u);
  EXPECT_FALSE(signal.isLinkActive(0));
  signal.openLink(0);
  clock.advance(kTcpConnectTimeoutMs);
  EXPECT_EQ(owner.calls, (Strings{"onSignalProxyClosed 0", "onSignalProxyClosed 0"}));
  EXPECT_EQ(signal.linkCount(), 0u);

  owner.calls.clear();
  MultiMediaUdpChannel udp;
  attach(udp, 10000);
  udp.setAddresses({address(1, {5000})});
  for (int i = 0; i < 2; ++i) {
    udp.openLink(0, true);
    clock.advance(kUdpConnectTimeoutMs);
  }
  EXPECT_EQ(owner.calls, (Strings{"onMediaUdpClosed 0", "onMediaUdpClosed 0"}));
  EXPECT_EQ(udp.find(0)->rttEstimate, 2600u);
  EXPECT_EQ(udp.linkCount(), 1u);
}

TEST_F(HandlersTest, PickPrefersTheLowerIdOnTiesAndAvoidsFailedProxies) {
  MultiMediaTcpChannel ch;
  attach(ch);
  ch.setAddresses({address(1, {80}), address(2, {80})});
  EXPECT_EQ(ch.pickIdleLink(), 0);
  ch.openLink(0);
  ch.find(0)->onClosed();
  EXPECT_EQ(ch.find(0)->rttEstimate, 1600u);
  EXPECT_EQ(ch.pickIdleLink(), 1);
}

TEST_F(HandlersTest, ReconnectMarksTheEntryOpenedAgain) {
  MultiSignalTcpChannel signal;
  attach(signal);
  signal.setAddresses({address(1, {80, 81})});
  signal.openLink(0);
  signal.find(0)->entryState = kEntryLoginSent;
  signal.find(0)->onError();
  EXPECT_EQ(signal.find(0)->entryState, kEntryOpened);
  EXPECT_EQ(owner.calls, Strings{"onSignalProxyReconnect 0"});

  // The UDP handler leaves the entry as it is and says nothing.
  owner.calls.clear();
  MultiMediaUdpChannel udp;
  attach(udp, 10000);
  udp.setAddresses({address(1, {5000, 5001})});
  udp.openLink(0, true);
  udp.find(0)->entryState = kEntryLoginSent;
  clock.advance(kUdpConnectTimeoutMs);
  EXPECT_EQ(udp.find(0)->entryState, kEntryLoginSent);
  EXPECT_TRUE(owner.calls.empty());
  EXPECT_EQ(net.ports().back(), 5000);
}

TEST_F(HandlersTest, RemovingAnActiveAddressClosesAndReports) {
  MultiSignalTcpChannel signal;
  attach(signal);
  ProxyAddress a = address(1, {80}), b = address(2, {80});
  signal.setAddresses({a, b});
  signal.openLink(0);
  int32_t conn = signal.find(0)->getConnId();
  signal.removeAddress(a);
  signal.removeAddress(b);  // idle: no notice
  signal.removeAddress(a);  // gone: nothing
  EXPECT_EQ(owner.calls, Strings{"onSignalProxyClosed 0"});
  EXPECT_EQ(net.closed(), std::vector<int32_t>{conn});
  EXPECT_EQ(pump.findLink(conn), nullptr);
  EXPECT_TRUE(signal.noLinkActive());
}

// An entry taken out, by its failures or by its address, is freed with the next loop turn,
// not kept until the whole set is rebuilt.
TEST_F(HandlersTest, RemovedEntriesAreFreedAtRemoval) {
  using SignalEntry = LinkEntry<TcpMultiPortLink>;
  MultiSignalTcpChannel signal;
  attach(signal);
  os::MessageLoop::current().pumpPending();  // what earlier tests left to free
  const int before = SignalEntry::liveCount();
  const ProxyAddress a = address(1, {80});
  for (int i = 0; i < 1000; ++i) {
    signal.addAddress(a);
    signal.openLink(signal.findLinkByAddress(a));
    signal.removeAddress(a);
  }
  os::MessageLoop::current().pumpPending();
  EXPECT_EQ(SignalEntry::liveCount(), before);
  EXPECT_EQ(net.closed().size(), 1000u);

  // Two failures: removed and freed, the set still in place for the others.
  signal.addAddress(a);
  signal.addAddress(address(2, {80}));
  for (int i = 0; i < 2; ++i) {
    signal.openLink(signal.findLinkByAddress(a));
    clock.advance(kTcpConnectTimeoutMs);
  }
  os::MessageLoop::current().pumpPending();
  EXPECT_EQ(signal.findLinkByAddress(a), -1);
  EXPECT_EQ(signal.linkCount(), 1u);
  EXPECT_EQ(SignalEntry::liveCount(), before + 1);
}

TEST_F(HandlersTest, DeletingAllLinksStopsTheIdleCheck) {
  MultiSignalTcpChannel signal;
  attach(signal);
  signal.setAddresses({address(1, {80})});
  signal.openLink(0);
  ASSERT_TRUE(signal.isRetryTimerRunning());
  signal.deleteAllLinks();
  EXPECT_FALSE(signal.isRetryTimerRunning());
  // A rebuilt set starts it again with its first open link.
  signal.setAddresses({address(2, {80})});
  EXPECT_FALSE(signal.isRetryTimerRunning());
  signal.openLink(0);
  EXPECT_TRUE(signal.isRetryTimerRunning());
}

// A proxy's failures go back to 0 only once its link has stayed ready for one keep-alive
// interval. Each case: the entry has failed once, is opened again, becomes ready, lives for a
// while and then ends, closed by the peer or reset (which moves the link to its port again).
struct ReadyLife {
  const char* name;
  uint32_t lifeMs;
  bool reset;
  bool removed;
  uint32_t failures;  // afterwards, when kept
};

class ReadyLifeTest : public HandlersTest, public ::testing::WithParamInterface<ReadyLife> {};

TEST_P(ReadyLifeTest, OnlyALinkReadyForOneKeepAliveIntervalStartsCountingAfresh) {
  const ReadyLife& c = GetParam();
  MultiSignalTcpChannel signal;
  attach(signal, kSignalKeepAliveMs);
  signal.setAddresses({address(1, {80})});
  signal.openLink(0);
  clock.advance(kTcpConnectTimeoutMs);
  ASSERT_EQ(signal.find(0)->failures, 1u);
  owner.calls.clear();

  signal.openLink(0);
  signal.find(0)->onConnected(nullptr);
  signal.setReady(0);
  clock.advance(c.lifeMs);
  if (c.reset)
    signal.find(0)->onError();
  else
    signal.find(0)->onClosed();

  if (c.removed) {
    EXPECT_EQ(signal.linkCount(), 0u);
    EXPECT_EQ(owner.calls, Strings{"onSignalProxyClosed 0"});
    EXPECT_EQ(net.closed().back(), net.created().back().id) << "the new attempt is closed too";
    EXPECT_FALSE(signal.isRetryTimerRunning());
    return;
  }
  ASSERT_EQ(signal.linkCount(), 1u);
  EXPECT_EQ(signal.find(0)->failures, c.failures);
  EXPECT_EQ(owner.calls, Strings{c.reset ? "onSignalProxyReconnect 0" : "onSignalProxyClosed 0"});
}

// The media TCP links follow the same rule: two short lives remove the proxy, one that stays
// ready long enough is kept.
TEST_F(HandlersTest, MediaTcpProxiesAreGivenUpAfterTwoShortLivesToo) {
  for (const uint32_t lifeMs : {uint32_t{1000}, kMediaTcpKeepAliveMs}) {
    SCOPED_TRACE(lifeMs);
    MultiMediaTcpChannel media;
    attach(media, kMediaTcpKeepAliveMs);
    media.setAddresses({address(1, {80})});
    for (int life = 0; life < 2 && media.linkCount() == 1; ++life) {
      media.openMainLink(0);
      media.find(0)->onConnected(nullptr);
      media.setReady(0);
      media.onMainReady(0);
      clock.advance(lifeMs);
      media.find(0)->onClosed();
    }
    EXPECT_EQ(media.linkCount(), lifeMs < kMediaTcpKeepAliveMs ? 0u : 1u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Lives, ReadyLifeTest,
    ::testing::Values(ReadyLife{"ShortThenClosed", kSignalKeepAliveMs - 1, false, true, 0},
                      ReadyLife{"ShortThenReset", kSignalKeepAliveMs - 1, true, true, 0},
                      ReadyLife{"ImmediatelyClosed", 0, false, true, 0},
                      ReadyLife{"LongThenClosed", kSignalKeepAliveMs, false, false, 1},
                      ReadyLife{"LongThenReset", kSignalKeepAliveMs, true, false, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The idle limit compared as an unsigned difference: a clock that wraps
// 50 seconds after the links open neither cuts them early nor keeps them
// forever, and exactly 60 seconds of silence is still allowed.
class IdleCheckTest : public HandlersTest {
 protected:
  IdleCheckTest() : HandlersTest(0xFFFFFFFFu - 50000) {}
};

TEST_F(IdleCheckTest, SilentLinksCloseAfterSixtySecondsAcrossTheWrap) {
  MultiSignalTcpChannel signal;
  attach(signal);
  signal.setAddresses({address(1, {80}), address(2, {80})});
  signal.openLink(0);
  signal.openLink(1);
  signal.find(0)->onConnected(nullptr);
  signal.find(1)->onConnected(nullptr);
  clock.advance(11000);
  signal.find(1)->touch();
  clock.advance(49000);  // t0 + 60 s: link 0 silent for exactly 60 s
  EXPECT_TRUE(owner.calls.empty());
  clock.advance(10000);  // t0 + 70 s: 70 s and 59 s
  EXPECT_EQ(owner.calls, Strings{"onSignalProxyClosed 0"});
  clock.advance(10000);
  EXPECT_EQ(owner.calls, (Strings{"onSignalProxyClosed 0", "onSignalProxyClosed 1"}));

  // Nothing active: the retry timer has stopped.
  owner.calls.clear();
  clock.advance(100000);
  EXPECT_TRUE(owner.calls.empty());
}

TEST_F(HandlersTest, CloseAllStopsTheIdleCheck) {
  MultiSignalTcpChannel signal;
  attach(signal);
  signal.setAddresses({address(1, {80}), address(2, {80})});
  signal.openLink(0);
  signal.openLink(1);
  signal.find(0)->onConnected(nullptr);
  signal.find(1)->onConnected(nullptr);
  signal.closeAll();
  EXPECT_TRUE(signal.noLinkActive());
  EXPECT_EQ(net.closed().size(), 2u);
  clock.advance(200000);
  EXPECT_TRUE(owner.calls.empty());
}

// The owner rebuilds the link set while the idle check is closing the first
// of several silent links: the round stops instead of closing a fresh link
// that happens to have a collected id.
TEST_F(HandlersTest, IdleRoundStopsWhenTheSetIsRebuilt) {
  MultiSignalTcpChannel signal;
  attach(signal);
  signal.setAddresses({address(1, {80}), address(2, {80})});
  signal.openLink(0);
  signal.openLink(1);
  signal.find(0)->onConnected(nullptr);
  signal.find(1)->onConnected(nullptr);
  owner.hook = [&](const std::string& notice) {
    if (notice == "onSignalProxyClosed 0") {
      signal.setAddresses({address(3, {80}), address(4, {80})});
      signal.openLink(1);
    }
  };
  clock.advance(70000);
  EXPECT_EQ(owner.calls, Strings{"onSignalProxyClosed 0"});
  ASSERT_NE(signal.find(1), nullptr);
  EXPECT_TRUE(signal.isLinkActive(1));
  EXPECT_EQ(signal.find(1)->address.ip >> 24, 4u);
}

// The first closure of the round removes the next collected entry: the
// round skips it instead of closing it a second time.
TEST_F(HandlersTest, IdleRoundSkipsAnEntryRemovedMeanwhile) {
  MultiSignalTcpChannel signal;
  attach(signal);
  ProxyAddress second = address(2, {80});
  signal.setAddresses({address(1, {80}), second});
  signal.openLink(0);
  signal.openLink(1);
  signal.find(0)->onConnected(nullptr);
  signal.find(1)->onConnected(nullptr);
  const int32_t removedConn = signal.find(1)->getConnId();
  owner.hook = [&](const std::string& notice) {
    if (notice == "onSignalProxyClosed 0")
      signal.removeAddress(second);
  };
  clock.advance(70000);
  // Closed once, by the removal, not again by the idle round.
  EXPECT_EQ(owner.calls, (Strings{"onSignalProxyClosed 0", "onSignalProxyClosed 1"}));
  const std::vector<int32_t> closed = net.closed();
  EXPECT_EQ(std::count(closed.begin(), closed.end(), removedConn), 1);
}

// A link that fails inside its own connect-timeout callback and whose owner
// then drops every link: the link is closed at once but freed only after
// the callback has returned.
TEST_F(HandlersTest, LinkDroppedInsideItsOwnCallbackIsFreedAfterwards) {
  MultiSignalTcpChannel signal;
  attach(signal);
  signal.setAddresses({address(1, {80}), address(2, {80})});
  signal.openLink(0);
  signal.openLink(1);
  TcpMultiPortLink* failing = signal.find(0);
  int32_t other = signal.find(1)->getConnId();
  bool checked = false;
  owner.hook = [&](const std::string& notice) {
    if (notice != "onSignalProxyClosed 0")
      return;
    signal.deleteAllLinks();
    // Still a live object: the callback that reported is on the stack.
    EXPECT_EQ(failing->getConnId(), -1);
    EXPECT_EQ(failing->getState(), kLinkIdle);
    checked = true;
  };
  signal.find(1)->onConnected(nullptr);
  clock.advance(kTcpConnectTimeoutMs);
  EXPECT_TRUE(checked);
  EXPECT_EQ(signal.linkCount(), 0u);
  EXPECT_EQ(pump.findLink(other), nullptr);
  const std::vector<int32_t> closed = net.closed();
  EXPECT_NE(std::find(closed.begin(), closed.end(), other), closed.end());
  os::MessageLoop::current().pumpPending();
  // Nothing of the old links runs any more.
  std::size_t created = net.created().size();
  clock.advance(200000);
  EXPECT_EQ(net.created().size(), created);
  EXPECT_EQ(owner.calls, Strings{"onSignalProxyClosed 0"});
}

// The same from a data callback: the session answers a packet by replacing
// the whole set.
TEST_F(HandlersTest, LinkDroppedInsideItsOwnDataCallback) {
  struct DroppingSink : protocol::channel::IDataHandler {
    MultiSignalTcpChannel* signal = nullptr;
    void onRawData(const char*, uint32_t, IConnectionBase* link) override {
      signal->setAddresses({address(9, {80})});
      EXPECT_EQ(link->getConnId(), -1);
    }
  } sink;
  MultiSignalTcpChannel signal;
  sink.signal = &signal;
  signal.attach(&sink, &pump, nullptr, &owner, 20000);
  signal.setAddresses({address(1, {80})});
  signal.openLink(0);
  TcpMultiPortLink* link = signal.find(0);
  link->onConnected(nullptr);
  core::Sockhub::Packet* packet = core::Sockhub::PacketAlloc(10);
  link->onData(packet);
  core::Sockhub::PacketRelease(packet);
  os::MessageLoop::current().pumpPending();
  EXPECT_EQ(signal.linkCount(), 1u);
  EXPECT_FALSE(signal.isLinkActive(0));
}

TEST_F(HandlersTest, FanOutsFollowTheEntryStates) {
  MultiSignalTcpChannel signal;
  attach(signal);
  signal.setAddresses({address(1, {80}), address(2, {80}), address(3, {80})});
  for (int32_t id : {0, 1, 2}) {
    signal.openLink(id);
    signal.find(id)->onConnected(nullptr);
  }
  protocol::session::PSignalProxyPing body;
  auto packet = core::makeOutPacket(protocol::session::PSignalProxyPing::uri, body);
  EXPECT_EQ(signal.sendOnFirstReady(packet.get()), -1);
  signal.sendOnFirstConnecting(packet.get());
  EXPECT_EQ(signal.find(0)->entryState, kEntryLoginSent);
  EXPECT_EQ(signal.find(1)->entryState, kEntryOpened);
  signal.broadcastConnecting(packet.get());
  EXPECT_EQ(signal.find(1)->entryState, kEntryLoginSent);
  EXPECT_EQ(signal.find(2)->entryState, kEntryLoginSent);
  EXPECT_EQ(net.sent().size(), 3u);

  signal.setReady(1);
  signal.setReady(2);
  EXPECT_EQ(signal.countReady(), 2u);
  EXPECT_EQ(signal.getReadyAddresses(), (std::set<int32_t>{1, 2}));
  net.clearSent();
  EXPECT_EQ(signal.sendOnFirstReady(packet.get()), 1);
  signal.broadcastReady(packet.get());
  ASSERT_EQ(net.sent().size(), 3u);
  EXPECT_EQ(net.sent()[0].id, signal.find(1)->getConnId());
  EXPECT_EQ(net.sent()[2].id, signal.find(2)->getConnId());
}

}  // namespace
