// Joining: sid texts, refusals, the lbs request and the answers of the lbs step.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "packing/pack.h"
#include "protocol/module_msgs.h"
#include "session/session_lbs_packets.h"
#include "tests/support/session_manager_fixture.h"

namespace {

using protocol::session::PSessionLbs;
using protocol::session::SessionImp;
using test::lbsAnswer;

class SessionJoinTest : public test::SessionManagerFixture {
 protected:
  // The sids of the lbs requests sent so far.
  std::vector<uint32_t> lbsRequests() {
    std::vector<uint32_t> sids;
    for (const auto& p : host_.sentPackets()) {
      if (p.uri != PSessionLbs::uri)
        continue;
      PSessionLbs lbs;
      sox::Unpack up(p.body.data(), p.body.size());
      lbs.unmarshal(up);
      EXPECT_EQ(lbs.loginInt, kLoginInt1);
      sids.push_back(lbs.sid);
    }
    return sids;
  }
};

TEST_F(SessionJoinTest, SidTexts) {
  const struct {
    std::u16string text;
    uint32_t sid;  // 0: no session
  } cases[] = {
      {u"42", 42},
      {u" 42", 42},
      {u"\t 7", 7},
      {u"0", 0},
      {u"", 0},
      {u"abc", 0},
      {u"-5", 0},
      {u"12x", 12},
      {u"4294967296", 4294967295u},
      {u"99999999999999999999", 4294967295u},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sid);
    host_.clear();
    sink_.events.clear();
    SessionImp* session = join(c.text);
    if (c.sid == 0) {
      EXPECT_EQ(session, nullptr);
      EXPECT_TRUE(manager().isIdle());
      EXPECT_TRUE(host_.received().empty());
      EXPECT_TRUE(sink_.events.empty());
      EXPECT_EQ(protocol::session::SingleSessionManager::liveCount(), 0);
      continue;
    }
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(manager().findSession(c.sid), session);
    EXPECT_EQ(lbsRequests(), std::vector<uint32_t>{c.sid});
    EXPECT_EQ(sink_.events, std::vector<std::string>{"onState 0"});
    EXPECT_EQ(sink_.lastSession, session);
    // Logout takes it away at once, without a message.
    host_.clear();
    send(test::localUserMsg(kUid, false));
    EXPECT_TRUE(manager().isIdle());
    EXPECT_TRUE(host_.received().empty());
    EXPECT_EQ(protocol::session::SingleSessionManager::liveCount(), 0);
    send(test::localUserMsg(kUid, true));
  }
}

TEST_F(SessionJoinTest, SecondJoinOfSameSidYieldsNothing) {
  SessionImp* first = join(u"42");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(join(u" 42"), nullptr);
  EXPECT_EQ(manager().findSession(42), first);
  EXPECT_EQ(lbsRequests(), std::vector<uint32_t>{42});
  EXPECT_EQ(sink_.events, std::vector<std::string>{"onState 0"});
  EXPECT_EQ(protocol::session::SingleSessionManager::liveCount(), 1);
}

TEST_F(SessionJoinTest, NoUserDataYieldsNothing) {
  Userstore::admin::removeUser(kUid);
  EXPECT_EQ(join(u"42"), nullptr);
  EXPECT_TRUE(manager().isIdle());
  EXPECT_TRUE(host_.received().empty());
  EXPECT_EQ(protocol::session::SingleSessionManager::liveCount(), 0);
}

TEST_F(SessionJoinTest, JoinReopensLogCreatesChannelDataAndKeepsSubChannel) {
  ASSERT_NE(join(u"42", u" 77"), nullptr);
  // The log switches to the local user's own file.
  EXPECT_NE(logtest::currentFileName().find("protocol.alice.log"), std::string::npos)
      << logtest::currentFileName();
  EXPECT_EQ(Userstore::admin::channelDataIds(kUid), std::vector<uint32_t>{42});
  EXPECT_EQ(instance(42)->getTargetSubSid(), 77u);
  EXPECT_TRUE(instance(42)->isWaiting());
  EXPECT_FALSE(manager().isIdle());
}

TEST_F(SessionJoinTest, SidWaitingForDeletionCanBeJoinedAgain) {
  ASSERT_NE(join(u"42"), nullptr);
  ASSERT_NE(join(u"43"), nullptr);
  answerLbs(lbsAnswer(500, 42, 42, {{"error", "x"}}));
  ASSERT_EQ(manager().delayListSize(), 1u);
  SessionImp* again = join(u"42");
  ASSERT_NE(again, nullptr);
  tick();
  EXPECT_EQ(manager().findSession(42), again);
  EXPECT_EQ(protocol::session::SingleSessionManager::liveCount(), 2);
}

