// The media links of a joined channel end to end over the scripted network library: a signal
// proxy that lists media proxies A and B (127.0.0.10 and .11), the proxies' answers through the
// session to the channel, failures and switches on the manual clock with the channel's log
// lines, the force-tcp marker, links rebuilt from inside their own data, and a proxy that drops
// every connection.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "frame/log.h"
#include "platform/os/files.h"
#include "session/packets/media_control_packets.h"
#include "session/packets/proxy_packets.h"
#include "session/session_imp.h"
#include "tests/support/media_links_fixture.h"
#include "tests/support/scripted_media_proxy.h"
#include "tests/support/scripted_signal_proxy.h"
#include "transport/link_packets.h"
#include "transport/session_channel.h"
#include "wire/packet.h"

namespace {

using namespace protocol::session;
using protocol::channel::SessionChannel;
using test::ScriptedMediaProxy;
using Mode = test::ScriptedMediaProxy::Mode;

constexpr uint32_t kChannelTickMs = 1000;  // the channel's tick
constexpr uint32_t kUdpRetryTicks = 60;
constexpr uint32_t kTrialMs = 20000;  // a link counts as sound after this long ready
constexpr bool kTcp = false;
constexpr bool kUdp = true;

using test::ipOf;
using test::LogMark;
constexpr uint32_t kLoginValue = test::kMediaLoginValue;

class MediaLinksFlowTest : public test::MediaLinksFixture {};

TEST_F(MediaLinksFlowTest, AnswersFailuresAndSwitchesWalk) {
  LogMark log;
  SessionChannel& ch = joinWithMedia({mediaA_.info(), mediaB_.info()});

  // --- The login: A is main over TCP and UDP, B the check proxy and the UDP slave.
  expectSingleWithSlave(0, 1);
  EXPECT_EQ(log.count("media tcp connected"), 1u);
  EXPECT_EQ(log.count("media udp connected"), 1u);
  EXPECT_EQ(log.count("tcp check connected"), 1u);
  EXPECT_EQ(log.count("udp check connected"), 1u);
  EXPECT_EQ(ch.getMediaProxyIp(), "127.0.0.10");
  ASSERT_EQ(mediaA_.count(PLoginMediaProxy::uri, kTcp), 1u);
  {
    const auto login =
        decoded<PLoginMediaProxy>(mediaA_.receivedOf(PLoginMediaProxy::uri, kTcp)[0]);
    EXPECT_EQ(login.uid, kUid);
    EXPECT_EQ(login.sid, kSid);
    EXPECT_EQ(login.cookie, "cookie-1");
    EXPECT_EQ(login.loginValue, kLoginValue);
  }
  EXPECT_EQ(mediaA_.count(PLoginMediaProxy::uri, kUdp), 1u);
  EXPECT_EQ(mediaB_.count(PMediaProxyCheck::uri, kTcp), 1u);
  EXPECT_EQ(mediaB_.count(PMediaProxyCheck::uri, kUdp), 1u);
  EXPECT_EQ(mediaB_.count(PLoginMediaProxy::uri, kTcp) + mediaB_.count(PLoginMediaProxy::uri, kUdp),
            0u);

  // --- Ping answers: a UDP one sets the peer-probe flag and is reported back, a TCP one not.
  ch.clearP2pPingPending();
  mediaA_.sendPacket(kTcp, PMediaProxyPingRes::uri, pingAnswer(30));
  settleAll();
  EXPECT_EQ(log.count("recv response for media tcp proxy ping"), 1u);
  EXPECT_FALSE(ch.isP2pPingPending());
  mediaA_.sendPacket(kUdp, PMediaProxyPingRes::uri, pingAnswer(30));
  settleAll();
  EXPECT_EQ(log.count("recv response for media udp proxy ping"), 1u);
  EXPECT_TRUE(ch.isP2pPingPending());
  EXPECT_EQ(ch.getMediaRtt(), 30u);
  ASSERT_EQ(mediaA_.count(PMediaProxyRealRtt2::uri, kUdp), 1u);
  {
    const auto report =
        decoded<PMediaProxyRealRtt2>(mediaA_.receivedOf(PMediaProxyRealRtt2::uri, kUdp)[0]);
    EXPECT_EQ(report.sid, kSid);
    EXPECT_EQ(report.uid, kUid);
    EXPECT_EQ(report.deltaTime, 30u);
    EXPECT_EQ(report.recvDeltaTime, 30u);
  }
  // A login answer on a ready main link nobody logs in again only names the proxy.
  mediaA_.sendPacket(kUdp, PLoginMediaProxyRes::uri, PLoginMediaProxyRes());
  settleAll();
  EXPECT_EQ(log.count("media udp has logined"), 1u);
  EXPECT_EQ(ch.getMediaProxyIp(), "127.0.0.10");

  // --- Forced double media: the next tick logs B in as a second main link, and nothing more
  // happens while that login is pending.
  mediaB_.setUdpMode(Mode::kSilent);
  PDoubleVoice doubleOrder;
  doubleOrder.flag = true;
  order(doubleOrder);
  EXPECT_EQ(log.count("enable force double voice"), 1u);
  ticks(1);
  EXPECT_EQ(log.count("force to double voice"), 1u);
  EXPECT_EQ(mediaB_.count(PLoginMediaProxy::uri, kUdp), 1u);
  ticks(1);
  EXPECT_EQ(log.count("force to double voice"), 1u) << "quiet while the login is pending";
  mediaB_.setUdpMode(Mode::kAnswer);
  ticks(1);  // the login goes out again 2000 ms after the first
  EXPECT_EQ(log.count("media udp switched"), 1u);
  EXPECT_TRUE(ch.mediaUdpChannel().isDoubleMain());
  ticks(2);
  EXPECT_EQ(log.count("force to double voice"), 1u);

  // --- Forced single media in double media: B's UDP link goes back to slave, with 888|2 on B.
  PForceSingleVoice singleOrder;
  singleOrder.flag = true;
  order(singleOrder);
  EXPECT_EQ(log.count("enable force single voice"), 1u);
  ASSERT_EQ(mediaB_.count(PLeaveMediaProxyUdp::uri, kTcp), 1u);
  const PLeaveMediaProxyBody leaveB =
      leaveOf(mediaB_.receivedOf(PLeaveMediaProxyUdp::uri, kTcp)[0]);
  EXPECT_EQ(leaveB.uid, kUid);
  EXPECT_EQ(leaveB.sid, kSid);
  EXPECT_EQ(leaveB.value, kLoginValue);
  EXPECT_EQ(log.count("udp check switched"), 1u);
  expectSingleWithSlave(0, 1);

  // --- UDP M closes while C is ready over TCP and UDP: the channel switches, both leaves going
  // out on the old main link, and B becomes main.
  mediaA_.clearReceived();
  mediaA_.reset(kUdp);
  settleAll();
  EXPECT_EQ(log.count("switch channel"), 1u);
  const auto& aReceived = mediaA_.received();
  ASSERT_GE(aReceived.size(), 2u);
  EXPECT_EQ(aReceived[0].uri, PLeaveMediaProxy::uri);
  EXPECT_EQ(aReceived[1].uri, PLeaveMediaProxyUdp::uri);
  EXPECT_FALSE(aReceived[0].udp);
  EXPECT_FALSE(aReceived[1].udp);
  EXPECT_EQ(leaveOf(aReceived[0]).value, kLoginValue);
  EXPECT_EQ(mediaB_.count(PLoginMediaProxy::uri, kTcp), 1u);
  EXPECT_EQ(log.count("media tcp switched"), 1u);
  EXPECT_EQ(log.count("tcp check switched"), 1u);
  EXPECT_EQ(log.count("media udp switched"), 2u);
  EXPECT_EQ(log.count("udp check connected"), 2u);
  expectSingleWithSlave(1, 0);
  EXPECT_EQ(ch.getMediaProxyIp(), "127.0.0.11");

  // --- UDP M closes while C's UDP link is down: the servers hear 888|2 on TCP M, voice falls
  // back to TCP and the tick opens the UDP link again 60 ticks after the failure.
  mediaA_.reset(kUdp);  // C's UDP link
  settleAll();
  const size_t leavesBefore = mediaB_.count(PLeaveMediaProxyUdp::uri, kTcp);
  mediaB_.reset(kUdp);  // M's
  settleAll();
  EXPECT_EQ(mediaB_.count(PLeaveMediaProxyUdp::uri, kTcp), leavesBefore + 1);
  EXPECT_FALSE(ch.isUdpMedia());
  ticks(kUdpRetryTicks - 1);
  EXPECT_EQ(log.count("reconnect main media udp channel"), 0u);
  ticks(1);
  EXPECT_EQ(log.count("reconnect main media udp channel"), 1u);
  EXPECT_EQ(log.count("reconnect slave media udp channel"), 1u);
  expectSingleWithSlave(1, 0);

  // --- TCP M closes while C is ready: C takes over without a new link.
  ticks(kTrialMs / kChannelTickMs + 1);  // both links have proved themselves
  const size_t opened = tcpConnections();
  mediaA_.clearReceived();
  mediaB_.drop(kTcp);
  os::MessageLoop::current().pumpPending();
  EXPECT_EQ(log.count("main media tcp channel closed"), 1u);
  EXPECT_EQ(tcpConnections(), opened);
  EXPECT_EQ(ch.mediaTcpChannel().getMainLinkId(), 0);
  EXPECT_TRUE(ch.isUdpMedia());
  settleAll();
  EXPECT_EQ(mediaA_.count(PLoginMediaProxy::uri, kTcp), 1u);
  EXPECT_EQ(mediaA_.count(PLoginMediaProxy::uri, kUdp), 1u);
  EXPECT_EQ(log.count("media tcp switched"), 2u);
  expectSingleWithSlave(0, 1);

  // --- TCP M closes while C is not ready: a new main link opens and voice leaves UDP.
  ticks(kTrialMs / kChannelTickMs + 1);
  mediaB_.setTcpMode(Mode::kPending);
  mediaB_.drop(kTcp);  // C, opened again and left connecting
  settleAll();
  EXPECT_EQ(log.count("slave media tcp channel closed"), 1u);
  EXPECT_FALSE(ch.mediaTcpChannel().isLinkReady(1));
  const size_t mediaTcpConnected = log.count("media tcp connected");
  mediaA_.drop(kTcp);
  os::MessageLoop::current().pumpPending();
  EXPECT_FALSE(ch.isUdpMedia());
  EXPECT_EQ(ch.mediaTcpChannel().getMainLinkId(), 0);
  settleAll();
  EXPECT_EQ(log.count("media tcp connected"), mediaTcpConnected + 1);
  EXPECT_TRUE(ch.isUdpMedia());
  EXPECT_EQ(ch.getMediaProxyIp(), "127.0.0.10");
}

// With the marker beside the host executable no UDP link is opened, and each attempt says so;
// voice goes on TCP M. Once the marker is gone the next attempt opens UDP.
TEST_F(MediaLinksFlowTest, TheForceTcpMarkerKeepsMediaOnTcpUntilItIsRemoved) {
  const std::filesystem::path dir =
      std::filesystem::path(::testing::TempDir()) / "media_marker_host";
  std::filesystem::create_directories(dir);
  const std::filesystem::path marker = dir / protocol::channel::kForceTcpMarker;
  std::ofstream(marker).put('1');
  os::setExecutableDirOverride(dir.string() + "/");
  LogMark log;
  SessionChannel& ch = joinWithMedia({mediaA_.info(), mediaB_.info()});
  EXPECT_EQ(log.count("force to transport media data with tcp channel"), 2u) << "M and C";
  EXPECT_EQ(mediaA_.connectionsSeen(kUdp) + mediaB_.connectionsSeen(kUdp), 0u);
  EXPECT_FALSE(ch.isUdpMedia());
  EXPECT_TRUE(ch.mediaTcpChannel().isLinkReady(0));
  EXPECT_TRUE(ch.mediaTcpChannel().isLinkReady(1));
  core::OutPacket voice((38u << 8) | 2, PLoginMediaProxyRes());
  ch.sendMsg(&voice);
  settleAll();
  EXPECT_EQ(mediaA_.count(voice.uri, kTcp), 1u);

  // Removed: B takes over as main when A's TCP link closes, and its UDP link opens.
  std::filesystem::remove(marker);
  mediaA_.drop(kTcp);
  settleAll();
  EXPECT_EQ(log.count("force to transport media data with tcp channel"), 2u);
  EXPECT_EQ(mediaB_.connectionsSeen(kUdp), 1u);
  EXPECT_TRUE(ch.isUdpMedia());
  EXPECT_EQ(ch.getMediaProxyIp(), "127.0.0.11");
  os::setExecutableDirOverride("");
  std::filesystem::remove_all(dir);
}

// A forced list, a replacing list or a redirect arriving on the media TCP main link rebuilds the
// links while that link's own data callback runs; the old links are freed only after it returns
// (the address sanitizer build would see a use after free otherwise).
TEST_F(MediaLinksFlowTest, LinksRebuiltFromInsideTheirOwnDataAreFreedAfterIt) {
  ScriptedMediaProxy mediaC{net_, ipOf(12), 6002, 7002};
  ScriptedMediaProxy mediaD{net_, ipOf(13), 6003, 7003};
  const auto settleFour = [&] {
    EXPECT_TRUE(test::settle({&proxyA_, &proxyB_, &mediaA_, &mediaB_, &mediaC, &mediaD}));
  };
  struct Case {
    const char* name;
    uint32_t uri;
  };
  const Case cases[] = {{"forced list", PForceConnectMediaProxy::uri},
                        {"replacing list", POnGetMediaProxyInfo::uri},
                        {"redirect", PSessionDirect4::uri}};
  SessionChannel& ch = joinWithMedia({mediaA_.info(), mediaB_.info()});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sendList({mediaA_.info(), mediaB_.info()});
    settleFour();
    ASSERT_TRUE(ch.mediaTcpChannel().isLinkReady(0));
    const int32_t mainConn = mediaA_.current(kTcp);
    ASSERT_NE(mainConn, -1);
    if (c.uri == PSessionDirect4::uri) {
      PSessionDirect4 redirect;
      redirect.signalProxies.emplace_back(kLoopback, std::vector<uint16_t>{4000},
                                          std::vector<uint16_t>{});
      mediaA_.sendPacket(kTcp, c.uri, redirect);
    } else {
      ProxyInfoList list;
      list.proxies = {mediaC.info(), mediaD.info()};
      mediaA_.sendPacket(kTcp, c.uri, list);
    }
    os::MessageLoop::current().pumpPending();
    EXPECT_TRUE(net_.conn(mainConn).closeCalled);
    settleFour();
    // The links of the old list are gone once the dispatch that replaced them returned.
    EXPECT_EQ(static_cast<size_t>(
                  protocol::channel::LinkEntry<protocol::channel::TcpMultiPortLink>::liveCount()),
              ch.mediaTcpChannel().linkCount() + ch.signalChannel().linkCount());
    if (c.uri != PSessionDirect4::uri) {
      EXPECT_EQ(ch.getMediaProxyIp(), "127.0.0.12");
      EXPECT_TRUE(ch.isUdpMedia());
    }
    // Back to A and B for the next case, logged in again after a redirect.
    if (c.uri == PSessionDirect4::uri) {
      EXPECT_TRUE(session()->getLoginState() == SessionImp::kLoginDone);
    }
  }
}

