// ctest-label: threaded
// The simulator over loopback, driven by a tiny client: the login server's exchange, the
// signal proxies' login path and first requests, the ordered pushes and the media proxy.
#include <gtest/gtest.h>

#include <map>
#include <optional>

#include "host/embedded_sim.h"
#include "lists/member_list_packets.h"
#include "lists/queue_packets.h"
#include "session/packets/channel_info_packets.h"
#include "session/packets/channel_prop_packets.h"
#include "session/packets/login_packets.h"
#include "session/packets/proxy_packets.h"
#include "session/packets/role_packets.h"
#include "session/packets/service_proxy_packets.h"
#include "session/session_lbs_packets.h"
#include "sim/simulator.h"
#include "tests/sim/sim_test_client.h"
#include "transport/link_packets.h"
#include "transport/serial_packets.h"

namespace {

using namespace proxysim;
using namespace protocol::session;
using simtest::decodeBody;
using simtest::LbsAnswer;
using simtest::resCodeOf;
using simtest::TcpClient;
using simtest::UdpClient;
using simtest::wrapped;

constexpr uint32_t kUid = 1000;
constexpr uint32_t kSid = 12345;

std::string loginPacket(uint32_t uid, const std::string& nick) {
  PLoginSignalProxy2 login;
  login.uid = uid;
  login.sid = kSid;
  login.cookie = "cookie";
  login.infoText1 = nick;
  return framePacket(PLoginSignalProxy2::uri, login);
}

// The inner packet of a 834|2 and its sequence number.
std::pair<uint32_t, std::string> unwrap(const std::string& packet) {
  EXPECT_EQ(simtest::uriOf(packet), PSerialPack2::uri);
  const auto w = decodeBody<PSerialPack2>(packet);
  return {w.seq, w.payload};
}

class SimExchangeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(sim_.start(config_, error)) << error;
    ports_ = sim_.ports();
  }

  // Logs in on signal proxy `index` and checks the accepting answer.
  void logIn(TcpClient& c, int index) {
    ASSERT_TRUE(c.connect(ports_.signal[index]));
    ASSERT_TRUE(c.send(loginPacket(kUid, "me")));
    auto answer = c.readPacket();
    ASSERT_TRUE(answer);
    ASSERT_EQ(simtest::uriOf(*answer), PLoginSignalProxyRes::uri);
    EXPECT_EQ(resCodeOf(*answer), 200);
    const auto res = decodeBody<PLoginSignalProxyRes>(*answer);
    EXPECT_FALSE(res.isRefusal());
    EXPECT_EQ(res.loginValue, config_.loginValue);
  }

  // Sends the same wrapped request on both links, as a client does; the answers on both links
  // must be the same packet under the same sequence number.
  static void sendOnBoth(TcpClient& a, TcpClient& b, const std::string& request, uint32_t& seq,
                         std::string& inner) {
    ASSERT_TRUE(a.send(request));
    ASSERT_TRUE(b.send(request));
    auto fromA = a.readPacket();
    auto fromB = b.readPacket();
    ASSERT_TRUE(fromA && fromB);
    const auto [seqA, innerA] = unwrap(*fromA);
    const auto [seqB, innerB] = unwrap(*fromB);
    EXPECT_EQ(seqA, seqB);
    EXPECT_EQ(innerA, innerB);
    seq = seqA;
    inner = innerA;
  }

  // Asks for the channel information; its answer (the member ids follow it).
  static std::optional<std::string> askChannelInfo(TcpClient& c) {
    PGetSessionInfo info;
    info.sid = kSid;
    info.uid = kUid;
    if (!c.send(framePacket(PGetSessionInfo::uri, info)))
      return std::nullopt;
    return c.readPacket();
  }

  SimConfig config_;
  Simulator sim_;
  SimPorts ports_;
};

