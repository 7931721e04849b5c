// ctest-label: threaded
// The simulator's media proxies over loopback: each on an address of its own, counted apart,
// killed, delayed and ordered about by runtime commands; the media faults hit all of them.
#include <gtest/gtest.h>

#include "session/packets/login_packets.h"
#include "session/packets/media_control_packets.h"
#include "session/packets/proxy_packets.h"
#include "sim/media_options.h"
#include "sim/simulator.h"
#include "tests/sim/sim_test_client.h"
#include "transport/link_packets.h"
#include "transport/serial_packets.h"

namespace {

using namespace proxysim;
using namespace protocol::session;
using simtest::decodeBody;
using simtest::TcpClient;
using simtest::UdpClient;
using simtest::wrapped;

constexpr uint32_t kUid = 1000;
constexpr uint32_t kSid = 12345;
// How long a test looks for an answer that must not come.
constexpr int kQuietMs = 200;

class SimMediaTest : public ::testing::Test {
 protected:
  // Starts with the three default proxies unless a test brings its own list. Faults are given as
  // option texts and added before the start, as the simulator takes its whole configuration there.
  void start(std::vector<MediaProxyDesc> media = defaultMediaProxies(),
             const std::vector<std::string>& faults = {}) {
    SimConfig config;
    config.media = std::move(media);
    std::string error;
    for (const std::string& f : faults)
      ASSERT_TRUE(addFault(config.faults, f, error)) << error;
    ASSERT_TRUE(sim_.start(config, error)) << error;
    // Kept so that mediaLogin() can present the value this simulator was configured with; start()
    // therefore has to come before it.
    loginValue_ = config.loginValue;
  }
  // Asks the simulator for its ports on each call, so the result fits the current run; at() throws
  // if there is no proxy k.
  MediaPorts proxy(size_t k) const { return ports().media.at(k); }
  SimPorts ports() const { return sim_.ports(); }

  // Connects to signal proxy `index` and reads the login answer as well, so that the next packet a
  // test reads belongs to its own request.
  void logIn(TcpClient& c, int index) {
    ASSERT_TRUE(c.connect(ports().signal[index]));
    PLoginSignalProxy2 login;
    login.uid = kUid;
    login.sid = kSid;
    ASSERT_TRUE(c.send(framePacket(PLoginSignalProxy2::uri, login)));
    auto answer = c.readPacket();
    ASSERT_TRUE(answer);
    ASSERT_EQ(simtest::uriOf(*answer), PLoginSignalProxyRes::uri);
  }
  // The media list of a wrapped 820|2 on a logged-in link.
  std::vector<IpInfo> mediaList(TcpClient& c, uint32_t counter) {
    PGetMediaProxyInfo ask;
    ask.uid = kUid;
    EXPECT_TRUE(c.send(wrapped(counter, framePacket(PGetMediaProxyInfo::uri, ask))));
    auto answer = c.readPacket();
    if (!answer)
      return {};
    return decodeBody<POnGetMediaProxyInfo>(decodeBody<PSerialPack2>(*answer).payload).proxies;
  }
  std::string mediaLogin() const {
    PLoginMediaProxy login;
    login.uid = kUid;
    login.sid = kSid;
    login.loginValue = loginValue_;
    return framePacket(PLoginMediaProxy::uri, login);
  }
  // Checks and pings have the same body, so the URI alone decides which of the two is sent.
  static std::string check(uint32_t uri, uint32_t sendTime) {
    PMediaProxyCheck c;
    c.sendTime = sendTime;
    return framePacket(uri, c);
  }

