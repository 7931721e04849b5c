// ctest-label: threaded
// The signal proxies' runtime commands: a broken packet of each shape injected to one user, and
// a proxy that dies (its links closed, no new ones) while the other serves on.
#include <gtest/gtest.h>

#include "session/packets/login_packets.h"
#include "sim/simulator.h"
#include "tests/sim/sim_test_client.h"

namespace {

using namespace proxysim;
using namespace protocol::session;
using simtest::TcpClient;

constexpr uint32_t kUid = 1000;

class SimSignalCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(sim_.start(SimConfig{}, error)) << error;
  }
  // A client logged in as kUid on signal proxy `index`.
  void logIn(TcpClient& client, int index) {
    ASSERT_TRUE(client.connect(sim_.ports().signal[index]));
    PLoginSignalProxy2 login;
    login.uid = kUid;
    login.sid = 12345;
    ASSERT_TRUE(client.send(framePacket(PLoginSignalProxy2::uri, login)));
    auto answer = client.readPacket();
    ASSERT_TRUE(answer);
    ASSERT_EQ(simtest::uriOf(*answer), PLoginSignalProxyRes::uri);
  }

  Simulator sim_;
};

TEST_F(SimSignalCommandsTest, InjectSendsEachShapeOfBrokenPacketToTheUserOnThatProxy) {
  TcpClient zero, one;
  logIn(zero, 0);
  logIn(one, 1);
  ASSERT_TRUE(sim_.command("signal 1 inject 1000 badlen=4294967295").ok);
  auto header = one.readExactly(10);
  ASSERT_TRUE(header);
  EXPECT_EQ(sox::loadLe32(header->data()), 0xFFFFFFFFu);
  EXPECT_FALSE(zero.readable(100));  // the other proxy's link gets nothing

  ASSERT_TRUE(sim_.command("signal 0 inject 1000 truncate").ok);
  auto cut = zero.readPacket();
  ASSERT_TRUE(cut);  // its length field matches what was sent
  EXPECT_EQ(sox::loadLe32(cut->data()), cut->size());

  ASSERT_TRUE(sim_.command("signal 0 inject 1000 random=64").ok);
  auto random = zero.readExactly(64);
  ASSERT_TRUE(random);
  EXPECT_EQ(*random, randomBytes(64));

  // Refused: a user not logged in there, a shape that is no packet, no such proxy.
  for (const char* bad : {"signal 0 inject 2000 truncate", "signal 0 inject 1000 drop=1",
                          "signal 2 kill", "signal 0 inject 1000", "signal 0 explode"}) {
    const CommandResult r = sim_.command(bad);
    EXPECT_FALSE(r.ok) << bad;
    EXPECT_FALSE(r.reply.empty()) << bad;
  }
}

TEST_F(SimSignalCommandsTest, AKilledProxyClosesItsLinksAndTakesNoNewOnes) {
  TcpClient zero, one;
  logIn(zero, 0);
  logIn(one, 1);
  EXPECT_EQ(sim_.connectionsOf(kUid), 2u);
  const CommandResult r = sim_.command("signal 0 kill");
  ASSERT_TRUE(r.ok) << r.reply;
  EXPECT_TRUE(zero.closedByPeer());
  EXPECT_EQ(sim_.connectionsOf(kUid), 1u);
  TcpClient again;
  EXPECT_FALSE(again.connect(sim_.ports().signal[0]));
  EXPECT_FALSE(sim_.command("signal 0 kill").ok);
  // The other proxy serves on.
  PSignalProxyPing ping;
  ping.sendTime = 7;
  ASSERT_TRUE(one.send(framePacket(PSignalProxyPing::uri, ping)));
  auto answer = one.readPacket();
  ASSERT_TRUE(answer);
  EXPECT_EQ(simtest::uriOf(*answer), PSignalProxyPingRes::uri);
}

}  // namespace