TEST_F(SimExchangeTest, LoginServerAnswersLbsAppsAndSearch) {
  TcpClient login;
  ASSERT_TRUE(login.connect(ports_.login));
  PSessionLbs lbs;
  lbs.sid = 100;  // the id the host joined with
  ASSERT_TRUE(login.send(framePacket(PSessionLbs::uri, lbs)));
  auto answer = login.readPacket();
  ASSERT_TRUE(answer);
  EXPECT_EQ(simtest::uriOf(*answer), proxysim::uriOf(281, 8));
  EXPECT_EQ(resCodeOf(*answer), 200);
  const auto res = decodeBody<LbsAnswer>(*answer);
  EXPECT_EQ(res.status, 200u);
  EXPECT_EQ(res.sid, kSid);
  EXPECT_EQ(res.asid, 100u);
  EXPECT_EQ(res.appsValue, config_.appsRequestValue);
  ASSERT_EQ(res.values.count("session"), 1u);
  // The service proxies: a whole compressed packet without entries.
  ASSERT_EQ(res.values.count("ServiceProxy2"), 1u);
  const std::string& service = res.values.at("ServiceProxy2");
  ASSERT_GE(service.size(), 10u);
  EXPECT_EQ(simtest::uriOf(service), PServiceProxyAddrList2Zip::uri);
  EXPECT_EQ(simtest::resCodeOf(service), 200);
  EXPECT_TRUE(decodeBody<PServiceProxyAddrList2Zip>(service).packet.serviceTypes.empty());

  // The "session" value is a whole proxy-answer packet naming both signal proxies.
  const std::string& session = res.values.at("session");
  ASSERT_GE(session.size(), 10u);
  EXPECT_EQ(simtest::lengthOf(session), session.size());
  EXPECT_EQ(simtest::uriOf(session), PSessionRes::uri);
  const auto proxies = decodeBody<PSessionRes>(session);
  EXPECT_EQ(proxies.version, 3);
  ASSERT_EQ(proxies.proxies3.size(), 2u);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(proxies.proxies3[i].ip, 0x0100007Fu);
    EXPECT_EQ(proxies.proxies3[i].tcpPorts, std::vector<uint16_t>{ports_.signal[i]});
  }

  PGetAppsReq apps;
  apps.uid = kUid;
  apps.sid = kSid;
  apps.requestValue = 1;
  ASSERT_TRUE(login.send(framePacket(PGetAppsReq::uri, apps)));
  answer = login.readPacket();
  ASSERT_TRUE(answer);
  EXPECT_EQ(simtest::uriOf(*answer), proxysim::uriOf(1003, 210));
  EXPECT_EQ(sox::loadLe32(answer->data() + 10), kSid);

  // A request without an answer is read and leaves the connection usable.
  PAudioStat stat;
  ASSERT_TRUE(login.send(framePacket(PAudioStat::uri, stat)));
  PFindChannel find;
  find.channelId = kSid;
  find.requestId = 77;
  ASSERT_TRUE(login.send(framePacket(PFindChannel::uri, find)));
  answer = login.readPacket();
  ASSERT_TRUE(answer);
  EXPECT_EQ(simtest::uriOf(*answer), PFindChannel::uri);
  EXPECT_EQ(sox::loadLe16(answer->data() + 10), 77);
  EXPECT_EQ(sim_.received(Where::kLogin, PAudioStat::uri), 1u);
}