  Simulator sim_;
  uint32_t loginValue_ = 0;
};

// A spec is a name followed by comma-separated options in either order. A bare name gets ISP 1 and
// no delay.
TEST(SimMediaOptions, SpecsAndTheirAddresses) {
  MediaProxyDesc desc;
  std::string error;
  ASSERT_TRUE(parseMediaDesc("A", desc, error)) << error;
  EXPECT_EQ(desc.name, "A");
  EXPECT_EQ(desc.isp, 1u);
  EXPECT_EQ(desc.delayMs, 0u);
  ASSERT_TRUE(parseMediaDesc("edge-2,delay=80,isp=3", desc, error)) << error;
  EXPECT_EQ(desc.name, "edge-2");
  EXPECT_EQ(desc.isp, 3u);
  EXPECT_EQ(desc.delayMs, 80u);
  ASSERT_TRUE(parseMediaDesc("A,loss=10", desc, error)) << error;
  EXPECT_EQ(desc.lossPercent, 10u);
  // Apart from malformed texts, these go past the limits: a delay of 60001, a loss of 101 and a
  // name of 17 characters. An empty name and a trailing comma are refused too.
  for (const char* bad : {"", ",isp=1", "A,", "A B", "A,isp=", "A,delay=60001", "A,loss=101",
                          "A,lost=3", "a-name-of-17chars"}) {
    EXPECT_FALSE(parseMediaDesc(bad, desc, error)) << bad;
  }
  EXPECT_EQ(mediaProxyIp(0), 0x0A00007Fu);
  EXPECT_EQ(mediaProxyAddress(9), "127.0.0.19");
}

TEST_F(SimMediaTest, EachProxyListensOnItsOwnAddressAndIsCountedApart) {
  start();
  ASSERT_EQ(ports().media.size(), 3u);
  TcpClient a;
  TcpClient b;
  ASSERT_TRUE(a.connect(proxy(0).tcp, proxy(0).ip));
  ASSERT_TRUE(b.connect(proxy(1).tcp, proxy(1).ip));
  // Both proxies have a connection but just B gets a login, so a count kept for the media proxies
  // as a whole would show up as a 1 at A.
  ASSERT_TRUE(b.send(mediaLogin()));
  ASSERT_TRUE(b.readPacket());
  EXPECT_EQ(sim_.receivedAt("B", PLoginMediaProxy::uri), 1u);
  EXPECT_EQ(sim_.receivedAt("A", PLoginMediaProxy::uri), 0u);
  EXPECT_EQ(sim_.received(Where::kMedia, PLoginMediaProxy::uri), 1u);
  // Accepted connections are counted by the simulator on its own time, so the test waits for both.
  // A counts its connection although nothing was sent on it.
  EXPECT_TRUE(sim_.waitFor([&] { return sim_.acceptedAt("A") == 1 && sim_.acceptedAt("B") == 1; },
                           simtest::kReadTimeoutMs));
  bool named = false;
  for (const std::string& line : sim_.lines())
    named = named || line.find("media proxy B (tcp): login of uid 1000") != std::string::npos;
  EXPECT_TRUE(named);
}

// A killed proxy closes its connections and its UDP socket, stops listening and is left out of
// the lists from then on.
TEST_F(SimMediaTest, AKilledProxyIsGoneAndLeavesTheLists) {
  start();
  TcpClient signal;
  logIn(signal, 0);
  const std::vector<IpInfo> before = mediaList(signal, 0);
  // There are three proxies but this list holds two of them, the first two still alive in order.
  // That is why C moves up below once A is gone.
  ASSERT_EQ(before.size(), 2u);
  EXPECT_EQ(before[0].ip, proxy(0).ip);
  EXPECT_EQ(before[1].ip, proxy(1).ip);

  TcpClient tcp;
  ASSERT_TRUE(tcp.connect(proxy(0).tcp, proxy(0).ip));
  ASSERT_TRUE(tcp.send(mediaLogin()));
  ASSERT_TRUE(tcp.readPacket());
  const CommandResult killed = sim_.command("media A kill");
  EXPECT_TRUE(killed.ok) << killed.reply;
  EXPECT_EQ(killed.reply, "media proxy A killed");
  EXPECT_TRUE(tcp.closedByPeer());
  TcpClient again;
  EXPECT_FALSE(again.connect(proxy(0).tcp, proxy(0).ip));
  UdpClient udp;
  // Opening and sending succeed even with no one there, because UDP has no handshake; the missing
  // answer is what shows that the socket is closed.
  ASSERT_TRUE(udp.open(proxy(0).udp, proxy(0).ip));
  ASSERT_TRUE(udp.send(mediaLogin()));
  EXPECT_FALSE(udp.readDatagram(kQuietMs)) << "nothing answers (the port is refused)";

  const std::vector<IpInfo> after = mediaList(signal, 1);
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[0].ip, proxy(1).ip);
  EXPECT_EQ(after[1].ip, proxy(2).ip);
  // This request asks for the full list, which would have three entries with A alive. It uses
  // counter 2, between the two mediaList calls with 1 and 3.
  PGetAllMediaProxyInfo all;
  ASSERT_TRUE(signal.send(wrapped(2, framePacket(PGetAllMediaProxyInfo::uri, all))));
  auto full = signal.readPacket();
  ASSERT_TRUE(full);
  EXPECT_EQ(
      decodeBody<PGetAllMediaProxyInfoRes>(decodeBody<PSerialPack2>(*full).payload).proxies.size(),
      2u);

