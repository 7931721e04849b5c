// The session's kick-offs and the servers' small administrative notices, on a joined session
// whose member list holds the local user and a few others.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "session/packets/session_control_packets.h"
#include "tests/support/log_tail.h"
#include "tests/support/member_list_fixture.h"

namespace {

using protocol::session::POnSessKickOff;
using protocol::session::POnSessKickOff2;
using protocol::session::PPushSessData;
using Strings = std::vector<std::string>;

constexpr uint32_t kSub = 43;
constexpr uint32_t kOtherSub = 44;
constexpr uint32_t kUser = 7;
constexpr uint32_t kActor = 8;
constexpr uint32_t kFar = 9;         // in another sub-channel than the local user
constexpr uint32_t kStranger = 555;  // never in the member list
constexpr uint16_t kRefused = 403;
constexpr int32_t kOpChangeFolder = 2;
constexpr int32_t kOpKickOff = 6;
constexpr int32_t kOpKeyActive = 8;
constexpr uint32_t kUriChangeFolder = (98u << 8) | 2;

// Puts a joined session in a known state, then lets each test deliver packets and read the
// outcome. sessionJournal_ holds the notices, sink_.events what the sink hears, and instance(kSid)
// tells whether the manager still has the session. A kick that ends the session shows in all
// three, a plain notice in the first alone.
class SessionKickOffTest : public test::MemberListFixture {
 protected:
  void SetUp() override {
    MemberListFixture::SetUp();
    deliver(channelInfo({{kSub, 0, "Lobby"}, {kOtherSub, 0, "Far"}}));
    PPushSessData p;
    p.records = {record(kUser, kSub, "seven"), record(kActor, kSub, "eight", 200),
                 record(kFar, kOtherSub, "nine"), record(kUid, kSub, "me")};
    deliver(p);
    sessionJournal_.clear();
    sink_.events.clear();
    journal().clear();
  }
  static POnSessKickOff kick(uint32_t uid, uint32_t toSubSid = 0, uint32_t seconds = 120,
                             const std::string& reason = "bye") {
    POnSessKickOff p;
    p.uid = uid;
    p.channelId = kSid;
    p.reason = reason;
    p.seconds = seconds;
    p.actorUid = kActor;
    p.toSubSid = toSubSid;
    return p;
  }
  // Takes the shared fields from kick(), so the two forms agree in all but value and a difference
  // between their notices can come from value alone.
  static POnSessKickOff2 kick2(uint32_t uid, uint32_t value) {
    const POnSessKickOff base = kick(uid);
    POnSessKickOff2 p;
    p.uid = base.uid;
    p.channelId = base.channelId;
    p.reason = base.reason;
    p.seconds = base.seconds;
    p.actorUid = base.actorUid;
    p.toSubSid = base.toSubSid;
    p.value = value;
    return p;
  }
  bool journalHas(const std::string& step) {
    for (const std::string& s : journal())
      if (s == step)
        return true;
    return false;
  }
};

// One kick may arrive in both forms, so a newer form makes the session skip the next older form of
// the same uid, once. In the second row 7 is told with value 1 and its older form is swallowed; in
// the third a further older form has nothing left to swallow it and is told with code 0. The match
// goes by uid: the older form for 8 still shows after the newer one for 7.
TEST_F(SessionKickOffTest, KicksOfOthersAreShownOnceAndOnlyInMySubChannel) {
  // After w:4 come the user, the target sub-channel, the actor, the reason, the minutes and the
  // code. The two blanks enclose an empty target, since toSubSid is 0.
  const std::string notice = "w:4 7_@U  8_@U bye 2 ";
  // One push: {uid, value}; value -1 is the older form (43|2), else the newer (309|2).
  struct Push {
    uint32_t uid;
    int value;
  };
  const struct {
    const char* name;
    std::vector<Push> pushes;
    Strings notices;
  } rows[] = {
      {"the older form alone tells code 0", {{kUser, -1}}, {notice + "0"}},
      {"the newer form, then the older: once, with the newer form's value",
       {{kUser, 1}, {kUser, -1}},
       {notice + "1"}},
      {"a second older form after the pair is a kick of its own",
       {{kUser, 1}, {kUser, -1}, {kUser, -1}},
       {notice + "1", notice + "0"}},
      {"the older form of another user after the newer one",
       {{kUser, 1}, {kActor, -1}},
       {notice + "1", "w:4 8_@U  8_@U bye 2 0"}},
      {"a user in another sub-channel", {{kFar, -1}, {kFar, 1}}, {}},
      {"a user the member list does not know", {{kStranger, -1}, {kStranger, 1}}, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    sessionJournal_.clear();
    for (const Push& push : row.pushes) {
      if (push.value < 0)
        deliver(kick(push.uid));
      else
        deliver(kick2(push.uid, static_cast<uint32_t>(push.value)));
    }
    EXPECT_EQ(sessionJournal_, row.notices);
    // Leave no newer form behind for the next row.
    deliver(kick2(kStranger, 0));
    // The older form uses up the uid of the newer one, and as the stranger is no member, neither
    // of them tells a notice.
    deliver(kick(kStranger));
  }
  EXPECT_TRUE(sink_.events.empty());
  EXPECT_NE(instance(kSid), nullptr);
}

// Minutes are unsigned and rounded down: 59 seconds give 0, 60 give 1, 600 give 10 and 4294967295
// give 71582788. A nonzero target fills the gap between user and actor. In the reason the byte FF
// is not valid UTF-8 and turns into U+FFFD, while the characters around it survive.
TEST_F(SessionKickOffTest, TheNoticeCarriesTheMoveTheMinutesAndTheReason) {
  const struct {
    POnSessKickOff packet;
    std::string notice;
  } rows[] = {
      {kick(kUser, kOtherSub, 600), "w:4 7_@U 44 8_@U bye 10 0"},
      {kick(kUser, 0, 59), "w:4 7_@U  8_@U bye 0 0"},
      {kick(kUser, 0, 0xFFFFFFFF), "w:4 7_@U  8_@U bye 71582788 0"},
      {kick(kUser, 0, 60, "\xE6\x97\xA9\xFF!"), "w:4 7_@U  8_@U \xE6\x97\xA9\xEF\xBF\xBD! 1 0"},
  };
  for (const auto& row : rows) {
    sessionJournal_.clear();
    deliver(row.packet);
    EXPECT_EQ(sessionJournal_, Strings{row.notice});
  }
}

TEST_F(SessionKickOffTest, RefusedKicksReachTheOperationWatchersOnly) {
  // A refusal needs nothing from the body: a ring-busy packet takes the place of the kick, and
  // both forms still report operation 6 with their result code.
  deliver(POnSessKickOff::uri, protocol::session::PRingBusy(), kRefused);
  deliver(POnSessKickOff2::uri, protocol::session::PRingBusy(), 500);
  EXPECT_EQ(opWatcher_.failures,
            (std::vector<std::pair<int32_t, uint32_t>>{{kOpKickOff, kRefused}, {kOpKickOff, 500}}));
  EXPECT_TRUE(sessionJournal_.empty());
  // A refused newer form leaves no uid behind that would swallow the next older form.
  deliver(kick(kUser));
  EXPECT_EQ(sessionJournal_.size(), 1u);
}

// A nonzero target makes the kick a move, even for the local user: it is told like any other, but
// raises no error and leaves no kick-off reason behind.
TEST_F(SessionKickOffTest, AMoveOfTheLocalUserToASubChannelKeepsTheSession) {
  deliver(kick(kUid, kOtherSub));
  EXPECT_EQ(sessionJournal_, Strings{"w:4 5005_@U 44 8_@U bye 2 0"});
  EXPECT_TRUE(sink_.events.empty());
  EXPECT_NE(instance(kSid), nullptr);
  EXPECT_TRUE(session_->getKickOffReason().empty());
}

TEST_F(SessionKickOffTest, TheLocalUserKickedOutOfTheChannelStaysGone) {
  // One listed signal proxy: a login attempt would open a link to it.
  channel_->signalProxies.resize(1);
  std::u16string reasonInsideTheCall;
  // Asking from within the sink's call checks the order: the reason must be stored before onError
  // goes out, or the sink would read an empty text.
  sink_.onEvent = [&] { reasonInsideTheCall = session_->getKickOffReason(); };
  // Fetched while lookup by sid still works. After the kick instance(kSid) is null, yet the object
  // lives until the next tick, so late packets can still be fed to it here, but not after tick().
  protocol::SessDataHandler* intake = instance(kSid)->getIntake();
  test::LogTail log;

  deliver(kick2(kUid, 1));
  EXPECT_EQ(sessionJournal_, Strings{"w:4 5005_@U  8_@U bye 2 1"});
  EXPECT_EQ(sink_.events, Strings{"onError 6 0"});
  EXPECT_EQ(reasonInsideTheCall, u"bye");
  EXPECT_EQ(session_->getKickOffReason(), u"bye");
  EXPECT_EQ(instance(kSid), nullptr);
  EXPECT_TRUE(journalHas("stopChannel 42"));
  EXPECT_EQ(log.count("put sid = 42 into delay del list"), 1u);

  // The older form that follows, the notice of a link that closed right after the push and a
  // later order to reconnect change nothing: no link is opened, no login sent, no reconnect.
  const size_t sent = channel_->sent.size();
  const std::string older = test::wirePacket(POnSessKickOff::uri, kick(kUid));
  intake->onRawData(older.data(), static_cast<uint32_t>(older.size()), nullptr);
  session_->onChannelClose(nullptr);
  session_->onChannelReconnect(nullptr);
  const std::string reconnect =
      test::wirePacket(protocol::session::PReconnectSess::uri, protocol::session::PReconnectSess());
  intake->onRawData(reconnect.data(), static_cast<uint32_t>(reconnect.size()), nullptr);
  // The events and the sent packets are compared with their state right after the kick, so a
  // second error or a late login packet would show.
  EXPECT_EQ(sink_.events, Strings{"onError 6 0"});
  EXPECT_EQ(channel_->openedSignalLinks, 0u);
  EXPECT_EQ(channel_->sent.size(), sent);
  EXPECT_FALSE(journalHas("bigReconnect 42"));
  EXPECT_EQ(log.count("login signal proxy"), 0u);

  tick();
  EXPECT_EQ(protocol::session::SingleSessionManager::liveCount(), 0);
}

TEST_F(SessionKickOffTest, ASinkThatLeavesInsideTheCallEndsTheSessionOnce) {
  // The sink re-enters the session while the kick is still being handled. Both leave() and the
  // kick end the session, and whichever comes second must not queue it for deletion again: one log
  // line, one onError.
  sink_.onEvent = [&] { session_->leave(); };
  test::LogTail log;
  deliver(kick(kUid));
  EXPECT_EQ(sink_.events, Strings{"onError 6 0"});
  EXPECT_EQ(log.count("put sid = 42 into delay del list"), 1u);
  EXPECT_EQ(instance(kSid), nullptr);
}

TEST_F(SessionKickOffTest, SmallNotices) {
  using protocol::session::PRingBusy;
  using protocol::session::PSetKeyActive;
  using protocol::session::PSetRoomKeyActive;
  PSetKeyActive key;
  key.uid = kUser;
  key.subSid = kFar;
  PSetRoomKeyActive here;
  here.uid = kUser;
  here.subSid = session_->getSubSid();
  PSetRoomKeyActive elsewhere = here;
  elsewhere.subSid = session_->getSubSid() + 1000;
  // Held in a named string because its row keeps only c_str(); the text, like the packets held by
  // address, must live as long as the loop.
  const std::string elsewhereLog = "set room key active sid: " + std::to_string(elsewhere.subSid) +
                                   ", but current sid:" + std::to_string(session_->getSubSid());
  // Refusals differ by packet: ring busy drops them silently, both key packets report operation 8
  // and the change of sub-channel reports operation 2. A null logLine means that the log is not
  // checked for that row.
  const struct {
    const char* name;
    uint32_t uri;
    const sox::Marshallable* body;
    uint16_t resCode;
    Strings notices;
    std::vector<std::pair<int32_t, uint32_t>> failures;
    const char* logLine;
  } rows[] = {
      {"ring busy", PRingBusy::uri, nullptr, 200, {"w:5"}, {}, nullptr},
      {"ring busy refused", PRingBusy::uri, nullptr, kRefused, {}, {}, nullptr},
      {"key active", PSetKeyActive::uri, &key, 200, {"w:6 7_@U"}, {}, nullptr},
      {"key active refused",
       PSetKeyActive::uri,
       nullptr,
       kRefused,
       {},
       {{kOpKeyActive, kRefused}},
       nullptr},
      {"room key active here", PSetRoomKeyActive::uri, &here, 200, {"w:11 7_@U"}, {}, nullptr},
      {"room key active elsewhere only logs",
       PSetRoomKeyActive::uri,
       &elsewhere,
       200,
       {},
       {},
       elsewhereLog.c_str()},
      {"room key active refused",
       PSetRoomKeyActive::uri,
       nullptr,
       kRefused,
       {},
       {{kOpKeyActive, kRefused}},
       nullptr},
      {"change of sub-channel done", kUriChangeFolder, nullptr, 200, {}, {}, nullptr},
      {"change of sub-channel refused",
       kUriChangeFolder,
       nullptr,
       kRefused,
       {},
       {{kOpChangeFolder, kRefused}},
       nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    sessionJournal_.clear();
    opWatcher_.failures.clear();
    test::LogTail log;
    // The cast gives both arms one reference type, so no body is copied down to its base class.
    // The temporary lives until deliver() has returned.
    deliver(row.uri,
            row.body != nullptr ? *row.body : static_cast<const sox::Marshallable&>(PRingBusy()),
            row.resCode);
    EXPECT_EQ(sessionJournal_, row.notices);
    EXPECT_EQ(opWatcher_.failures, row.failures);
    if (row.logLine != nullptr) {
      ASSERT_FALSE(log.lines().empty());
      EXPECT_EQ(log.count(row.logLine), 1u);
      for (const auto& [level, text] : log.lines()) {
        if (text == row.logLine) {
          EXPECT_EQ(level, kLogError);
        }
      }
    }
  }
}

TEST_F(SessionKickOffTest, ShortBodiesChangeNothing) {
  test::LogTail log;
  const std::string cut = test::wirePacket(POnSessKickOff::uri, kick(kUid)).substr(0, 20);
  std::string framed = cut;
  // The length at the front still tells the uncut size. Set to 20, it makes the frame consistent
  // again, so the packet passes the framing and fails in unpacking instead. It names the local
  // user without a target, so acting on it would end the session.
  sox::storeLe32(framed.data(), static_cast<uint32_t>(framed.size()));
  instance(kSid)->getIntake()->onRawData(framed.data(), static_cast<uint32_t>(framed.size()),
                                         nullptr);
  EXPECT_TRUE(sessionJournal_.empty());
  EXPECT_TRUE(sink_.events.empty());
  EXPECT_NE(instance(kSid), nullptr);
  EXPECT_EQ(log.count("Unpack error, uri: 43 - 2"), 1u);
}

}  // namespace