TEST_F(SimExchangeTest, SignalProxiesServeTheFirstRequestsAndOrderedPushes) {
  TcpClient a, b;
  logIn(a, 0);
  logIn(b, 1);

  // The media proxy request arrives wrapped on both links; both answers carry the same
  // sequence number, so the client keeps one.
  PGetMediaProxyInfo getMedia;
  getMedia.uid = kUid;
  uint32_t seqA = 0;
  std::string innerA;
  ASSERT_NO_FATAL_FAILURE(
      sendOnBoth(a, b, wrapped(0, framePacket(PGetMediaProxyInfo::uri, getMedia)), seqA, innerA));
  ASSERT_EQ(simtest::uriOf(innerA), POnGetMediaProxyInfo::uri);
  const auto media = decodeBody<POnGetMediaProxyInfo>(innerA);
  // The first two of the three media proxies, each on an address of its own.
  ASSERT_EQ(media.proxies.size(), 2u);
  ASSERT_EQ(ports_.media.size(), 3u);
  EXPECT_EQ(media.proxies[0], IpInfo(0x0A00007F, {ports_.media[0].tcp}, {ports_.media[0].udp}));
  EXPECT_EQ(media.proxies[1], IpInfo(0x0B00007F, {ports_.media[1].tcp}, {ports_.media[1].udp}));

  // The channel information and the member ids come plain, in this order.
  auto channel = askChannelInfo(a);
  ASSERT_TRUE(channel);
  ASSERT_EQ(simtest::uriOf(*channel), PGetChannelInfoRes::uri);
  const auto infoRes = decodeBody<PGetChannelInfoRes>(*channel);
  EXPECT_EQ(infoRes.sid, kSid);
  EXPECT_EQ(infoRes.entrySubSid, 12346u);
  auto ids = a.readPacket();
  ASSERT_TRUE(ids);
  ASSERT_EQ(simtest::uriOf(*ids), PPushPartnerIDs::uri);
  const auto partners = decodeBody<PPushPartnerIDs>(*ids);
  ASSERT_FALSE(partners.channels.empty());
  EXPECT_EQ(partners.channels.begin()->first, 12346u);
  EXPECT_EQ(partners.channels.begin()->second, (std::vector<uint32_t>{2001, 2002, kUid}));

  // User information with nicks, the joining user's from its login.
  PQuerySpecPartnerInfos query;
  query.uid = kUid;
  query.uids = {kUid, 2003, 4242};
  ASSERT_TRUE(a.send(framePacket(PQuerySpecPartnerInfos::uri, query)));
  auto users = a.readPacket();
  ASSERT_TRUE(users);
  ASSERT_EQ(simtest::uriOf(*users), PQuerySpecPartnerInfosRes::uri);
  const auto records = decodeBody<PQuerySpecPartnerInfosRes>(*users).records;
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].nick, "me");
  EXPECT_EQ(records[1].nick, "carol");
  EXPECT_EQ(records[1].subSid, 12347u);

  // Keep-alive.
  PSignalProxyPing ping;
  ping.sendTime = 4711;
  ASSERT_TRUE(b.send(framePacket(PSignalProxyPing::uri, ping)));
  auto pong = b.readPacket();
  ASSERT_TRUE(pong);
  ASSERT_EQ(simtest::uriOf(*pong), PSignalProxyPingRes::uri);
  EXPECT_EQ(decodeBody<PSignalProxyPingRes>(*pong).sendTime, 4711u);

  // The microphone list request means ordered delivery has started: its answer, the whole
  // queue state, comes on every link of the user, then the pushes follow on both links, in order,
  // with the same sequence numbers on each.
  GetMicrophoneList mic;
  mic.sid = kSid;
  mic.uid = kUid;
  ASSERT_TRUE(a.send(wrapped(1, framePacket(kUriGetMicrophoneList, mic))));
  auto queue = a.readPacket();
  ASSERT_TRUE(queue);
  const auto [queueSeq, queueInner] = unwrap(*queue);
  EXPECT_EQ(queueSeq, seqA + 1);
  ASSERT_EQ(simtest::uriOf(queueInner), protocol::session::PMaixuJoin::uri);
  const auto state = decodeBody<protocol::session::PMaixuJoin>(queueInner);
  EXPECT_TRUE(state.queue.queue.empty());
  EXPECT_EQ(state.queue.turnTime, proxysim::kDefaultQueueTurnSeconds);
  // The other link hears the answer too, under the same sequence, before the pushes.
  auto queueB = b.readPacket();
  ASSERT_TRUE(queueB);
  EXPECT_EQ(*queueB, *queue);
  for (TcpClient* c : {&a, &b}) {
    auto join = c->readPacket();
    auto leave = c->readPacket();
    ASSERT_TRUE(join && leave);
    const auto [joinSeq, joinInner] = unwrap(*join);
    const auto [leaveSeq, leaveInner] = unwrap(*leave);
    EXPECT_EQ(joinSeq, seqA + 2);
    EXPECT_EQ(leaveSeq, seqA + 3);
    ASSERT_EQ(simtest::uriOf(joinInner), PPushSessData::uri);
    const auto joined = decodeBody<PPushSessData>(joinInner);
    ASSERT_EQ(joined.records.size(), 1u);
    EXPECT_EQ(joined.records[0].nick, "dave");
    EXPECT_EQ(decodeBody<PPushSessData>(leaveInner).removedUids, std::vector<uint32_t>{2002});
  }
  EXPECT_EQ(sim_.received(Where::kSignal, kUriGetMicrophoneList), 1u);
}

