// The session's handling of role pushes, member-role answers and the local user's permission
// masks: the role table, the user flags, the member list's and the session's watchers, and the
// permission checker's denial mask.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/module_msgs.h"
#include "protocol/notify_session.h"
#include "protocol/user_switch_packets.h"
#include "session/packets/role_packets.h"
#include "session/ruler_checker.h"
#include "tests/support/log_tail.h"
#include "tests/support/member_list_fixture.h"
#include "userstore/store_admin.h"

namespace {

using protocol::session::MRolerAndCh;
using protocol::session::PNewRolers;
using protocol::session::PNewRolers2;
using protocol::session::POnMemberUpdated;
using protocol::session::PPushSessData;
using protocol::session::PSessionPermission;
using protocol::session::PUpdateUserPermission;
using Strings = std::vector<std::string>;

constexpr uint32_t kSub = 43;
constexpr uint32_t kInner = 44;
constexpr uint32_t kUser = 7;
constexpr uint32_t kOperator = 8;
constexpr uint32_t kStranger = 555;  // never in the member list
constexpr uint32_t kGuarded = 46;    // its channel flag is set

// Starts each test from the same small world: Lobby with Inner beneath it, Guarded beside them,
// and three members. The local user and kUser are in kSub, kOperator is in kInner. Tests deliver
// packets and then compare the journals, the role table and the packets sent.
class SessionRolesHandlingTest : public test::MemberListFixture {
 protected:
  void SetUp() override {
    MemberListFixture::SetUp();
    PGetChannelInfoRes info =
        channelInfo({{kSub, 0, "Lobby"}, {kInner, kSub, "Inner"}, {kGuarded, 0, "Guarded"}});
    // Property 274 set to 1 is what makes kGuarded a flagged channel, one the tree delegate is
    // asked about before the user enters.
    info.properties.props[kGuarded].props[274] = "1";
    deliver(info);
    PPushSessData p;
    p.records = {record(kUser, kSub, "seven"), record(kOperator, kInner, "eight", 200),
                 record(kUid, kSub, "me")};
    deliver(p);
    PPushSessData flags;
    // Only kUser starts with the user flag. kOperator is left without it, so a test can compare
    // how the two come back from a drop in role.
    flags.flagSet = {kUser};
    deliver(flags);
    // The setup pushes can leave notices of their own, and tests compare whole journals.
    clearJournals();
  }
  // Empties the two notice journals only. Packets recorded by the channel and failures held by
  // opWatcher_ stay, so checks on those must allow for earlier entries.
  void clearJournals() {
    sessionJournal_.clear();
    watcher_.clear();
  }
  // The default operator is a listed member, which the slot 14 notice needs. Pass kStranger as op
  // to see a push whose operator is unknown.
  static PNewRolers newRolers(uint32_t uid, std::vector<MRolerAndCh> roles, uint32_t op = kOperator,
                              uint32_t attr8 = 0) {
    PNewRolers p;
    p.uid = uid;
    p.value2 = op;
    p.value3 = attr8;
    p.roles = std::move(roles);
    return p;
  }
  static POnMemberUpdated memberUpdated(uint32_t channel, uint32_t uid, uint16_t role,
                                        uint16_t kind) {
    POnMemberUpdated p;
    p.channelId = channel;
    p.uid = uid;
    p.actorUid = kOperator;
    p.role = role;
    p.kind = kind;
    return p;
  }
  protocol::session::RulerChecker& checker() { return *session_->getRulerCheckerImp(); }
  // Decodes the folder changes sent since the channel was made, oldest first. The result grows
  // over a test, so callers compare it with an earlier count or look at its end.
  std::vector<protocol::session::PChangeFolder> moves() const {
    std::vector<protocol::session::PChangeFolder> out;
    for (const auto& sent : channel_->sent) {
      if (sent.uri != protocol::session::PChangeFolder::uri)
        continue;
      protocol::session::PChangeFolder p;
      sox::Unpack up(sent.bytes.data() + 10, sent.bytes.size() - 10);
      p.unmarshal(up);
      out.push_back(p);
    }
    return out;
  }
  // Writes a property straight into the session's store, with no packet and so no handler run. A
  // second put with the same channel and key replaces the value.
  void put(uint32_t channel, uint16_t key, const std::u16string& value) {
    Userstore::IPropertyStore* store = session_->getSessionStore();
    Userstore::comptr<Userstore::IProperty> p;
    store->createProperty(p.out());
    p->setKey(key);
    p->setValue(value);
    store->put(channel, p.get());
  }
};

// The rows build on each other: the old role in each slot 14 notice is the role an earlier row
// left, as in 88 to 200 and then 200 to 25. The notice gives operator, user, old role, new role
// and channel. Roles 88 and 25 take the user flag away, while 200 and 150 bring it back.
TEST_F(SessionRolesHandlingTest, NewRolesReachTheTableTheFlagsAndTheWatchers) {
  const struct {
    const char* name;
    PNewRolers push;
    Strings notices;
    // This and the flag are read for kUser in every row, so the row about the stranger repeats the
    // 150 and true of the row before it.
    int32_t topRole;
    bool flag;
  } rows[] = {
      // The first push after the session was made tells no slot 14.
      {"first push", newRolers(kUser, {{kSid, 88}}, kOperator, 9), {"w:2"}, 88, false},
      {"a rise to 200",
       newRolers(kUser, {{kSid, 200}}),
       {"w:14 8_@U 7_@U 88 200 42_@S", "w:2"},
       200,
       true},
      {"back to 25",
       newRolers(kUser, {{kSid, 25}}),
       {"w:14 8_@U 7_@U 200 25 42_@S", "w:2"},
       25,
       false},
      {"an operator the list does not know",
       newRolers(kUser, {{kSid, 150}}, kStranger),
       {"w:2"},
       150,
       true},
      {"a user the list does not know", newRolers(kStranger, {{kSid, 300}}), {}, 150, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    clearJournals();
    deliver(row.push);
    EXPECT_EQ(sessionJournal_, row.notices);
    EXPECT_EQ(session_->getUserRole(kUser, kSid), row.topRole);
    EXPECT_EQ(user(kUser).userFlag, row.flag);
    if (row.push.uid == kUser) {
      // The list's watcher names sub-channel 43, where the user is, although the role was given in
      // channel 42.
      EXPECT_EQ(watcher_.journal, (Strings{"changed u7 s43"}));
    }
  }
  // The first push carried 9, the later ones about this user carried 0, and 0 is what remains.
  EXPECT_EQ(list_->getUserAttr8(kUser), 0u);
  // The 300 pushed for the stranger was not stored; a user without a role reads as 25.
  EXPECT_EQ(session_->getUserRole(kStranger, kSid), 25);
  EXPECT_FALSE(list_->isUserFlagSuspended(kUser));

  // A user whose flag was clear when it dropped does not get one by rising.
  deliver(newRolers(kOperator, {{kSid, 25}}, kOperator, 4));
  deliver(newRolers(kOperator, {{kSid, 200}}));
  EXPECT_FALSE(user(kOperator).userFlag);
  EXPECT_EQ(list_->getUserAttr8(kOperator), 0u);
}

// Slot 3 carries the user, value4, the old role and the new one, so 25 becoming 175 with value4 31
// reads "7 31 25 175".
TEST_F(SessionRolesHandlingTest, NewRoles2TellSlot3AndNoSlot14) {
  deliver(newRolers(kUser, {{kSid, 25}}));  // clears the first-push flag
  clearJournals();
  PNewRolers2 p;
  // Fills only the PNewRolers part of the packet, so value4 has to be set separately.
  static_cast<PNewRolers&>(p) = newRolers(kUser, {{kSid, 175}});
  p.value4 = 31;
  deliver(p);
  EXPECT_EQ(sessionJournal_, (Strings{"w:2", "w:3 7 31 25 175"}));
  // Afterwards a plain push tells slot 14 again; one about a stranger changes nothing.
  p.uid = kStranger;
  clearJournals();
  deliver(p);
  EXPECT_TRUE(sessionJournal_.empty());
  deliver(newRolers(kUser, {{kSid, 200}}));
  // The old role 175 shows that the earlier push was stored, even though slot 14 was not told of
  // it.
  EXPECT_EQ(sessionJournal_, (Strings{"w:14 8_@U 7_@U 175 200 42_@S", "w:2"}));
}

TEST_F(SessionRolesHandlingTest, PermissionMasksAreTheLocalUsersAndARolePushClearsThem) {
  test::LogTail log;
  PSessionPermission own;
  own.uid = kUid;
  own.permission = (uint64_t{1} << 32) | 4;  // denies op 38 and one op from the high word
  PUpdateUserPermission other;
  other.uid = kUser;
  other.permission = ~uint64_t{0};
  // Another user's mask goes first, while the checker still holds 0. With every bit set, it could
  // not be applied without showing.
  deliver(other);
  EXPECT_EQ(checker().getDenialMask(), 0u);
  EXPECT_TRUE(watcher_.journal.empty());
  deliver(own);
  EXPECT_EQ(checker().getDenialMask(), own.permission);
  EXPECT_FALSE(checker().isAllowed(38));
  EXPECT_EQ(watcher_.journal, (Strings{"changed u5005 s43"}));  // the current sub-channel
  EXPECT_EQ(log.count("SessionImp::onSessionPermission permission = 4"), 1u);

  PUpdateUserPermission update;
  update.uid = kUid;
  update.permission = 8;
  deliver(update);
  // An update replaces the mask and does not merge with it: the earlier bit 4 and the high-word
  // bit are gone, leaving exactly 8.
  EXPECT_EQ(checker().getDenialMask(), 8u);
  EXPECT_EQ(log.count("SessionImp::onUpdateUserPermission permission = 8"), 1u);

  // A role push about someone else keeps the mask; one about the local user clears it.
  deliver(newRolers(kUser, {{kSid, 100}}));
  EXPECT_EQ(checker().getDenialMask(), 8u);
  deliver(newRolers(kUid, {{kSid, 100}}));
  EXPECT_EQ(checker().getDenialMask(), 0u);
  // Two role pushes were delivered but the line was logged once, so the push about kUser did not
  // reach the clearing step.
  EXPECT_EQ(log.count("SessionImp::onNewRolers clear user define roler"), 1u);
}

// The rows run in order on one role table. Adding never lowers a role, so 25 on top of 150 leaves
// 150, yet both notices still go out, with 150 as old and new role. A change does lower it, to
// 100, and a removal brings it to 25. An unknown user still causes slot 2, an unknown channel
// causes nothing.
TEST_F(SessionRolesHandlingTest, MemberUpdatesApplyTheirKind) {
  using protocol::session::PUpdateChanelMember;
  const struct {
    const char* name;
    POnMemberUpdated update;
    Strings notices;
    // Read for kUser even in the row about the stranger, so it shows there that nobody else's role
    // moved.
    int32_t roleInSub;
  } rows[] = {
      {"added as 150",
       memberUpdated(kSub, kUser, 150, PUpdateChanelMember::kKindAdded),
       {"w:14 8_@U 7_@U 25 150 43_@S", "w:2"},
       150},
      {"added as 25 changes nothing",
       memberUpdated(kSub, kUser, 25, PUpdateChanelMember::kKindAdded),
       {"w:14 8_@U 7_@U 150 150 43_@S", "w:2"},
       150},
      {"changed to 100",
       memberUpdated(kSub, kUser, 100, PUpdateChanelMember::kKindChanged),
       {"w:14 8_@U 7_@U 150 100 43_@S", "w:2"},
       100},
      {"removed to 25 clears every role",
       memberUpdated(kSub, kUser, 25, PUpdateChanelMember::kKindRemoved),
       {"w:14 8_@U 7_@U 100 25 43_@S", "w:2"},
       25},
      {"a user the list does not know", memberUpdated(kSub, kStranger, 200, 3), {"w:2"}, 25},
      {"a channel the list does not have", memberUpdated(99, kUser, 200, 3), {}, 25},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    clearJournals();
    deliver(row.update);
    EXPECT_EQ(sessionJournal_, row.notices);
    EXPECT_EQ(session_->getUserRole(kUser, kSub), row.roleInSub);
  }
  EXPECT_EQ(session_->getUserRole(kStranger, kSub), 25);
  // kUser was removed in one of the rows, and the login side heard nothing: only the local user's
  // removal concerns it.
  EXPECT_TRUE(host_.messagesOf<protocol::LoginMsg_SetSettleRes>().empty());

  // The local user's removal tells the host's login side.
  session_->setUserRoles(kUid, {{kSub, 100}});
  deliver(memberUpdated(kSub, kUid, 25, PUpdateChanelMember::kKindRemoved));
  const auto settles = host_.messagesOf<protocol::LoginMsg_SetSettleRes>();
  ASSERT_EQ(settles.size(), 1u);
  // The message carries the id of the sub-channel the user was removed from, here 43, with result
  // 200.
  EXPECT_EQ(settles[0]->value, static_cast<int32_t>(kSub));
  EXPECT_EQ(settles[0]->result, 200);
  EXPECT_EQ(settles[0]->flag, 0);
}

TEST_F(SessionRolesHandlingTest, AFailedMemberUpdateReachesTheOperationWatchers) {
  // The arguments here are user, role, channel, while memberUpdated takes channel, user, role; all
  // are integers, so a swap would compile.
  session_->updateChannelMember(kUser, 150, kSub);
  session_->getSessionInfo(kSub);
  deliver(memberUpdated(kSub, kUser, 150, 1), 453);
  deliver(memberUpdated(kSub, kUser, 150, 1), 500);
  EXPECT_EQ(sessionJournal_, (Strings{"w:29"}));
  // Each failure is reported as an operation number, 4 here, with the result code of the answer.
  EXPECT_EQ(opWatcher_.failures, (std::vector<std::pair<int32_t, uint32_t>>{{4, 453}, {4, 500}}));
  // The failed answers named role 150, but the table still reads 25: a result of failure keeps the
  // packet's contents from being applied.
  EXPECT_EQ(session_->getUserRole(kUser, kSub), 25);
}

}  // namespace

namespace {

using protocol::session::PDisableText;
using protocol::session::PDisableVoice;
using protocol::session::PNotifySession;

TEST_F(SessionRolesHandlingTest, NoticesAndSwitchesOfOneUser) {
  PNotifySession notice;
  notice.id = 3;
  // The bytes C3 A9 are valid UTF-8 and pass unchanged. FF can never occur in UTF-8, so the notice
  // shows the replacement character U+FFFD, bytes EF BF BD, in its place.
  notice.text = "caf\xc3\xa9 \xff!";
  deliver(notice);
  deliver(notice, 404);
  // There is one entry for two deliveries, because the notice with result 404 is not passed on.
  EXPECT_EQ(sessionJournal_, (Strings{"w:7 3 caf\xc3\xa9 \xef\xbf\xbd!"}));

  const auto textSwitch = [](uint32_t uid, uint32_t sub, uint32_t actor, bool disabled) {
    PDisableText p;
    p.uid = uid;
    p.subSid = sub;
    p.actorUid = actor;
    p.disabled = disabled;
    return p;
  };
  // Slot 9 is told only when the local user is the target or the actor. textEnabled is kUser's
  // state, carried from row to row: "mine by another" leaves it true, and the push for kInner does
  // not undo the switch-off made in kSub.
  const struct {
    const char* name;
    PDisableText push;
    Strings notices;
    bool textEnabled;
  } rows[] = {
      {"another's text by another", textSwitch(kUser, kSub, kOperator, true), {}, false},
      {"again, on", textSwitch(kUser, kSub, kOperator, false), {}, true},
      {"mine by another", textSwitch(kUid, kSub, kOperator, true), {"w:9 8_@U 5005_@U 1"}, true},
      {"another's by me", textSwitch(kUser, kSub, kUid, true), {"w:9 5005_@U 7_@U 1"}, false},
      {"in another sub-channel", textSwitch(kUser, kInner, kOperator, false), {}, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    clearJournals();
    // The rows are const, so the handler gets a pointer to a writable copy.
    PDisableText push = row.push;
    session_->onDisableText(&push, 200);
    EXPECT_EQ(sessionJournal_, row.notices);
    EXPECT_EQ(list_->isTextEnabled(kUser), row.textEnabled);
    // The list's watcher hears one change in every row, including those where slot 9 stays silent.
    EXPECT_EQ(watcher_.journal.size(), 1u);  // the user-changed notice
  }
  EXPECT_FALSE(list_->isTextEnabled(kUid));

  PDisableVoice voice;
  voice.uid = kUser;
  voice.actorUid = kUid;
  voice.disabled = true;
  clearJournals();
  session_->onDisableVoice(&voice, 200);
  session_->onDisableVoice(&voice, 500);
  EXPECT_EQ(sessionJournal_, (Strings{"w:8 5005_@U 7_@U 1"}));
  EXPECT_FALSE(list_->isVoiceEnabled(kUser));
  // The test sets no sub-channel in the packet; the list files the user under kSub, where the user
  // is.
  EXPECT_EQ(list_->getVoiceDisabledUsers().at(kSub).count(kUser), 1u);
  voice.uid = kStranger;  // no user info: the list keeps nothing
  session_->onDisableVoice(&voice, 200);
  EXPECT_EQ(list_->getVoiceDisabledUsers().at(kSub).count(kStranger), 0u);

  // A null packet from the host does nothing.
  clearJournals();
  session_->onNotifySession(nullptr, 200);
  session_->onDisableVoice(nullptr, 200);
  session_->onDisableText(nullptr, 200);
  EXPECT_TRUE(sessionJournal_.empty());
}

}  // namespace

namespace {

// Keeps the delegate's calls in order, a channel key as text or the word "locked", so one
// comparison covers what was asked and that nothing else was.
class RecordingTreeDelegate : public protocol::session::IChannelTreeDelegate {
 public:
  void onChannelTreeText(const std::u16string& key) override { calls.push_back(test::text(key)); }
  void onChannelTreeTextLocked() override { calls.push_back("locked"); }
  Strings calls;
};

// Each row sets a target and then reports the user's own entry as loaded, which is the moment the
// session decides to move, ask the delegate or do nothing. In kInner, 297 with 387 stops role 25
// but not 100. In the top channel, 297 with 388 stops role 88 only while a sub-channel is pending.
TEST_F(SessionRolesHandlingTest, TheOwnEntryTakesTheUserToTheSubChannelOfTheJoin) {
  using protocol::session::PChangeFolder;
  const struct {
    const char* name;
    uint32_t target;
    std::vector<std::pair<uint16_t, std::u16string>> props;  // of the target
    int32_t myRole;                                          // in the target
    bool pending;
    Strings delegate;
    int moves;  // PChangeFolder from the current sub-channel to the target
  } rows[] = {
      {"none asked for", 0, {}, 25, false, {}, 0},
      {"already there", kSub, {}, 25, false, {}, 0},
      {"a sub-channel the list does not have", 99, {}, 25, false, {}, 0},
      {"a plain sub-channel", kInner, {}, 25, false, {}, 1},
      {"a flagged one asks the delegate", kGuarded, {}, 25, false, {"46_@S"}, 0},
      {"text locked for a member", kInner, {{297, u"1"}, {387, u"1"}}, 25, false, {"locked"}, 0},
      {"text locked, but a manager", kInner, {{297, u"1"}, {387, u"1"}}, 100, false, {}, 1},
      {"387 without 297", kInner, {{387, u"1"}}, 25, false, {}, 1},
      {"the top waits for the reception", kSid, {{297, u"1"}, {388, u"1"}}, 88, true, {}, 0},
      {"the top, nothing pending", kSid, {{297, u"1"}, {388, u"1"}}, 88, false, {}, 1},
      {"the top, above 88", kSid, {{297, u"1"}, {388, u"1"}}, 100, true, {}, 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    RecordingTreeDelegate delegate;
    list_->setTreeDelegate(&delegate);
    // The store is shared by all rows, so values left by an earlier row are overwritten before
    // this row's own are written.
    for (uint16_t key : {297, 387, 388})
      put(row.target, key, u"");
    for (const auto& [key, value] : row.props)
      put(row.target, key, value);
    // When the target is kSid the list names that channel twice, 25 and then the row's role, and
    // the row's expectations rest on the second entry.
    session_->setUserRoles(kUid, {{kSid, 25}, {row.target, static_cast<uint16_t>(row.myRole)}});
    session_->setPendingSubChannel(row.pending ? kInner : 0);
    const size_t before = moves().size();
    session_->setTargetSubSid(row.target);
    session_->onMyInfoLoaded();
    // The target is used up whatever the outcome, so a later load of the own entry does not repeat
    // the move.
    EXPECT_EQ(session_->getTargetSubSid(), 0u);
    EXPECT_EQ(delegate.calls, row.delegate);
    const auto sent = moves();
    ASSERT_EQ(sent.size(), before + row.moves);
    if (row.moves != 0) {
      const PChangeFolder& move = sent.back();
      // Sending the request does not change the current sub-channel, so every row that moves
      // starts from kSub again.
      EXPECT_EQ(move.from, kSub);
      EXPECT_EQ(move.to, row.target);
      EXPECT_EQ(move.text, "");
    }
    // The delegate is a local of this loop pass, so the list must let go of it before the pass
    // ends.
    list_->clearTreeDelegate(&delegate);
  }
  // A role of 400 in the top channel enters a flagged sub-channel without asking.
  session_->setUserRoles(kUid, {{kSid, 400}});
  session_->setTargetSubSid(kGuarded);
  session_->onMyInfoLoaded();
  // No row above sent a move to kGuarded, so finding it last proves that this call sent one.
  EXPECT_EQ(moves().back().to, kGuarded);
}

}  // namespace