// A sid left and joined again while the left instance's give-up is still due: the give-up
// time passes after the rejoin and before the tick that frees the left instance.
TEST_F(SessionJoinTest, RejoinOutlivesTheTimersOfTheLeftInstance) {
  const struct {
    const char* name;
    bool bigReconnect;
    uint32_t giveUpMs;  // after the join, or after the big reconnect started
  } cases[] = {
      {"login timer", false, 60000},
      {"reconnect timer", true, 70000},
  };
  ASSERT_NE(join(u"43"), nullptr);  // another channel keeps the module-message path open
  acceptLbs(43);
  uint32_t now = 0;
  auto advanceTo = [&](uint32_t at) {
    clock_.advance(at - now);
    now = at;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // 250 ms past a tick, so that the give-up falls between two ticks.
    const uint32_t start = (now / kTickMs + 1) * kTickMs + 250;
    advanceTo(start);
    SessionImp* left = join(u"42");
    ASSERT_NE(left, nullptr);
    protocol::session::SingleSessionManager* old = instance(42);
    if (c.bigReconnect) {
      acceptLbs(42);
      old->startBigReconnect();
    }
    advanceTo(start + c.giveUpMs - 150);  // the last tick before the give-up has run
    sink_.events.clear();
    left->leave();
    EXPECT_FALSE(old->isLoginTimerRunning());
    EXPECT_FALSE(old->isReconnectTimerRunning());
    EXPECT_FALSE(old->isWaiting());

    test::RecordingSink rejoinSink;
    auto* rejoined = static_cast<SessionImp*>(manager().join(u"42", &rejoinSink, u""));
    ASSERT_NE(rejoined, nullptr);
    advanceTo(start + c.giveUpMs + 150);
    EXPECT_EQ(manager().delayListSize(), 1u);  // the left instance, not yet freed
    advanceTo(now + kTickMs);
    EXPECT_EQ(manager().delayListSize(), 0u);
    EXPECT_TRUE(sink_.events.empty());
    EXPECT_EQ(rejoinSink.events, std::vector<std::string>{"onState 0"});
    ASSERT_EQ(manager().findSession(42), rejoined);
    acceptLbs(42);
    EXPECT_FALSE(instance(42)->isWaiting());  // the rejoin took its lbs answer
    EXPECT_EQ(protocol::session::SingleSessionManager::liveCount(), 2);

    rejoined->leave();
    advanceTo(now + kTickMs);
  }
}

