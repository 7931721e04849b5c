// ctest-label: threaded
// The microphone queue seen by two hosts on one sub-channel: the test's host A, a manager of the
// channel, and a sessionhost child B. Turns begin on both, a manager's kick-off moves the turn,
// B's kick-off of A is refused, and an accepted chorus invitation shows the member on both.
#include "tests/e2e/two_hosts.h"

namespace e2e {
namespace {

class E2eQueueTwoHosts : public TwoHostTest {
 protected:
  bool queue(const std::string& verb, uint32_t uid = 0, const std::string& word = "") {
    sessionhost::Command c;
    c.kind = sessionhost::Command::Kind::kQueue;
    c.field = verb;
    c.ids[0] = uid;
    c.text = word;
    return execute(c);
  }
  std::string key(uint32_t uid) const { return std::to_string(uid) + "_@U"; }
  // The head key of each turn the child saw.
  std::vector<std::string> childTurns() {
    std::vector<std::string> heads;
    for (const auto& e : child().matching("onTurnBegan"))
      heads.push_back(e.json.find(key(childUid_)) != std::string::npos ? "B" : "A");
    return heads;
  }
};

TEST_F(E2eQueueTwoHosts, TurnsKickOffsAndAChorusOnBothHosts) {
  proxysim::SimConfig config;
  config.channel.props[config.channel.sid][313] = "1";
  config.channel.managers.push_back({config.channel.sid, uid_, 200, "ay"});
  startWith(config);
  ASSERT_TRUE(join());
  ASSERT_TRUE(pumpUntilSeen("onQueueReplaced")) << context();
  ASSERT_TRUE(startChild());
  ASSERT_TRUE(child().command("join " + kJoinText));
  ASSERT_TRUE(child().waitFor("onQueueReplaced")) << bothContexts();

  // B joins: B's turn begins on both hosts.
  ASSERT_TRUE(child().command("queue-join"));
  ASSERT_TRUE(child().waitFor("onTurnBegan")) << bothContexts();
  ASSERT_TRUE(pumpUntilSeen("onTurnBegan")) << bothContexts();
  EXPECT_TRUE(output_.contains("turn of \"" + key(childUid_) + "\"")) << bothContexts();

  // A joins behind; B's kick-off of A is refused and changes nothing.
  ASSERT_TRUE(queue("queue-join"));
  ASSERT_TRUE(child().waitForCount("onItemAdded", 2)) << bothContexts();
  ASSERT_TRUE(child().command("queue-kick " + std::to_string(uid_)));
  ASSERT_TRUE(sim_.waitFor(
      [&] { return simLines("kick-off of uid " + std::to_string(uid_) + " by uid") > 0; }, kStepMs))
      << bothContexts();
  EXPECT_FALSE(pumpAndWatch([&] { return saw("onKickedOffQueue"); })) << bothContexts();

  // A, a manager, kicks B off: A's turn begins on both hosts.
  ASSERT_TRUE(queue("queue-kick", childUid_));
  ASSERT_TRUE(pumpUntilSeen("onKickedOffQueue")) << bothContexts();
  ASSERT_TRUE(child().waitFor("onKickedOffQueue")) << bothContexts();
  ASSERT_TRUE(child().waitForCount("onTurnBegan", 2)) << bothContexts();
  EXPECT_EQ(childTurns(), (std::vector<std::string>{"B", "A"})) << bothContexts();
  ASSERT_TRUE(pumpUntil([&] { return count("onTurnBegan") >= 2; })) << bothContexts();
  EXPECT_EQ(count("onTurnBegan"), 2u) << bothContexts();

  // B joins again (after its one join a second); A, the head, invites B; B accepts: both hear
  // of the chorus member.
  pumpAndWatch([] { return false; }, 1100);
  ASSERT_TRUE(child().command("queue-join"));
  ASSERT_TRUE(pumpUntil([&] { return count("onItemAdded") >= 3; })) << bothContexts();
  ASSERT_TRUE(queue("chorus-invite", childUid_));
  ASSERT_TRUE(child().waitFor("onChorusInvite")) << bothContexts();
  ASSERT_TRUE(child().command("chorus-answer " + std::to_string(uid_) + " yes"));
  ASSERT_TRUE(pumpUntilSeen("onChorusMember")) << bothContexts();
  ASSERT_TRUE(child().waitFor("onChorusMember")) << bothContexts();
  output_.mark();
  ASSERT_TRUE(queue("queue"));
  EXPECT_TRUE(output_.contains("chorus " + std::to_string(uid_) + " " + std::to_string(childUid_)))
      << bothContexts();
  ASSERT_TRUE(child().command("queue"));
  ASSERT_TRUE(child().waitFor("queue")) << bothContexts();
  EXPECT_NE(child().matching("queue").back().json.find("\"chorus\":\"" + std::to_string(uid_) +
                                                       " " + std::to_string(childUid_) + "\""),
            std::string::npos)
      << bothContexts();

  ASSERT_TRUE(child().command("leave"));
  ASSERT_TRUE(child().waitFor("moduleReleased")) << bothContexts();
  EXPECT_EQ(child().quit(), 0) << bothContexts();
}

}  // namespace
}  // namespace e2e
