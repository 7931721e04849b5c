// ctest-label: threaded
// The ISP probes: the reply parser and accept step, the schedule of rounds and the report,
// against a responder on 127.0.0.1 with the probe port moved to it, a socket layer that fails
// on cue, and measurements restarted and destroyed while replies arrive.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "packing/byte_order.h"
#include "platform/os/clock.h"
#include "platform/os/probe_socket.h"
#include "tests/support/isp_probe_helpers.h"
#include "transport/media_stat_packets.h"
#include "transport/multi_media_ping_channel.h"
#include "userstore/store_admin.h"
#include "wire/win_data_handler.h"

namespace {

using namespace protocol::channel;
using protocol::session::PRTTNotify;
using protocol::session::PRTTStat;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kLocal1 = 0x0100007F;  // 127.0.0.1
constexpr uint32_t kLocal2 = 0x0200007F;
constexpr uint32_t kLocal3 = 0x0300007F;
using test::eventually;
using test::reply;
using test::Responder;
using test::WatchedSockets;

// The channel's intake: keeps every notice handed to it.
struct Intake : IDataHandler {
  std::vector<std::string> packets;
  bool anyWithLink = false;
  void onRawData(const char* data, uint32_t size, IConnectionBase* link) override {
    packets.emplace_back(data, size);
    anyWithLink = anyWithLink || link != nullptr;
  }
};

std::string probesReadyNotice() {
  std::string bytes(14, '\0');
  sox::storeLe32(bytes.data(), 14);
  sox::storeLe32(bytes.data() + 4, PRTTNotify::uri);
  sox::storeLe16(bytes.data() + 8, 200);
  return bytes;  // kind 0
}

class PingChannelTest : public ::testing::Test {
 protected:
  PingChannelTest() { probes->setDataHandler(&intake); }
  ~PingChannelTest() override {
    probes.reset();
    os::setIspTestPort(0);
    Userstore::admin::removeAllUsers();
  }

  // Ticks (false) until the measurement reports, as the channel's schedule does.
  void tickRounds(int n) {
    for (int i = 0; i < n; ++i) {
      probes->onTick(false);
    }
  }

  WatchedSockets sockets;
  Intake intake;
  std::unique_ptr<MultiMediaPingChannel> probes = std::make_unique<MultiMediaPingChannel>();
};

TEST(IspReply, OnlyEighteenBytesParseWhateverTheirHeader) {
  struct Case {
    size_t size;
    bool parses;
  };
  for (const Case& c : {Case{17, false}, Case{18, true}, Case{19, false}, Case{0, false}}) {
    SCOPED_TRACE(c.size);
    const std::string bytes = reply(1234, 99, c.size);
    IspReply parsed;
    EXPECT_EQ(parseIspReply(bytes.data(), bytes.size(), kLocal1, parsed), c.parses);
    if (c.parses) {
      EXPECT_EQ(parsed.echoedTime, 1234u);
      EXPECT_EQ(parsed.value, 99u);
    }
  }
}

TEST_F(PingChannelTest, RepliesAreAcceptedOncePerEchoFromTestAddressesOnly) {
  probes->setTestIps({{1, kLocal1}});
  EXPECT_FALSE(probes->acceptReply(kLocal2, {100, 1}, 140));  // not a test address
  EXPECT_TRUE(probes->acceptReply(kLocal1, {100, 5}, 140));
  EXPECT_FALSE(probes->acceptReply(kLocal1, {100, 6}, 150));         // the same echo again
  EXPECT_TRUE(probes->acceptReply(kLocal1, {200, 7}, 200 + 70000));  // kept as its low 16 bits
  PRTTStat stat = probes->getRttStat();
  ASSERT_EQ(stat.records.size(), 1u);
  EXPECT_EQ(stat.records[0].rtts, (std::vector<uint16_t>{40, 70000 & 0xFFFF}));
  EXPECT_EQ(stat.records[0].kind, 10u);
  EXPECT_EQ(stat.value, 7u);
  // At most six samples in one measurement, whatever a peer echoes.
  for (uint32_t echo = 300; echo < 320; ++echo) {
    probes->acceptReply(kLocal1, {echo, echo}, echo + 1);
  }
  stat = probes->getRttStat();
  EXPECT_EQ(stat.records[0].rtts.size(), kIspMaxSamples);
  EXPECT_EQ(stat.value, 303u);
}

TEST_F(PingChannelTest, TheReportAveragesEachIspOr1000) {
  probes->setTestIps({{1, kLocal1}, {2, kLocal2}, {3, kLocal3}});
  probes->onTick(true);
  ASSERT_TRUE(probes->isMeasuring());
  for (uint32_t rtt : {40u, 60u, 80u}) {
    probes->acceptReply(kLocal1, {1000 + rtt, 0}, 1000 + 2 * rtt);
  }
  probes->acceptReply(kLocal3, {10, 0}, 10);
  probes->acceptReply(kLocal3, {11, 0}, 11);
  tickRounds(5);
  EXPECT_TRUE(intake.packets.empty());
  EXPECT_EQ(probes->roundCount(), kIspRounds);
  probes->onTick(false);  // the seventh tick of the measurement
  EXPECT_FALSE(probes->isMeasuring());
  EXPECT_EQ(probes->roundCount(), kIspIdleRound);
  EXPECT_EQ(probes->getRttMap(), (std::map<uint32_t, uint32_t>{{1, 60}, {2, 1000}, {3, 1000}}));
  ASSERT_EQ(intake.packets.size(), 1u);
  EXPECT_EQ(intake.packets[0], probesReadyNotice());
  EXPECT_FALSE(intake.anyWithLink);
  tickRounds(3);  // idle until the next restart
  EXPECT_EQ(intake.packets.size(), 1u);
}

TEST_F(PingChannelTest, EachRoundSendsOneProbePerAddressFiftyMsApart) {
  probes->setTestIps({{1, kLocal1}, {2, kLocal2}, {3, kLocal3}});
  probes->onTick(true);
  ASSERT_TRUE(eventually([&] { return sockets.sentCount() == 3; }));
  std::vector<WatchedSockets::Sent> sent = sockets.sent();
  const uint32_t order[] = {kLocal1, kLocal2, kLocal3};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(sent[i].ip, order[i]);
    EXPECT_EQ(sent[i].port, os::kDefaultIspTestPort);
    EXPECT_EQ(sent[i].size, 14u);
    if (i > 0) {
      EXPECT_GE(sent[i].at - sent[i - 1].at, std::chrono::milliseconds(45));
    }
  }
  // Nothing more until the next round.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_EQ(sockets.sentCount(), 3u);
  probes->onTick(false);
  EXPECT_TRUE(eventually([&] { return sockets.sentCount() == 6; }));
}

