// The member list's administration: the bytes of every request and what keeps one from going
// out, the drag answer, the pushes that switch a whole sub-channel's text and voice or set its
// text mode, a user's points, the reception sub-channel, and pushes whose bodies are cut short.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "lists/member_admin_packets.h"
#include "lists/queue_packets.h"
#include "session/packets/role_packets.h"
#include "session/session_imp.h"
#include "tests/session/packets_bytes.h"
#include "tests/support/log_tail.h"
#include "tests/support/member_list_fixture.h"

namespace {

using namespace protocol::session;
using packets_test::Bytes;
using packets_test::toHex;

// The tree used throughout: kA and kC lie directly under the top channel kSid, and kB lies under
// kA. A change to kB is therefore reported with 43 as its parent, one to kA or kC with -1.
constexpr uint32_t kA = 43;        // under the top channel
constexpr uint32_t kB = 44;        // under kA; the local user's sub-channel
constexpr uint32_t kC = 45;        // under the top channel
constexpr uint32_t kMissing = 99;  // no such sub-channel
constexpr uint32_t kUser = 7;      // in kA
// Requests about this user still go out where the table below says so, with kNone in place of the
// sub-channel.
constexpr uint32_t kStranger = 8;  // no user info
// Stands in packets for "no sub-channel". It is also the largest 32-bit number, at which ban times
// saturate.
constexpr uint32_t kNone = 0xFFFFFFFFu;

// A body as given, so that a test can cut one short.
struct RawBody : public sox::Marshallable {
  explicit RawBody(std::string b) : bytes(std::move(b)) {}
  std::string bytes;
  void marshal(sox::Pack& p) const override { p.push_bytes(bytes.data(), bytes.size()); }
  // Left empty because the tests only ever write a RawBody.
  void unmarshal(const sox::Unpack&) override {}
};

class MemberAdminTest : public test::MemberListFixture {
 public:
  using MemberListFixture::deliver;

  // A push of p with resCode, for a table.
  template <class P>
  static std::function<void(MemberAdminTest&)> pushOf(P p, uint16_t resCode = 200) {
    // Captures p by value: the push runs later, when run() reaches its step, and by then the
    // record passed in is gone.
    return [p, resCode](MemberAdminTest& t) { t.deliver(p, resCode); };
  }

  // One step of a script: a push, then the text modes of kA, kB and kC and who heard of it.
  struct Step {
    const char* name;
    std::function<void(MemberAdminTest&)> push;
    // The modes expected after the push. All three are given so that a change leaking into another
    // sub-channel is noticed.
    int32_t modeA, modeB, modeC;
    // The exact notices in their order; an empty list means that nobody may be told.
    std::vector<std::string> session;
    std::vector<std::string> list;
  };
  void run(const std::vector<Step>& steps) {
    for (const Step& s : steps) {
      SCOPED_TRACE(s.name);
      // Only the journals are cleared. The modes carry over from step to step, so the order of the
      // steps matters and a new one in the middle can change what later ones expect.
      clearJournals();
      s.push(*this);
      EXPECT_EQ(list_->getChannelTextMode(kA), s.modeA);
      EXPECT_EQ(list_->getChannelTextMode(kB), s.modeB);
      EXPECT_EQ(list_->getChannelTextMode(kC), s.modeC);
      EXPECT_EQ(sessionJournal_, s.session);
      EXPECT_EQ(watcher_.journal, s.list);
    }
  }

 protected:
  void SetUp() override {
    MemberListFixture::SetUp();
    deliver(channelInfo({{kA, 0, "A"}, {kB, kA, "B"}, {kC, 0, "C"}}));
    PPushSessData p;
    // One user in each sub-channel. The record of kUid is what makes kB the local user's current
    // sub-channel, which the check below makes sure of.
    p.records = {record(kUser, kA, "g"), record(9, kC, "i"), record(kUid, kB, "me")};
    deliver(p);
    ASSERT_EQ(session_->getSubSid(), kB);
    // Drops the notices and packets that the setup itself caused, so that each test starts from
    // empty journals.
    clearJournals();
  }
  void clearJournals() {
    watcher_.clear();
    sessionJournal_.clear();
    opWatcher_.failures.clear();
    // The fixture's list of sent packets is not emptied; its present length marks where sentSince
    // starts.
    sentBefore_ = channel_->sent.size();
  }
  // The packets sent since the journals were cleared, as "uri: body hex".
  std::vector<std::string> sentSince() const {
    std::vector<std::string> out;
    for (size_t i = sentBefore_; i < channel_->sent.size(); ++i) {
      const auto& s = channel_->sent[i];
      // Skips the 10 header bytes (length, URI and result code) so that rows compare bodies only.
      out.push_back(std::to_string(s.uri) + ": " + toHex(s.bytes.substr(10)));
    }
    return out;
  }
  static std::string line(uint32_t uri, const std::string& body) {
    return std::to_string(uri) + ": " + toHex(body);
  }
  uint32_t pending() const { return session_->getPendingSubChannel(); }