  // A proxy can be killed once; a second kill is an error and not a silent success.
  EXPECT_FALSE(sim_.command("media A kill").ok);
  EXPECT_TRUE(sim_.command("media B kill").ok);
  EXPECT_TRUE(sim_.command("media C kill").ok);
  EXPECT_TRUE(mediaList(signal, 3).empty());
}

// Check and ping answers echo the send time minus the proxy's delay, over TCP and UDP; the
// delay can change while the simulator runs.
TEST_F(SimMediaTest, DelayedAnswersEchoAnOlderSendTime) {
  // The three values are name, ISP and delay in milliseconds. B has no delay, so it shows below
  // that the setting belongs to one proxy.
  start({{"A", 1, 80}, {"B", 2, 0}});
  TcpClient tcp;
  ASSERT_TRUE(tcp.connect(proxy(0).tcp, proxy(0).ip));
  ASSERT_TRUE(tcp.send(check(PMediaProxyCheck::uri, 1000)));
  auto answer = tcp.readPacket();
  ASSERT_TRUE(answer);
  EXPECT_EQ(decodeBody<PMediaProxyCheckRes>(*answer).sendTime, 920u);
  UdpClient udp;
  ASSERT_TRUE(udp.open(proxy(0).udp, proxy(0).ip));
  ASSERT_TRUE(udp.send(check(PMediaProxyPing::uri, 50)));
  auto datagram = udp.readDatagram();
  ASSERT_TRUE(datagram);
  // 50 - 80 falls below zero and becomes 4294967266. The test does the same unsigned subtraction,
  // so the simulator must wrap and not stop at 0.
  EXPECT_EQ(decodeBody<PMediaProxyPingRes>(*datagram).sendTime, 50u - 80u);  // wraps as u32

  const CommandResult changed = sim_.command("media A delay=10");
  EXPECT_TRUE(changed.ok) << changed.reply;
  // Sent on the connection opened before the command: the new delay applies to links that already
  // exist, giving 1000 - 10 = 990.
  ASSERT_TRUE(tcp.send(check(PMediaProxyPing::uri, 1000)));
  answer = tcp.readPacket();
  ASSERT_TRUE(answer);
  EXPECT_EQ(decodeBody<PMediaProxyPingRes>(*answer).sendTime, 990u);
  // B is not delayed.
  TcpClient b;
  ASSERT_TRUE(b.connect(proxy(1).tcp, proxy(1).ip));
  ASSERT_TRUE(b.send(check(PMediaProxyCheck::uri, 1000)));
  answer = b.readPacket();
  ASSERT_TRUE(answer);
  EXPECT_EQ(decodeBody<PMediaProxyCheckRes>(*answer).sendTime, 1000u);
}

