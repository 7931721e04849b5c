/*
 * Runs the signal TCP, media TCP and media UDP channels without a network, against a recording
 * net, a hand-driven clock and an owner that records its notices. A test attaches a channel, gives
 * it addresses, whose ids then count from 0, and opens links; calling onConnected(nullptr) on a
 * link plays the network's part. Advancing the clock fires the timers. The results are read back
 * from the packets in net, the strings in owner.calls and the channel's own getters, so both logs
 * are cleared wherever a later step is compared exactly.
 */
#include <gtest/gtest.h>

#include <cstring>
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

namespace {

using namespace protocol::channel;
using namespace protocol::session;
using Strings = std::vector<std::string>;

// The last octet sits in the top byte and 127 in the lowest, so address(3, ...) has ip 0x0300007F,
// which is 127.0.0.3.
ProxyAddress address(uint8_t last, std::vector<uint16_t> ports) {
  return ProxyAddress{0x0000007Fu | (uint32_t{last} << 24), std::move(ports)};
}

// Reads the 32-bit word at `index` of the body, past the 10-byte header: index 2 starts at byte
// 18. memcpy is used because that offset need not be aligned. Nothing checks the length, so the
// packet must reach that far.
uint32_t word(const std::string& bytes, std::size_t index) {
  uint32_t v = 0;
  std::memcpy(&v, bytes.data() + 10 + 4 * index, 4);
  return v;
}

class ChannelsTest : public ::testing::Test {
 protected:
  // The random source outlives the fixture, and a test may have set a lambda that refers to its
  // own locals, so it is cleared before another test can draw from it.
  ~ChannelsTest() override { os::setRandSource({}); }

  template <typename H>
  void attach(H& handler, uint32_t keepAlive) {
    // The handler keeps using pump and owner, so it has to be destroyed before the fixture's
    // members. The uid 11, sid 22 and login value 33 set here are the numbers that tests look for
    // in sent packets.
    handler.attach(nullptr, &pump, nullptr, &owner, keepAlive);
    handler.setLoginInfo(11, 22, "ck");
    handler.setLoginValue(33);
  }
  // Opens every entry and lets it connect.
  template <typename H>
  void openAll(H& handler) {
    for (const auto& [id, entry] : handler.links()) {
      handler.Base::openLink(id);
      entry->onConnected(nullptr);
    }
  }
  // Gives copies in sending order, so the result stays usable after net.clearSent().
  std::vector<RecordingNet::Sent> sentOn(int32_t connId) const {
    std::vector<RecordingNet::Sent> out;
    for (const auto& s : net.sent()) {
      if (s.id == connId)
        out.push_back(s);
    }
    return out;
  }

