// ctest-label: threaded
// The loss measurement, the media proxy selection and the ISP probes inside a joined channel,
// over the scripted network library on the manual clock: voice counted per media UDP link
// through the channel's slots, the double-media request on the check proxy and the way back,
// a selection's program of link changes completed only by its own link, and the tick's probe
// schedule against a responder on 127.0.0.1.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "frame/text_helpers.h"
#include "platform/os/message_loop.h"
#include "platform/os/probe_socket.h"
#include "tests/support/isp_probe_helpers.h"
#include "tests/support/media_links_fixture.h"
#include "transport/media_stat_packets.h"
#include "userstore/store_admin.h"

namespace {

using namespace protocol::session;
using protocol::channel::SessionChannel;
using test::ipOf;
using test::kMediaTcp;
using test::kMediaUdp;
using test::LogMark;
using Mode = test::ScriptedMediaProxy::Mode;

constexpr uint32_t kTalker = 901;
constexpr uint32_t kWindow = 48;
constexpr uint32_t kMembersListed = 2;

MediaProxyInfo listed(const test::ScriptedMediaProxy& proxy, uint32_t ispId) {
  MediaProxyInfo info;
  static_cast<protocol::session::IpInfo&>(info) = proxy.info();
  info.ispId = ispId;
  return info;
}

class LossSelectionFlowTest : public test::MediaLinksFixture {
 protected:
  // A and B logged in as main and check, voice counted.
  SessionChannel& joinCounting() {
    SessionChannel& ch = joinWithMedia({mediaA_.info(), mediaB_.info()});
    ch.setState(kMembersListed);
    expectSingleWithSlave(0, 1);
    return ch;
  }
  // One window of 48 played packets of the talker. A packet whose index is below the link's
  // entry in `missing` does not arrive on that link. Its first packet closes the window before.
  void playWindow(uint32_t missingOnA, uint32_t missingOnB) {
    const int32_t connA = mediaA_.current(kMediaUdp);
    const int32_t connB = mediaB_.current(kMediaUdp);
    for (uint32_t i = 0; i < kWindow; ++i) {
      ++seq_;
      if (i >= missingOnA) {
        channel_->onVoiceFromConn(connA, kTalker, seq_);
      }
      if (i >= missingOnB) {
        channel_->onVoiceFromConn(connB, kTalker, seq_);
      }
      channel_->postVoicePlayed(kTalker, seq_);
    }
    os::MessageLoop::current().pumpPending();
    settleAll();
  }
  size_t doubleRequests(const test::ScriptedMediaProxy& proxy) {
    return proxy.count(PApplyMediaDouble::uri, kMediaTcp);
  }
  // The proxy's 251|2 requests, as sent.
  std::vector<PApplyMediaDouble> requestsAt(const test::ScriptedMediaProxy& proxy) {
    std::vector<PApplyMediaDouble> out;
    for (const auto& r : proxy.receivedOf(PApplyMediaDouble::uri, kMediaTcp)) {
      out.push_back(decoded<PApplyMediaDouble>(r));
    }
    return out;
  }

