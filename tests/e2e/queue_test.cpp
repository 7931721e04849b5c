// ctest-label: threaded
// The microphone queue through the simulator: the host's user A, a manager of the channel, and
// a second user B on a plain connection of their own, in one sub-channel's queue: joins, turns,
// kick-offs and their refusal, a turn that times out, a chorus, and the join debounce.
#include <optional>
#include <string>

#include "lists/queue_packets.h"
#include "session/packets/login_packets.h"
#include "tests/e2e/e2e_fixture.h"
#include "tests/sim/sim_test_client.h"
#include "transport/serial_packets.h"

namespace e2e {
namespace {

using namespace protocol::session;
using proxysim::Where;

constexpr uint32_t kUidB = 9020;

// User B: logged in on the first signal proxy, sending wrapped requests and reading the pushes.
class OtherUser {
 public:
  bool logIn(uint16_t port) {
    if (!link_.connect(port))
      return false;
    PLoginSignalProxy2 login;
    login.uid = kUidB;
    login.sid = kChannelSid;
    login.cookie = "cookie";
    login.infoText1 = "bee";
    if (!link_.send(proxysim::framePacket(PLoginSignalProxy2::uri, login)))
      return false;
    auto answer = link_.readPacket();
    return answer && simtest::uriOf(*answer) == PLoginSignalProxyRes::uri;
  }
  bool send(uint32_t uri, const sox::Marshallable& request) {
    proxysim::SerialPack w;
    w.counter = ++counter_;
    w.packet = proxysim::framePacket(uri, request);
    return link_.send(proxysim::framePacket(kUriSerialPack, w));
  }
  // The next pushed packet with that inner URI (others are skipped); its inner packet.
  std::optional<std::string> await(uint32_t uri) {
    for (int i = 0; i < 50; ++i) {
      auto packet = link_.readPacket(kStepMs);
      if (!packet)
        return std::nullopt;
      if (simtest::uriOf(*packet) != PSerialPack2::uri)
        continue;
      const auto w = simtest::decodeBody<PSerialPack2>(*packet);
      if (simtest::uriOf(w.payload) == uri)
        return w.payload;
    }
    return std::nullopt;
  }

 private:
  simtest::TcpClient link_;
  uint32_t counter_ = 0;
};

class E2eQueue : public E2eTest {
 protected:
  void startChannel(uint32_t turnSeconds) {
    proxysim::SimConfig config;
    config.channel.queueTurnSeconds = turnSeconds;
    config.channel.props[config.channel.sid][313] = "1";
    config.channel.managers.push_back({config.channel.sid, uid_, 200, "ay"});
    startWith(config);
    ASSERT_TRUE(join());
    ASSERT_TRUE(pumpUntilSeen("onQueueReplaced")) << context();
    ASSERT_TRUE(b_.logIn(sim_.ports().signal[0])) << context();
  }
  bool queue(const std::string& verb, uint32_t uid = 0, const std::string& word = "") {
    sessionhost::Command c;
    c.kind = sessionhost::Command::Kind::kQueue;
    c.field = verb;
    c.ids[0] = uid;
    c.text = word;
    return execute(c);
  }
  // The host's queue as its "queue" command shows it.
  std::string shown() {
    output_.mark();
    queue("queue");
    return output_.text();
  }
  std::string key(uint32_t uid) const { return std::to_string(uid) + "_@U"; }