// A media proxy that accepts every connection and drops or resets it at once is given up after
// its second failure, and each later list tries it again: at most two connections per failure
// (a reset one gets its one immediate retry on its port), so the connections stay bounded.
class DroppingMediaProxyTest : public MediaLinksFlowTest,
                               public ::testing::WithParamInterface<Mode> {};

TEST_P(DroppingMediaProxyTest, IsNotRedialledWithoutEnd) {
  constexpr uint32_t kSeconds = 120;
  constexpr uint32_t kListEveryTicks = 10;  // while no media TCP link is left
  mediaA_.setMode(GetParam());
  SessionChannel& ch = joinWithMedia({mediaA_.info()});
  POnGetMediaProxyInfo media;
  media.proxies = {mediaA_.info()};
  proxyA_.answerRequests(PGetMediaProxyInfo::uri,
                         test::wirePacket(POnGetMediaProxyInfo::uri, media));
  session()->handleAfterRecvUserList();  // the channel runs: the lists are asked for again
  EXPECT_EQ(ch.getState(), 2u);
  ticks(kSeconds);
  const size_t lists = proxyA_.receivedOf(PGetMediaProxyInfo::uri).size();
  EXPECT_GE(lists, kSeconds / kListEveryTicks / 2);
  constexpr size_t kConnectionsPerList = 4;  // two failures, each of at most two connections
  EXPECT_LE(mediaA_.connectionsSeen(kTcp), kConnectionsPerList * (lists + 1)) << lists << " lists";
  EXPECT_EQ(mediaA_.connectionsSeen(kUdp), 0u);
}

INSTANTIATE_TEST_SUITE_P(Drops, DroppingMediaProxyTest,
                         ::testing::Values(Mode::kClose, Mode::kReset),
                         [](const ::testing::TestParamInfo<Mode>& info) {
                           return info.param == Mode::kClose ? std::string("Closed")
                                                             : std::string("Reset");
                         });

}  // namespace