// Refusals of the lbs step: what the sink hears and whether the session goes.
TEST_F(SessionJoinTest, LbsAnswersAndRefusals) {
  const std::string one("\x01\x00\x00\x00", 4);
  const std::string zero("\x00\x00\x00\x00", 4);
  const struct {
    const char* name;
    uint32_t status;
    std::map<std::string, std::string> props;
    int32_t resCode;
    std::vector<std::string> events;  // after "onState 0"
    bool deleted;
  } cases[] = {
      {"frozen 1", 403, {{"frozen", one}}, 200, {"onState 15"}, true},
      {"frozen 0", 403, {{"frozen", zero}}, 200, {"onState 12"}, true},
      {"frozen short", 403, {{"frozen", "\x02"}}, 200, {"onState 15"}, true},
      {"frozen high byte",
       403,
       {{"frozen", std::string("\0\0\0\x01", 4)}},
       200,
       {"onState 15"},
       true},
      {"frozen over locked", 403, {{"frozen", zero}, {"locked", one}}, 200, {"onState 12"}, true},
      {"locked 0", 403, {{"locked", zero}}, 200, {"onState 16"}, true},
      {"locked 5", 403, {{"locked", "\x05"}}, 200, {"onState 17"}, true},
      {"403 bare", 403, {}, 200, {}, false},
      {"name", 418, {{"name", "caf\xc3\xa9"}}, 200, {"onNameRefused 42 42 caf\xc3\xa9"}, true},
      {"418 bare", 418, {{"error", "x"}}, 200, {}, false},
      {"error", 500, {{"error", ""}}, 200, {"onState 5"}, true},
      {"other bare", 302, {{"frozen", one}}, 200, {}, false},
      {"resCode", 403, {{"frozen", one}}, 404, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sink_.events.clear();
    ASSERT_NE(join(u"42"), nullptr);
    host_.clear();
    journal().clear();
    answerLbs(lbsAnswer(c.status, 42, 42, c.props), c.resCode);
    std::vector<std::string> expected{"onState 0"};
    expected.insert(expected.end(), c.events.begin(), c.events.end());
    EXPECT_EQ(sink_.events, expected);
    if (c.deleted) {
      EXPECT_EQ(manager().findSession(42), nullptr);
      EXPECT_EQ(manager().delayListSize(), 1u);
      // The lbs step stops the timers when it takes the answer, the deletion once more.
      EXPECT_EQ(journal(), (std::vector<std::string>{"stopTimers 42", "stopTimers 42",
                                                     "stopRecv 42", "stopChannel 42"}));
      EXPECT_EQ(host_.receivedTypes(),
                (std::vector<int32_t>{protocol::ServiceMsg_InstanceManage::kType,
                                      protocol::CommonMsg_DelayDeleteModule::kType}));
      EXPECT_TRUE(Userstore::admin::channelDataIds(kUid).empty());
      // Deleted only by the tick.
      EXPECT_EQ(protocol::session::SingleSessionManager::liveCount(), 1);
      tick();
      EXPECT_EQ(protocol::session::SingleSessionManager::liveCount(), 0);
      // The path to the host stays closed after the delete-module message.
      module_->setDisabled(false);
    } else {
      ASSERT_NE(instance(42), nullptr);
      EXPECT_TRUE(instance(42)->isWaiting());
      EXPECT_TRUE(host_.received().empty());
      send(test::localUserMsg(kUid, false));
      send(test::localUserMsg(kUid, true));
    }
  }
}

TEST_F(SessionJoinTest, LbsAnswerForUnknownOrIdleInstanceIsIgnored) {
  ASSERT_NE(join(u"42"), nullptr);
  answerLbs(lbsAnswer(500, 43, 44, {{"error", ""}}));
  EXPECT_NE(manager().findSession(42), nullptr);
  instance(42)->setWaiting(false);
  answerLbs(lbsAnswer(500, 42, 42, {{"error", ""}}));
  EXPECT_NE(manager().findSession(42), nullptr);
  EXPECT_EQ(sink_.events, std::vector<std::string>{"onState 0"});
}

TEST_F(SessionJoinTest, AcceptedLbsAnswerRekeysUnderChannelSid) {
  SessionImp* session = join(u"100", u"9");
  ASSERT_NE(session, nullptr);
  Userstore::comptr<Userstore::IChannelData> before;
  Userstore::getUserData(kUid)->getChannelData(before.out(), 100);
  journal().clear();
  answerLbs(lbsAnswer(200, 12345, 100,
                      {{"session", proxyAnswer()}, {"redirectAsid", "77"}, {"ServiceProxy2", "sp"}},
                      31));
  EXPECT_EQ(manager().findSession(12345), session);
  EXPECT_EQ(manager().findSession(100), nullptr);
  EXPECT_EQ(instance(12345)->getKeySid(), 12345u);
  EXPECT_FALSE(instance(12345)->isWaiting());
  EXPECT_TRUE(instance(12345)->isProxyApplied());
  EXPECT_EQ(session->getSid(), 12345u);
  EXPECT_EQ(session->getAsid(), 100u);
  EXPECT_EQ(session->getTargetSubSid(), 9u);
  EXPECT_EQ(session->getAppsRequestValue(), 31u);
  EXPECT_EQ(session->getRedirectAsid(), 77u);
  EXPECT_TRUE(instance(12345)->isProxyAnswerSeen());
  // The service-proxy value was read (it is no list: the instance is reported without one).
  EXPECT_EQ(aliveReports(12345), 1u);
  EXPECT_EQ(Userstore::admin::channelDataIds(kUid), std::vector<uint32_t>{12345});
  Userstore::comptr<Userstore::IChannelData> after;
  Userstore::getUserData(kUid)->getChannelData(after.out(), 12345);
  EXPECT_EQ(after.get(), before.get());
  EXPECT_EQ(journal(), (std::vector<std::string>{
                           "stopTimers 100", "feed 12345 " + std::to_string(proxyAnswer().size()),
                           "stopRecv 12345"}));
  // A second answer is not taken: the instance no longer waits.
  answerLbs(lbsAnswer(500, 12345, 100, {{"error", ""}}));
  EXPECT_EQ(manager().findSession(12345), session);
}

// A "session" value whose proxy answer never reaches its handler starts a big reconnect, so the
// session does not wait for ever; a handler that ran and refused leaves it alone.
TEST_F(SessionJoinTest, UnusableSessionValueStartsBigReconnect) {
  const struct {
    const char* name;
    std::string blob;
    bool reject;
    bool reconnect;
    bool applied;
  } cases[] = {
      {"good", proxyAnswer(), false, false, true},
      {"refused by its handler", proxyAnswer(2), true, false, false},
      {"short", "abc", false, true, false},
      {"empty", "", false, true, false},
      {"other uri", test::framedPacket(999, "addr"), false, true, false},
      {"length mismatch", proxyAnswer() + "x", false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host_.clear();
    SessionImp* session = join(u"42");
    ASSERT_NE(session, nullptr);
    // A refusing handler queues the instance for deletion; it lives until the next tick.
    protocol::session::SingleSessionManager* joined = instance(42);
    journal().clear();
    answerLbs(lbsAnswer(200, 42, 42, {{"session", c.blob}, {"ServiceProxy2", "sp"}}));
    const bool reconnected =
        std::find(journal().begin(), journal().end(), "bigReconnect 42") != journal().end();
    EXPECT_EQ(reconnected, c.reconnect);
    EXPECT_EQ(instance(42) == nullptr, c.reject);
    EXPECT_EQ(joined->isProxyApplied(), c.applied);
    // The service-proxy value is read only after an applied proxy answer.
    EXPECT_EQ(aliveReports(42), c.applied ? 1u : 0u);
    send(test::localUserMsg(kUid, false));
    send(test::localUserMsg(kUid, true));
  }
}

// An instance stored under the other key of an accepted answer goes to deferred deletion
// before anything is re-keyed: it is never leaked live, the map never looks empty and the
// taken instance keeps its channel data.
TEST_F(SessionJoinTest, DisplacedInstanceGoesToDeferredDeletion) {
  ASSERT_NE(join(u"100"), nullptr);
  SessionImp* target = join(u"12345");
  ASSERT_NE(target, nullptr);
  Userstore::comptr<Userstore::IChannelData> targetData;
  Userstore::getUserData(kUid)->getChannelData(targetData.out(), 12345);
  host_.clear();
  journal().clear();
  answerLbs(lbsAnswer(200, 12345, 100, {{"session", proxyAnswer()}}));
  EXPECT_EQ(manager().findSession(12345), target);
  EXPECT_EQ(manager().findSession(100), nullptr);
  EXPECT_EQ(manager().delayListSize(), 1u);
  EXPECT_EQ(journal(),
            (std::vector<std::string>{
                "stopTimers 12345", "stopTimers 100", "stopRecv 100", "stopChannel 100",
                "feed 12345 " + std::to_string(proxyAnswer().size()), "stopRecv 12345"}));
  std::vector<const protocol::ServiceMsg_InstanceManage*> manages;
  for (const auto* m : host_.messagesOf<protocol::ServiceMsg_InstanceManage>()) {
    if (m->alive == 0)
      manages.push_back(m);
  }
  ASSERT_EQ(manages.size(), 1u);
  EXPECT_EQ(manages[0]->sid, 100);
  // The taken instance read the answer's service proxies (none: it is reported without them).
  EXPECT_EQ(aliveReports(12345), 1u);
  EXPECT_TRUE(host_.messagesOf<protocol::CommonMsg_DelayDeleteModule>().empty());
  EXPECT_FALSE(module_->isDisabled());
  Userstore::comptr<Userstore::IChannelData> now;
  Userstore::getUserData(kUid)->getChannelData(now.out(), 12345);
  EXPECT_EQ(now.get(), targetData.get());
  EXPECT_EQ(Userstore::admin::channelDataIds(kUid), std::vector<uint32_t>{12345});
  tick();
  EXPECT_EQ(protocol::session::SingleSessionManager::liveCount(), 1);
}

TEST_F(SessionJoinTest, ServiceProxyOfLbsAnswerNeedsAppliedProxiesAndStaticSid) {
  // Without a "session" value nothing is applied, so the service proxies are not taken.
  ASSERT_NE(join(u"42"), nullptr);
  answerLbs(lbsAnswer(200, 42, 42, {{"ServiceProxy2", "sp"}}));
  EXPECT_EQ(aliveReports(42), 0u);
  // A dynamic sid never takes them.
  ASSERT_NE(join(u"3000000001"), nullptr);
  answerLbs(lbsAnswer(200, 3000000001u, 3000000001u,
                      {{"session", proxyAnswer()}, {"ServiceProxy2", "sp"}}));
  EXPECT_TRUE(instance(3000000001u)->isProxyApplied());
  EXPECT_EQ(aliveReports(3000000001u), 0u);
}

}  // namespace
