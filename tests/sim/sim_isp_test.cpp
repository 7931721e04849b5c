// The simulator's ISP responders, its answer to the double-media request and the statistics
// records its login server reads: probes answered on each responder's own address and the one
// shared port, other datagrams and a silent responder left unanswered, the permit switched at
// run time, and 6|13 and 9|13 written as lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "packing/byte_order.h"
#include "session/packets/session_control_packets.h"
#include "sim/isp_options.h"
#include "sim/simulator.h"
#include "tests/sim/sim_test_client.h"
#include "transport/media_stat_packets.h"

namespace {

using namespace proxysim;
using namespace protocol::session;
using simtest::decodeBody;
using simtest::TcpClient;
using simtest::UdpClient;

// How long a test listens for a datagram that must not come; each such check takes this long when
// it passes.
constexpr int kQuietMs = 200;
// The upper limit for a log line to appear. A passing test goes on as soon as the line is there.
constexpr uint32_t kWaitMs = 5000;

// Frames a probe and then forces it to the given size, cutting the end off or padding it with
// zeros. The length field keeps the value framePacket wrote, so it is the size of the datagram
// that varies.
std::string probe(uint32_t sendTime, size_t size = kIspProbeBytes) {
  PIspTest test;
  test.sendTime = sendTime;
  std::string bytes = framePacket(PIspTest::uri, test);
  bytes.resize(size, '\0');
  return bytes;
}

class SimIspTest : public ::testing::Test {
 protected:
  void start(std::vector<IspResponderDesc> isps = defaultIspResponders()) {
    SimConfig config;
    config.isps = std::move(isps);
    std::string error;
    ASSERT_TRUE(sim_.start(config, error)) << error;
  }
  // Looks for the text anywhere in a line and keeps polling until kWaitMs has passed, since the
  // simulator may write the line after the client has gone on.
  bool sawLine(const std::string& text) {
    return sim_.waitFor(
        [&] {
          for (const std::string& line : sim_.lines()) {
            if (line.find(text) != std::string::npos)
              return true;
          }
          return false;
        },
        kWaitMs);
  }
  Simulator sim_;
};

// The responders share one port and differ by address, so the client picks one through the address
// it opens. The answer carries the probe's send time less the configured delay: with 100000 sent,
// ISP 1 returns 99960 and ISP 2 returns 99980.
TEST_F(SimIspTest, ProbesAreAnsweredOnEachAddressOfTheSharedPort) {
  start();
  const SimPorts ports = sim_.ports();
  ASSERT_EQ(ports.isps.size(), 2u);
  ASSERT_NE(ports.isp, 0);
  struct Case {
    size_t k;
    uint32_t id;
    uint32_t delay;
  };
  // k is the position in the list and picks the address, while id is what counters and commands
  // use; the two differ by one here.
  for (const Case& c : {Case{0, 1, 40}, Case{1, 2, 20}}) {
    EXPECT_EQ(ports.isps[c.k].id, c.id);
    EXPECT_EQ(ports.isps[c.k].ip, ispResponderIp(c.k));
    UdpClient client;
    ASSERT_TRUE(client.open(ports.isp, ispResponderIp(c.k)));
    ASSERT_TRUE(client.send(probe(100000)));
    auto answer = client.readDatagram();
    ASSERT_TRUE(answer) << "isp " << c.id;
    ASSERT_EQ(answer->size(), kIspAnswerBytes);
    EXPECT_EQ(sox::loadLe32(answer->data() + 10), 100000 - c.delay);
    EXPECT_EQ(sox::loadLe32(answer->data() + 14), c.id);
    // Datagrams of other sizes are not probes.
    ASSERT_TRUE(client.send(probe(100000, 13)));
    ASSERT_TRUE(client.send(probe(100000, 18)));
    EXPECT_FALSE(client.readDatagram(kQuietMs));
    // The count stays at 1 after three datagrams because those of 13 and 18 bytes are not counted
    // either.
    EXPECT_EQ(sim_.probesAt(c.id), 1u);
  }

  // A silent responder reads and counts, and answers again once it has a delay.
  CommandResult r = sim_.command("isp 2 silent");
  ASSERT_TRUE(r.ok) << r.reply;
  UdpClient client;
  ASSERT_TRUE(client.open(ports.isp, ispResponderIp(1)));
  ASSERT_TRUE(client.send(probe(5000)));
  EXPECT_FALSE(client.readDatagram(kQuietMs));
  r = sim_.command("isp 2 delay=7");
  ASSERT_TRUE(r.ok) << r.reply;
  ASSERT_TRUE(client.send(probe(5000)));
  auto answer = client.readDatagram();
  ASSERT_TRUE(answer);
  EXPECT_EQ(sox::loadLe32(answer->data() + 10), 4993u);
  // One probe from the loop above, one read while silent and one answered with the new delay make
  // 3.
  EXPECT_EQ(sim_.probesAt(2), 3u);
  EXPECT_FALSE(sim_.command("isp 9 silent").ok);
  EXPECT_FALSE(sim_.command("isp 2 late").ok);
}

// Commands and probe counts find a responder by its id, so a repeated id makes the whole start
// fail instead of one entry being dropped. The differing delays do not make the entries distinct.
TEST_F(SimIspTest, ResponderIdsMustDiffer) {
  SimConfig config;
  config.isps = {{1, 0, false}, {1, 5, false}};
  std::string error;
  EXPECT_FALSE(sim_.start(config, error));
  EXPECT_EQ(error, "ISP 1 named twice");
}

TEST_F(SimIspTest, TheDoubleMediaRequestIsGrantedOrRefused) {
  start();
  TcpClient media;
  // Index 1 is the proxy that the log lines below call B.
  ASSERT_TRUE(media.connect(sim_.ports().media.at(1).tcp, sim_.ports().media.at(1).ip));
  PApplyMediaDouble request;
  request.uid = 5;
  request.sid = 6;
  request.rate = 56138;
  for (const char* permit : {"grant", "refuse"}) {
    // The switch is made while the connection is open and must apply to the next request on it, so
    // the same client sees both outcomes.
    ASSERT_TRUE(sim_.command(std::string("double ") + permit).ok);
    ASSERT_TRUE(media.send(framePacket(PApplyMediaDouble::uri, request)));
    auto answer = media.readPacket();
    ASSERT_TRUE(answer);
    ASSERT_EQ(simtest::uriOf(*answer), PApplyMediaDoubleRes::uri);
    EXPECT_EQ(decodeBody<PApplyMediaDoubleRes>(*answer).permit,
              std::string(permit) == "grant" ? 1 : 0);
  }
  EXPECT_TRUE(sawLine("media proxy B (tcp): double media asked by uid 5, rate 56138, granted"));
  EXPECT_TRUE(sawLine("media proxy B (tcp): double media asked by uid 5, rate 56138, refused"));
}

TEST_F(SimIspTest, TheLoginServerWritesTheStatisticsRecords) {
  start();
  TcpClient login;
  ASSERT_TRUE(login.connect(sim_.ports().login));
  PRTTStat stat;
  stat.uid = 5;
  stat.sid = 6;
  stat.value = 2;
  PRTTInfo info;
  // Just the address and the times are set here; the "kind 10" in the expected line comes from the
  // record as PRTTInfo creates it.
  info.ip = ispResponderIp(0);
  info.rtts = {40, 41};
  stat.records.push_back(info);
  ASSERT_TRUE(login.send(framePacket(PRTTStat::uri, stat)));
  // The test reads no answer to a statistics record, so the log line is the evidence that the
  // server understood it.
  EXPECT_TRUE(sawLine(
      "login server: round-trip statistics uid 5 sid 6 value 2: 127.0.0.20 kind 10 [40,41]"));
  PMediaChosenStat chosen;
  chosen.values = {80, 80, 10, 80, 1};
  chosen.addresses = {ispResponderIp(0)};
  // The same statistics are nested in the second record, so their text appears again at the end of
  // its line, after the values and addresses.
  chosen.rttStat = stat;
  ASSERT_TRUE(login.send(framePacket(PMediaChosenStat::uri, chosen)));
  EXPECT_TRUE(
      sawLine("login server: chosen media proxies values [80,80,10,80,1] addresses "
              "[127.0.0.20], uid 5 sid 6 value 2: 127.0.0.20 kind 10 [40,41]"));
}

}  // namespace
