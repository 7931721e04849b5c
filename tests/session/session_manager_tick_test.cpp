// The 500 ms tick: deferred deletion, logout, statistics and reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "media/audio_handler_manager.h"
#include "media/voice_packets.h"
#include "packing/pack.h"
#include "platform/os/clock.h"
#include "protocol/module_msgs.h"
#include "session/session_lbs_packets.h"
#include "tests/support/recording_audio_sink.h"
#include "tests/support/session_manager_fixture.h"
#include "tests/support/session_store.h"
#include "tests/support/voice_bytes.h"
#include "wire/timer_handler.h"

namespace {

using protocol::session::AudioHandler;
using protocol::session::PAudioStat;
using protocol::session::SessionImp;
using protocol::session::SingleSessionManager;
using test::lbsAnswer;

// These tests run sessions on a clock that moves only when a test advances it: they join sessions,
// refuse or accept their LBS answers, then compare the teardown journal, the messages the host
// received and the count of live objects. Letting go of a session and freeing it are separate
// moments: the manager can already be idle while the object still counts as live, until a tick,
// the end of the running call or the end of the loop dispatch frees it. The later tests count
// ticks instead, checking which reports go out on which one. Recorded output accumulates, so tests
// clear it just before the step they measure.
class SessionTickTest : public test::SessionManagerFixture {
 protected:
  size_t countOf(const std::vector<std::string>& calls, const std::string& what) {
    return static_cast<size_t>(std::count(calls.begin(), calls.end(), what));
  }
  // Answers the session's LBS request with code 500, which makes the manager let the session go;
  // the tests use it as the trigger for a deferred deletion.
  void refuse(uint32_t sid) { answerLbs(lbsAnswer(500, sid, sid, {{"error", ""}})); }
  // How often the session of sid has reported its network status to the host.
  uint32_t networkReports(uint32_t sid) {
    Userstore::comptr<Userstore::IChannelData> data;
    Userstore::getUserData(kUid)->getChannelData(data.out(), sid);
    Userstore::comptr<Userstore::INetwork> network;
    data->getNetwork(network.out());
    Userstore::comptr<Userstore::INetworkStatus> status;
    network->getNetworkStatus(status.out());
    // The count of writes to this one field stands in for the number of reports, so it holds only
    // while a report writes the field exactly once.
    return Userstore::admin::networkStatus(status.get()).udpMediaWrites;
  }
};

TEST_F(SessionTickTest, DeletionWaitsForTheNextTickInQueueOrder) {
  ASSERT_NE(join(u"42"), nullptr);
  ASSERT_NE(join(u"43"), nullptr);
  ASSERT_NE(join(u"44"), nullptr);
  host_.clear();
  journal().clear();
  // 43 is refused before 42, the reverse of the join order, so the journal below can match only if
  // the tick deletes in queue order rather than by sid or by join.
  refuse(43);
  refuse(42);
  EXPECT_EQ(SingleSessionManager::liveCount(), 3);
  // Stops one millisecond short of the tick: both refused sessions must still be live here, and
  // the single millisecond added below must be enough to free them.
  clock_.advance(kTickMs - 1);
  EXPECT_EQ(SingleSessionManager::liveCount(), 3);
  // Drops whatever the refusals themselves logged, leaving only the steps of the tick to compare.
  journal().clear();
  clock_.advance(1);
  EXPECT_EQ(SingleSessionManager::liveCount(), 1);
  EXPECT_EQ(journal(), (std::vector<std::string>{"shutdown 43", "stopChannel 43", "delete 43",
                                                 "shutdown 42", "stopChannel 42", "delete 42"}));
  auto manages = host_.messagesOf<protocol::ServiceMsg_InstanceManage>();
  ASSERT_EQ(manages.size(), 2u);
  EXPECT_EQ(manages[0]->sid, 43);
  EXPECT_EQ(manages[1]->sid, 42);
  EXPECT_EQ(manages[0]->alive, 0);
  EXPECT_EQ(manages[0]->asid, 0);
  EXPECT_EQ(manages[0]->loginStr3, u"alice");
  // Session 44 is still joined, so the module is in use and the host must not be asked to delete
  // it.
  EXPECT_TRUE(host_.messagesOf<protocol::CommonMsg_DelayDeleteModule>().empty());
}

TEST_F(SessionTickTest, LastSessionAsksHostToDeleteModuleAndClosesThePath) {
  ASSERT_NE(join(u"42"), nullptr);
  host_.clear();
  refuse(42);
  // The clock has not moved since the refusal, so both messages go out from the refusal itself,
  // the session's own notice ahead of the module's.
  EXPECT_EQ(host_.receivedTypes(),
            (std::vector<int32_t>{protocol::ServiceMsg_InstanceManage::kType,
                                  protocol::CommonMsg_DelayDeleteModule::kType}));
  auto del = host_.messagesOf<protocol::CommonMsg_DelayDeleteModule>();
  EXPECT_EQ(del[0]->moduleId, 401);
  EXPECT_EQ(host_.received()[1].channel, protocol::kChannelCommon);
  EXPECT_EQ(host_.received()[0].channel, protocol::kChannelService);
  EXPECT_TRUE(manager().isIdle());
  host_.clear();
  // Once the manager is idle, a further host message must bring no answer.
  send(test::sidMsg<protocol::HostMsg_SetSettle>(9));
  EXPECT_TRUE(host_.received().empty());
}

TEST_F(SessionTickTest, LogoutDeletesEverySessionAtOnce) {
  ASSERT_NE(join(u"42"), nullptr);
  ASSERT_NE(join(u"43"), nullptr);
  ASSERT_NE(join(u"44"), nullptr);
  // Puts 44 in the queue for the next tick while 42 and 43 stay joined, so the logout meets both
  // kinds of session.
  refuse(44);
  host_.clear();
  journal().clear();
  send(test::localUserMsg(kUid, false));
  EXPECT_TRUE(manager().isIdle());
  // The one left is 44: the logout frees the joined sessions at once but leaves the queued one to
  // its tick, which is why the journal below names only 42 and 43.
  EXPECT_EQ(SingleSessionManager::liveCount(), 1);
  EXPECT_EQ(journal(), (std::vector<std::string>{"shutdown 42", "stopChannel 42", "delete 42",
                                                 "shutdown 43", "stopChannel 43", "delete 43"}));
  EXPECT_TRUE(host_.received().empty());
  EXPECT_FALSE(module_->isDisabled());
  // The stored channel data of 44 is gone too, although its object is still alive.
  EXPECT_TRUE(Userstore::admin::channelDataIds(kUid).empty());
  tick();
  EXPECT_EQ(SingleSessionManager::liveCount(), 0);
}

// Logout from inside a session's own sink call: every session is gone at once, and the objects
// are freed only once the call that reached the sink has returned.
TEST_F(SessionTickTest, LogoutFromInsideASinkCallFreesAfterTheCall) {
  ASSERT_NE(join(u"42"), nullptr);
  ASSERT_NE(join(u"43"), nullptr);
  host_.clear();
  bool idleInside = false;
  int liveInside = -1;
  sink_.onEvent = [&] {
    // The sink records an event before it calls this hook, so back() is the event being delivered.
    // Without the filter the logout would also run on other events.
    if (sink_.events.back() != "onState 5")
      return;
    send(test::localUserMsg(kUid, false));
    idleInside = manager().isIdle();
    liveInside = SingleSessionManager::liveCount();
  };
  journal().clear();
  refuse(42);
  EXPECT_TRUE(idleInside);
  EXPECT_EQ(liveInside, 2);
  EXPECT_EQ(SingleSessionManager::liveCount(), 0);
  EXPECT_TRUE(host_.received().empty());
  // No tick has run since the refusal, so the sessions must have been freed when the call
  // returned, with nothing left queued.
  EXPECT_EQ(manager().delayListSize(), 0u);
  // The first seven entries are the stops made while the sink call is still running, the last six
  // the freeing afterwards. Session 42 has one stopTimers more than 43, since only 42 was refused.
  EXPECT_EQ(journal(),
            (std::vector<std::string>{"stopTimers 42", "stopTimers 42", "stopRecv 42",
                                      "stopChannel 42", "stopTimers 43", "stopRecv 43",
                                      "stopChannel 43", "shutdown 42", "stopChannel 42",
                                      "delete 42", "shutdown 43", "stopChannel 43", "delete 43"}));
}

// Logout from inside the proxy answer's handler (its sink call): the handler goes no further,
// so the transport the logout stopped is neither reset again nor handed a login.
TEST_F(SessionTickTest, LogoutInsideTheProxyAnswerHandlerSendsNothingMore) {
  SessionImp* session = join(u"42");
  ASSERT_NE(session, nullptr);
  test::FakeSessionChannel* channel = channelOf(session);
  int resetsAtLogout = -1;
  int resetsAtEnd = -1;
  size_t sentAtEnd = 0;
  size_t hostMessagesAtLogout = 0;
  // The channel is destroyed along with its session, before the checks run, so its final counts
  // are copied out here; reading through the pointer afterwards would touch freed memory.
  channel->onDestroy = [&] {
    resetsAtEnd = channel->resetCount;
    sentAtEnd = channel->sent.size();
  };
  sink_.onEvent = [&] {
    if (sink_.events.back() != "onProxyAddrReceived")
      return;
    send(test::localUserMsg(kUid, false));
    resetsAtLogout = channel->resetCount;
    hostMessagesAtLogout = host_.received().size();
  };
  acceptLbs(42);
  EXPECT_EQ(SingleSessionManager::liveCount(), 0);
  EXPECT_EQ(sink_.events, (std::vector<std::string>{"onState 0", "onProxyAddrReceived"}));
  // Only a lower bound, because resets made before the logout are counted too; the next check is
  // relative to this value for the same reason.
  EXPECT_GE(resetsAtLogout, 1);                // the logout stopped the transport
  EXPECT_EQ(resetsAtEnd, resetsAtLogout + 1);  // only the one of the teardown
  EXPECT_EQ(sentAtEnd, 0u);                    // no login
  EXPECT_EQ(host_.received().size(), hostMessagesAtLogout);
}

// Logout from inside the give-up's first sink call: the session it let go of hears no more.
TEST_F(SessionTickTest, LogoutInsideAGiveUpEndsTheGiveUp) {
  ASSERT_NE(join(u"42"), nullptr);
  acceptLbs(42);
  // Drops the events of the accepted login, so that the list below holds nothing but the give-up.
  sink_.events.clear();
  sink_.onEvent = [&] {
    if (sink_.events.back() == "onGaveUp 1")
      send(test::localUserMsg(kUid, false));
  };
  instance(42)->startBigReconnect();
  clock_.advance(7 * SingleSessionManager::kLbsRetryMs);  // the reconnect timer gives up
  EXPECT_EQ(sink_.events, std::vector<std::string>{"onGaveUp 1"});
  EXPECT_EQ(SingleSessionManager::liveCount(), 0);
}

// The same from inside a callback of the loop: freed after the dispatch.
class LogoutOnTimer {
 public:
  explicit LogoutOnTimer(std::function<void()> action) : action_(std::move(action)) {
    // The timer keeps a pointer to this object, so the object must stay in place while the timer
    // is armed.
    timer_.setOwner(this, &LogoutOnTimer::fire);
    timer_.start(100);
  }
  void fire() {
    // Stopped before the action runs, so the logout is not started a second time by this timer.
    timer_.stop();
    action_();
  }