// A property change sent on both links is stored once and echoed, wrapped in order, to every
// logged-in link; an unknown channel is refused; the managers of a channel are answered.
TEST_F(SimExchangeTest, PropertyChangesAreEchoedAndManagersAnswered) {
  TcpClient a, b;
  logIn(a, 0);
  logIn(b, 1);
  PUpdateChanelInfo change;
  change.channelId = 12346;
  change.properties.props[260] = "news";
  uint32_t seqA = 0;
  std::string innerA;
  ASSERT_NO_FATAL_FAILURE(
      sendOnBoth(a, b, wrapped(5, framePacket(PUpdateChanelInfo::uri, change)), seqA, innerA));
  const auto echo = decodeBody<POnChanelInfoUpdated>(innerA);
  EXPECT_EQ(echo.channelId, 12346u);
  EXPECT_EQ(echo.uid, kUid);
  EXPECT_EQ(echo.properties.props, change.properties.props);
  EXPECT_FALSE(a.readPacket(200));  // one echo only
  ASSERT_TRUE(sim_.waitFor(
      [&] { return sim_.received(Where::kSignal, PUpdateChanelInfo::uri) == 2; }, 2000));

  // The change is in the next channel information.
  auto channel = askChannelInfo(a);
  ASSERT_TRUE(channel);
  EXPECT_EQ(decodeBody<PGetChannelInfoRes>(*channel).properties.props.at(12346).props.at(260),
            "news");
  ASSERT_TRUE(a.readPacket());  // the member ids

  change.channelId = 999;
  ASSERT_TRUE(a.send(wrapped(6, framePacket(PUpdateChanelInfo::uri, change))));
  auto refused = a.readPacket();
  ASSERT_TRUE(refused);
  const auto [seqR, innerR] = unwrap(*refused);
  EXPECT_GT(seqR, seqA);
  EXPECT_EQ(simtest::uriOf(innerR), PUpdateChanelInfo::uri);
  EXPECT_EQ(resCodeOf(innerR), 404);
  EXPECT_EQ(innerR.size(), 10u);

  PSyncManagers ask;
  ask.channelId = 12345;
  ASSERT_TRUE(a.send(wrapped(7, framePacket(PSyncManagers::uri, ask))));
  auto managers = a.readPacket();
  ASSERT_TRUE(managers);
  const auto [seqM, innerM] = unwrap(*managers);
  const auto list = decodeBody<POnSyncManagers>(innerM);
  EXPECT_EQ(list.channelId, 12345u);
  ASSERT_EQ(list.managers.size(), 1u);
  EXPECT_EQ(list.managers[0].nick, "alice");
}

