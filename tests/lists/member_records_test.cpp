// Member records, moves, removals and flags; the local user's own record; the service module's
// user information; folding of big sub-channels; watchers that call the list back inside its
// notices.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lists/microphone_list.h"
#include "media/video_manager.h"
#include "protocol/module_msgs.h"
#include "session/packets/channel_prop_packets.h"
#include "session/service_bridge.h"
#include "tests/support/log_tail.h"
#include "tests/support/member_list_fixture.h"
#include "userstore/store_admin.h"

namespace {

using protocol::session::PPushPartnerIDs;
using protocol::session::PPushSessData;
using protocol::session::ServiceUInfo;
using Strings = std::vector<std::string>;

// Starts from a small tree in which 44 lies under 43 and 45 under 44, with 46 beside them. The
// tests deliver packets to the list and compare the notices the watcher wrote down, in order, so a
// notice that comes early, late or twice fails a test just as a missing one does.
class MemberRecordsTest : public test::MemberListFixture {
 protected:
  void SetUp() override {
    MemberListFixture::SetUp();
    // The chain 43, 44, 45 is three deep so that removing 43 can tell a direct child from a
    // grandchild.
    deliver(channelInfo({{43, 0, "Lobby"}, {44, 43, "Inner"}, {45, 44, "Deep"}, {46, 0, "Side"}}));
    // Loading the tree writes notices of its own, which must not leak into the first journal a
    // test compares.
    watcher_.clear();
  }
  // Returns a copy of the notices of this one push, so a later push cannot alter a result already
  // taken. The consistency check runs after each push, not just at the end of a test.
  Strings push(const PPushSessData& p) {
    watcher_.clear();
    deliver(p);
    expectConsistent();
    return watcher_.journal;
  }
  static PPushSessData records(std::vector<POnMemberAdd> r) {
    PPushSessData p;
    p.records = std::move(r);
    return p;
  }
  // Answers queries until the load finishes (at most `rounds` ticks).
  void loadAll(int rounds = 200) {
    // The stop condition reads the journal, so the caller must not carry over an old "finished"
    // notice. Running out of rounds is not reported here; a test that depends on the load has to
    // check for "finished" itself.
    for (int i = 0; i < rounds && watcher_.withPrefix("finished").empty(); ++i) {
      clock_.advance(100);
      answerQueries();
    }
  }
};

// The rows share one list and build on each other: each record is a copy of the one before with
// one or two fields altered, so a notice can be traced to that difference. Reordering or dropping
// a row changes what the later ones should expect.
TEST_F(MemberRecordsTest, PushesInTurn) {
  POnMemberAdd seven = record(7, 43, "seven");
  POnMemberAdd sevenManager = seven;
  sevenManager.roles = {{kSid, 100}};
  POnMemberAdd renamed = sevenManager;
  renamed.nick = "Seven";
  POnMemberAdd moved = renamed;
  moved.subSid = 46;
  POnMemberAdd unknownSub = moved;
  // 99 is not in the tree. The list still stores it as the user's sub-channel, but tells "changed"
  // with the new parent instead of "moved", and the later removal names s99 too.
  unknownSub.subSid = 99;
  unknownSub.nick = "SEVEN";
  PPushSessData leave;
  leave.removedUids = {7, 7, 555};
  PPushSessData silentMove;
  // Just the first pair takes effect: 98 is no sub-channel and 556 no member, so user 8 ends in
  // 46.
  silentMove.moves = {{8, 46}, {8, 98}, {556, 43}};
  PPushSessData dropSub;
  dropSub.removedSubChannels = {43, 97};
  PPushSessData flags;
  flags.flagSet = {8, 557};
  // The expected order shows the steps of a push: records first, then "gone", then moves, removed
  // sub-channels and flags. "gone" comes even when nobody left, and that is why it stands in each
  // row.
  const struct {
    const char* name;
    PPushSessData push;
    Strings notices;
  } rows[] = {
      {"a new member", records({seven}), {"entries u7>s43", "gone"}},
      {"the same record again", records({seven}), {"gone"}},
      {"only its roles changed", records({sevenManager}), {"changed u7 s43", "gone"}},
      {"its nick changed", records({renamed}), {"changed u7 s43", "gone"}},
      {"moved by its record", records({moved}), {"moved u7 s43 s46", "gone"}},
      {"a record naming an unknown sub-channel", records({unknownSub}), {"changed u7 s99", "gone"}},
      {"role 400 is kept but not shown", records({record(8, 43, "hidden", 400)}), {"gone"}},
      {"role 400 moves silently, unknown targets and uids are skipped", silentMove, {"gone"}},
      {"a uid listed twice leaves once", leave, {"gone u7>s99"}},
      {"a removed sub-channel takes its direct children", dropSub, {"gone", "removed s43 s-1"}},
      {"flags of unknown uids are skipped", flags, {"gone", "changed u8 s46"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(push(row.push), row.notices);
  }
  EXPECT_FALSE(hasUser(7));
  // The hidden user told nobody of its move, so its new place has to be read from the stored
  // record.
  EXPECT_EQ(user(8).subChannel, 46u);
  EXPECT_TRUE(user(8).complete);
  EXPECT_TRUE(user(8).userFlag);
  EXPECT_FALSE(list_->hasChannel(43));
  EXPECT_FALSE(list_->hasChannel(44));
  EXPECT_TRUE(list_->hasChannel(45));  // a grandchild stays
  // The tree lists hidden users too.
  EXPECT_EQ(treeText(), (Strings{"s42>s-1", "s45>s44", "s46>s-1", "u8>s46"}));
  // Each uid the push removed reaches the service bridge once.
  EXPECT_EQ(postedUids(protocol::ServiceMsg_NotifyPushUids::kRemoved).size(), 11u);
}

// A VIP push can create the info before the member record arrives. The record must then fill in
// that info and leave its VIP values, mobile flag and icon value alone.
TEST_F(MemberRecordsTest, AVipOnlyInfoKeepsWhatWasPushedBeforeTheRecord) {
  // The list keeps such an info as the VIP push made it.
  Userstore::comptr<Userstore::IUserInfo> info;
  list_->getTracker().getUserTable()->create(info.out());
  info->setVipOnly(true);
  info->setVipValue(77);
  info->setVipLevel(3);
  info->setVipProps({{1, "gold"}});
  info->setMobileFlag(true);
  info->setIconValue0(0x10005);
  list_->getTracker().putInfo(7, info.get());
  PPushPartnerIDs ids;
  // Places user 7 in 43 by id alone, so that the record below completes a pending member.
  ids.channels[43] = {7};
  deliver(ids);
  // The user is told as a new entry, not as a change, although an info for it was already stored.
  EXPECT_EQ(push(records({record(7, 43, "seven")})), (Strings{"entries u7>s43", "gone"}));
  const Userstore::admin::UserInfoFields u = user(7);
  EXPECT_TRUE(u.complete);
  EXPECT_FALSE(u.vipOnly);
  EXPECT_EQ(u.uid, 7u);
  EXPECT_EQ(u.nick, u"seven");
  EXPECT_EQ(u.vipValue, 77u);
  EXPECT_EQ(u.vipLevel, 3u);
  EXPECT_EQ(u.vipProps, (Userstore::VipProps{{1, "gold"}}));
  EXPECT_TRUE(u.mobileFlag);
  EXPECT_EQ(u.iconValue0, 0x10005u);
  // The list's own getters must agree with the stored fields: 77 is the VIP value set before the
  // record came.
  EXPECT_EQ(list_->getUserValue20(7), 77u);
  EXPECT_TRUE(list_->isMobileUser(7));
}

TEST_F(MemberRecordsTest, TheOwnRecordMovesTheUserAndIsAnnounced) {
  test::LogTail log;
  // "own" follows the entry, so a watcher that reacts to it has already been told where the local
  // user is.
  EXPECT_EQ(push(records({record(kUid, 43, "me")})), (Strings{"entries u5005>s43", "own", "gone"}));
  EXPECT_EQ(log.count("recv my uinfo from server"), 1u);
  EXPECT_EQ(log.count("change my folder, from 42 to 43"), 1u);
  EXPECT_EQ(session_->getSubSid(), 43u);
  EXPECT_TRUE(session_->isMyInfoLoaded());
  EXPECT_EQ(sessionJournal_, (Strings{"w:0 42_@S", "w:1 "}));
  EXPECT_EQ(log.count("sync mc top queue info to local"), 1u);
  const auto syncs = host_.messagesOf<protocol::LoginMsg_SyncMyList>();
  ASSERT_EQ(syncs.size(), 1u);
  // The record was built without naming a role, and 25 is what the sync message carries.
  EXPECT_EQ(syncs[0]->role, 25);

  // A move of the own user clears the microphone queue.
  PPushSessData move;
  move.moves = {{kUid, 46}};
  // An entry in the moves list is told after "gone", whereas a move made by a record is told
  // before it.
  EXPECT_EQ(push(move), (Strings{"gone", "moved u5005 s43 s46"}));
  EXPECT_EQ(session_->getSubSid(), 46u);
  EXPECT_EQ(log.count("sync mc top queue info to local"), 2u);
}

TEST_F(MemberRecordsTest, PersonalInformationChanges) {
  // The local user needs a record as well, because the second half of the test changes that user's
  // own information.
  push(records({record(7, 43, "seven"), record(kUid, kSid, "me")}));
  watcher_.clear();
  protocol::session::PPInfoChanged change;
  change.uid = 7;
  change.nick = "Sieben";
  change.sign = "neu";
  change.attrByte = 4;
  // A status other than 200 makes the list ignore the packet, even though its contents are valid.
  deliver(change, 403);
  EXPECT_TRUE(watcher_.journal.empty());
  deliver(change);
  EXPECT_EQ(watcher_.journal, Strings{"changed u7 s43"});
  EXPECT_EQ(user(7).nick, u"Sieben");
  EXPECT_EQ(list_->getSign(7), u"neu");
  EXPECT_EQ(list_->getUserByteAttr(7), 4u);
  // The packet is reused, so the sign "neu" and the byte 4 from the first change are still in it
  // and show up in the host's message.
  change.uid = kUid;
  change.nick = "Ich";
  deliver(change);
  {
    // A change of the local user's information is also passed to the host. The newest message is
    // the one compared, as earlier steps may have sent others.
    const auto changed = host_.serviceMsgsOf<protocol::ServiceMsg_NotifyUInfoChanged>(kSid);
    ASSERT_FALSE(changed.empty());
    EXPECT_EQ(changed.back()->text1, "Ich");
    EXPECT_EQ(changed.back()->text2, "neu");
    EXPECT_EQ(changed.back()->value, 4);
  }
  change.uid = 999;  // unknown: nothing
  watcher_.clear();
  deliver(change);
  EXPECT_TRUE(watcher_.journal.empty());
}

TEST_F(MemberRecordsTest, ServiceRecordsLeaveNamesToTheServiceModule) {
  // With these types set, a member record still supplies the sub-channel and extra values but no
  // longer completes the user; that waits for addServiceUInfo.
  session_->setServiceTypesForTest({6}, {6});
  PPushPartnerIDs ids;
  ids.channels[43] = {7, 8};
  deliver(ids);
  // Prepares the answers that answerQueries gives once the tick has made the list ask for 7 and 8.
  know(record(7, 43, "seven"));
  know(record(8, 43, "eight", 400));
  clock_.advance(100);
  answerQueries();
  // Nothing is shown until the service module names the users.
  EXPECT_TRUE(watcher_.withPrefix("entries").empty());
  EXPECT_FALSE(user(7).complete);
  EXPECT_EQ(user(7).subChannel, 43u);
  EXPECT_EQ(user(7).extraValue1, 0u);  // 7 % 7
  watcher_.clear();
  list_->addServiceUInfo({{7, "Seven", "s", 2, 11}, {8, "Eight", "", 0, 0}, {9, "x", "", 0, 0}},
                         false);
  // Naming the users settles both: 8 holds role 400 and is told as removed, while 7 is shown for
  // the first time. 9 is no member, so its name is dropped.
  EXPECT_EQ(watcher_.journal, (Strings{"removed u8 s43", "entries u7>s43"}));
  EXPECT_TRUE(user(7).complete);
  EXPECT_EQ(user(7).nick, u"Seven");
  EXPECT_EQ(user(7).serviceValue, 11u);
  EXPECT_FALSE(hasUser(9));
  // The same names again change nothing; another name is told.
  watcher_.clear();
  list_->addServiceUInfo({{7, "Seven", "s", 2, 11}}, false);
  // The last value goes from 11 to 12 here, and that alone is not worth a notice.
  list_->updateServiceUInfo({7, "Seven", "s", 2, 12});
  EXPECT_TRUE(watcher_.journal.empty());
  list_->updateServiceUInfo({7, "Sept", "s", 2, 12});
  EXPECT_EQ(watcher_.journal, Strings{"changed u7 s43"});
  // A later record changes only the values the session keeps.
  watcher_.clear();
  // The nick in this record must lose against the service module's "Sept", while extra1 replaces
  // the stored 0 with 99 and causes the notice.
  POnMemberAdd again = record(7, 43, "ignored");
  again.extra1 = 99;
  deliver(records({again}));
  EXPECT_EQ(watcher_.journal, (Strings{"changed u7 s43", "gone"}));
  EXPECT_EQ(user(7).nick, u"Sept");
  EXPECT_EQ(user(7).extraValue1, 99u);
  expectConsistent();
}

TEST_F(MemberRecordsTest, BigSubChannelsFoldAfterAThousandAndUnfoldAHundredPerTick) {
  protocol::session::POnChanelInfoUpdated big;
  big.channelId = kSid;
  big.properties.props[312] = "1";
  deliver(big);
  know(record(kUid, kSid, "me"));
  // 1251 members are 250 more than the 1001 that get shown, which later gives two full unfold
  // ticks and a half one. Sub-channel 46 gets exactly 1000 to sit on the limit.
  for (uint32_t i = 0; i < 1251; ++i)
    know(record(10000 + i, 43, "m"));
  for (uint32_t i = 0; i < 1000; ++i)
    know(record(20000 + i, 46, "n"));
  // The ids alone decide which sub-channel gets a display counter, before a single record has been
  // answered.
  deliver(partnerIds());
  EXPECT_TRUE(list_->hasDisplayCounter(43));
  EXPECT_FALSE(list_->hasDisplayCounter(46));  // exactly 1000
  EXPECT_TRUE(list_->isFoldedChannel(43));
  loadAll();
  ASSERT_EQ(watcher_.withPrefix("finished").size(), 1u);
  size_t shownIn43 = 0;
  size_t largest = 0;
  for (const auto& batch : watcher_.entryBatches) {
    largest = std::max(largest, batch.size());
    for (const TreeEntry& e : batch)
      shownIn43 += e.parentId == 43 ? 1 : 0;
  }
  EXPECT_EQ(shownIn43, 1001u);  // the 1001st is shown, the 1002nd folded
  EXPECT_EQ(list_->foldedCount(43), 250u);
  EXPECT_TRUE(list_->isFoldedChannel(43));
  EXPECT_FALSE(list_->isFoldedChannel(46));
  // Folded members still count: 1001 shown and 250 folded make 1251.
  EXPECT_EQ(list_->getMemberCount(43), 1251u);

  watcher_.clear();
  list_->unfoldChannel(46);  // nothing folded there
  // Nothing is shown by the call itself; the folded members come out with the ticks that follow.
  list_->unfoldChannel(43);
  std::vector<size_t> ticks;
  for (int i = 0; i < 5; ++i) {
    watcher_.clear();
    // One advance gives one batch, and clearing the journal first keeps the batches apart. The two
    // zeros at the end show that nothing more is sent once the 250 are out.
    clock_.advance(150);
    ticks.push_back(watcher_.entryBatches.empty() ? 0 : watcher_.entryBatches[0].size());
  }
  EXPECT_EQ(ticks, (std::vector<size_t>{100, 100, 50, 0, 0}));
  EXPECT_FALSE(list_->isFoldedChannel(43));
  EXPECT_FALSE(list_->hasDisplayCounter(43));
  expectConsistent();
}

TEST_F(MemberRecordsTest, WatchersMayCallTheListBackInsideEveryNotice) {
  protocol::session::POnChanelInfoUpdated big;
  big.channelId = kSid;
  big.properties.props[312] = "1";
  deliver(big);
  size_t calls = 0;
  // Runs inside each notice, while the list is still in the middle of its own work. Most calls
  // read, but unfoldChannel alters the folding state, so the list must not rely on it staying the
  // same across a notice.
  watcher_.inside = [&] {
    ++calls;
    for (uint32_t uid : {7u, 8u, 10005u, 20001u, kUid}) {
      list_->getName({uid, 0});
      list_->hasItem({uid, 0});
      std::vector<ItemId> parents;
      list_->getParents({uid, 0}, parents);
    }
    std::vector<TreeEntry> tree;
    list_->getTreeData(tree);
    std::vector<ItemId> children;
    list_->getChildren({43, 1}, children);
    list_->unfoldChannel(43);
    list_->isFoldedChannel(43);
  };
  know(record(kUid, kSid, "me"));
  // 1100 members exceed the folding limit, so the unfoldChannel call inside the notices has
  // something to work on.
  for (uint32_t i = 0; i < 1100; ++i)
    know(record(10000 + i, 43, "m"));
  know(record(7, 44, "seven"));
  deliver(partnerIds());
  loadAll();
  clock_.advance(150 * 4);
  expectConsistent();
  // One push uses all its parts at once, with overlaps: 8 is added and flagged, 7 leaves together
  // with its sub-channel 44, and 10004 moves to 45, whose parent is being removed.
  PPushSessData p;
  p.records = {record(8, 46, "eight")};
  p.removedUids = {10001, 10002, 7};
  p.moves = {{10003, 46}, {10004, 45}};
  p.removedSubChannels = {44};
  p.flagSet = {8};
  p.flagClear = {10005};
  deliver(p);
  expectConsistent();
  deliver(channelInfo({{43, 0, "Lobby"}, {46, 0, "Side2"}, {47, 0, "New"}}));
  // The repeated channel information is completed by the next member push, so this one is needed
  // before the state can be checked.
  deliver(records({record(8, 47, "eight"), record(10003, 46, "m")}));
  expectConsistent();
  // Guards the test itself: without notices the callback would not run and the checks above would
  // prove little.
  EXPECT_GT(calls, 20u);
}

}  // namespace
