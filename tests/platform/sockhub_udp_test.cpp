// ctest-label: threaded
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "tests/platform/sockhub_test_support.h"

namespace sockhub_test {
namespace {

// Checks UDP connections of the network library against plain loopback sockets. Each test gets a
// connection from open(), exchanges datagrams with a UdpPeer and reads the outcome from a
// Recorder, which the library fills on its network thread, so results are awaited rather than read
// at once. A test has to close its connection, because TearDown waits for the live connection and
// packet counts to reach zero. The library itself is shut down once, after the last test of the
// suite.
class SockhubUdpTest : public ::testing::Test {
 protected:
  void TearDown() override {
    EXPECT_TRUE(LibraryIdle()) << "live connections " << sh::inspect::LiveConnections()
                               << ", live packets " << sh::inspect::LivePackets();
  }
  static void TearDownTestSuite() { sh::inspect::Shutdown(); }

  int32_t open(uint16_t port, Recorder& rec) {
    sh::ConnAttr attr = Attr(sh::kConnUdp, port, &rec);
    const int32_t id = sh::ConnCreate(&attr, 0);
    EXPECT_GT(id, 0);
    EXPECT_EQ(sh::ConnConnect(id, 0, 0), 0);
    EXPECT_TRUE(rec.waitCount(sh::kEventConnected, 1));
    return id;
  }
};

TEST_F(SockhubUdpTest, EachDatagramIsOneDataEventOfItsExactSize) {
  UdpPeer peer;
  Recorder rec;
  const int32_t id = open(peer.port(), rec);
  // Our datagrams tell the peer where we are, one datagram per send.
  const std::string hello = MakePacket(1, "hello");
  ASSERT_EQ(SendBytes(id, hello), 0);
  std::string got;
  sockaddr_in us{};
  ASSERT_TRUE(peer.receive(&got, &us));
  EXPECT_EQ(got, hello);

  // The sizes are 1, 9 and 1400 bytes (10 of header plus 1390). The first two are shorter than a
  // packet header, so they arrive whole only if datagrams are not parsed as framed packets.
  const std::vector<std::string> datagrams = {std::string(1, 'a'), std::string(9, 'b'),
                                              MakePacket(2, std::string(1390, 'c'))};
  // A stranger's datagram never reaches the connected socket.
  UdpPeer stranger;
  // Sent ahead of the peer's datagrams, so if it got through it would be recorded too and break
  // the comparison below.
  ASSERT_TRUE(stranger.sendTo(us, "not from the proxy"));
  for (const std::string& d : datagrams) {
    ASSERT_TRUE(peer.sendTo(us, d));
  }
  ASSERT_TRUE(rec.waitCount(sh::kEventData, datagrams.size()));
  EXPECT_EQ(rec.data(), datagrams);
  EXPECT_EQ(OrderProblem(rec.events()), "");
  EXPECT_EQ(sh::ConnClose(id), 0);
}

TEST_F(SockhubUdpTest, RefusedDatagramsAreIgnored) {
  uint16_t port;
  {
    UdpPeer gone;
    port = gone.port();
  }
  Recorder rec;
  const int32_t id = open(port, rec);
  ASSERT_EQ(SendBytes(id, MakePacket(1, "anyone?")), 0);
  // The refusal arrives asynchronously after the send, so it must be seen before the port is bound
  // again.
  ASSERT_TRUE(WaitUntil([] { return sh::LastSocketError() == ECONNREFUSED; }));
  // The port comes back: the same connection carries on both ways.
  UdpPeer peer(port);
  ASSERT_TRUE(peer.bound());
  ASSERT_EQ(SendBytes(id, MakePacket(2, "again")), 0);
  std::string got;
  sockaddr_in us{};
  ASSERT_TRUE(peer.receive(&got, &us));
  EXPECT_EQ(got, MakePacket(2, "again"));
  ASSERT_TRUE(peer.sendTo(us, MakePacket(3, "answer")));
  ASSERT_TRUE(rec.waitCount(sh::kEventData, 1));
  EXPECT_EQ(rec.data(), std::vector<std::string>{MakePacket(3, "answer")});
  EXPECT_EQ(rec.count(sh::kEventError), 0u);
  EXPECT_EQ(sh::ConnClose(id), 0);
}

TEST_F(SockhubUdpTest, DatagramsQueuedBeforeCloseAreSentAndNothingIsDeliveredAfter) {
  UdpPeer peer;
  Recorder rec;
  const int32_t id = open(peer.port(), rec);
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(SendBytes(id, MakePacket(i, std::string(100, 'd'))), 0);
  }
  EXPECT_EQ(sh::ConnClose(id), 0);
  EXPECT_EQ(SendBytes(id, MakePacket(99, "late")), -1);
  std::string got;
  sockaddr_in us{};
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(peer.receive(&got, &us)) << i;
    EXPECT_EQ(got, MakePacket(i, std::string(100, 'd')));
  }
  ASSERT_TRUE(LibraryIdle());
  // The one event is the connect: closing from our side reports no closed event.
  EXPECT_EQ(rec.events().size(), 1u);
}

}  // namespace
}  // namespace sockhub_test