TEST_F(SimExchangeTest, MediaProxyAnswersOverTcpAndUdp) {
  TcpClient tcp;
  const MediaPorts& a = ports_.media[0];
  ASSERT_TRUE(tcp.connect(a.tcp, a.ip));
  PLoginMediaProxy login;
  login.uid = kUid;
  login.sid = kSid;
  login.loginValue = config_.loginValue;
  ASSERT_TRUE(tcp.send(framePacket(PLoginMediaProxy::uri, login)));
  auto answer = tcp.readPacket();
  ASSERT_TRUE(answer);
  EXPECT_EQ(simtest::uriOf(*answer), PLoginMediaProxyRes::uri);
  PMediaProxyCheck check;
  check.sendTime = 99;
  ASSERT_TRUE(tcp.send(framePacket(PMediaProxyCheck::uri, check)));
  answer = tcp.readPacket();
  ASSERT_TRUE(answer);
  ASSERT_EQ(simtest::uriOf(*answer), PMediaProxyCheckRes::uri);
  EXPECT_EQ(decodeBody<PMediaProxyCheckRes>(*answer).sendTime, 99u);

  UdpClient udp;
  ASSERT_TRUE(udp.open(a.udp, a.ip));
  PLoginMediaProxyUdp2 udpLogin;
  udpLogin.uid = kUid;
  udpLogin.loginValue = config_.loginValue + 1;  // not the value the login answer gave
  // The UDP login shares its URI with the TCP login counted above.
  const uint32_t loginsBefore = sim_.received(Where::kMedia, PLoginMediaProxyUdp2::uri);
  ASSERT_TRUE(udp.send(framePacket(PLoginMediaProxyUdp2::uri, udpLogin)));
  EXPECT_TRUE(sim_.waitFor(
      [&] { return sim_.received(Where::kMedia, PLoginMediaProxyUdp2::uri) == loginsBefore + 1; },
      5000));
  EXPECT_FALSE(udp.readable(100));
  udpLogin.loginValue = config_.loginValue;
  ASSERT_TRUE(udp.send(framePacket(PLoginMediaProxyUdp2::uri, udpLogin)));
  auto datagram = udp.readDatagram();
  ASSERT_TRUE(datagram);
  EXPECT_EQ(simtest::uriOf(*datagram), PLoginMediaProxyRes::uri);
  PMediaProxyPing ping;
  ping.sendTime = 123;
  ASSERT_TRUE(udp.send(framePacket(PMediaProxyPing::uri, ping)));
  datagram = udp.readDatagram();
  ASSERT_TRUE(datagram);
  ASSERT_EQ(simtest::uriOf(*datagram), PMediaProxyPingRes::uri);
  EXPECT_EQ(decodeBody<PMediaProxyPingRes>(*datagram).sendTime, 123u);
}

TEST_F(SimExchangeTest, OversizeOrShortLengthClosesTheConnection) {
  for (uint32_t length : {0u, 9u, 0xFFFFFFFFu}) {
    TcpClient c;
    ASSERT_TRUE(c.connect(ports_.signal[0]));
    std::string bad = framePacket(PSignalProxyPing::uri, PSignalProxyPing{});
    sox::storeLe32(bad.data(), length);
    ASSERT_TRUE(c.send(bad));
    EXPECT_TRUE(c.closedByPeer()) << length;
  }
}