  os::ManualClock clock;
  RecordingNet net;
  protocol::WinEventHandler pump;
  RecordingSessionChannel owner;
};

// The weighted pick with the draw fixed. Estimates near 2^32 (a seed from
// the servers can be 4294967196) keep their order: the larger estimate gets
// the smaller share.
TEST_F(ChannelsTest, WeightedPickOfIdleSignalLinks) {
  struct Case {
    std::vector<uint32_t> estimates;
    int draw;
    int32_t picked;
  };
  // The picks agree with a weight of twice the largest estimate minus the link's own. For 600,
  // 600, 1600 that is 2600, 2600, 1600, 6800 in all: draw 16384 gives about 3400, past the first
  // 2600 but below 5200, so link 1. For 4294967196 and 100 the shares are about one and two
  // thirds, and twice the estimate no longer fits 32 bits.
  const Case cases[] = {
      {{600, 600, 1600}, 16384, 1},
      {{600, 600, 1600}, 0, 0},
      {{600, 600, 1600}, 32767, 2},
      {{600, 600, 1600}, 12533, 1},  // t = 2600.9: the first weight is not greater
      {{0, 0, 0}, 5, 2},             // nothing to weigh: the last idle entry
      {{4294967196u, 100}, 10000, 0},
      {{4294967196u, 100}, 21845, 1},
      {{4294967295u, 4294967295u, 0}, 32767, 2},
      {{4294967295u, 4294967295u, 0}, 16383, 1},
      {{4294967295u, 4294967295u, 0}, 16384, 2},
  };
  for (const Case& c : cases) {
    MultiSignalTcpChannel signal;
    attach(signal, kSignalKeepAliveMs);
    std::vector<ProxyAddress> addresses;
    for (std::size_t i = 0; i < c.estimates.size(); ++i) {
      addresses.push_back(address(static_cast<uint8_t>(i + 1), {80}));
    }
    signal.setAddresses(addresses);
    for (std::size_t i = 0; i < c.estimates.size(); ++i) {
      // The entries exist only after setAddresses, so the estimates are written over their
      // starting values here.
      signal.find(static_cast<int32_t>(i))->rttEstimate = c.estimates[i];
    }
    os::setRandSource([&] { return c.draw; });
    EXPECT_EQ(signal.pickIdleLink(), c.picked)
        << "estimates[0] " << c.estimates[0] << " draw " << c.draw;
  }
}

TEST_F(ChannelsTest, WeightedPickSkipsActiveLinks) {
  MultiSignalTcpChannel signal;
  attach(signal, kSignalKeepAliveMs);
  signal.setAddresses({address(1, {80}), address(2, {80}), address(3, {80})});
  // The highest draw lands on the last idle link, which makes the picks predictable: link 2 is
  // opened first, then link 1 is the last one idle.
  os::setRandSource([] { return 32767; });
  EXPECT_EQ(signal.openLink(), int64_t{address(3, {80}).ip});
  EXPECT_EQ(signal.pickIdleLink(), 1);
  // pickIdleLink only chooses and opens nothing, so links 0 and 1 are opened by hand. With none
  // idle, both calls give -1, which the 64-bit result keeps apart from every ip.
  signal.Base::openLink(0);
  signal.Base::openLink(1);
  EXPECT_EQ(signal.pickIdleLink(), -1);
  EXPECT_EQ(signal.openLink(), -1);
}

TEST_F(ChannelsTest, SignalRttsFromTheOwner) {
  struct Case {
    std::vector<uint32_t> rtts;
    std::vector<uint32_t> expected;
  };
  // A link without a value of its own gets the average of those given, (50 + 70) / 2 = 60; an
  // empty list leaves the starting 600, and surplus values are ignored. In the last case a 32-bit
  // sum would wrap and yield 2147483647.
  const Case cases[] = {
      {{50, 70}, {50, 70, 60}},
      {{}, {600, 600, 600}},
      {{10, 20, 30, 40}, {10, 20, 30}},
      {{4294967295u, 4294967295u}, {4294967295u, 4294967295u, 4294967295u}},
  };
  for (const Case& c : cases) {
    MultiSignalTcpChannel signal;
    attach(signal, kSignalKeepAliveMs);
    signal.setAddresses({address(1, {80}), address(2, {80}), address(3, {80})});
    signal.setSignalRtts(c.rtts);
    std::vector<uint32_t> got;
    for (const auto& [id, entry] : signal.links())
      got.push_back(entry->rttEstimate);
    EXPECT_EQ(got, c.expected);
  }
}

TEST_F(ChannelsTest, AddedSignalLinkSharesTheOthersAverage) {
  struct Case {
    std::vector<uint32_t> others;
    uint32_t expected;
  };
  // Two others at 100 and 300 give 200, and with no others the link starts at 600. The last pair
  // adds up to 8589934588, so the sum needs more than 32 bits to average to 4294967294.
  const Case cases[] = {
      {{100, 300}, 200},
      {{}, 600},
      {{4294967295u, 4294967293u}, 4294967294u},
  };
  for (const Case& c : cases) {
    MultiSignalTcpChannel signal;
    attach(signal, kSignalKeepAliveMs);
    std::vector<ProxyAddress> addresses;
    for (std::size_t i = 0; i < c.others.size(); ++i) {
      addresses.push_back(address(static_cast<uint8_t>(i + 1), {80}));
    }
    signal.setAddresses(addresses);
    signal.setSignalRtts(c.others);
    owner.calls.clear();
    signal.addAddress(address(99, {80}));
    // The existing links hold ids 0 to size - 1, so the added one gets the size as its id.
    int32_t id = static_cast<int32_t>(c.others.size());
    EXPECT_EQ(signal.find(id)->rttEstimate, c.expected);
    EXPECT_EQ(owner.calls, Strings{"onSignalProxyAdded " + std::to_string(id)});
  }
}

TEST_F(ChannelsTest, SignalKeepAlivePingsReadyLinksEveryTwentySeconds) {
  MultiSignalTcpChannel signal;
  attach(signal, kSignalKeepAliveMs);
  signal.setAddresses({address(1, {80}), address(2, {80})});
  openAll(signal);
  signal.setReady(1);
  // The interval runs from setReady, not from the connection: nothing goes out one millisecond
  // before it ends, and the ping carries the clock's time at sending as its third word.
  uint32_t readyAt = clock.now();
  clock.advance(kSignalKeepAliveMs - 1);
  EXPECT_TRUE(net.sent().empty());
  clock.advance(1);
  auto sent = sentOn(signal.find(1)->getConnId());
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].uri(), PSignalProxyPing::uri);
  EXPECT_EQ(word(sent[0].bytes, 0), 11u);
  EXPECT_EQ(word(sent[0].bytes, 1), 22u);
  EXPECT_EQ(word(sent[0].bytes, 2), readyAt + kSignalKeepAliveMs);
  clock.advance(kSignalKeepAliveMs * 2);
  EXPECT_EQ(net.sent().size(), 3u) << "only the ready link pings";
}