TEST_F(PingChannelTest, AMeasurementAgainstAResponderOnTheMovedPort) {
  Responder responder(40);
  os::setIspTestPort(responder.port());
  sockets.deliver = true;
  probes->setTestIps({{7, kLocal1}});
  probes->onTick(true);
  for (int round = 1; round <= kIspRounds; ++round) {
    ASSERT_TRUE(eventually([&] {
      return probes->getRttStat().records[0].rtts.size() == static_cast<size_t>(round);
    })) << "round "
        << round;
    if (round < kIspRounds) {
      // A probe sent in the same millisecond as the last would echo the same time, and a
      // repeated echo counts once.
      const uint32_t sent = os::timeGetTime();
      ASSERT_TRUE(eventually([&] { return os::timeGetTime() != sent; }));
      probes->onTick(false);
    }
  }
  probes->onTick(false);
  ASSERT_EQ(intake.packets.size(), 1u);
  const uint32_t average = probes->getRttMap().at(7);
  EXPECT_GE(average, 40u);
  EXPECT_LT(average, 60u);
  EXPECT_EQ(probes->getRttStat().value, 4242u);
  EXPECT_EQ(responder.probes(), kIspRounds);
  for (const WatchedSockets::Sent& s : sockets.sent()) {
    EXPECT_EQ(s.port, responder.port());
  }
}

TEST_F(PingChannelTest, AFailedStartSendsNothingUntilTheNextRestart) {
  probes->setTestIps({{1, kLocal1}});
  sockets.failBind = true;
  probes->onTick(true);
  EXPECT_TRUE(probes->isFailed());
  EXPECT_FALSE(probes->isMeasuring());
  tickRounds(8);
  EXPECT_TRUE(intake.packets.empty());
  EXPECT_EQ(sockets.sentCount(), 0u);
  sockets.failBind = false;
  probes->onTick(true);
  EXPECT_FALSE(probes->isFailed());
  EXPECT_TRUE(eventually([&] { return sockets.sentCount() == 1; }));
}

TEST_F(PingChannelTest, TestAddressesComeFromTheUsersDataOnce) {
  probes->loadTestIps(5, 6);  // no user data: only uid and sid
  EXPECT_EQ(probes->getRttStat().uid, 5u);
  EXPECT_TRUE(probes->getRttStat().records.empty());
  Userstore::admin::addUser(5);
  probes->loadTestIps(5, 6);  // no ISP list
  EXPECT_TRUE(probes->getRttStat().records.empty());
  ASSERT_TRUE(Userstore::admin::setIspList(5, {{1, kLocal1}, {2, kLocal2}}));
  probes->loadTestIps(5, 6);
  ASSERT_TRUE(Userstore::admin::setIspList(5, {{3, kLocal3}}));
  probes->loadTestIps(5, 9);
  const PRTTStat stat = probes->getRttStat();
  EXPECT_EQ(stat.sid, 9u);
  ASSERT_EQ(stat.records.size(), 2u);
  EXPECT_EQ(stat.records[0].ip, kLocal1);
  EXPECT_EQ(stat.records[1].ip, kLocal2);
}

TEST_F(PingChannelTest, RestartsAndDestructionWhileRepliesArrive) {
  Responder responder(5, 3, true);
  os::setIspTestPort(responder.port());
  sockets.deliver = true;
  for (int i = 0; i < 30; ++i) {
    auto pair = std::make_unique<MultiMediaPingChannel>();
    pair->setDataHandler(&intake);
    pair->setTestIps({{1, kLocal1}, {2, kLocal1}});
    pair->onTick(true);
    for (int round = 0; round < i % 8; ++round) {
      const size_t sent = sockets.sentCount();
      const int answered = responder.probes();
      pair->onTick(round % 3 == 2);
      pair->getRttStat();
      // Each round's first probe goes out at once; on odd passes its replies are on their way
      // back while the pair goes on, restarts or is destroyed.
      ASSERT_TRUE(eventually([&] { return sockets.sentCount() > sent; }));
      if (i % 2 == 1) {
        ASSERT_TRUE(eventually([&] { return responder.probes() > answered; }));
      }
    }
    if (i % 2 == 0) {
      pair->stop();
    }
  }  // destroyed with its threads running
  EXPECT_GT(responder.probes(), 0);
  EXPECT_LE(intake.packets.size(), 30u);
}

}  // namespace
