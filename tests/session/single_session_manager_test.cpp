// The single-session manager: the lbs retries of a join and of a big reconnect, the wiring of
// intake, transport and session, and packets fed back into the intake.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "session/session_lbs_packets.h"
#include "tests/support/session_manager_fixture.h"
#include "transport/sess_data_handler.h"
#include "wire/form_entry.h"

namespace {

using protocol::session::PSessionLbs;
using protocol::session::PSessionRes;
using protocol::session::SessionImp;
using protocol::session::SingleSessionManager;

// The numeric id of the channel that the tests join as u"42"; the manager's lookups and the
// journal's lines go by it.
constexpr uint32_t kSid = 42;

// The fixture drives one manager on a fake clock: tests move time with advanceTo(), then read what
// was sent from host_, what the user interface was told from sink_, and teardown steps from
// journal().
class SingleSessionTest : public test::SessionManagerFixture {
 protected:
  // Counts since the last host_.clear(), so a test that expects absolute numbers after an earlier
  // exchange clears the host first. The local copy makes begin() and end() belong to the same
  // container.
  size_t lbsRequests() const {
    const auto sent = host_.sentPackets();
    return static_cast<size_t>(std::count_if(
        sent.begin(), sent.end(), [](const auto& p) { return p.uri == PSessionLbs::uri; }));
  }
  // Compares the whole entry, id included: "bigReconnect 42" matches, "bigReconnect" alone would
  // not.
  bool journaled(const std::string& step) {
    return std::find(journal().begin(), journal().end(), step) != journal().end();
  }
  // Advances the clock to `atMs` after the start of the test step.
  void advanceTo(uint32_t atMs) {
    // The difference is unsigned, so times must not go backwards within a test: a smaller atMs
    // would wrap to a huge step. Going from 9999 to 10000 advances the clock by 1 ms.
    clock_.advance(atMs - now_);
    now_ = atMs;
  }
  // A version-3 proxy answer that names no signal proxy.
  static std::string withoutSignalProxies() {
    // The version has to be the accepted one; otherwise the answer would be turned down for its
    // version, which deletes the session, before the missing proxies could matter.
    PSessionRes answer;
    answer.version = PSessionRes::kVersion;
    core::OutPacket out(PSessionRes::uri, answer);
    out.packHeader();
    return std::string(out.data(), out.packetSize());
  }
  uint32_t now_ = 0;
};

// The timer fires every 10 seconds. The join's request plus the firings at 10000 to 50000 make six
// requests; the sixth firing, at 60000, gives up instead of asking again.
TEST_F(SingleSessionTest, JoinWithoutAnswerRetriesFiveTimesThenGivesUp) {
  SessionImp* session = join(u"42");
  ASSERT_NE(session, nullptr);
  SingleSessionManager* instance = this->instance(kSid);
  EXPECT_TRUE(instance->isWaiting());
  // {time in ms, lbs requests so far}; the join itself sent the first.
  const struct {
    uint32_t at;
    size_t requests;
  } steps[] = {{0, 1},     {9999, 1},  {10000, 2}, {20000, 3},
               {30000, 4}, {40000, 5}, {50000, 6}, {59999, 6}};
  // The pairs 9999/10000 and 50000/59999 pin the edges: nothing goes out a millisecond early, and
  // after the fifth retry the full interval still passes without an error reaching the sink.
  for (const auto& s : steps) {
    SCOPED_TRACE(s.at);
    advanceTo(s.at);
    EXPECT_EQ(lbsRequests(), s.requests);
    EXPECT_EQ(sink_.events, std::vector<std::string>{"onState 0"});
  }
  advanceTo(60000);
  EXPECT_EQ(lbsRequests(), 6u);
  ASSERT_EQ(sink_.events.size(), 2u);
  // rfind with position 0 is a prefix test, so the code 3 is fixed while the text after it stays
  // free.
  EXPECT_EQ(sink_.events[1].rfind("onError 3 ", 0), 0u) << sink_.events[1];
  EXPECT_EQ(manager().findSession(kSid), nullptr);
  // Giving up takes the session out of the lookup at once but parks its manager in the delay list.
  // That is why the instance pointer can still be read here, and why the live count falls to 0
  // only after more time.
  EXPECT_EQ(manager().delayListSize(), 1u);
  EXPECT_FALSE(instance->isLoginTimerRunning());
  EXPECT_EQ(SingleSessionManager::liveCount(), 1);
  advanceTo(60500);
  EXPECT_EQ(SingleSessionManager::liveCount(), 0);
}

// Two firings at 10000 and 20000 leave two tries. The answer must stop the timer and also zero the
// tries, so that a later wait starts with its full number of retries.
TEST_F(SingleSessionTest, AnswerAfterSecondFiringStopsTheLoginTimer) {
  ASSERT_NE(join(u"42"), nullptr);
  advanceTo(20000);
  EXPECT_EQ(instance(kSid)->getLoginTries(), 2u);
  acceptLbs(kSid);
  EXPECT_FALSE(instance(kSid)->isLoginTimerRunning());
  EXPECT_FALSE(instance(kSid)->isReconnectTimerRunning());
  EXPECT_EQ(instance(kSid)->getLoginTries(), 0u);
  const size_t before = lbsRequests();
  // Far beyond the 60000 at which an unanswered join gives up, so a timer left running would show
  // as new requests or a lost session.
  advanceTo(200000);
  EXPECT_EQ(lbsRequests(), before);
  EXPECT_NE(manager().findSession(kSid), nullptr);
}

// Unlike a join, a big reconnect sends nothing when it starts. Six requests therefore go out at
// 10000 to 60000, and it is the seventh firing, at 70000, that gives up, ten seconds later than a
// join does.
TEST_F(SingleSessionTest, BigReconnectRetriesSixTimesThenGivesUpAfterSeventySeconds) {
  ASSERT_NE(join(u"42"), nullptr);
  acceptLbs(kSid);
  host_.clear();
  sink_.events.clear();
  instance(kSid)->startBigReconnect();
  EXPECT_FALSE(instance(kSid)->isWaiting());  // the request goes out when the timer fires
  const struct {
    uint32_t at;
    size_t requests;
  } steps[] = {{0, 0},     {9999, 0},  {10000, 1}, {20000, 2}, {30000, 3},
               {40000, 4}, {50000, 5}, {60000, 6}, {69999, 6}};
  for (const auto& s : steps) {
    SCOPED_TRACE(s.at);
    advanceTo(s.at);
    EXPECT_EQ(lbsRequests(), s.requests);
    EXPECT_TRUE(sink_.events.empty());
  }
  EXPECT_TRUE(instance(kSid)->isWaiting());
  // Taken while the session can still be looked up, because the timer check below runs after the
  // session has left the manager.
  SingleSessionManager* instance = this->instance(kSid);
  advanceTo(70000);
  EXPECT_EQ(lbsRequests(), 6u);
  // The accepted proxy answer reset the session, which has not logged in since.
  ASSERT_EQ(sink_.events.size(), 2u);
  EXPECT_EQ(sink_.events[0], "onGaveUp 1");
  EXPECT_EQ(sink_.events[1].rfind("onError 3 ", 0), 0u) << sink_.events[1];
  EXPECT_FALSE(instance->isReconnectTimerRunning());
  EXPECT_EQ(manager().findSession(kSid), nullptr);
}

// The clock stands still here, so it is the count of starts that ends the session, not the timer.
// The seventh start reports the failure inside the call itself and sets the count back to 0.
TEST_F(SingleSessionTest, SeventhBigReconnectInARowGivesUpAtOnce) {
  ASSERT_NE(join(u"42"), nullptr);
  acceptLbs(kSid);
  sink_.events.clear();
  SingleSessionManager* instance = this->instance(kSid);
  for (int i = 1; i <= 6; ++i) {
    instance->startBigReconnect();
    EXPECT_EQ(instance->getBigReconnectCount(), static_cast<uint32_t>(i));
    EXPECT_TRUE(sink_.events.empty());
  }
  instance->startBigReconnect();
  EXPECT_EQ(instance->getBigReconnectCount(), 0u);
  ASSERT_EQ(sink_.events.size(), 2u);
  EXPECT_EQ(sink_.events[0], "onGaveUp 1");
  EXPECT_EQ(manager().findSession(kSid), nullptr);

  // A usable proxy answer between big reconnects starts the count again.
  ASSERT_NE(join(u"43"), nullptr);
  acceptLbs(43);
  SingleSessionManager* other = this->instance(43);
  for (int i = 0; i < 6; ++i)
    other->startBigReconnect();
  // Six starts have brought this session to its limit. Without the reset the next start would be
  // the seventh and give up; with it the count reads 1 and the session stays.
  other->resetReconnectCount();
  other->startBigReconnect();
  EXPECT_EQ(other->getBigReconnectCount(), 1u);
  EXPECT_NE(manager().findSession(43), nullptr);
}

// Until the timer fires at 10000 the reconnect has no request open, so an lbs answer at 5000, even
// one with an error, must not end the session or stop the timer.
TEST_F(SingleSessionTest, AnswerBeforeTheFirstReconnectFiringIsIgnored) {
  SessionImp* session = join(u"42");
  acceptLbs(kSid);
  instance(kSid)->startBigReconnect();
  advanceTo(5000);
  answerLbs(test::lbsAnswer(500, kSid, kSid, {{"error", ""}}));
  EXPECT_EQ(manager().findSession(kSid), session);
  EXPECT_TRUE(instance(kSid)->isReconnectTimerRunning());
  host_.clear();
  advanceTo(10000);
  // The first request still goes out on time, so the stray answer did not shift the timer either.
  EXPECT_EQ(lbsRequests(), 1u);
}

TEST_F(SingleSessionTest, WiresIntakeTransportAndSessionAndTearsDownInOrder) {
  SessionImp* session = join(u"42");
  ASSERT_NE(session, nullptr);
  SingleSessionManager* instance = this->instance(kSid);
  test::FakeSessionChannel* channel = channelOf(session);
  ASSERT_EQ(channel, instance->getChannel());
  EXPECT_TRUE(channel->attached);
  ASSERT_EQ(channel->handlerCalls.size(), 1u);
  EXPECT_EQ(channel->handlerCalls[0], static_cast<protocol::channel::IChannelHandler*>(session));
  EXPECT_EQ(session->getChannel(), channel);
  EXPECT_EQ(session->getOwner(), instance);
  EXPECT_EQ(session->getManager(), &manager());
  // Every entry of the session's form map is registered and aimed at the session.
  for (const protocol::FormEntry* e = session->getFormMap(); e->uri != 0; ++e) {
    // The form map ends with an entry whose uri is 0, which is what stops the loop.
    const protocol::FormEntry* found = instance->getIntake()->findEntry(e->uri);
    ASSERT_NE(found, nullptr) << e->uri;
    // The cast picks the base class the intake calls through; with several bases its address can
    // differ from the session's own.
    EXPECT_EQ(found->target, static_cast<protocol::FormFuncBase::FormFuncClass*>(session));
  }

  // The session goes first, unregistering from the transport that is still alive; then the
  // transport itself.
  std::vector<std::string> order;
  // Copied inside the callback because the channel no longer exists after tick(). Two calls mean
  // the session was registered and then unregistered before the transport went; the reverse order
  // would leave one.
  size_t handlerCallsAtDestroy = 0;
  channel->onDestroy = [&] {
    order.push_back("transport");
    handlerCallsAtDestroy = channel->handlerCalls.size();
  };
  manager().putIntoDelayDelete(kSid);
  EXPECT_EQ(channel->resetCount, 1);  // stopChannel
  tick();
  EXPECT_EQ(order, std::vector<std::string>{"transport"});
  EXPECT_EQ(handlerCallsAtDestroy, 2u);
  // stopChannel appears twice: putIntoDelayDelete() stops the channel at once, and the shutdown
  // during the delayed deletion stops it again, so stopping has to bear repetition.
  EXPECT_EQ(journal(), (std::vector<std::string>{"stopTimers 42", "stopRecv 42", "stopChannel 42",
                                                 "shutdown 42", "stopChannel 42", "delete 42"}));
  EXPECT_EQ(SingleSessionManager::liveCount(), 0);
}

TEST_F(SingleSessionTest, DestroyingAfterShutdownDeletesOnlyTransportAndIntake) {
  ASSERT_NE(join(u"42"), nullptr);
  // Made outside the manager, so the test owns it and deletes it itself. shutdown() ends the
  // session alone; the transport lives until the delete, which is why the channel can still be
  // inspected in between.
  auto* instance = new SingleSessionManager(manager().getEventHandler(), &manager());
  SessionImp* session = instance->join(7, kUid, 0, &manager(), &sink_);
  test::FakeSessionChannel* channel = channelOf(session);
  bool transportGone = false;
  channel->onDestroy = [&] { transportGone = true; };
  instance->shutdown();
  EXPECT_EQ(instance->getSession(), nullptr);
  EXPECT_EQ(channel->handlerCalls.back(), nullptr);  // the session unregistered itself
  EXPECT_FALSE(transportGone);
  delete instance;
  EXPECT_TRUE(transportGone);
}

// The proxy answer of an lbs reply, fed into the intake, reaches the session's handler.
TEST_F(SingleSessionTest, FedProxyAnswersReachTheSession) {
  // A usable answer is applied, a wrong version deletes the session, and an error code or an
  // answer without signal proxies starts a big reconnect. All four count as seen, so seen does not
  // mean applied.
  const struct {
    const char* name;
    std::string packet;
    bool bigReconnect;
    bool deleted;
    bool proxyAddr;
  } cases[] = {
      {"usable", proxyAnswer(), false, false, true},
      {"error code", test::framedPacket(PSessionRes::uri, "", 500), true, false, false},
      {"version 2", proxyAnswer(2), false, true, false},
      {"no signal proxies", withoutSignalProxies(), true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SessionImp* session = join(u"42");
    ASSERT_NE(session, nullptr);
    SingleSessionManager* instance = this->instance(kSid);
    // Cleared after the join, so that what is judged below comes from the fed packet alone.
    sink_.events.clear();
    journal().clear();
    instance->feedData(c.packet.data(), c.packet.size());
    EXPECT_TRUE(instance->isProxyAnswerSeen());
    EXPECT_EQ(journaled("bigReconnect 42"), c.bigReconnect);
    EXPECT_EQ(manager().findSession(kSid) == nullptr, c.deleted);
    EXPECT_EQ(instance->isProxyApplied(), c.proxyAddr);
    const bool told = std::find(sink_.events.begin(), sink_.events.end(), "onProxyAddrReceived") !=
                      sink_.events.end();
    EXPECT_EQ(told, c.proxyAddr);
    if (c.proxyAddr) {
      EXPECT_EQ(channelOf(session)->resetCount, 1);
      EXPECT_EQ(channelOf(session)->loginUid, kUid);
    }
    send(test::localUserMsg(kUid, false));
    send(test::localUserMsg(kUid, true));
  }
}

// A handler that feeds its own packet back into the intake; the nesting stops at the limit.
class Refeeder : public protocol::FormFuncBase::FormFuncClass {
 public:
  // 4242 * 256 + 2 = 1085954, which the simulator tests' notation would write as 4242|2.
  static constexpr uint32_t kUri = (4242 << 8) | 2;
  static const protocol::FormTemplate& forms() {
    static const protocol::FormTemplate t{
        protocol::formEntry<void, protocol::fpt_fun_vr, &Refeeder::onPacket>(kUri)};
    return t;
  }
  // The template is shared by all objects, while entries_ binds it to this one, so a Refeeder must
  // stay alive and in place while packets are fed.
  explicit Refeeder(SingleSessionManager* owner) : owner_(owner), entries_(forms(), this) {}
  protocol::FormEntry* entries() { return entries_.data(); }
  void onPacket(uint16_t) {
    // Counted before feeding again, so the innermost call is included. The recursion has no end of
    // its own and relies on feedData() refusing at the limit.
    ++calls;
    const std::string again = test::framedPacket(kUri, "");
    owner_->feedData(again.data(), again.size());
  }
  int calls = 0;

 private:
  SingleSessionManager* owner_;
  protocol::FormEntries entries_;
};

TEST_F(SingleSessionTest, FedPacketsNestOnlyUpToTheLimit) {
  ASSERT_NE(join(u"42"), nullptr);
  SingleSessionManager* instance = this->instance(kSid);
  Refeeder feeder(instance);
  instance->getIntake()->addFormEntries(feeder.entries(), &feeder);
  const std::string packet = test::framedPacket(Refeeder::kUri, "");
  instance->feedData(packet.data(), packet.size());
  EXPECT_EQ(feeder.calls, SingleSessionManager::kMaxFeedDepth);
  // The next feed starts from the top again.
  instance->feedData(packet.data(), packet.size());
  // The depth has to come back down as the calls return; if it stayed at the limit, the second
  // feed would add no calls.
  EXPECT_EQ(feeder.calls, 2 * SingleSessionManager::kMaxFeedDepth);

  std::ifstream log(logtest::currentFileName());
  const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("nested too deep"), std::string::npos);
}

}  // namespace
