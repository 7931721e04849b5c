// ctest-label: threaded
// The simulator's administration on real links: a user kicked out of the channel is banned for
// the kick's time (its logins get result kind 1) and its links still open two seconds later are
// closed; a customised permission mask follows the microphone list; a text-muted user's private
// texts are not relayed.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "lists/member_list_packets.h"
#include "lists/queue_packets.h"
#include "protocol/user_switch_packets.h"
#include "session/packets/login_packets.h"
#include "session/packets/role_packets.h"
#include "session/packets/session_control_packets.h"
#include "session/packets/text_packets.h"
#include "sim/simulator.h"
#include "tests/sim/sim_test_client.h"
#include "transport/serial_packets.h"

namespace {

using namespace proxysim;
using namespace protocol::session;
using simtest::decodeBody;
using simtest::TcpClient;
using simtest::wrapped;

constexpr uint32_t kSid = 700;
constexpr uint32_t kRoom = 701;
constexpr uint32_t kBoss = 3001;  // 255 in the top channel
constexpr uint32_t kY = 3002;
// The most packets a test reads while it looks for one.
constexpr int kMaxPackets = 20;
// Long enough for a packet already sent to arrive on loopback.
constexpr int kNothingMoreMs = 150;
// A kicked user's links are closed two seconds after the kick; the test allows more.
constexpr int kCloseWaitMs = 4000;

class SimAdminLinksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config_.channel = ChannelConfig();
    config_.channel.sid = kSid;
    config_.channel.entrySubSid = kRoom;
    config_.channel.subChannels = {{kRoom, 0, "Room"}};
    config_.channel.roles = {{kBoss, kSid, 255}};
    config_.channel.denies[kY] = 4;
    std::string error;
    ASSERT_TRUE(sim_.start(config_, error)) << error;
    ports_ = sim_.ports();
  }

  // The login answer's result kind, or none without an answer.
  std::optional<uint8_t> logIn(TcpClient& c, int index, uint32_t uid) {
    if (!c.connect(ports_.signal[index]))
      return std::nullopt;
    PLoginSignalProxy2 login;
    login.uid = uid;
    login.sid = kSid;
    login.cookie = "cookie";
    if (!c.send(framePacket(PLoginSignalProxy2::uri, login)))
      return std::nullopt;
    auto answer = c.readPacket();
    if (!answer || simtest::uriOf(*answer) != PLoginSignalProxyRes::uri)
      return std::nullopt;
    return decodeBody<PLoginSignalProxyRes>(*answer).resultKind;
  }
  // Reads wrapped pushes until one of `uri` comes: its whole inner packet, or empty.
  static std::string until(TcpClient& c, uint32_t uri) {
    for (int i = 0; i < kMaxPackets; ++i) {
      auto p = c.readPacket();
      if (!p)
        return {};
      if (simtest::uriOf(*p) != PSerialPack2::uri)
        continue;
      const std::string inner = decodeBody<PSerialPack2>(*p).payload;
      if (simtest::uriOf(inner) == uri)
        return inner;
    }
    return {};
  }

  SimConfig config_;
  Simulator sim_;
  SimPorts ports_;
};

TEST_F(SimAdminLinksTest, AKickedUserIsBannedAndItsLinksAreClosed) {
  TcpClient boss, y0, y1;
  ASSERT_EQ(logIn(boss, 0, kBoss), kLoginAccepted);
  ASSERT_EQ(logIn(y0, 0, kY), kLoginAccepted);
  ASSERT_EQ(logIn(y1, 1, kY), kLoginAccepted);

  PSessKickOff kick;
  kick.uid = kY;
  kick.channelId = kSid;
  kick.reason = "out";
  kick.seconds = 1;
  ASSERT_TRUE(boss.send(wrapped(1, framePacket(PSessKickOff::uri, kick))));
  for (TcpClient* link : {&y0, &y1}) {
    const std::string notice = until(*link, POnSessKickOff2::uri);
    ASSERT_FALSE(notice.empty());
    EXPECT_EQ(decodeBody<POnSessKickOff2>(notice).actorUid, kBoss);
    EXPECT_FALSE(until(*link, POnSessKickOff::uri).empty());
  }
  EXPECT_FALSE(until(boss, POnSessKickOff::uri).empty());
  EXPECT_EQ(decodeBody<PPushSessData>(until(boss, PPushSessData::uri)).removedUids,
            std::vector<uint32_t>{kY});

  // Within the ban a login is refused with kind 1.
  TcpClient again;
  EXPECT_EQ(logIn(again, 0, kY), 1u);
  // Links the user kept open are closed after two seconds; by then the ban of one second is
  // over and the user gets back in.
  const auto kicked = std::chrono::steady_clock::now();
  EXPECT_TRUE(y0.closedByPeer(kCloseWaitMs));
  EXPECT_TRUE(y1.closedByPeer(kCloseWaitMs));
  EXPECT_GE(std::chrono::steady_clock::now() - kicked, std::chrono::milliseconds(1500));
  TcpClient back;
  EXPECT_EQ(logIn(back, 0, kY), kLoginAccepted);
  EXPECT_FALSE(back.closedByPeer(kNothingMoreMs));

  // A kick of a role as high as the actor's is answered with 403 and changes nothing.
  kick.uid = kBoss;
  ASSERT_TRUE(back.send(wrapped(1, framePacket(PSessKickOff::uri, kick))));
  const std::string refused = until(back, PSessKickOff::uri);
  ASSERT_FALSE(refused.empty());
  EXPECT_EQ(simtest::resCodeOf(refused), 403u);
  EXPECT_EQ(refused.size(), 10u);
}

TEST_F(SimAdminLinksTest, APermissionMaskFollowsTheMicrophoneListAndMutedTextStops) {
  TcpClient boss, y;
  ASSERT_EQ(logIn(boss, 0, kBoss), kLoginAccepted);
  ASSERT_EQ(logIn(y, 0, kY), kLoginAccepted);
  PGetMicrophoneList ask;
  ask.sid = kSid;
  ask.subSid = kRoom;
  ask.uid = kY;
  ASSERT_TRUE(y.send(wrapped(1, framePacket(PGetMicrophoneList::uri, ask))));
  const std::string mask = until(y, PSessionPermission::uri);
  ASSERT_FALSE(mask.empty());
  EXPECT_EQ(decodeBody<PSessionPermission>(mask).uid, kY);
  EXPECT_EQ(decodeBody<PSessionPermission>(mask).permission, 4u);

  // The boss switches Y's text off: Y's private texts no longer reach the boss.
  UserSwitchBody mute;
  mute.uid = kY;
  mute.disabled = true;
  ASSERT_TRUE(boss.send(wrapped(1, framePacket(PDisableText::uri, mute))));
  EXPECT_FALSE(until(y, PDisableText::uri).empty());
  EXPECT_EQ(decodeBody<UserSwitchBody>(until(boss, PDisableText::uri)).actorUid, kBoss);
  POneChatText text;
  text.toUid = kBoss;
  text.packedText = "hi";
  ASSERT_TRUE(y.send(wrapped(2, framePacket(POneChatText::uri, text))));
  EXPECT_FALSE(boss.readable(kNothingMoreMs));
  EXPECT_TRUE(sim_.waitFor(
      [&] {
        for (const std::string& line : sim_.lines()) {
          if (line.find("private text of uid 3002 not relayed") != std::string::npos)
            return true;
        }
        return false;
      },
      kCloseWaitMs));
}

}  // namespace
