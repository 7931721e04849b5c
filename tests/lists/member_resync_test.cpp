// A re-sync: the same top channel's information again after a reconnect, completed by the next
// member-change push and resolved by the next member-id push. The host hears only what changed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/service_common_msg.h"
#include "session/service_bridge.h"
#include "tests/support/member_list_fixture.h"
#include "tests/support/stub_link.h"

namespace {

using protocol::session::PPushPartnerIDs;
using protocol::session::PPushSessData;
using Strings = std::vector<std::string>;

class MemberResyncTest : public test::MemberListFixture {
 protected:
  static PGetChannelInfoRes orderedInfo(const std::vector<Sub>& subs,
                                        const std::vector<uint32_t>& orders) {
    PGetChannelInfoRes info = channelInfo(subs);
    for (size_t i = 0; i < subs.size(); ++i)
      info.properties.props[subs[i].id].props[290] = std::to_string(orders[i]);
    return info;
  }
  void loadAll() {
    for (int i = 0; i < 20 && watcher_.withPrefix("finished").empty(); ++i) {
      clock_.advance(100);
      answerQueries();
    }
  }
};

TEST_F(MemberResyncTest, OnlyWhatChangedIsTold) {
  PGetChannelInfoRes first = orderedInfo(
      {{43, 0, "A"}, {44, 0, "B"}, {45, 0, "C"}, {46, 0, "D"}, {47, 46, "E"}}, {1, 2, 3, 4, 5});
  first.voiceDisabledUsers.users[43] = {7};
  first.textDisabledUsers.users[44] = {8};
  first.textOffSubChannels = {43};
  first.textMode3SubChannels = {44};
  deliver(first);
  know(record(kUid, kSid, "me"));
  know(record(7, 43, "seven"));
  know(record(8, 44, "eight"));
  know(record(9, 45, "nine"));
  know(record(10, 46, "ten"));
  deliver(partnerIds());
  loadAll();
  ASSERT_EQ(watcher_.withPrefix("finished").size(), 1u);
  host_.clear();

  // The link came back: the same top channel's information again.
  PGetChannelInfoRes again =
      orderedInfo({{43, 0, "A2"}, {44, 0, "B2"}, {45, 0, "C2"}, {48, 0, "F"}}, {1, 9, 3, 6});
  again.entrySubSid = 43;
  again.voiceDisabledUsers.users[43] = {7, 9};
  again.textOffSubChannels = {45};
  again.textMode3SubChannels = {44};
  watcher_.clear();
  deliver(again);
  EXPECT_TRUE(watcher_.journal.empty());  // told when the member push arrives
  EXPECT_TRUE(list_->isReconnecting());
  EXPECT_EQ(host_.messagesOf<protocol::ServiceMsg_CommonMsg>().size(), 1u);  // 4002 again

  PPushSessData push;
  POnMemberAdd eight = record(8, 44, "Eight");
  push.records = {record(kUid, kSid, "me"), record(7, 43, "seven"), eight, record(9, 43, "nine"),
                  record(11, 48, "eleven")};
  push.flagSet = {7};
  deliver(push);
  EXPECT_EQ(watcher_.journal, (Strings{
                                  // sub-channels: a rename before the order change is told,
                                  // one after it only stored; the order change reloads
                                  "changed s43 s-1",
                                  "reload",
                                  "entries",
                                  // the reception sub-channel
                                  "changed s43 s-1",
                                  // members, in uid order, then the new ones and the flags
                                  "changed u8 s44",
                                  "moved u9 s45 s43",
                                  "entries u11>s48",
                                  "changed u7 s43",
                                  // the text rules, then the voice and text maps
                                  "changed s43 s-1",
                                  "changed s45 s-1",
                                  "changed u9 s43",
                                  "changed u8 s44",
                                  // the vanished sub-channels, last first
                                  "removed s47 s46",
                                  "removed s46 s-1",
                              }));
  EXPECT_FALSE(list_->isReconnecting());
  EXPECT_EQ(list_->getName({45, 1}), u"C2");
  EXPECT_EQ(list_->getChannelOrder(44), 9u);
  EXPECT_TRUE(list_->hasChannel(48));
  EXPECT_EQ(session_->getPendingSubChannel(), 43u);
  EXPECT_EQ(list_->getAllTextDisabled(), std::set<uint32_t>{45});
  EXPECT_EQ(list_->getVoiceDisabledUsers().at(43), (std::set<uint32_t>{7, 9}));
  EXPECT_TRUE(list_->getTextDisabledUsers().empty());
  EXPECT_TRUE(user(7).userFlag);
  EXPECT_EQ(user(8).nick, u"Eight");
  EXPECT_TRUE(hasUser(10));  // until the member ids say it left
  expectConsistent();

  // The member ids resolve who left; the load starts with the re-sync's counts and nobody to
  // ask for.
  watcher_.clear();
  channel_->state = kChannelMediaListed;
  PPushPartnerIDs ids;
  ids.channels[kSid] = {kUid};
  ids.channels[43] = {7, 9};
  ids.channels[44] = {8};
  ids.channels[48] = {11};
  deliver(ids);
  clock_.advance(100);
  EXPECT_EQ(watcher_.journal,
            (Strings{"removed u10 s46", "starting 42:1 43:2 44:1 48:1 |", "finished"}));
  EXPECT_FALSE(hasUser(10));
  EXPECT_TRUE(newQueries().empty());
  expectConsistent();
}

TEST_F(MemberResyncTest, APushOnTheLinkOfTheInformationIsToldToTheServiceModule) {
  session_->setServiceTypesForTest({6}, {});
  test::StubLink link(17);
  test::StubLink other(18);
  deliver(channelInfo({{43, 0, "A"}}), 200, &link);
  PPushSessData push;
  push.records = {record(7, 43, "seven")};
  deliver(push, 200, &other);
  EXPECT_EQ(postedUids(protocol::ServiceMsg_NotifyPushUids::kQueried).size(), 0u);
  deliver(push, 200, &link);
  EXPECT_EQ(postedUids(protocol::ServiceMsg_NotifyPushUids::kQueried).size(), 1u);
  deliver(push, 200, &link);  // the recorded link is forgotten after its first push
  EXPECT_EQ(postedUids(protocol::ServiceMsg_NotifyPushUids::kQueried).size(), 1u);
  EXPECT_EQ(postedUids(protocol::ServiceMsg_NotifyPushUids::kAdded).size(), 3u);
}

}  // namespace