TEST_F(SimExchangeTest, SignalRequestsBeforeTheLoginAreIgnored) {
  TcpClient c;
  ASSERT_TRUE(c.connect(ports_.signal[0]));
  PGetSessionInfo info;
  ASSERT_TRUE(c.send(framePacket(PGetSessionInfo::uri, info)));
  PSignalProxyPing ping;
  ping.sendTime = 8;
  ASSERT_TRUE(c.send(framePacket(PSignalProxyPing::uri, ping)));
  // The ping is answered, the channel information is not.
  auto answer = c.readPacket();
  ASSERT_TRUE(answer);
  EXPECT_EQ(simtest::uriOf(*answer), PSignalProxyPingRes::uri);
  EXPECT_EQ(sim_.received(Where::kSignal, PGetSessionInfo::uri), 1u);
  EXPECT_FALSE(c.readable(100));

  // After the login the full media list is served too.
  TcpClient d;
  logIn(d, 1);
  PGetAllMediaProxyInfo all;
  ASSERT_TRUE(d.send(wrapped(0, framePacket(PGetAllMediaProxyInfo::uri, all))));
  answer = d.readPacket();
  ASSERT_TRUE(answer);
  const auto [seq, inner] = unwrap(*answer);
  ASSERT_EQ(simtest::uriOf(inner), PGetAllMediaProxyInfoRes::uri);
  const auto list = decodeBody<PGetAllMediaProxyInfoRes>(inner);
  // Every media proxy, with its ISP.
  ASSERT_EQ(list.proxies.size(), 3u);
  for (size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(list.proxies[k].ip, ports_.media[k].ip);
    EXPECT_EQ(list.proxies[k].udpPorts, std::vector<uint16_t>{ports_.media[k].udp});
  }
  EXPECT_EQ(list.proxies[0].ispId, 1u);
  EXPECT_EQ(list.proxies[1].ispId, 2u);
  EXPECT_EQ(list.proxies[2].ispId, 1u);
  EXPECT_GT(seq, 0u);
}

TEST(SimZipTest, ChannelInformationCanComeCompressed) {
  SimConfig config;
  config.zipChannelInfo = true;
  Simulator sim;
  std::string error;
  ASSERT_TRUE(sim.start(config, error)) << error;
  TcpClient c;
  ASSERT_TRUE(c.connect(sim.ports().signal[1]));
  ASSERT_TRUE(c.send(loginPacket(kUid, "me")));
  ASSERT_TRUE(c.readPacket());
  PGetSessionInfo info;
  ASSERT_TRUE(c.send(framePacket(PGetSessionInfo::uri, info)));
  auto answer = c.readPacket();
  ASSERT_TRUE(answer);
  ASSERT_EQ(simtest::uriOf(*answer), PGetChannelInfoResZip::uri);
  const auto zip = decodeBody<PGetChannelInfoResZip>(*answer);
  EXPECT_EQ(zip.packet.sid, kSid);
  EXPECT_EQ(zip.packet.subChannelIds.size(), 4u);
  auto ids = c.readPacket();
  ASSERT_TRUE(ids);
  EXPECT_EQ(simtest::uriOf(*ids), PPushPartnerIDs::uri);
}

TEST(SimEmbeddedTest, HostHookServesTheLoginConnectionUntilReleased) {
  std::string error;
  auto sim = sessionhost::startEmbeddedSimulator(error);
  ASSERT_TRUE(sim) << error;
  const uint16_t port = sim->loginPort();
  TcpClient login;
  ASSERT_TRUE(login.connect(port));
  PSessionLbs lbs;
  lbs.sid = kSid;
  ASSERT_TRUE(login.send(framePacket(PSessionLbs::uri, lbs)));
  auto answer = login.readPacket();
  ASSERT_TRUE(answer);
  EXPECT_EQ(simtest::uriOf(*answer), proxysim::uriOf(281, 8));
  sim.reset();
  EXPECT_TRUE(login.closedByPeer());
  TcpClient late;
  EXPECT_FALSE(late.connect(port));
}

TEST(SimLifetimeTest, StopsByItselfAndOnStop) {
  SimConfig config;
  config.lifetimeMs = 100;
  Simulator sim;
  std::string error;
  ASSERT_TRUE(sim.start(config, error)) << error;
  EXPECT_TRUE(sim.waitFor([&] { return !sim.running(); }, 5000));
  TcpClient late;
  EXPECT_FALSE(late.connect(sim.ports().login));

  // A stopped simulator starts again on fresh ports; stop is idempotent.
  config.lifetimeMs = kDefaultLifetimeMs;
  ASSERT_TRUE(sim.start(config, error)) << error;
  EXPECT_TRUE(sim.running());
  EXPECT_FALSE(sim.start(config, error));
  sim.stop();
  sim.stop();
  EXPECT_FALSE(sim.running());
}

}  // namespace