// The other role goes to the last other entry in id order, or stays when
// there is no other entry.
TEST_F(ChannelsTest, MediaTcpRoleAssignment) {
  MultiMediaTcpChannel media;
  attach(media, kMediaTcpKeepAliveMs);
  media.setAddresses({address(1, {80}), address(2, {80}), address(3, {80})});
  struct Step {
    int32_t id;
    bool isMain;
    int32_t mainId;
    int32_t checkId;
  };
  // Each step names one role and the other follows. After {1, true} the last other entry is 2;
  // after {2, true} the others are 0 and 1, so C becomes 1; after {0, false} M becomes 2.
  const Step steps[] = {
      {1, true, 1, 2}, {2, false, 1, 2}, {0, true, 0, 2}, {2, true, 2, 1}, {0, false, 2, 0}};
  for (const Step& step : steps) {
    media.setMainOrSlave(step.id, step.isMain);
    EXPECT_EQ(media.getMainLinkId(), step.mainId);
    EXPECT_EQ(media.getSlaveLinkId(), step.checkId);
  }
}

// M logs in, C checks; every notice goes out only for M or C.
TEST_F(ChannelsTest, MediaTcpMainAndCheckLinks) {
  MultiMediaTcpChannel media;
  attach(media, kMediaTcpKeepAliveMs);
  media.setAddresses({address(1, {80}), address(2, {80})});
  EXPECT_EQ(media.openMainLink(0), int64_t{address(1, {80}).ip});
  EXPECT_EQ(media.getMainLinkId(), 0);
  EXPECT_EQ(media.getSlaveLinkId(), 1);
  // A login asked for before the link has connected counts as pending at once, but its packet
  // waits for onConnected.
  media.loginLink(0);
  EXPECT_TRUE(media.isMainPending());
  TcpMultiPortLink* m = media.find(0);
  m->onConnected(nullptr);
  auto sent = sentOn(m->getConnId());
  ASSERT_EQ(sent.size(), 1u) << "the login was held while connecting";
  EXPECT_EQ(sent[0].uri(), PLoginMediaProxy::uri);
  EXPECT_EQ(sent[0].bytes.size(), 10u + 12 + 2 + 2 + 4);

  EXPECT_TRUE(media.openSlaveLink(1));
  media.checkLink(1);
  EXPECT_TRUE(media.isCheckPending());
  media.find(1)->onConnected(nullptr);
  EXPECT_EQ(sentOn(media.find(1)->getConnId()).at(0).uri(), PMediaProxyCheck::uri);
  media.setReady(0);
  media.setReady(1);
  media.onMainReady(0);
  media.onCheckReady(1);
  EXPECT_FALSE(media.isMainPending());
  EXPECT_FALSE(media.isCheckPending());

  // Keep-alive: a ping on M, a check on any other link.
  media.addAddress(address(3, {80}));
  EXPECT_EQ(owner.calls, Strings{"onMediaTcpAdded 2"});
  media.Base::openLink(2);
  media.find(2)->onConnected(nullptr);
  net.clearSent();
  // Link 2 was never marked ready, so its keep-alive is started by hand, while links 0 and 1 have
  // had theirs running since setReady.
  media.sendKeepAlive(2);
  clock.advance(kMediaTcpKeepAliveMs);
  EXPECT_EQ(sentOn(media.find(0)->getConnId()).at(0).uri(), PMediaProxyPing::uri);
  EXPECT_EQ(sentOn(media.find(1)->getConnId()).at(0).uri(), PMediaProxyCheck::uri);
  EXPECT_EQ(sentOn(media.find(2)->getConnId()).at(0).uri(), PMediaProxyCheck::uri);

  media.addRttSample(0, 40);
  media.addRttSample(0, 60);
  EXPECT_EQ(media.getMainRtt(), 50u);
  EXPECT_EQ(media.getSlaveIp(), int64_t{address(2, {80}).ip});

  // Moving on to the next port: M tells the owner, C sends a check.
  owner.calls.clear();
  net.clearSent();
  // Link 2 holds neither role, so its call leaves neither a notice nor a packet.
  media.onLinkReconnect(1);
  media.onLinkReconnect(0);
  media.onLinkReconnect(2);
  EXPECT_EQ(owner.calls, Strings{"onMediaTcpReconnect"});
  ASSERT_EQ(net.sent().size(), 1u);
  EXPECT_EQ(net.sent()[0].id, media.find(1)->getConnId());

  owner.calls.clear();
  media.onLinkClosed(2);
  media.onLinkClosed(1);
  media.onLinkClosed(0);
  media.onLinkRemoved(2);
  media.onLinkRemoved(1);
  media.onLinkRemoved(0);
  // Link 2 has no role and stays silent throughout. For M and C a removal gives the removed notice
  // first and then the same closed notice as a plain closure.
  EXPECT_EQ(owner.calls, (Strings{"onSlaveMediaTcpClosed 1", "onMainMediaTcpClosed 0 1",
                                  "onMediaProxyRemoved 1", "onSlaveMediaTcpClosed 1",
                                  "onMediaProxyRemoved 0", "onMainMediaTcpClosed 0 1"}));

  // A new login value takes both roles away, and without a main link the RTT reads 0 and the ip
  // -1.
  media.setLoginValue(44);
  EXPECT_EQ(media.getMainLinkId(), -1);
  EXPECT_EQ(media.getSlaveLinkId(), -1);
  EXPECT_EQ(media.getMainRtt(), 0u);
  EXPECT_EQ(media.getMainIp(), -1);
}