  size_t sentBefore_ = 0;
};

TEST_F(MemberAdminTest, RequestBytesAndPreconditions) {
  // 65536 letters, one more than a 16-bit length can count.
  const std::u16string tooLong(65536, u'a');
  // The expected bytes of this record and of queueDrag come from their own marshal, so their rows
  // check the field values and not the byte layout.
  PUpdateChanelMember role;
  role.channelId = kA;
  role.uid = kUser;
  role.role = 150;
  role.kind = PUpdateChanelMember::kKindAdded;
  PTuoRenQueue queueDrag;
  queueDrag.uid = kUser;
  // Ban times are given in minutes and sent in seconds: 2 becomes 120. 71582788 * 60 = 4294967280
  // still fits in 32 bits, but one minute more would pass 4294967295 and is sent as that maximum
  // instead of wrapping to a short ban. The text and voice switches take "enable" but send
  // "disabled", so false becomes the byte 1. A lone surrogate in a reason goes out as U+FFFD, the
  // bytes ef bf bd.
  const struct {
    const char* name;
    std::function<void(SessionMemberListImp&)> call;
    // Requests differ in what they check. Changing folder, setting a text mode and choosing the
    // reception sub-channel need a known sub-channel, while enableAllText sends whatever number it
    // gets. directKickOff ignores its first argument and sends kSid. Text modes other than 1 to 3
    // are dropped.
    std::vector<std::string> sent;  // empty: nothing goes out
  } rows[] = {
      {"change current folder",
       [](auto& l) { l.changeCurrentFolder(kC, u"pw"); },
       {line(PChangeFolder::uri, Bytes().u32(kB).u32(kC).str("pw"))}},
      {"change into the current folder", [](auto& l) { l.changeCurrentFolder(kB, u""); }, {}},
      {"change into a missing folder", [](auto& l) { l.changeFolder(kA, kMissing, u""); }, {}},
      {"member role",
       [](auto& l) { l.setMemberRole(kUser, 150, kA); },
       {line(PUpdateChanelMember::uri, packets_test::bodyOf(role))}},
      {"kick",
       [](auto& l) { l.kickOff(kA, kUser, u"sp\u00e4m", 2); },
       {line(PSessKickOff::uri, Bytes().u32(kUser).u32(kA).str("sp\xc3\xa4m").u32(120))}},
      {"kick, the longest ban that fits",
       [](auto& l) { l.kickOff(kA, kUser, u"", 71582788); },
       {line(PSessKickOff::uri, Bytes().u32(kUser).u32(kA).str("").u32(4294967280u))}},
      {"kick, a longer ban saturates",
       [](auto& l) { l.kickOff(kA, kUser, u"", 71582789); },
       {line(PSessKickOff::uri, Bytes().u32(kUser).u32(kA).str("").u32(kNone))}},
      {"kick, a broken reason",
       [](auto& l) { l.kickOff(kA, kUser, std::u16string(1, char16_t(0xD800)), 0); },
       {line(PSessKickOff::uri, Bytes().u32(kUser).u32(kA).str("\xef\xbf\xbd").u32(0))}},
      {"kick, a reason too long", [&](auto& l) { l.kickOff(kA, kUser, tooLong, 1); }, {}},
      {"direct kick",
       [](auto& l) { l.directKickOff(12345, kUser, u"x", 0xFFFFFFFFu); },
       {line(PDirectKickOff::uri, Bytes().u32(kUser).u32(kSid).str("x").u32(kNone))}},
      {"direct kick, a reason too long",
       [&](auto& l) { l.directKickOff(0, kUser, tooLong, 1); },
       {}},
      {"drag",
       [](auto& l) { l.tuoRen(kUser, kA, kC); },
       {line(PTuoRen::uri, Bytes().u32(kUser).u32(kA).u32(kC))}},
      {"drag in the queue",
       [](auto& l) { l.tuoRenQueue(kUser); },
       {line(PTuoRenQueue::uri, packets_test::bodyOf(queueDrag))}},
      {"text off",
       [](auto& l) { l.disableText(kUser, false); },
       {line(PDisableText::uri, Bytes().u32(kUser).u8(1).u32(kA).u32(kUid))}},
      {"text on, no user info",
       [](auto& l) { l.disableText(kStranger, true); },
       {line(PDisableText::uri, Bytes().u32(kStranger).u8(0).u32(kNone).u32(kUid))}},
      {"voice off",
       [](auto& l) { l.disableVoice(kUser, false); },
       {line(PDisableVoice::uri, Bytes().u32(kUser).u8(1).u32(kA).u32(kUid))}},
      {"voice on",
       [](auto& l) { l.disableVoice(kUser, true); },
       {line(PDisableVoice::uri, Bytes().u32(kUser).u8(0).u32(kA).u32(kUid))}},
      {"key user",
       [](auto& l) { l.setKeyActive(kUser); },
       {line(PSetKeyActive::uri, Bytes().u32(kUser).u32(kA))}},
      {"key user, no user info",
       [](auto& l) { l.setKeyActive(kStranger); },
       {line(PSetKeyActive::uri, Bytes().u32(kStranger).u32(kNone))}},
      {"key sub-channel",
       [](auto& l) { l.setRoomKeyActive(kB); },
       {line(PSetRoomKeyActive::uri, Bytes().u32(kB).u32(0))}},
      {"all text off",
       [](auto& l) { l.enableAllText(kA, false); },
       {line(PEnableAllText::uri, Bytes().u32(kA).u32(kUid).u16(0))}},
      {"all text on, in any channel",
       [](auto& l) { l.enableAllText(kMissing, true); },
       {line(PEnableAllText::uri, Bytes().u32(kMissing).u32(kUid).u16(1))}},
      {"ban the id",
       [](auto& l) { l.banId(kUser, u"r"); },
       {line(PUpdateBanID2::uri, Bytes().u32(kUser).u8(1).str("r"))}},
      {"ban the id, a reason too long", [&](auto& l) { l.banId(kUser, tooLong); }, {}},
      {"ban the address",
       [](auto& l) { l.banIp(kUser); },
       {line(PUpdateBanIp::uri, Bytes().u32(kUser).u8(1))}},
      {"ban the machine",
       [](auto& l) { l.banPc(kUser, u"r"); },
       {line(PUpdateBanPC2::uri, Bytes().u32(kUser).u8(1).u32(0).str("r"))}},
      {"ban the machine, a reason too long", [&](auto& l) { l.banPc(kUser, tooLong); }, {}},
      {"leave the guild",
       [](auto& l) { l.leaveGuild(); },
       {line(PLeaveGuild::uri, Bytes().u32(kSid).u32(kUid).u32(0).u16(25).u16(2))}},
      {"settle the guild",
       [](auto& l) { l.settleGuild(9); },
       {line(PSettleGuild::uri, Bytes().u32(9).u32(kUid))}},
      {"reception sub-channel",
       [](auto& l) { l.clientSetJiedai(kC, true); },
       {line(PClientSetJiedai::uri, Bytes().u8(1).u32(kC))}},
      {"reception sub-channel off",
       [](auto& l) { l.clientSetJiedai(kC, false); },
       {line(PClientSetJiedai::uri, Bytes().u8(0).u32(kC))}},
      {"reception in a missing sub-channel",
       [](auto& l) { l.clientSetJiedai(kMissing, true); },
       {}},
      {"text mode 1",
       [](auto& l) { l.setChannelText(kC, 1); },
       {line(PSetChannelText::uri, Bytes().u32(kC).u32(kUid).u32(1))}},
      {"text mode 3",
       [](auto& l) { l.setChannelText(kC, 3); },
       {line(PSetChannelText::uri, Bytes().u32(kC).u32(kUid).u32(3))}},
      {"text mode 0", [](auto& l) { l.setChannelText(kC, 0); }, {}},
      {"text mode 4", [](auto& l) { l.setChannelText(kC, 4); }, {}},
      {"text mode of a missing sub-channel", [](auto& l) { l.setChannelText(kMissing, 2); }, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    clearJournals();
    row.call(*list_);
    EXPECT_EQ(sentSince(), row.sent);
    // A request alone reports no change, neither to the list's watcher nor to the session's. The
    // later tests show that notices come with the servers' pushes.
    EXPECT_TRUE(watcher_.journal.empty());
    EXPECT_TRUE(sessionJournal_.empty());
  }
}

TEST_F(MemberAdminTest, TextsTooLongForTheirFieldAreLoggedNotSent) {
  const std::u16string tooLong(65536, u'a');
  const struct {
    // Each line names the request that could not be packed, so an error logged for the wrong
    // packet fails the row.
    const char* log;
    std::function<void(SessionMemberListImp&)> call;
  } rows[] = {
      {"Pack error, uri: 98 - 2", [&](auto& l) { l.changeFolder(kB, kC, tooLong); }},
      {"Pack error, uri: 43 - 2", [&](auto& l) { l.kickOff(kA, kUser, tooLong, 1); }},
      {"Pack error, uri: 75 - 2", [&](auto& l) { l.directKickOff(0, kUser, tooLong, 1); }},
      {"Pack error, uri: 79 - 7", [&](auto& l) { l.banId(kUser, tooLong); }},
      {"Pack error, uri: 80 - 7", [&](auto& l) { l.banPc(kUser, tooLong); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.log);
    clearJournals();
    // Made before the call so that it covers the line the call writes.
    test::LogTail log;
    row.call(*list_);
    // Exactly one line. It tells a text that would not pack from a request dropped quietly by an
    // earlier check, which also sends nothing.
    EXPECT_EQ(log.count(row.log), 1u);
    EXPECT_TRUE(sentSince().empty());
  }
  // The longest text that fits still goes.
  clearJournals();
  // The limit counts UTF-8 bytes. An "a" takes one byte, so 65535 of them just fit; letters
  // outside ASCII would reach the limit sooner.
  list_->banId(kUser, std::u16string(65535, u'a'));
  EXPECT_EQ(sentSince().size(), 1u);
}

TEST_F(MemberAdminTest, DragAnswers) {
  // With 200 the session tells only of a drag of the local user. Any other code in the table is
  // reported as a failure of kind 2, whoever was dragged.
  const struct {
    uint32_t dragged;
    uint16_t resCode;
    std::vector<std::string> session;
    std::vector<std::pair<int32_t, uint32_t>> failures;
  } rows[] = {
      {kUid, 200, {"w:10 9_@U 43 45"}, {}},  // uid 2's key and the two channels in decimal
      {kUser, 200, {}, {}},                  // somebody else's drag
      {kUid, 403, {}, {{2, 403}}},
      {kUser, 500, {}, {{2, 500}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.dragged);
    clearJournals();
    POnTuoren p;
    p.uid = row.dragged;
    p.channel1 = kA;
    p.channel2 = kC;
    p.uid2 = 9;
    deliver(p, row.resCode);
    EXPECT_EQ(sessionJournal_, row.session);
    EXPECT_EQ(opWatcher_.failures, row.failures);
    // The answer does not move anybody in the list, so the list's watcher hears nothing even after
    // a success.
    EXPECT_TRUE(watcher_.journal.empty());
  }
}

PEnableAllText allText(uint32_t channel, uint32_t actor, bool enable) {
  PEnableAllText p;
  p.channel = channel;
  p.actorUid = actor;
  // The field is a number on the wire: 1 switches text on, 0 switches it off.
  p.enable = enable ? 1 : 0;
  return p;
}

// type goes in unchecked, so that the steps below can also push the value 4.
PSetChannelText channelText(uint32_t channel, uint32_t actor, uint32_t type) {
  PSetChannelText p;
  p.channel = channel;
  p.actorUid = actor;
  p.type = type;
  return p;
}

PChannelTextInfo textInfo(std::vector<uint32_t> channels) {
  PChannelTextInfo p;
  p.channels = std::move(channels);
  return p;
}

TEST_F(MemberAdminTest, TextModesOfWholeSubChannels) {
  // Switching all text off gives mode 2; switching it on gives mode 1, even from mode 3. The
  // list's watcher hears of pushes for a known sub-channel, with that sub-channel and its parent.
  // The session is told only if it is the current one, kB, and the actor is a known user: text off
  // in kC reaches the list alone, and so does mode 2 in kB by 777. A code other than 200 changes
  // and tells nothing. The mode-3 list is a full replacement, so the empty one returns kA and kC
  // to mode 1, without a notice.
  run({
      {"text off in the current sub-channel",
       pushOf(allText(kB, kUser, false)),
       1,
       2,
       1,
       {"w:12 7_@U 44 1"},
       {"changed s44 s43"}},
      {"refused", pushOf(allText(kB, kUser, true), 403), 1, 2, 1, {}, {}},
      {"text on again",
       pushOf(allText(kB, kUser, true)),
       1,
       1,
       1,
       {"w:12 7_@U 44 0"},
       {"changed s44 s43"}},
      {"text off elsewhere: no session notice",
       pushOf(allText(kC, kUser, false)),
       1,
       1,
       2,
       {},
       {"changed s45 s-1"}},
      {"mode 3 elsewhere", pushOf(channelText(kC, kUser, 3)), 1, 1, 3, {}, {"changed s45 s-1"}},
      {"mode 3 here",
       pushOf(channelText(kB, kUser, 3)),
       1,
       3,
       3,
       {"w:23 7_@U 44_@S 3"},
       {"changed s44 s43"}},
      {"text on ends mode 3 too",
       pushOf(allText(kC, kUser, true)),
       1,
       3,
       1,
       {},
       {"changed s45 s-1"}},
      {"mode 2 by an unknown actor: no session notice",
       pushOf(channelText(kB, 777, 2)),
       1,
       2,
       1,
       {},
       {"changed s44 s43"}},
      {"mode 4 changes nothing but is told",
       pushOf(channelText(kB, kUser, 4)),
       1,
       2,
       1,
       {"w:23 7_@U 44_@S 4"},
       {"changed s44 s43"}},
      {"mode 1",
       pushOf(channelText(kB, kUser, 1)),
       1,
       1,
       1,
       {"w:23 7_@U 44_@S 1"},
       {"changed s44 s43"}},
      {"refused mode", pushOf(channelText(kB, kUser, 2), 500), 1, 1, 1, {}, {}},
      {"mode 3 of a missing sub-channel is kept, unseen",
       pushOf(channelText(kMissing, kUser, 3)),
       1,
       1,
       1,
       {},
       {}},
      {"the mode-3 list replaces the set with the known sub-channels",
       pushOf(textInfo({kA, kMissing, kC})),
       3,
       1,
       3,
       {},
       {"changed s43 s-1", "changed s45 s-1"}},
      {"an empty list", pushOf(textInfo({})), 1, 1, 1, {}, {}},
  });
  // A sub-channel that does not exist reads as mode 1, although both a mode-3 push and a mode-3
  // list have named it.
  EXPECT_EQ(list_->getChannelTextMode(kMissing), 1);
}

TEST_F(MemberAdminTest, VoiceOfWholeSubChannels) {
  // enable keeps its default here, and the checks below show that this means off.
  PEnableAllVoice off;
  off.channel = kA;
  off.actorUid = kUser;
  deliver(off);
  EXPECT_FALSE(list_->isChannelVoiceEnabled(kA));
  // The user's sub-channel has no voice, but the local user's sub-channel has.
  EXPECT_TRUE(list_->isVoiceEnabled(kUser));
  off.channel = kB;
  // A refused push leaves the voice of kB on, as the next check shows.
  deliver(off, 403);
  EXPECT_TRUE(list_->isChannelVoiceEnabled(kB));
  deliver(off);
  // kUser loses voice only now, with both its own sub-channel kA and the local user's kB switched
  // off.
  EXPECT_FALSE(list_->isVoiceEnabled(kUser));
  EXPECT_FALSE(list_->isVoiceEnabled(kUid));
  // The copy keeps kB as its channel, so this switches kB back on and leaves kA off.
  PEnableAllVoice on = off;
  on.enable = 1;
  deliver(on);
  EXPECT_TRUE(list_->isChannelVoiceEnabled(kB));
  EXPECT_TRUE(list_->isVoiceEnabled(kUid));
  // Unlike the text switches, the voice switches notify neither the list's watcher nor the
  // session's.
  EXPECT_TRUE(watcher_.journal.empty());
  EXPECT_TRUE(sessionJournal_.empty());
}

TEST_F(MemberAdminTest, PointsOfAUser) {
  POnUpdateSessionJifen p;
  p.value = 1;
  p.uid = kUser;
  p.points = 1234;
  deliver(p);
  EXPECT_EQ(list_->getUserAttr8(kUser), 1234u);
  // The notice names the user and the sub-channel it is in: user 7 in 43.
  EXPECT_EQ(watcher_.journal, (std::vector<std::string>{"changed u7 s43"}));
  clearJournals();
  p.uid = kStranger;
  deliver(p);
  // Points for an unknown user must not create an entry for it in the list.
  EXPECT_FALSE(hasUser(kStranger));
  EXPECT_TRUE(watcher_.journal.empty());
}

PJiedaiInfo receptionInfo(uint32_t channel) {
  PJiedaiInfo p;
  p.channel = channel;
  p.value = 77;
  return p;
}

PClientSetJiedaiRes receptionAnswer(uint32_t channel) {
  PClientSetJiedaiRes p;
  p.flag = 1;
  p.channel = channel;
  // A known user, since the expected session notices carry this user's key, 7_@U.
  p.actorUid = kUser;
  return p;
}

// Two pushes can set the reception sub-channel: receptionInfo, which the session's watcher does
// not hear of, and receptionAnswer, which it does. In its notices a final 1 means the sub-channel
// has become the reception and 0 that it has stopped being it. The old one is reported before the
// new one, so the move from kC to kB gives "45_@S 0" and then "44_@S 1".
TEST_F(MemberAdminTest, ReceptionSubChannel) {
  const struct {
    const char* name;
    std::function<void(MemberAdminTest&)> push;
    // What getPendingSubChannel returns after the push, 0 meaning none. The rows build on each
    // other: "refused" expects kC because "answered" set it two rows earlier.
    uint32_t pending;
    std::vector<std::string> session;
    std::vector<std::string> list;
  } rows[] = {
      {"named by the servers",
       [](auto& t) { t.deliver(receptionInfo(kC)); },
       kC,
       {},
       {"changed s45 s-1"}},
      {"named again: nothing", [](auto& t) { t.deliver(receptionInfo(kC)); }, kC, {}, {}},
      {"a sub-channel below another",
       [](auto& t) { t.deliver(receptionInfo(kB)); },
       kB,
       {},
       {"changed s45 s-1", "changed s44 s43"}},
      {"the top channel ends it",
       [](auto& t) { t.deliver(receptionInfo(kSid)); },
       0,
       {},
       {"changed s44 s43"}},
      {"the top channel again: nothing",
       [](auto& t) { t.deliver(receptionInfo(kSid)); },
       0,
       {},
       {}},
      {"a missing sub-channel", [](auto& t) { t.deliver(receptionInfo(kMissing)); }, 0, {}, {}},
      {"answered",
       [](auto& t) { t.deliver(receptionAnswer(kC)); },
       kC,
       {"w:22 7_@U 45_@S 1"},
       {"changed s45 s-1"}},
      {"answered again: nothing", [](auto& t) { t.deliver(receptionAnswer(kC)); }, kC, {}, {}},
      {"refused", [](auto& t) { t.deliver(receptionAnswer(kB), 403); }, kC, {}, {}},
      {"moved",
       [](auto& t) { t.deliver(receptionAnswer(kB)); },
       kB,
       {"w:22 7_@U 45_@S 0", "w:22 7_@U 44_@S 1"},
       {"changed s45 s-1", "changed s44 s43"}},
      {"a missing sub-channel keeps the old one",
       [](auto& t) { t.deliver(receptionAnswer(kMissing)); },
       kB,
       {"w:22 7_@U 44_@S 0"},
       {"changed s44 s43"}},
      {"ended by the top channel",
       [](auto& t) { t.deliver(receptionAnswer(kSid)); },
       0,
       {"w:22 7_@U 44_@S 0"},
       {"changed s44 s43"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    clearJournals();
    // Naming the top channel clears the setting, while naming the sub-channel already set is
    // ignored, so a repeated push causes no second notice.
    row.push(*this);
    EXPECT_EQ(pending(), row.pending);
    EXPECT_EQ(sessionJournal_, row.session);
    EXPECT_EQ(watcher_.journal, row.list);
  }
}

TEST_F(MemberAdminTest, ReceptionQueries) {
  // Before any push there is no reception sub-channel, and both queries must say no for existing
  // sub-channels.
  EXPECT_FALSE(list_->isJiedaiChannel(kB));
  EXPECT_FALSE(list_->isInJiedai(kA));
  // kB is chosen because it has a parent, so isInJiedai can be tried on both levels.
  deliver(receptionInfo(kB));
  const struct {
    uint32_t channel;
    bool jiedai;
    // True for the reception sub-channel and for its direct parent, here kB and kA.
    bool inJiedai;
  } rows[] = {
      {kB, true, true},       // the reception sub-channel
      {kA, false, true},      // its parent
      {kC, false, false},     // another one
      {kSid, false, false},   // never the top channel
      {kNone, false, false},  // what a parentless sub-channel has for a parent
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.channel);
    EXPECT_EQ(list_->isJiedaiChannel(row.channel), row.jiedai);
    EXPECT_EQ(list_->isInJiedai(row.channel), row.inJiedai);
  }
  deliver(receptionInfo(kA));  // under the top channel: no parent to count
  EXPECT_TRUE(list_->isInJiedai(kA));
  // kA has no parent but the top channel. Neither the "none" number nor the top channel itself may
  // pass for that parent.
  EXPECT_FALSE(list_->isInJiedai(kNone));
  EXPECT_FALSE(list_->isInJiedai(kSid));
}

TEST_F(MemberAdminTest, ShortBodiesChangeNothing) {
  // Sets the reception to kC first. The cut reception pushes below name kB, so applying one of
  // them by mistake would show in pending().
  deliver(receptionInfo(kC));
  const struct {
    uint32_t uri;
    // The fields are chosen to differ from the present state, such as mode 3 or text off for kB,
    // so that a body applied in spite of the cut would be seen.
    std::string body;  // a whole body; the last byte is cut
    const char* log;
  } rows[] = {
      {POnTuoren::uri, Bytes().u32(kUid).u32(kA).u32(kC).u32(9), "Unpack error, uri: 44 - 2"},
      {PEnableAllText::uri, Bytes().u32(kB).u32(kUser).u16(0), "Unpack error, uri: 67 - 2"},
      {PEnableAllVoice::uri, Bytes().u32(kB).u32(kUser).u16(0), "Unpack error, uri: 69 - 2"},
      {PClientSetJiedaiRes::uri, Bytes().u8(1).u32(kB).u32(kUser), "Unpack error, uri: 166 - 2"},
      {PJiedaiInfo::uri, Bytes().u32(kB).u32(0), "Unpack error, uri: 167 - 2"},
      {PSetChannelText::uri, Bytes().u32(kB).u32(kUser).u32(3), "Unpack error, uri: 168 - 2"},
      {PChannelTextInfo::uri, Bytes().u32(2).u32(kA).u32(kB), "Unpack error, uri: 169 - 2"},
      {POnUpdateSessionJifen::uri, Bytes().u32(0).u32(kUser).u32(50), "Unpack error, uri: 313 - 7"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.log);
    clearJournals();
    test::LogTail log;
    // With just the last byte missing, the fields before the last one still decode. The row thus
    // checks that nothing is applied until the whole body has been read; in the mode-3 list, for
    // one, the count and kA are intact and only kB is cut.
    deliver(row.uri, RawBody(row.body.substr(0, row.body.size() - 1)));
    EXPECT_EQ(log.count(row.log), 1u);
    EXPECT_TRUE(watcher_.journal.empty());
    EXPECT_TRUE(sessionJournal_.empty());
    // A body that cannot be read is not an answer from the servers, so it must not be reported as
    // a failed operation.
    EXPECT_TRUE(opWatcher_.failures.empty());
    EXPECT_EQ(pending(), kC);
    EXPECT_EQ(list_->getChannelTextMode(kB), 1);
    EXPECT_TRUE(list_->isChannelVoiceEnabled(kB));
    // The points must still be those SetUp pushed. The same helper builds that record again here,
    // so the expected value follows the fixture if it changes.
    EXPECT_EQ(list_->getUserAttr8(kUser), record(kUser, kA, "g").extra2);
  }
}

}  // namespace
