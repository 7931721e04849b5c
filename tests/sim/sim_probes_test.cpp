// ctest-label: threaded
// The simulator's media proxies relay the peer round-trip probes with their hops, the
// silent-udp fault keeps UDP unanswered, and the statistics receiver takes GET requests.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/probe_relay.h"
#include "sim/sim_options.h"
#include "sim/simulator.h"
#include "sim/stats_receiver.h"
#include "tests/sim/sim_test_client.h"
#include "transport/link_packets.h"
#include "transport/p2p_packets.h"

namespace {

using namespace proxysim;
using namespace protocol::session;
using simtest::decodeBody;
using simtest::TcpClient;
using simtest::UdpClient;

constexpr uint32_t kSid = 12345;
constexpr uint32_t kClientIp = 0x0100007Fu;  // 127.0.0.1
// How long a test listens before it accepts that nothing arrives. A passing check waits the full
// time, so a larger value slows the tests and a smaller one could miss a late packet.
constexpr int kQuietMs = 200;

// Cuts off the header of 4 bytes length, 4 bytes URI and 2 bytes result code. The packet must have
// at least 10 bytes, as substr throws beyond the end.
std::string bodyOf(const std::string& packet) {
  return packet.substr(10);
}

// Turns the hops into pairs of key and value, so that a whole list can be compared in one check,
// order included.
std::vector<std::pair<uint64_t, uint32_t>> hopsOf(const PP2pPing3& p) {
  std::vector<std::pair<uint64_t, uint32_t>> out;
  for (const MeasureValueType& h : p.hops)
    out.emplace_back(h.key, h.value);
  return out;
}

// Calls relayedProbe directly, without sockets, for both probe forms and several relay counts.
TEST(SimProbeRelay, EachCopyGainsTheRelaysHops) {
  const uint32_t proxyIp = mediaProxyIp(0);
  PP2pPing2 two;
  two.subSid = 7;
  two.hops = {30};
  two.flag = true;
  PP2pPing3 three;
  three.subSid = 7;
  three.uid = 9;
  three.seq = 4;
  // The key of this first hop stays at its default, so it is expected as 0 below.
  three.hops.resize(1);
  three.hops[0].value = 30;
  for (uint32_t hops : {0u, 1u, 3u}) {
    SCOPED_TRACE(hops);
    const ProbeRelayOptions options{hops, 7};
    const std::string body2 = bodyOf(framePacket(PP2pPing2::uri, two));
    const PP2pPing2 out2 = decodeBody<PP2pPing2>(relayedProbe(
        PP2pPing2::uri, sox::Unpack(body2.data(), body2.size()), options, proxyIp, kClientIp));
    std::vector<uint32_t> want2{30};
    // One value is appended per relay: with 3 hops the list 30 becomes 30, 7, 7, 7. With 0 hops it
    // stays unchanged.
    want2.insert(want2.end(), hops, 7);
    EXPECT_EQ(out2.hops, want2);
    EXPECT_TRUE(out2.flag);
    EXPECT_EQ(out2.subSid, 7u);

    const std::string body3 = bodyOf(framePacket(PP2pPing3::uri, three));
    const PP2pPing3 out3 = decodeBody<PP2pPing3>(relayedProbe(
        PP2pPing3::uri, sox::Unpack(body3.data(), body3.size()), options, proxyIp, kClientIp));
    std::vector<std::pair<uint64_t, uint32_t>> want3{{0, 30}};
    // The hops of this form carry a key with the address in the upper 32 bits. For hops = 1 the
    // result is (0, 30), (proxy, 7), (client, 0), so even without relays one entry is added.
    want3.insert(want3.end(), hops, {uint64_t{proxyIp} << 32, 7});
    want3.emplace_back(uint64_t{kClientIp} << 32, 0);  // for the receiver to fill
    EXPECT_EQ(hopsOf(out3), want3);
    EXPECT_EQ(out3.uid, 9u);
    EXPECT_EQ(out3.seq, 4u);
  }
  // A URI that is no probe gives an empty string, which tells the caller that there is nothing to
  // relay.
  EXPECT_TRUE(
      relayedProbe(PLoginMediaProxy::uri, sox::Unpack("", 0), {}, proxyIp, kClientIp).empty());
  // Two bytes are too few for the packet. The length is given explicitly because the text contains
  // a zero byte.
  EXPECT_THROW(relayedProbe(PP2pPing3::uri, sox::Unpack("\1\0", 2), {}, proxyIp, kClientIp),
               sox::UnpackError);
}

TEST(SimProbeRelay, OptionsAndFaultsAreParsed) {
  SimConfig config;
  std::string error;
  ASSERT_TRUE(parseSimOptions({"--relay-hops", "3", "--relay-ms=9", "--fault", "silent-udp@media"},
                              config, error))
      << error;
  EXPECT_EQ(config.probeRelay.hops, 3u);
  EXPECT_EQ(config.probeRelay.hopMs, 9u);
  EXPECT_TRUE(config.faults.silentUdp);
  // Only the first entry spells out its type, from which the element type of the list is deduced.
  // Every entry needs two strings, since the failure message reads bad[1]. silent-udp needs its
  // place and takes no value.
  for (const std::vector<std::string>& bad : {std::vector<std::string>{"--relay-hops", "17"},
                                              {"--relay-ms", "60001"},
                                              {"--relay-hops", "x"},
                                              {"--fault", "silent-udp"},
                                              {"--fault", "silent-udp=1@media"}}) {
    SimConfig other;
    EXPECT_FALSE(parseSimOptions(bad, other, error)) << bad[0] << " " << bad[1];
  }
}

TEST(SimStatsReceiver, RequestLines) {
  struct Case {
    const char* line;
    bool ok;
    const char* path;
    const char* query;
  };
  // The question mark belongs to neither part, and a missing query is an empty text. Refused are
  // other methods, a path without a leading slash, a fourth word, HTTP/2 and a line that ends
  // after the method.
  const Case cases[] = {
      {"GET /6a992d55.html?staticDataType=2&uid=1 HTTP/1.0", true, "/6a992d55.html",
       "staticDataType=2&uid=1"},
      {"GET /page HTTP/1.1", true, "/page", ""},
      {"POST /page HTTP/1.0", false, "", ""},
      {"GET page HTTP/1.0", false, "", ""},
      {"GET /a b HTTP/1.0", false, "", ""},
      {"GET /a HTTP/2", false, "", ""},
      {"GET", false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    StatRequest r;
    ASSERT_EQ(StatsReceiver::parseRequestLine(c.line, r), c.ok);
    // The request is compared just for accepted lines; nothing is expected of its contents after a
    // refusal.
    if (c.ok) {
      EXPECT_EQ(r.path, c.path);
      EXPECT_EQ(r.query, c.query);
    }
  }
}

// Runs a simulator inside the test process. A test calls start first, because the ports and the
// login value used by the helpers are known only after that.
class SimProbesTest : public ::testing::Test {
 protected:
  // Returns void because the ASSERT macros need that in a helper function.
  void start(const std::vector<std::string>& args) {
    SimConfig config;
    std::string error;
    ASSERT_TRUE(parseSimOptions(args, config, error)) << error;
    // Kept for the media logins that the tests build later, so that they carry the value the
    // simulator was configured with.
    loginValue_ = config.loginValue;
    ASSERT_TRUE(sim_.start(config, error)) << error;
  }
  // A UDP media login of uid at proxy 0.
  std::string udpLogin(uint32_t uid) const {
    PLoginMediaProxyUdp2 login;
    login.uid = uid;
    login.sid = kSid;
    login.loginValue = loginValue_;
    return framePacket(PLoginMediaProxyUdp2::uri, login);
  }
  // The status line's start ("HTTP/1.0 NNN") of one HTTP exchange with the receiver, which
  // then closes the connection.
  std::string httpExchange(const std::string& request) {
    TcpClient c;
    EXPECT_TRUE(c.connect(sim_.ports().stats));
    EXPECT_TRUE(c.send(request));
    // "HTTP/1.0 204" is exactly 12 characters. If they don't arrive, the empty text makes the
    // caller's comparison fail.
    const std::string status = c.readExactly(12).value_or("");
    EXPECT_TRUE(c.closedByPeer());
    return status;
  }

  Simulator sim_;
  uint32_t loginValue_ = 0;
};

// Two clients log in at the same proxy and one sends a probe; both must get a copy, the sender
// too.
TEST_F(SimProbesTest, AProbeReachesEveryMediaClientOfTheSenderSubChannel) {
  start({"--relay-hops=2", "--relay-ms=7"});
  UdpClient a;
  UdpClient b;
  for (auto [client, uid] : {std::pair{&a, 1000u}, std::pair{&b, 1001u}}) {
    ASSERT_TRUE(client->open(sim_.ports().media[0].udp, mediaProxyIp(0)));
    ASSERT_TRUE(client->send(udpLogin(uid)));
    // The answer must be taken off the socket here, or the later read would return it in place of
    // the probe.
    ASSERT_TRUE(client->readDatagram());  // the login answer
  }
  PP2pPing3 probe;
  probe.uid = 1000;
  probe.seq = 3;
  probe.hops.resize(1);
  probe.hops[0].value = 11;
  ASSERT_TRUE(a.send(framePacket(PP2pPing3::uri, probe)));
  for (UdpClient* client : {&a, &b}) {
    const auto copy = client->readDatagram();
    ASSERT_TRUE(copy);
    ASSERT_EQ(simtest::uriOf(*copy), PP2pPing3::uri);
    const PP2pPing3 got = decodeBody<PP2pPing3>(*copy);
    EXPECT_EQ(got.seq, 3u);
    const uint64_t proxyKey = uint64_t{mediaProxyIp(0)} << 32;
    // The sender's own hop comes first, then two relays of 7 ms as set by the options, then the
    // open entry for the receiver.
    EXPECT_EQ(hopsOf(got),
              (std::vector<std::pair<uint64_t, uint32_t>>{
                  {0, 11}, {proxyKey, 7}, {proxyKey, 7}, {uint64_t{kClientIp} << 32, 0}}));
  }
  // A link without a media login sends no probe anywhere.
  UdpClient stranger;
  ASSERT_TRUE(stranger.open(sim_.ports().media[0].udp, mediaProxyIp(0)));
  ASSERT_TRUE(stranger.send(framePacket(PP2pPing3::uri, probe)));
  // This wait also covers the stranger, so the next check can look at its socket without waiting
  // again.
  EXPECT_FALSE(a.readable(kQuietMs));
  EXPECT_FALSE(stranger.readable(0));
}

TEST_F(SimProbesTest, SilentUdpLeavesTcpAnswered) {
  start({"--fault=silent-udp@media"});
  UdpClient udp;
  ASSERT_TRUE(udp.open(sim_.ports().media[0].udp, mediaProxyIp(0)));
  ASSERT_TRUE(udp.send(udpLogin(1000)));
  // Waiting until the simulator has counted the login shows that the silence below comes from the
  // fault and not from a datagram that never arrived.
  EXPECT_TRUE(
      sim_.waitFor([&] { return sim_.received(Where::kMedia, PLoginMediaProxyUdp2::uri) == 1; },
                   simtest::kReadTimeoutMs));
  EXPECT_FALSE(udp.readable(kQuietMs));
  TcpClient tcp;
  // The same proxy over TCP must still answer, as the fault concerns UDP alone.
  ASSERT_TRUE(tcp.connect(sim_.ports().media[0].tcp, mediaProxyIp(0)));
  PLoginMediaProxy login;
  login.uid = 1000;
  login.sid = kSid;
  login.loginValue = loginValue_;
  ASSERT_TRUE(tcp.send(framePacket(PLoginMediaProxy::uri, login)));
  EXPECT_TRUE(tcp.readPacket());
}

TEST_F(SimProbesTest, TheReceiverAnswers204AndRecordsWhatItWasAsked) {
  start({});
  // Port 0 would mean that no receiver is listening.
  ASSERT_NE(sim_.ports().stats, 0);
  const std::string answer =
      httpExchange("GET /6a992d55.html?staticDataType=2&uid=5 HTTP/1.0\r\nHost: x\r\n\r\n");
  EXPECT_EQ(answer, "HTTP/1.0 204");
  EXPECT_EQ(httpExchange("DELETE / HTTP/1.0\r\n\r\n"), "HTTP/1.0 400");
  // The path alone has more characters than kMaxRequestLine allows, so the line is too long
  // whatever surrounds it.
  const std::string tooLong =
      "GET /" + std::string(StatsReceiver::kMaxRequestLine, 'a') + " HTTP/1.0\r\n\r\n";
  EXPECT_EQ(httpExchange(tooLong), "HTTP/1.0 414");
  // Requests answered with 400 or 414 leave no record; just the accepted one is listed, split into
  // path and query.
  EXPECT_EQ(sim_.statRequests(),
            (std::vector<StatRequest>{{"/6a992d55.html", "staticDataType=2&uid=5"}}));
}

}  // namespace