TEST_F(ChannelsTest, MediaTcpOnlySendsOnReadyLinksWhenAsked) {
  MultiMediaTcpChannel media;
  attach(media, kMediaTcpKeepAliveMs);
  media.setAddresses({address(1, {80})});
  // With -1 the channel picks an idle link itself, here the only one.
  media.openMainLink(-1);
  EXPECT_EQ(media.getSlaveLinkId(), -1) << "a single entry leaves C unchanged";
  media.find(0)->onConnected(nullptr);
  PSignalProxyPing body;
  auto packet = core::makeOutPacket(PSignalProxyPing::uri, body);
  // sendOnMain drops the packet while the link is not ready and does not queue it: the final count
  // is 2, not 3. sendToMainLink asks only for a link that can send. sendOnSlave adds nothing
  // because no slave is assigned.
  media.sendOnMain(packet.get());
  EXPECT_TRUE(net.sent().empty());
  media.sendToMainLink(packet.get());
  EXPECT_EQ(net.sent().size(), 1u);
  media.setReady(0);
  media.sendOnMain(packet.get());
  media.sendOnSlave(packet.get());
  EXPECT_EQ(net.sent().size(), 2u);
}

class MediaUdpTest : public ChannelsTest {
 protected:
  void SetUp() override {
    attach(udp, kMediaUdpKeepAliveMs);
    udp.setAddresses({address(1, {5000}), address(2, {5000}), address(3, {5000})});
    for (int32_t id : {0, 1, 2}) {
      // Links 0 and 2 are opened as main links and link 1 as a slave. What they send while
      // connecting is cleared below, so that tests see only their own traffic.
      udp.openLink(id, id != 1);
      udp.find(id)->onConnected(nullptr);
    }
    net.clearSent();
  }
  MultiMediaUdpChannel udp;
};

