// ctest-label: threaded
// Administration seen from outside: the test's host A, at role 255 in the top channel, and a
// sessionhost child B on the simulator, which judges every request by its own roles. The
// permission checker answers through the hosts' `may`.
#include <cstdlib>
#include <functional>
#include <optional>

#include "host/options.h"
#include "tests/e2e/two_hosts.h"

namespace e2e {
namespace {

constexpr uint32_t kReception = 12346;  // where the simulator places a joining user
constexpr uint32_t kMusic = 12347;
// Operations of the permission checker.
constexpr int kOpSpeak = 15;
constexpr int kOpText = 16;
constexpr int kOpRole200 = 59;  // the user is a 200 or above in my sub-channel
constexpr int kOpMask3 = 38;    // under bit 3 of the permission mask
// The bit of operation 38 in the permission mask.
constexpr uint64_t kMaskBit3 = 4;
// How long a check that is asked again waits between its questions.
constexpr uint32_t kRetryMs = 100;
// The simulator closes the links a kicked user still has two seconds after the kick; a test
// that looks for what must not happen meanwhile watches a little longer.
constexpr uint32_t kLinksClosedMs = 2500;
// The simulator's signal proxies; a join logs in to each.
constexpr size_t kSignalProxies = 2;
// Property 275: the sub-channel's microphone queue mode.
constexpr uint16_t kPropQueueMode = 275;

class E2eAdmin : public TwoHostTest {
 protected:
  // The built-in channel with A at 255 in the top channel.
  proxysim::SimConfig channel() const {
    proxysim::SimConfig config;
    config.channel.roles.push_back({uid_, config.channel.sid, 255});
    return config;
  }
  // One command line on A.
  bool command(const std::string& line) {
    const sessionhost::CommandResult r = sessionhost::parseCommand(line);
    EXPECT_TRUE(r.ok) << line << ": " << r.error;
    return r.ok && execute(r.command);
  }
  // A's checker's answer, or none when it did not answer.
  std::optional<bool> may(int op, uint32_t uid, uint32_t channel) {
    output_.mark();
    if (!command("may " + std::to_string(op) + " " + std::to_string(uid) + " " +
                 std::to_string(channel)))
      return std::nullopt;
    if (output_.contains(": yes"))
      return true;
    if (output_.contains(": no"))
      return false;
    return std::nullopt;
  }
  // B's checker's answer.
  std::optional<bool> childMay(int op, uint32_t uid, uint32_t channel) {
    const size_t before = child().matching("may").size();
    child().command("may " + std::to_string(op) + " " + std::to_string(uid) + " " +
                    std::to_string(channel));
    if (!child().waitForCount("may", before + 1))
      return std::nullopt;
    const std::string json = child().matching("may").back().json;
    return json.find("\"allowed\":true") != std::string::npos;
  }
  // B's current sub-channel as its status line shows it, once the line came.
  std::optional<uint32_t> childSubChannel() {
    const std::string tag = "; sub-channel ";
    const size_t before = lines(child().output(), tag);
    child().command("status");
    if (!os::MessageLoop::current().runUntil([&] { return lines(child().output(), tag) > before; },
                                             kStepMs))
      return std::nullopt;
    const std::string out = child().output();
    const size_t at = out.rfind(tag) + tag.size();
    return static_cast<uint32_t>(std::strtoul(out.c_str() + at, nullptr, 10));
  }
  // Asks again, a tenth of a second apart, until `done` holds; at most kStepMs.
  bool eventually(const std::function<bool()>& done) {
    for (uint32_t waited = 0; waited < kStepMs; waited += kRetryMs) {
      if (done())
        return true;
      pumpAndWatch([] { return false; }, kRetryMs);
    }
    return done();
  }
  static size_t lines(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
      ++n;
    return n;
  }
  // Both hosts in the channel, B joined with `joinArgs` after the join text.
  void bothJoin(const proxysim::SimConfig& config, const std::string& joinArgs = "") {
    startWith(config);
    ASSERT_TRUE(join());
    ASSERT_TRUE(pumpUntilSeen("onQueueReplaced")) << context();
    ASSERT_TRUE(startChild());
    ASSERT_TRUE(child().command("join " + kJoinText + joinArgs));
    ASSERT_TRUE(child().waitFor("onQueueReplaced")) << bothContexts();
  }
};

TEST_F(E2eAdmin, AJoinWithASubChannelLandsInIt) {
  bothJoin(channel(), " " + std::to_string(kMusic));
  EXPECT_TRUE(eventually([&] { return childSubChannel() == kMusic; })) << bothContexts();
  EXPECT_EQ(
      simLines("admin: uid " + std::to_string(childUid_) + " moves to " + std::to_string(kMusic)),
      1u)
      << bothContexts();
}

// A permission triple of the channel lets A do operation 38 in the top channel; a denial mask
// with its bit, sent after A's microphone list, takes it away again.
TEST_F(E2eAdmin, ADenyMaskTakesAnOperationAway) {
  for (const bool denied : {false, true}) {
    SCOPED_TRACE(denied ? "denied" : "allowed");
    proxysim::SimConfig config = channel();
    config.channel.auths.push_back({255, 0, 6});
    if (denied)
      config.channel.denies[uid_] = kMaskBit3;
    startWith(config);
    ASSERT_TRUE(join());
    ASSERT_TRUE(pumpUntilSeen("onQueueReplaced")) << context();
    if (denied) {
      ASSERT_TRUE(sim_.waitFor([&] { return simLines("permission mask 4 for uid") == 1; }, kStepMs))
          << context();
    }
    // The mask comes right after the queue: a few turns of the loop apply it.
    EXPECT_TRUE(pumpUntil([&] { return may(kOpMask3, 0, kChannelSid) == !denied; })) << context();
    EXPECT_EQ(may(kOpMask3, 0, kChannelSid), !denied);
    endCase();
  }
}

// In a sub-channel of queue mode 2 only the queue's head may speak: first A, then B.
TEST_F(E2eAdmin, InAQueueModeSubChannelOnlyTheHeadMaySpeak) {
  proxysim::SimConfig config = channel();
  config.channel.props[kReception][kPropQueueMode] = "2";
  bothJoin(config);
  EXPECT_EQ(may(kOpSpeak, uid_, kReception), false) << bothContexts();
  ASSERT_TRUE(command("queue-join"));
  ASSERT_TRUE(child().waitFor("onTurnBegan")) << bothContexts();
  // The checker may answer for the new head a turn of the loop after the turn's notice.
  EXPECT_TRUE(eventually([&] { return may(kOpSpeak, uid_, kReception) == true; }))
      << bothContexts();
  EXPECT_EQ(childMay(kOpSpeak, childUid_, kReception), false) << bothContexts();

  ASSERT_TRUE(child().command("queue-join"));
  ASSERT_TRUE(pumpUntil([&] { return count("onItemAdded") >= 2; })) << bothContexts();
  ASSERT_TRUE(command("queue-leave"));
  ASSERT_TRUE(child().waitForCount("onTurnBegan", 2)) << bothContexts();
  EXPECT_TRUE(eventually([&] { return childMay(kOpSpeak, childUid_, kReception) == true; }))
      << bothContexts();
  EXPECT_TRUE(eventually([&] { return may(kOpSpeak, uid_, kReception) == false; }))
      << bothContexts();
}

// A drags B into another sub-channel; B's current sub-channel follows. A mutes B's text: B's
// checker no longer lets it write and B's texts stop reaching A.
TEST_F(E2eAdmin, ADragMovesBAndAMuteStopsBsText) {
  bothJoin(channel());
  const std::string b = std::to_string(childUid_);
  ASSERT_TRUE(
      command("drag " + b + " " + std::to_string(kReception) + " " + std::to_string(kMusic)));
  ASSERT_TRUE(child().waitFor("onUserDragged")) << bothContexts();
  EXPECT_TRUE(eventually([&] { return childSubChannel() == kMusic; })) << bothContexts();
  ASSERT_TRUE(
      command("drag " + b + " " + std::to_string(kMusic) + " " + std::to_string(kReception)));
  EXPECT_TRUE(eventually([&] { return childSubChannel() == kReception; })) << bothContexts();

  EXPECT_EQ(childMay(kOpText, childUid_, kReception), true) << bothContexts();
  ASSERT_TRUE(child().command("tell " + std::to_string(uid_) + " before"));
  ASSERT_TRUE(pumpUntil([&] { return count("onText") == 1; })) << bothContexts();
  ASSERT_TRUE(command("mute-text " + b + " on"));
  ASSERT_TRUE(child().waitFor("onTextDisabled")) << bothContexts();
  EXPECT_TRUE(eventually([&] { return childMay(kOpText, childUid_, kReception) == false; }))
      << bothContexts();
  ASSERT_TRUE(child().command("tell " + std::to_string(uid_) + " after"));
  EXPECT_FALSE(pumpAndWatch([&] { return count("onText") > 1; })) << bothContexts();
}

// A makes B a 200 of the top channel: both hosts hear of the role, and A's checker sees B at
// 200.
TEST_F(E2eAdmin, ARoleForBIsToldToBoth) {
  bothJoin(channel());
  const std::string b = std::to_string(childUid_);
  EXPECT_EQ(may(kOpRole200, childUid_, kChannelSid), false) << bothContexts();
  ASSERT_TRUE(command("role " + b + " " + std::to_string(kChannelSid) + " 200"));
  ASSERT_TRUE(pumpUntilSeen("onUserRoleChanged")) << bothContexts();
  ASSERT_TRUE(child().waitFor("onUserRoleChanged")) << bothContexts();
  EXPECT_TRUE(eventually([&] { return may(kOpRole200, childUid_, kChannelSid) == true; }))
      << bothContexts();
}

// A kicks B out of the channel for a minute: each host shows the kick once, with code 1; B's
// session ends with the reason and does not come back by itself; B's own rejoin is refused once
// (the ban) and nothing retries.
TEST_F(E2eAdmin, AKickForAMinuteEndsBsSessionAndItsRejoinIsRefused) {
  bothJoin(channel());
  const std::string b = std::to_string(childUid_);
  ASSERT_TRUE(command("kick " + b + " " + std::to_string(kChannelSid) + " 1 too loud"));
  ASSERT_TRUE(pumpUntilSeen("onKickOff")) << bothContexts();
  ASSERT_TRUE(child().waitFor("onKickOff")) << bothContexts();
  ASSERT_TRUE(child().waitFor("onError:6")) << bothContexts();
  ASSERT_TRUE(child().waitFor("channelEnded")) << bothContexts();
  EXPECT_NE(child().output().find("kicked off: \"too loud\""), std::string::npos) << bothContexts();
  // The simulator closes what B still has open two seconds after the kick; B logs in nowhere
  // meanwhile, and each host saw the one notice.
  const size_t logins = simLines(": login of uid " + b);
  EXPECT_FALSE(
      pumpAndWatch([&] { return simLines(": login of uid " + b) > logins; }, kLinksClosedMs))
      << bothContexts();
  EXPECT_EQ(count("onKickOff"), 1u) << bothContexts();
  ASSERT_EQ(child().matching("onKickOff").size(), 1u) << bothContexts();
  EXPECT_NE(child().matching("onKickOff")[0].json.find("\"code\":1"), std::string::npos)
      << bothContexts();

  // B logs in to both signal proxies at once, so each may refuse it once; a retry would be a
  // third refusal.
  const size_t before = simLines("uid " + b + " is banned");
  ASSERT_TRUE(child().command("join " + kJoinText));
  ASSERT_TRUE(child().waitFor("onState:8")) << bothContexts();
  EXPECT_TRUE(eventually([&] { return simLines("uid " + b + " is banned") > before; }))
      << bothContexts();
  EXPECT_FALSE(pumpAndWatch(
      [&] { return simLines("uid " + b + " is banned") > before + kSignalProxies; },
      kLinksClosedMs))
      << bothContexts();
  EXPECT_EQ(child().matching("onState:8").size(), 1u) << bothContexts();
  EXPECT_EQ(child().matching("onLoggedIn").size(), 1u) << bothContexts();
}

TEST_F(E2eAdmin, AfterAKickOfNoMinutesBGetsBackInAtOnce) {
  bothJoin(channel());
  ASSERT_TRUE(command("direct-kick " + std::to_string(childUid_) + " 0 once"));
  ASSERT_TRUE(child().waitFor("channelEnded")) << bothContexts();
  ASSERT_TRUE(child().command("join " + kJoinText));
  ASSERT_TRUE(child().waitForCount("onLoggedIn", 2)) << bothContexts();
  EXPECT_FALSE(child().saw("onState:8")) << bothContexts();
}

// B's kick of A is refused by the servers, and B hears why.
TEST_F(E2eAdmin, BsKickOfAIsRefused) {
  bothJoin(channel());
  ASSERT_TRUE(child().command("kick " + std::to_string(uid_) + " " + std::to_string(kChannelSid) +
                              " 1 mutiny"));
  ASSERT_TRUE(child().waitFor("onOperatorFailed")) << bothContexts();
  EXPECT_NE(child().matching("onOperatorFailed")[0].json.find("\"kind\":6"), std::string::npos)
      << bothContexts();
  EXPECT_FALSE(pumpAndWatch([&] { return saw("onKickOff"); })) << bothContexts();
}

}  // namespace
}  // namespace e2e
