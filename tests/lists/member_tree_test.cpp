// The member list's channel tree: the first load of a channel information, the key texts and the
// tree as the host reads them, sub-channel pushes, orders and property updates.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame/text_helpers.h"
#include "protocol/module_msgs.h"
#include "protocol/service_common_msg.h"
#include "session/packets/channel_prop_packets.h"
#include "session/service_bridge.h"
#include "tests/support/member_list_fixture.h"
#include "userstore/store_admin.h"

namespace {

using protocol::session::POnSubChannelAdd;
using protocol::session::POnSubChannelRemove;
using protocol::session::PPushPartnerIDs;
using protocol::session::PPushSessData;
using protocol::session::PSyncSubSessionOrderRes;
using Strings = std::vector<std::string>;

// Adds nothing to the shared fixture, because the tests need different trees and each delivers its
// own channel information first.
class MemberTreeTest : public test::MemberListFixture {};

// Follows one channel information through the list: the notices, the tree, the answers of the
// getters, and the service request sent to the host.
TEST_F(MemberTreeTest, ChannelInformationBuildsTheTreeAndTellsTheReception) {
  // The last argument is the entry sub-channel. It becomes the session's pending sub-channel and
  // gets the "changed" notice after the reload.
  PGetChannelInfoRes info = channelInfo({{43, 0, "Lobby"}, {44, 43, "Games"}}, 44);
  info.subChannelIds.push_back(45);  // listed without properties: no channel
  // getChannelFlag answers from property 274 and getChannelOrder from 290, which is parsed from
  // text: "7" becomes 7.
  info.properties.props[44].props[274] = "1";
  info.properties.props[44].props[290] = "7";
  info.voiceDisabledUsers.users[43] = {7, 8};
  info.textOffSubChannels = {43, 99};  // 99 is not listed
  deliver(info);

  EXPECT_EQ(watcher_.journal, (Strings{"reload", "changed s44 s43"}));
  EXPECT_EQ(treeText(), (Strings{"s42>s-1", "s43>s-1", "s44>s43"}));
  EXPECT_EQ(session_->getPendingSubChannel(), 44u);
  EXPECT_FALSE(list_->hasChannel(45));
  EXPECT_EQ(list_->getChannelParent(44), 43u);
  // An unknown sub-channel gives the same value that getChannelTree lists as the parent of 43, so
  // this value alone does not tell "missing" from "top level"; hasChannel does.
  EXPECT_EQ(list_->getChannelParent(45), 0xFFFFFFFFu);
  EXPECT_EQ(list_->getChildChannels(43), std::vector<uint32_t>{44});
  EXPECT_TRUE(list_->getChannelFlag(44));
  EXPECT_EQ(list_->getChannelOrder(44), 7u);
  EXPECT_EQ(list_->getName({44, 1}), u"Games");
  EXPECT_TRUE(list_->isFolder({44, 1}));
  // The same id with kind 0 is no folder: here the kind counts, unlike in hasItem.
  EXPECT_FALSE(list_->isFolder({44, 0}));
  std::vector<std::pair<uint32_t, uint32_t>> pairs;
  list_->getChannelTree(pairs);
  EXPECT_EQ(pairs, (std::vector<std::pair<uint32_t, uint32_t>>{
                       {42, 0xFFFFFFFF}, {43, 0xFFFFFFFF}, {44, 43}}));
  EXPECT_EQ(list_->getVoiceDisabledUsers().at(43), (std::set<uint32_t>{7, 8}));
  EXPECT_EQ(list_->getAllTextDisabled(), std::set<uint32_t>{43});
  // The top channel's id names the channel's asid in every kind, and its flag is never set.
  EXPECT_FALSE(list_->getChannelFlag(42));

  // The initial service request went to the host.
  const auto wrapped = host_.messagesOf<protocol::ServiceMsg_CommonMsg>();
  ASSERT_EQ(wrapped.size(), 1u);
  EXPECT_EQ(wrapped[0]->sid, 42);
  // The type must be checked before the cast below, which would otherwise read the message as the
  // wrong class.
  ASSERT_EQ(wrapped[0]->inner->type, protocol::ServiceMsg_initService::kType);
  const auto& init = static_cast<const protocol::ServiceMsg_initService&>(*wrapped[0]->inner);
  EXPECT_EQ(init.sid, 42u);
  EXPECT_EQ(init.uid, kUid);
  EXPECT_EQ(init.subSid, 42u);
  EXPECT_EQ(init.loginInt1, kLoginInt1);

  // An entry equal to the top channel tells no reception; ids without properties stay away.
  watcher_.clear();
  PGetChannelInfoRes other = channelInfo({{60, 0, "Other"}});
  other.sid = 4242;
  // The helper files the top channel's properties under kSid, so they are copied to the new id; an
  // id listed without properties is not taken as a channel.
  other.properties.props[4242] = other.properties.props[kSid];
  other.entrySubSid = 4242;
  deliver(other);
  EXPECT_EQ(watcher_.journal, Strings{"reload"});
  EXPECT_TRUE(list_->hasChannel(60));
}

TEST_F(MemberTreeTest, KeyTextsAndTreeEntries) {
  // The second id is the one shown to the host, so both keys asked for kSid below come out as
  // 9042.
  session_->setSids(kSid, 9042);
  // The kind picks the suffix; kind 4 gives the bare number read as signed, so 0xFFFFFFFE becomes
  // -2, and kinds 5 and 9 give nothing. The ids 0 and 0xFFFFFFFF have an empty key in the kinds
  // tried here.
  const struct {
    ItemId item;
    std::u16string key;
  } keys[] = {
      {{7, 0}, u"7_@U"}, {{43, 1}, u"43_@S"},      {{5, 2}, u"5_@F"},    {{5, 3}, u"5_@G"},
      {{5, 4}, u"5"},    {{0xFFFFFFFE, 4}, u"-2"}, {{5, 5}, u""},        {{5, 9}, u""},
      {{0, 0}, u""},     {{0xFFFFFFFF, 1}, u""},   {{kSid, 1}, u"9042"}, {{kSid, 0}, u"9042"},
  };
  for (const auto& k : keys) {
    SCOPED_TRACE(test::itemText(k.item));
    EXPECT_EQ(list_->getItemKey(k.item), k.key);
  }

  deliver(channelInfo({{43, 0, "Lobby"}}));
  PPushPartnerIDs ids;
  ids.channels[43] = {7};
  deliver(ids);
  // A pending uid gets a placeholder when the host asks for it; it is not a tree entry.
  EXPECT_FALSE(list_->hasItem({7, 0}));
  EXPECT_TRUE(hasUser(7));
  EXPECT_FALSE(user(7).complete);
  EXPECT_EQ(list_->getName({7, 0}), u"");
  std::vector<ItemId> parents;
  list_->getParents({7, 0}, parents);
  EXPECT_EQ(parents, (std::vector<ItemId>{{43, 1}}));
  EXPECT_TRUE(list_->hasItem({43, 0}));  // the kind is not looked at

  PPushSessData push;
  // The two odd parents differ: 0 keeps a user out of the tree, while 0xFFFFFFFF lists it without
  // a parent.
  push.records = {record(8, 0, "none"), record(9, 0xFFFFFFFF, "nowhere"), record(10, 43, "ten")};
  deliver(push);
  EXPECT_EQ(treeText(), (Strings{"s42>s-1", "s43>s-1", "u9>n-1", "u10>s43"}));
  std::vector<uint32_t> uids;
  EXPECT_TRUE(list_->getValidUids(uids));
  // Wider than the tree: it also holds 7, which has no record yet, and 8, which the tree leaves
  // out.
  EXPECT_EQ(uids, (std::vector<uint32_t>{7, 8, 9, 10}));
  std::vector<ItemId> children;
  list_->getChildren({43, 1}, children);
  // The pending user 7 counts as a child, which is why the member count is 2 with one record in
  // 43.
  EXPECT_EQ(children, (std::vector<ItemId>{{7, 0}, {10, 0}}));
  EXPECT_EQ(list_->getMemberCount(43), 2u);
  Userstore::IUserInfo* people = nullptr;
  EXPECT_TRUE(list_->getPeopleData({10, 0}, &people));
  ASSERT_NE(people, nullptr);
  EXPECT_EQ(people->nick(), u"ten");
  // getPeopleData hands out a reference that the caller has to give back.
  people->release();
  // A failed call resets the pointer, so the object released above cannot be reached through it by
  // mistake.
  EXPECT_FALSE(list_->getPeopleData({43, 1}, &people));
  EXPECT_EQ(people, nullptr);
  expectConsistent();
}

TEST_F(MemberTreeTest, ManySubChannelsAboveTwoThousand) {
  std::vector<Sub> subs;
  // 1999 sub-channels and the top channel make 2000, which is not yet "many"; the one added below
  // makes 2001. Its id 100000 lies well outside the range used here, so it cannot replace an
  // existing one.
  for (uint32_t i = 1; i < 2000; ++i)
    subs.push_back({kSid + i, 0, "s"});
  deliver(channelInfo(subs));
  EXPECT_FALSE(list_->hasManySubChannels());  // 2000 with the top channel
  POnSubChannelAdd add;
  add.subSid = 100000;
  deliver(add);
  EXPECT_TRUE(list_->hasManySubChannels());
}

TEST_F(MemberTreeTest, SubChannelPushesOrdersAndUpdates) {
  deliver(channelInfo({{43, 0, "Lobby"}}));
  watcher_.clear();

  POnSubChannelAdd add;
  add.subSid = 50;
  // 262 carries the parent. A pushed "0" is stored as it is, whereas the 0 in a channel
  // information turns into 0xFFFFFFFF.
  add.properties.props = {{256, "New"}, {262, "0"}, {274, "1"}};
  add.actorUid = 9;
  deliver(add, 403);
  EXPECT_TRUE(watcher_.journal.empty());
  deliver(add);
  // The first number tells the operation, 0 for adding and 1 for removing, and the second is the
  // status. For adding, success is reported as well.
  EXPECT_EQ(opWatcher_.failures, (std::vector<std::pair<int32_t, uint32_t>>{{0, 403}, {0, 200}}));
  EXPECT_EQ(watcher_.journal, Strings{"added s50 s0"});
  EXPECT_EQ(sessionJournal_, Strings{"w:15 9_@U 50_@S "});
  EXPECT_EQ(list_->getChannelParent(50), 0u);  // a pushed parent 0 stays 0
  EXPECT_TRUE(list_->getChannelFlag(50));
  EXPECT_EQ(Userstore::admin::properties(session_->getSessionStore(), 50).at(256), u"New");

  POnSubChannelRemove remove;
  remove.channelA = 50;
  remove.channelB = 43;
  remove.actorUid = 9;
  deliver(remove, 500);
  deliver(remove);
  // Still the failed attempt, although a successful one followed: a removal that worked adds no
  // entry here.
  EXPECT_EQ(opWatcher_.failures.back(), (std::pair<int32_t, uint32_t>{1, 500}));
  EXPECT_EQ(sessionJournal_.back(), "w:16 9_@U 50_@S 43_@S");
  EXPECT_TRUE(list_->hasChannel(50));  // removed by the member-change push only

  watcher_.clear();
  PSyncSubSessionOrderRes orders;
  // 99 is unknown and skipped. The changed order of 43 makes the list tell a reload and the
  // entries again.
  orders.orders = {{43, 5}, {99, 1}};
  deliver(orders);
  EXPECT_EQ(list_->getChannelOrder(43), 5u);
  EXPECT_EQ(watcher_.journal, (Strings{"reload", "entries"}));

  watcher_.clear();
  protocol::session::POnChanelInfoUpdated update;
  update.channelId = 43;
  update.uid = 9;
  // Two properties change, so the first delivery tells two notices for 43, and the repeated one
  // adds none.
  update.properties.props = {{256, "Hall"}, {274, "1"}};
  deliver(update);
  deliver(update);  // nothing changes a second time
  // The top channel takes updates through the same packet, but its notice has no parent
  // sub-channel and reads n-1.
  update.channelId = kSid;
  update.properties.props = {{256, "Top"}};
  deliver(update);
  EXPECT_EQ(watcher_.journal, (Strings{"changed s43 s-1", "changed s43 s-1", "changed s42 n-1"}));
  EXPECT_EQ(list_->getName({43, 1}), u"Hall");
  expectConsistent();
}

}  // namespace