TEST_F(MediaUdpTest, ReadyMarksTheLinkConnectedAndKeepsItAlive) {
  MediaUdpLink* link = udp.find(0);
  EXPECT_FALSE(link->isConnected());
  link->send(core::makeOutPacket(PSignalProxyPing::uri, PSignalProxyPing{}).get());
  // One packet already went out during SetUp, so this send makes two. setReady then starts the
  // count again from 0.
  EXPECT_EQ(link->getSent(), 2u);
  udp.setReady(0);
  udp.setReady(1);
  EXPECT_TRUE(link->isConnected());
  EXPECT_EQ(link->getSent(), 0u);
  EXPECT_EQ(udp.find(0)->failures, 0u);
  clock.advance(kMediaUdpKeepAliveMs);
  EXPECT_EQ(sentOn(udp.find(0)->getConnId()).at(0).uri(), PMediaProxyPing::uri);
  EXPECT_EQ(sentOn(udp.find(1)->getConnId()).at(0).uri(), PMediaProxyCheck::uri);
  EXPECT_EQ(word(sentOn(udp.find(0)->getConnId()).at(0).bytes, 3), 33u);

  // A new login stops the keep-alive and repeats every 2000 ms.
  net.clearSent();
  udp.loginAsSlave(0);
  EXPECT_TRUE(udp.isSlavePending());
  EXPECT_FALSE(udp.isMainLink(0));
  clock.advance(kUdpLoginIntervalMs * 3);
  auto sent = sentOn(udp.find(0)->getConnId());
  // One check goes out with loginAsSlave itself and three more at 2000, 4000 and 6000 ms.
  ASSERT_EQ(sent.size(), 4u);
  for (const auto& s : sent)
    EXPECT_EQ(s.uri(), PMediaProxyCheck::uri);
  udp.onSlaveLoggedIn(0);
  EXPECT_FALSE(udp.isSlavePending());
  net.clearSent();
  clock.advance(kMediaUdpKeepAliveMs);
  // The login has ended, so only the restarted keep-alive sends, once per interval.
  EXPECT_EQ(sentOn(udp.find(0)->getConnId()).size(), 1u);
}

TEST_F(MediaUdpTest, VoiceGoesOnReadyMainLinksAndResendOnEveryReadyLink) {
  udp.setReady(0);
  udp.setReady(1);
  PSignalProxyPing body;
  auto voice = core::makeOutPacket((38 << 8) | 2, body);
  auto resend = core::makeOutPacket(kReSendVoiceUri, body);
  auto resend2 = core::makeOutPacket(kReSendVoice2Uri, body);
  udp.sendVoice(voice.get());
  udp.sendVoice(resend.get());
  // Voice and resend each go out once, on link 0: link 1 is ready but a slave, and link 2 is a
  // main link but not ready.
  EXPECT_EQ(net.sent().size(), 2u);
  udp.setDoubleSendResend(true);
  net.clearSent();
  udp.sendVoice(voice.get());
  udp.sendVoice(resend.get());
  udp.sendVoice(resend2.get());
  // Voice still goes on link 0 alone, while both resend packets now go on links 0 and 1: 1 + 2 + 2
  // = 5.
  EXPECT_EQ(net.sent().size(), 5u);
  EXPECT_EQ(sentOn(udp.find(1)->getConnId()).size(), 2u);
  EXPECT_TRUE(sentOn(udp.find(2)->getConnId()).empty()) << "not ready";

  // The voice counter moves only with this call, not with sendVoice, and only on ready main links;
  // hence 1 after two voice packets.
  udp.countVoiceSent();
  EXPECT_EQ(udp.find(0)->getVoiceSent(), 1u);
  EXPECT_EQ(udp.find(1)->getVoiceSent(), 0u);
}

TEST_F(MediaUdpTest, MainAndSlaveCounts) {
  // Main links are counted whether ready or not.
  EXPECT_EQ(udp.countMainLinks(), 2u);
  EXPECT_EQ(udp.minMainRtt(), kNoRtt);
  EXPECT_EQ(udp.minRecentMainRtt(), kNoRtt);
  udp.setReady(0);
  udp.setReady(2);
  EXPECT_TRUE(udp.isDoubleMain());
  EXPECT_FALSE(udp.isSingleWithSlave());
  udp.setLinkMain(2, false);
  EXPECT_FALSE(udp.isDoubleMain());
  EXPECT_TRUE(udp.isSingleWithSlave());
  EXPECT_TRUE(udp.anyMainReady());

  udp.addRttSample(0, 30);
  udp.addRttSample(0, 10);
  // Link 2 is a slave by now, so its 5 does not lower the minimum. Link 0 averages (30 + 10) / 2 =
  // 20.
  udp.addRttSample(2, 5);
  EXPECT_EQ(udp.minMainRtt(), 20u);
  EXPECT_EQ(udp.minRecentMainRtt(), 10u);
  EXPECT_FALSE(udp.isMainLink(7));
}

