// The channel's talker: every media proxy sends its voice to the client's UDP main login there,
// else its TCP login, one sequence for all proxies, dropping the packets its loss names; a UDP
// check makes that link a slave, and the leaves end the logins.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "media/voice_packets.h"
#include "session/packets/login_packets.h"
#include "sim/media_options.h"
#include "sim/simulator.h"
#include "tests/sim/sim_test_client.h"
#include "transport/link_packets.h"

namespace {

using namespace proxysim;
using namespace protocol::session;
using simtest::decodeBody;
using simtest::TcpClient;
using simtest::UdpClient;

constexpr uint32_t kTalker = 900;
constexpr uint32_t kPps = 200;
constexpr int kQuietMs = 150;

TEST(SimTalkerOptions, LossDropsEveryPacketItNames) {
  // 10%: every tenth packet, the first included; 0 none; 100 all.
  std::vector<uint32_t> dropped;
  for (uint32_t i = 0; i < 30; ++i) {
    if (dropsPacket(i, 10))
      dropped.push_back(i);
  }
  EXPECT_EQ(dropped, (std::vector<uint32_t>{0, 10, 20}));
  EXPECT_FALSE(dropsPacket(7, 0));
  EXPECT_TRUE(dropsPacket(7, 100));
  auto parsed = parseChannel("sid 5\ntalker 900 200\n");
  ASSERT_TRUE(parsed.channel) << parsed.error;
  ASSERT_TRUE(parsed.channel->talker);
  EXPECT_EQ(parsed.channel->talker->uid, 900u);
  EXPECT_EQ(parsed.channel->talker->pps, 200u);
  EXPECT_EQ(parseChannel("sid 5\ntalker 900\n").channel->talker->pps, TalkerConfig::kDefaultPps);
  for (const char* bad :
       {"sid 5\ntalker\n", "sid 5\ntalker 0\n", "sid 5\ntalker 9 0\n", "sid 5\ntalker 9 1001\n"}) {
    EXPECT_FALSE(parseChannel(bad).channel) << bad;
  }
}

class SimTalkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SimConfig config;
    config.channel.talker = TalkerConfig{kTalker, kPps};
    config.media = {{"A", 1, 0, 10}, {"B", 2, 0, 0}};
    std::string error;
    ASSERT_TRUE(sim_.start(config, error)) << error;
    loginValue_ = config.loginValue;
  }
  std::string login() const {
    PLoginMediaProxy l;
    l.uid = 1000;
    l.sid = 12345;
    l.loginValue = loginValue_;
    return framePacket(PLoginMediaProxy::uri, l);
  }
  // Voice packets read until `count` arrived or the link went quiet; their seqs.
  template <class Client, class Read>
  std::vector<uint32_t> hear(Client& c, Read read, size_t count) {
    std::vector<uint32_t> seqs;
    while (seqs.size() < count) {
      auto p = read(c);
      if (!p)
        break;
      if (simtest::uriOf(*p) != PChatQualityVoiceRes::uri)
        continue;
      const auto voice = decodeBody<PChatQualityVoiceRes>(*p);
      EXPECT_EQ(voice.uid, kTalker);
      seqs.push_back(voice.seq);
    }
    return seqs;
  }
  static std::optional<std::string> datagram(UdpClient& c) { return c.readDatagram(kQuietMs); }
  static std::optional<std::string> packet(TcpClient& c) { return c.readPacket(kQuietMs); }

  Simulator sim_;
  uint32_t loginValue_ = 0;
};

TEST_F(SimTalkerTest, UdpMainThenTcpWithTheProxysLoss) {
  const MediaPorts a = sim_.ports().media.at(0);
  UdpClient udp;
  ASSERT_TRUE(udp.open(a.udp, a.ip));
  ASSERT_TRUE(udp.send(login()));
  // Over UDP main: 40 packets in steps of 2, every tenth of the talker's missing (A drops 10%).
  const std::vector<uint32_t> seqs = hear(udp, datagram, 40);
  ASSERT_EQ(seqs.size(), 40u);
  uint32_t gaps = 0;
  for (size_t i = 1; i < seqs.size(); ++i) {
    ASSERT_EQ((seqs[i] - seqs[i - 1]) % 2, 0u);
    gaps += (seqs[i] - seqs[i - 1]) / 2 - 1;
  }
  EXPECT_GE(gaps, 3u);
  EXPECT_LE(gaps, 5u);

  // A check on the UDP link makes it a slave: nothing more there. A TCP login takes the voice.
  PMediaProxyCheck check;
  ASSERT_TRUE(udp.send(framePacket(PMediaProxyCheck::uri, check)));
  TcpClient tcp;
  ASSERT_TRUE(tcp.connect(a.tcp, a.ip));
  ASSERT_TRUE(tcp.send(login()));
  EXPECT_EQ(hear(tcp, packet, 10).size(), 10u);
  std::vector<uint32_t> late;
  for (int i = 0; i < 3; ++i) {
    auto p = udp.readDatagram(kQuietMs);
    if (p && simtest::uriOf(*p) == PChatQualityVoiceRes::uri)
      late.push_back(decodeBody<PChatQualityVoiceRes>(*p).seq);
  }
  EXPECT_LE(late.size(), 1u) << "at most one packet already on its way";

  // The leave 809|2 ends the TCP login: the talker goes quiet on it.
  PLeaveMediaProxy leave;
  leave.uid = 1000;
  leave.sid = 12345;
  ASSERT_TRUE(tcp.send(framePacket(PLeaveMediaProxy::uri, leave)));
  hear(tcp, packet, 100000);  // what was on its way, until the link is quiet
  EXPECT_TRUE(hear(tcp, packet, 5).empty());
}

TEST_F(SimTalkerTest, TwoProxiesShareOneSequence) {
  const MediaPorts a = sim_.ports().media.at(0);
  const MediaPorts b = sim_.ports().media.at(1);
  UdpClient ua;
  UdpClient ub;
  ASSERT_TRUE(ua.open(a.udp, a.ip));
  ASSERT_TRUE(ub.open(b.udp, b.ip));
  ASSERT_TRUE(ua.send(login()));
  ASSERT_TRUE(ub.send(login()));
  const std::vector<uint32_t> fromA = hear(ua, datagram, 30);
  const std::vector<uint32_t> fromB = hear(ub, datagram, 30);
  ASSERT_FALSE(fromA.empty());
  ASSERT_FALSE(fromB.empty());
  // B drops nothing: its seqs are consecutive; A's are a subset of the same numbering.
  for (size_t i = 1; i < fromB.size(); ++i)
    EXPECT_EQ(fromB[i], fromB[i - 1] + 2);
  const std::set<uint32_t> bSet(fromB.begin(), fromB.end());
  size_t shared = 0;
  for (uint32_t s : fromA)
    shared += bSet.count(s);
  EXPECT_GT(shared, 0u);
}

}  // namespace