 private:
  std::function<void()> action_;
  TimerHandler<LogoutOnTimer> timer_;
};

TEST_F(SessionTickTest, LogoutInsideALoopCallbackFreesAfterTheDispatch) {
  ASSERT_NE(join(u"42"), nullptr);
  int liveInside = -1;
  bool idleInside = false;
  LogoutOnTimer logout([&] {
    send(test::localUserMsg(kUid, false));
    idleInside = manager().isIdle();
    liveInside = SingleSessionManager::liveCount();
  });
  // 100 ms fires the logout timer but falls short of the 500 ms tick, so the tick cannot be what
  // frees the session.
  clock_.advance(100);
  EXPECT_TRUE(idleInside);
  EXPECT_EQ(liveInside, 1);
  EXPECT_EQ(SingleSessionManager::liveCount(), 0);
}

TEST_F(SessionTickTest, StatisticsAndReportsOnTheirTicks) {
  SessionImp* session = join(u"42");
  ASSERT_NE(session, nullptr);
  acceptLbs(42);
  // Two records give two statistics messages per round, which is why the step table counts them in
  // pairs.
  channelOf(session)->statRecords = {{3, u"three"}, {8, u"eight"}};
  // The resend value makes the voice report go out; one speaker's frames were all played, so
  // the 1800th tick's purge forgets him.
  test::putSessionProperties(kUid, 42, 42, {{400, u"80"}});
  test::RecordingAudioSink sink;
  session->setAudioCallback(&sink);
  AudioHandler& voice = *session->getAudioHandler();
  ASSERT_TRUE(voice.hasResendManager());
  protocol::session::PChatQualityVoiceExRes framed;
  framed.uid = 700;
  framed.seq = 2;
  framed.payload = test::voiceChatExPayload(2, 1000, {{0, "a"}}, 0);
  voice.onFramedVoice(framed);
  // Names the same speaker and frame as the packet above, leaving that speaker nothing outstanding
  // when the purge comes.
  voice.resolveFrame(700, 1000);
  host_.clear();

  // Before each step one record is made; a report writes the old ones and goes out while a
  // user entry is left.
  const struct {
    // Statistics go out every 10th tick: at 1799 that is 179 rounds of two, 358 messages. Audio
    // reports are due every 120th tick, yet between 240 and 1799 the count rises by only one
    // although twelve such ticks pass, because one new record is made per step and a report needs
    // a user entry. The record made before 1800 brings the fourth.
    uint32_t tick;
    size_t statistics;  // messages so far
    size_t audioStats;
    size_t trackers;
  } steps[] = {
      {9, 0, 0, 1},    {10, 2, 0, 1},   {119, 22, 0, 1},   {120, 24, 1, 1},
      {239, 46, 1, 1}, {240, 48, 2, 1}, {1799, 358, 3, 1}, {1800, 360, 4, 0},
  };
  uint32_t at = 0;
  uint32_t seq = 0;
  for (const auto& s : steps) {
    SCOPED_TRACE(s.tick);
    // Speaker 800 is not the 700 of the framed packet, so these records feed the audio report
    // without changing which tracker the purge removes.
    voice.statistics().recordEvent(800, seq += 2, os::timeGetTime(),
                                   protocol::session::AudioStatistics::kEventRequest, true, true, 0,
                                   0);
    // The table holds absolute ticks, so only the difference from the previous step is run.
    tick(s.tick - at);
    at = s.tick;
    EXPECT_EQ(manager().getTickCount(), s.tick);
    EXPECT_EQ(host_.messagesOf<protocol::StatisticsMsg_SendStatistics>().size(), s.statistics);
    // One network report is made per round of two messages, hence the half: 24 messages at tick
    // 120 mean 12 reports.
    EXPECT_EQ(networkReports(42), s.statistics / 2);
    size_t audio = 0;
    for (const auto& p : host_.sentPackets()) {
      if (p.uri != PAudioStat::uri)
        continue;
      ++audio;
      PAudioStat stat;
      sox::Unpack up(p.body.data(), p.body.size());
      stat.unmarshal(up);
      EXPECT_EQ(stat.uid, kUid);
      // Guards the four-byte read that follows.
      ASSERT_GE(stat.stats.size(), 5u);
      EXPECT_EQ(sox::loadLe32(stat.stats.data()), 42u);  // the report's sid
    }
    EXPECT_EQ(audio, s.audioStats);
    EXPECT_EQ(voice.receiver().trackerCount(), s.trackers);
  }
  auto stats = host_.messagesOf<protocol::StatisticsMsg_SendStatistics>();
  EXPECT_EQ(stats[0]->key, 3);
  EXPECT_EQ(stats[0]->text, u"three");
  EXPECT_EQ(stats[1]->key, 8);
  for (const auto& r : host_.received()) {
    if (r.msg->type == protocol::StatisticsMsg_SendStatistics::kType) {
      EXPECT_EQ(r.channel, protocol::kChannelStatistics);
    }
  }
}

TEST_F(SessionTickTest, NoAudioReportWithoutStatistics) {
  SessionImp* quiet = join(u"42");
  ASSERT_NE(join(u"43"), nullptr);  // without an audio handler
  acceptLbs(42);
  acceptLbs(43);
  test::RecordingAudioSink sink;
  quiet->setAudioCallback(&sink);  // its report is empty
  host_.clear();
  // 120 is the first tick on which an audio report can go out, as the step table of the test above
  // shows.
  tick(120);
  EXPECT_TRUE(host_.sentPackets().empty());
}

TEST_F(SessionTickTest, StatisticsOfEverySessionInAscendingSid) {
  // The higher sid joins first, so join order would give 50 before 7 and fail the checks below.
  SessionImp* b = join(u"50");
  SessionImp* a = join(u"7");
  channelOf(b)->statRecords = {{50, u"b"}};
  channelOf(a)->statRecords = {{7, u"a"}};
  host_.clear();
  tick(10);
  auto stats = host_.messagesOf<protocol::StatisticsMsg_SendStatistics>();
  ASSERT_EQ(stats.size(), 2u);
  EXPECT_EQ(stats[0]->key, 7);
  EXPECT_EQ(stats[1]->key, 50);
}

}  // namespace