// The style orders go wrapped, with one sequence number each, on every logged-in signal link.
TEST_F(SimMediaTest, StyleOrdersReachEveryLoggedInSignalLink) {
  start();
  TcpClient first;
  TcpClient second;
  logIn(first, 0);
  logIn(second, 1);
  // This link is connected but not logged in. It must receive no order and must not be counted,
  // which is why the replies below say 2 links.
  TcpClient notLoggedIn;
  ASSERT_TRUE(notLoggedIn.connect(ports().signal[0]));
  struct Case {
    const char* style;
    // The order matters, since packets are read and compared one by one. The style "free" takes
    // two orders, each clearing one flag; the others set a single flag.
    std::vector<std::pair<uint32_t, bool>> orders;  // URI and flag, in order
  };
  const Case cases[] = {
      {"double", {{PDoubleVoice::uri, true}}},
      {"single", {{PForceSingleVoice::uri, true}}},
      {"free", {{PDoubleVoice::uri, false}, {PForceSingleVoice::uri, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.style);
    const CommandResult r = sim_.command(std::string("style ") + c.style);
    EXPECT_TRUE(r.ok) << r.reply;
    EXPECT_EQ(r.reply, std::string("style ") + c.style + " sent on 2 signal links");
    for (TcpClient* link : {&first, &second}) {
      // Starting from 0 for each link and style, the check asks for a number above zero and, for
      // "free", a second order numbered higher than the first.
      uint32_t lastSeq = 0;
      for (const auto& [uri, flag] : c.orders) {
        auto packet = link->readPacket();
        ASSERT_TRUE(packet);
        const auto w = decodeBody<PSerialPack2>(*packet);
        EXPECT_GT(w.seq, lastSeq);
        lastSeq = w.seq;
        ASSERT_EQ(simtest::uriOf(w.payload), uri);
        // Both kinds of order carry the same one-flag body, so one type decodes either; the URI
        // check before it tells them apart.
        EXPECT_EQ(decodeBody<MediaOrderFlag>(w.payload).flag, flag);
      }
    }
  }
  EXPECT_FALSE(notLoggedIn.readable(kQuietMs));
  // Missing, unknown and surplus words are refused, as are a delay that is not a number and a
  // proxy that does not exist.
  for (const char* bad : {"style", "style loud", "style double now", "", "rewind", "media",
                          "media A", "media A stop", "media A delay=x", "media Q kill"}) {
    EXPECT_FALSE(sim_.command(bad).ok) << bad;
  }
}

TEST_F(SimMediaTest, MediaFaultsHitEveryProxy) {
  start(defaultMediaProxies(), {"silent@media"});
  for (size_t k = 0; k < 3; ++k) {
    TcpClient tcp;
    ASSERT_TRUE(tcp.connect(proxy(k).tcp, proxy(k).ip));
    ASSERT_TRUE(tcp.send(mediaLogin()));
    EXPECT_FALSE(tcp.readable(kQuietMs)) << k;
  }
  // The simulator's thread counts a login after reading it; the last one may still be on its way.
  EXPECT_TRUE(sim_.waitFor([&] { return sim_.received(Where::kMedia, PLoginMediaProxy::uri) >= 3; },
                           simtest::kReadTimeoutMs));
  // The wait above ends at three or more; this makes sure that no login was counted twice.
  EXPECT_EQ(sim_.received(Where::kMedia, PLoginMediaProxy::uri), 3u);
}

// Commands are refused both before the first start and after a stop; the reply is checked in the
// second case, where the proxies had existed.
TEST_F(SimMediaTest, CommandsNeedARunningSimulator) {
  EXPECT_FALSE(sim_.command("style double").ok);
  start();
  sim_.stop();
  EXPECT_EQ(sim_.command("media A kill").reply, "the simulator does not run");
}

}  // namespace