TEST_F(MediaUdpTest, ReportsOnMainLinks) {
  udp.setReady(0);
  udp.setReady(1);
  udp.sendVoiceCounts(1, 2, 3, 4, 5);
  auto sent = net.sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].uri(), PNotifyVoicePkgNum2::uri);
  EXPECT_EQ(sent[0].bytes.size(), 10u + 20);
  udp.setVoiceCountV3(true);
  net.clearSent();
  udp.sendVoiceCounts(1, 2, 3, 4, 5);
  ASSERT_EQ(net.sent().size(), 1u);
  EXPECT_EQ(net.sent()[0].uri(), PNotifyVoicePkgNum3::uri);
  // In this record the fifth count is word 7, at byte 38 of the packet.
  EXPECT_EQ(word(net.sent()[0].bytes, 7), 5u);

  net.clearSent();
  // Link 1 is a slave, so this report is not sent and the first packet below comes from link 0.
  udp.sendRealRtt(1, 9);
  udp.sendRealRtt(0, 9);
  udp.sendRealRtt2(0, 1, 2);
  ASSERT_EQ(net.sent().size(), 2u);
  EXPECT_EQ(net.sent()[0].uri(), PMediaProxyRealRtt::uri);
  EXPECT_EQ(word(net.sent()[0].bytes, 0), 22u) << "sid first";
  EXPECT_EQ(word(net.sent()[0].bytes, 1), 11u);
  EXPECT_EQ(net.sent()[1].uri(), PMediaProxyRealRtt2::uri);

  net.clearSent();
  udp.sendLossReport(0, 100);
  EXPECT_EQ(word(net.sent().at(0).bytes, 0), 100u);
}

TEST_F(MediaUdpTest, RetryRecordsFallDueSixtyTicksAfterEachFailure) {
  udp.noteFailure(7, 100);
  EXPECT_TRUE(udp.retries().empty()) << "not a link of the handler";
  udp.noteFailure(0, 100);
  EXPECT_FALSE(udp.isRetryDue(0, 159));
  EXPECT_TRUE(udp.isRetryDue(0, 160));
  // A retry is due at exactly 60 ticks after the failure and no longer at 61, so a caller that
  // skips that tick misses it.
  EXPECT_FALSE(udp.isRetryDue(0, 161));
  udp.noteFailure(0, 200);
  EXPECT_TRUE(udp.isRetryDue(0, 260));
  for (uint32_t t = 300; t < 1000; t += 100)
    udp.noteFailure(0, t);
  // Nine failures of link 0 have been noted, at 100, 200 and 300 to 900, and the record reads 8.
  // The last one sets the due tick, 900 + 60 = 960.
  EXPECT_EQ(udp.retries().at(0).failures, 8u);
  EXPECT_TRUE(udp.isRetryDue(0, 960));
  udp.noteFailure(1, 5);
  udp.clearRetry(0);
  EXPECT_FALSE(udp.isRetryDue(0, 960));
  EXPECT_TRUE(udp.isRetryDue(1, 65));
  // An id of -1 clears the records of all links.
  udp.clearRetry(-1);
  EXPECT_TRUE(udp.retries().empty());
}

TEST_F(MediaUdpTest, ClosedLinksAreReportedAndLoginValueReachesEveryLink) {
  udp.loginAsMain(0);
  EXPECT_TRUE(udp.isMainPending());
  // The new value ends the pending login but keeps the links, each of which receives it.
  udp.setLoginValue(77);
  EXPECT_FALSE(udp.isMainPending());
  for (const auto& [id, entry] : udp.links())
    EXPECT_EQ(entry->getLoginValue(), 77u);
  udp.find(2)->onClosed();
  EXPECT_EQ(owner.calls, Strings{"onMediaUdpClosed 2"});
}

}  // namespace