  uint32_t seq_ = 1000;
};

TEST_F(LossSelectionFlowTest, TenPercentLossOnTheMainProxyGoesDoubleAndThenSwaps) {
  LogMark log;
  SessionChannel& ch = joinCounting();

  // Four evaluations of 10 lost in 48 on A: the fast rate reaches 5.61 and the request goes out
  // on the check proxy at the fourth, with the rate in the bytes.
  for (int i = 0; i < 4; ++i) {
    playWindow(10, 0);
  }
  EXPECT_EQ(doubleRequests(mediaB_), 0u);
  playWindow(10, 0);  // closes the fourth window
  ASSERT_EQ(doubleRequests(mediaB_), 1u);
  EXPECT_EQ(doubleRequests(mediaA_), 0u);
  const PApplyMediaDouble request = requestsAt(mediaB_)[0];
  EXPECT_EQ(request.uid, kUid);
  EXPECT_EQ(request.sid, kSid);
  EXPECT_EQ(request.rate, 56138u);
  EXPECT_EQ(log.count("applying switch to double media"), 1u);

  // Five qualifying evaluations later it goes out again.
  for (int i = 0; i < 4; ++i) {
    playWindow(10, 0);
  }
  EXPECT_EQ(doubleRequests(mediaB_), 1u);
  playWindow(10, 0);
  EXPECT_EQ(doubleRequests(mediaB_), 2u);

  // Losses everywhere show in the statistics text as a share of the window: 5 of 48 is 10%.
  // The first of 6 closes the window before.
  for (int i = 0; i < 6; ++i) {
    ch.postVoiceLost();
  }
  os::MessageLoop::current().pumpPending();
  std::u16string text;
  ch.getProxyStatistics(text);
  const std::string narrow = WStringToString(text, kCodePageUtf8);
  EXPECT_NE(narrow.find("&MainMediaProxyIp=127.0.0.10&lossPacketRatio=10&IsConnected=true"),
            std::string::npos)
      << narrow;
  EXPECT_NE(narrow.find("&SlaveMediaProxyIp=127.0.0.11&lossPacketRatio=10&IsConnected=true"),
            std::string::npos)
      << narrow;

  // The servers grant double media: B logs in as a second main link.
  ch.trySwitchToDoubleMedia();
  settleAll();
  EXPECT_EQ(log.count("try switch to double media"), 1u);
  ASSERT_TRUE(ch.mediaUdpChannel().isDoubleMain());

  // In double media A keeps losing and B loses nothing: once B has four evaluations its slow
  // rate is below the pivot and below A's, and B becomes the main proxy.
  mediaA_.clearReceived();
  for (int i = 0; i < 5 && log.count("switch main media proxy") == 0; ++i) {
    playWindow(10, 0);
  }
  EXPECT_EQ(log.count("switch main media proxy"), 1u);
  EXPECT_EQ(log.count("switch back to single media"), 0u);
  EXPECT_EQ(mediaA_.count(PLeaveMediaProxy::uri, kMediaTcp), 1u);
  EXPECT_EQ(mediaA_.count(PLeaveMediaProxyUdp::uri, kMediaTcp), 1u);
  expectSingleWithSlave(1, 0);

  // B is clean: no further request, whatever A loses.
  for (int i = 0; i < 6; ++i) {
    playWindow(10, 0);
  }
  EXPECT_EQ(doubleRequests(mediaA_) + doubleRequests(mediaB_), 2u);
  EXPECT_EQ(log.count("switch main media proxy"), 1u);
}

TEST_F(LossSelectionFlowTest, DoubleMediaWithBothLinksCleanGoesBackToSingle) {
  LogMark log;
  SessionChannel& ch = joinCounting();
  ch.trySwitchToDoubleMedia();
  settleAll();
  ASSERT_TRUE(ch.mediaUdpChannel().isDoubleMain());
  for (int i = 0; i < 5; ++i) {
    playWindow(0, 0);
  }
  EXPECT_EQ(log.count("switch back to single media"), 1u);
  EXPECT_EQ(mediaB_.count(PLeaveMediaProxyUdp::uri, kMediaTcp), 1u);
  expectSingleWithSlave(0, 1);
}

TEST_F(LossSelectionFlowTest, NothingIsCountedOnTcpOrBeforeTheMemberList) {
  SessionChannel& ch = joinWithMedia({mediaA_.info(), mediaB_.info()});
  for (int i = 0; i < 6; ++i) {
    playWindow(10, 0);  // state 1: the played notices are dropped
  }
  EXPECT_EQ(ch.lossManager().windowEvents(), 0u);
  EXPECT_TRUE(ch.lossRates().records().empty());
  EXPECT_EQ(doubleRequests(mediaB_), 0u);

  // Closing the media links forgets every arrival.
  ch.setState(kMembersListed);
  playWindow(10, 0);
  EXPECT_NE(ch.lossManager().arrivals(0, kTalker), nullptr);
  ch.closeMediaChannel();
  EXPECT_EQ(ch.lossManager().arrivals(0, kTalker), nullptr);
  EXPECT_EQ(ch.lossManager().windowEvents(), 0u);
}

// --- selection ---

class SelectionFlowTest : public LossSelectionFlowTest {
 protected:
  // A and B of ISP 1, C of ISP 2, which measures faster.
  void loadThree(SessionChannel& ch) {
    ch.selector().loadCandidates({listed(mediaA_, 1), listed(mediaB_, 1), listed(mediaC_, 2)});
  }
  const std::map<uint32_t, uint32_t> rtts_{{1, 80}, {2, 10}};
};

TEST_F(SelectionFlowTest, AFasterIspReplacesTheCheckGoesDoubleAndBecomesMain) {
  LogMark log;
  SessionChannel& ch = joinCounting();
  loadThree(ch);
  mediaC_.setUdpMode(Mode::kSilent);  // C's UDP check stays unanswered for a while
  ch.selectMediaProxies(rtts_);
  settleAll();

  // Code 1: C replaces B as the check proxy; the program waits for C's UDP link.
  const auto& chosen = ch.selector();
  EXPECT_EQ(chosen.decisionCount(), 3u);  // 4, 2, 5 left
  const int32_t cId = ch.mediaTcpChannel().getSlaveLinkId();
  EXPECT_EQ(ch.mediaTcpChannel().find(cId)->address.ip, ipOf(12));
  EXPECT_EQ(ch.pendingTargetLinkId(), cId);
  EXPECT_EQ(mediaC_.count(PMediaProxyCheck::uri, kMediaTcp), 1u);

  // An answer of another link does not advance the program.
  mediaA_.sendPacket(kMediaUdp, PLoginMediaProxyRes::uri, PLoginMediaProxyRes());
  settleAll();
  EXPECT_EQ(chosen.decisionCount(), 3u);
  EXPECT_EQ(ch.pendingTargetLinkId(), cId);

  // C's silent UDP link failed; once it answers after its retry (60 ticks) it goes double, then
  // is swapped in as main; A stays as the check proxy.
  mediaC_.setUdpMode(Mode::kAnswer);
  for (int i = 0; i < 70 && ch.selector().decisionCount() != 0; ++i) {
    ticks(1);
  }
  EXPECT_EQ(chosen.decisionCount(), 0u);
  EXPECT_EQ(ch.pendingTargetLinkId(), -1);
  expectSingleWithSlave(cId, 0);
  EXPECT_EQ(ch.getMediaProxyIp(), "127.0.0.12");
  EXPECT_EQ(log.count("switch channel"), 1u);

  // The record of the decision: the round trips and the code, then the addresses.
  protocol::session::PMediaChosenStat stat;
  ch.getMediaChosenStat(stat);
  EXPECT_EQ(stat.values, (std::vector<uint32_t>{80, 80, 10, 80, 1}));
  EXPECT_EQ(stat.addresses, (std::vector<uint32_t>{ipOf(10), ipOf(11), ipOf(12)}));
}

TEST_F(SelectionFlowTest, AReplaceStepWithoutATargetChangesNoLink) {
  SessionChannel& ch = joinCounting();
  // Every candidate is A: nothing of another ISP or address can replace the check proxy.
  MediaProxyInfo a1 = listed(mediaA_, 1);
  MediaProxyInfo a2 = a1;
  a2.tcpPorts = {6100};
  MediaProxyInfo a3 = a1;
  a3.tcpPorts = {6200};
  ch.selector().loadCandidates({a1, a2, a3});
  ch.selectMediaProxies(rtts_);
  settleAll();
  EXPECT_EQ(ch.pendingTargetLinkId(), -1);
  EXPECT_EQ(ch.selector().decisionCount(), 1u);  // the end step, counted at the next selection
  expectSingleWithSlave(0, 1);
  EXPECT_EQ(ch.mediaTcpChannel().linkCount(), 2u);
}

TEST_F(SelectionFlowTest, NoSelectionWithoutUdpMediaFewCandidatesOrRoundTrips) {
  SessionChannel& ch = joinCounting();
  ch.selector().loadCandidates({listed(mediaA_, 1), listed(mediaC_, 2)});
  ch.selectMediaProxies(rtts_);
  loadThree(ch);
  ch.selectMediaProxies({});
  ch.setUdpMedia(false);
  ch.selectMediaProxies(rtts_);
  settleAll();
  EXPECT_EQ(ch.selector().decisionCount(), 0u);
  protocol::session::PMediaChosenStat stat;
  ch.getMediaChosenStat(stat);
  EXPECT_TRUE(stat.values.empty());
  EXPECT_EQ(mediaC_.connectionsSeen(kMediaTcp), 0u);
}

TEST_F(SelectionFlowTest, TheRoundTripRecordAsksForTheFullListOnceItExpired) {
  SessionChannel& ch = joinCounting();
  // The clock starts far beyond the lifetime of the candidates loaded at time 0.
  auto requests = [&] { return proxyA_.receivedOf(PGetAllMediaProxyInfo::uri).size(); };
  const size_t before = requests();
  PRTTStat stat;
  ch.getRttStat(stat);
  settleAll();
  EXPECT_EQ(requests(), before + 1);
  EXPECT_EQ(stat.uid, kUid);
  EXPECT_EQ(stat.sid, kSid);
  // The main and the check link's entries, kinds 0 and 1.
  ASSERT_EQ(stat.records.size(), 2u);
  EXPECT_EQ(stat.records[0].ip, ipOf(10));
  EXPECT_EQ(stat.records[0].kind, 0);
  EXPECT_EQ(stat.records[1].ip, ipOf(11));
  EXPECT_EQ(stat.records[1].kind, 1);

  // The answer loads the candidates; without probe results nothing is chosen, and a second
  // answer within the lifetime is not even loaded.
  ch.onAllMediaProxyInfo({listed(mediaA_, 1), listed(mediaB_, 1), listed(mediaC_, 2)});
  EXPECT_EQ(ch.selector().candidates().size(), 3u);
  ch.onAllMediaProxyInfo({listed(mediaC_, 2)});
  EXPECT_EQ(ch.selector().candidates().size(), 3u);
  ch.getRttStat(stat);
  settleAll();
  EXPECT_EQ(requests(), before + 1);
}

// --- ISP probes on the channel's tick ---

TEST_F(LossSelectionFlowTest, TheTickRunsTheProbesAndResetChannelsStopsThem) {
  test::Responder responder(0);
  os::setIspTestPort(responder.port());
  Userstore::admin::setIspList(kUid, {{1, test::kIspLocal1}});
  SessionChannel& ch = joinCounting();
  ch.setIspPingEnabled(true);

  // The first tick starts a measurement and sends its first round; every tenth tick after it
  // sends another, and the seventh reports.
  int expected = 0;
  for (uint32_t tick = 0; tick <= 60; ++tick) {
    ticks(1);
    if (tick % 10 == 0 && tick < 60) {
      ++expected;
      // The reply is taken before the clock moves on, so it measures 0.
      EXPECT_TRUE(test::eventually([&] {
        const PRTTStat stat = ch.ispProbe().getRttStat();
        return stat.records.size() == 1 && stat.records[0].rtts.size() == size_t(expected);
      })) << "round "
          << expected;
    }
  }
  EXPECT_EQ(responder.probes(), 6);
  EXPECT_FALSE(ch.ispProbe().isMeasuring());
  // A loopback round trip of 0 counts as no answer.
  EXPECT_EQ(ch.ispProbe().getRttMap(), (std::map<uint32_t, uint32_t>{{1, 1000}}));

  ticks(240);  // the next measurement starts at the 300th tick
  EXPECT_TRUE(ch.ispProbe().isMeasuring());
  ch.resetChannels();
  EXPECT_FALSE(ch.ispProbe().isMeasuring());
  os::setIspTestPort(0);
  Userstore::admin::clearIspList(kUid);
}

}  // namespace