  OtherUser b_;
};

TEST_F(E2eQueue, JoinsTurnsKickOffsChorusAndDebounce) {
  startChannel(30);
  // B joins: B's turn begins, for A and for B.
  PJoinQueue join;
  ASSERT_TRUE(b_.send(PJoinQueue::uri, join));
  ASSERT_TRUE(pumpUntilSeen("onTurnBegan")) << context();
  EXPECT_TRUE(output_.contains("turn of \"" + key(kUidB) + "\"")) << context();
  ASSERT_TRUE(b_.await(PTurnQueue::uri)) << context();

  // A joins behind B.
  ASSERT_TRUE(queue("queue-join"));
  ASSERT_TRUE(b_.await(PJoinQueue::uri)) << context();
  ASSERT_TRUE(pumpUntil([&] {
    return shown().find("queue [" + std::to_string(kUidB) + " bee, " + std::to_string(uid_)) !=
           std::string::npos;
  })) << context();

  // B's kick-off of A is refused: logged, pushed nowhere.
  PKickOffQueue kickA;
  kickA.kickedUid = uid_;
  ASSERT_TRUE(b_.send(PKickOffQueue::uri, kickA));
  ASSERT_TRUE(sim_.waitFor([&] { return simLines("kick-off of uid " + std::to_string(uid_)) > 0; },
                           kStepMs))
      << context();
  EXPECT_FALSE(pumpAndWatch([&] { return saw("onKickedOffQueue"); })) << context();

  // A, a manager, kicks B off; A's turn begins on both sides.
  const size_t turns = count("onTurnBegan");
  ASSERT_TRUE(queue("queue-kick", kUidB));
  ASSERT_TRUE(pumpUntilSeen("onKickedOffQueue")) << context();
  ASSERT_TRUE(pumpUntil([&] { return count("onTurnBegan") > turns; })) << context();
  EXPECT_TRUE(shown().find("queue [" + std::to_string(uid_) + " user" + std::to_string(uid_) +
                           "]") != std::string::npos)
      << context();
  ASSERT_TRUE(b_.await(PKickOffQueue::uri)) << context();
  const auto bTurn = b_.await(PTurnQueue::uri);
  ASSERT_TRUE(bTurn) << context();
  EXPECT_EQ(simtest::decodeBody<PTurnQueue>(*bTurn).uid, uid_);

  // B joins again; A, the head, invites B, who accepts: both hear of the member.
  const size_t added = count("onItemAdded");
  ASSERT_TRUE(b_.send(PJoinQueue::uri, join));
  ASSERT_TRUE(pumpUntil([&] { return count("onItemAdded") > added; })) << context();
  ASSERT_TRUE(queue("chorus-invite", kUidB));
  const auto invitation = b_.await(PInviteChorus::uri);
  ASSERT_TRUE(invitation) << context();
  EXPECT_EQ(simtest::decodeBody<PInviteChorus>(*invitation).targetUid, kUidB);
  ASSERT_TRUE(pumpUntilSeen("onChorusInvite")) << context();
  PInviteChorusRes yes;
  yes.sid = kChannelSid;
  yes.headUid = uid_;
  yes.memberUid = kUidB;
  ASSERT_TRUE(b_.send(PInviteChorusRes::uri, yes));
  ASSERT_TRUE(b_.await(PInviteChorusRes::uri)) << context();
  ASSERT_TRUE(pumpUntilSeen("onChorusMember")) << context();
  EXPECT_TRUE(shown().find("chorus " + std::to_string(uid_) + " " + std::to_string(kUidB)) !=
              std::string::npos)
      << context();

  // Two quick joins of A (after leaving) reach the simulator as one request.
  ASSERT_TRUE(queue("queue-leave"));
  ASSERT_TRUE(pumpUntilSeen("onLeftQueue")) << context();
  const std::string joins = "uid " + std::to_string(uid_) + " joins";
  ASSERT_TRUE(pumpUntil([&] { return simLines(joins) == 1; })) << context();
  // The debounce of the first join may still run: wait it out on the host's loop.
  pumpAndWatch([] { return false; }, 1100);
  ASSERT_TRUE(queue("queue-join"));
  ASSERT_TRUE(queue("queue-join"));
  ASSERT_TRUE(pumpUntil([&] { return simLines(joins) == 2; })) << context();
  EXPECT_FALSE(pumpAndWatch([&] { return simLines(joins) > 2; })) << context();
  EXPECT_EQ(simLines("join by uid " + std::to_string(uid_) + " refused"), 0u) << context();
}

TEST_F(E2eQueue, AShortTurnTimesOutAndEmptiesTheQueue) {
  startChannel(1);
  ASSERT_TRUE(queue("queue-join"));
  ASSERT_TRUE(pumpUntilSeen("onTurnBegan")) << context();
  ASSERT_TRUE(pumpUntilSeen("onTurnTimedOut")) << context();
  const auto timedOut = b_.await(PTimeOutQueue::uri);
  ASSERT_TRUE(timedOut) << context();
  EXPECT_EQ(simtest::decodeBody<PTimeOutQueue>(*timedOut).uid, uid_);
  EXPECT_TRUE(shown().find("queue [], left 0") != std::string::npos) << context();
  // Nothing follows: no second turn.
  EXPECT_FALSE(pumpAndWatch([&] { return count("onTurnBegan") > 1; })) << context();
}

}  // namespace
}  // namespace e2e
