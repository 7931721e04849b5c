// The members' decoration through a joined session's member list: VIP values and VIP-only
// infos, the VIP re-sync, the mobile flag, icon values and the local user's own, and the slots
// that read them from the user infos or, while the service module serves them, the bridge.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lists/gaming_info.h"
#include "lists/vip_icon_packets.h"
#include "packing/byte_order.h"
#include "protocol/host_msgs.h"
#include "protocol/host_service_msgs.h"
#include "protocol/service_module_msgs.h"
#include "session/packets/text_packets.h"
#include "session/service_bridge.h"
#include "tests/support/log_tail.h"
#include "tests/support/member_list_fixture.h"

namespace {

using namespace protocol::session;
using Strings = std::vector<std::string>;

UserVipInfo vip(uint8_t level, uint32_t value, Userstore::VipProps props = {}, uint8_t second = 0) {
  UserVipInfo v;
  v.level = level;
  v.value = value;
  v.secondByte = second;
  v.properties = std::move(props);
  return v;
}

PPushSessVipInfo vipPush(std::vector<std::pair<uint32_t, std::string>> entries) {
  PPushSessVipInfo p;
  p.entries = std::move(entries);
  return p;
}

class MemberDecorTest : public test::MemberListFixture {
 protected:
  // Members 7 and 8 in sub-channel 43; the top channel's property 8192 opens `openMask`.
  void start(uint32_t openMask = 0) {
    PGetChannelInfoRes info = channelInfo({{43, 0, "Lobby"}});
    if (openMask != 0)
      info.properties.props[kSid].props[8192] = std::to_string(openMask);
    deliver(info);
    PPushSessData members;
    members.records = {record(7, 43, "seven"), record(8, 43, "eight")};
    deliver(members);
    watcher_.clear();
    sentRead_ = channel_->sent.size();
  }
  Strings after(const sox::Marshallable& packet, uint32_t uri) {
    watcher_.clear();
    deliver(uri, packet);
    expectConsistent();
    return watcher_.journal;
  }
  template <class P>
  Strings after(const P& packet) {
    return after(packet, P::uri);
  }
  // The inner packets of the PUserMessage packets sent since the last call: (uri, body).
  std::vector<PUserGaming2> sentIcons() {
    std::vector<PUserGaming2> out;
    for (; sentRead_ < channel_->sent.size(); ++sentRead_) {
      const auto& s = channel_->sent[sentRead_];
      if (s.uri != PUserMessage::uri)
        continue;
      PUserMessage m;
      sox::Unpack up(s.bytes.data() + 10, s.bytes.size() - 10);
      m.unmarshal(up);
      EXPECT_EQ(sox::loadLe32(m.innerPacket.data() + 4), PUserGaming2::uri);
      PUserGaming2 g;
      sox::Unpack inner(m.innerPacket.data() + 10, m.innerPacket.size() - 10);
      g.unmarshal(inner);
      out.push_back(g);
    }
    return out;
  }
};

TEST_F(MemberDecorTest, VipValuesOfKnownUnknownAndBrokenEntries) {
  start();
  test::LogTail log;
  // A changed entry notifies; equal values (the second byte aside) and a broken entry do not,
  // and the rest of the push still applies.
  EXPECT_EQ(after(vipPush({{7, vip(3, 1000, {{1, "gold"}}).packToString()},
                           {8, "\x01"},
                           {8, vip(1, 5).packToString()}})),
            (Strings{"changed u7 s43", "changed u8 s43"}));
  EXPECT_EQ(log.count("Vip Info UnPack Error: uid[8]"), 1u);
  EXPECT_EQ(after(vipPush({{7, vip(3, 1000, {{1, "gold"}}, 9).packToString()}})), Strings{});
  EXPECT_EQ(user(7).vipLevel, 3);
  EXPECT_EQ(list_->getUserValue20(7), 1000u);
  Userstore::VipProps props;
  list_->getUserAttr17(7, props);
  EXPECT_EQ(props, (Userstore::VipProps{{1, "gold"}}));
  EXPECT_TRUE(user(7).complete);
  EXPECT_EQ(user(7).nick, u"seven");

  // A user the list does not know gets a VIP-only info and is asked for first.
  EXPECT_EQ(after(vipPush({{90, vip(2, 77).packToString()}})), Strings{});
  EXPECT_TRUE(user(90).vipOnly);
  EXPECT_FALSE(user(90).complete);
  EXPECT_EQ(list_->getUserValue20(90), 77u);
  // Its member record keeps the VIP values and ends the VIP-only state.
  PPushSessData join;
  join.records = {record(90, 43, "ninety")};
  deliver(join);
  EXPECT_FALSE(user(90).vipOnly);
  EXPECT_EQ(user(90).vipValue, 77u);
}

TEST_F(MemberDecorTest, ResyncSortsThePushAndDropsVipOnlyInfosNoLongerListed) {
  start();
  deliver(vipPush({{20, vip(1, 20).packToString()},
                   {25, vip(1, 25).packToString()},
                   {30, vip(1, 30).packToString()}}));
  ASSERT_TRUE(user(20).vipOnly && user(25).vipOnly && user(30).vipOnly);
  // A second channel information of the same channel is a re-sync.
  deliver(channelInfo({{43, 0, "Lobby"}}));
  // Unsorted, with a repeated uid whose last entry wins; 20 is no longer listed. Walked in
  // the servers' order, 25 would look unlisted when 30 comes first.
  deliver(vipPush({{30, vip(2, 31).packToString()},
                   {25, vip(1, 26).packToString()},
                   {5, vip(1, 5).packToString()},
                   {7, vip(4, 70).packToString()},
                   {30, vip(3, 32).packToString()}}));
  expectConsistent();
  EXPECT_FALSE(hasUser(20));
  EXPECT_EQ(user(30).vipValue, 32u);
  EXPECT_TRUE(user(30).vipOnly);
  EXPECT_EQ(user(25).vipValue, 26u);
  EXPECT_TRUE(user(5).vipOnly);
  EXPECT_EQ(user(7).vipValue, 70u);
  // Members without a VIP entry stay.
  EXPECT_TRUE(user(8).complete);
  // The next push applies entry by entry again: nothing is removed.
  deliver(vipPush({{7, vip(4, 71).packToString()}}));
  EXPECT_TRUE(hasUser(30));
  EXPECT_EQ(user(7).vipValue, 71u);
}

TEST_F(MemberDecorTest, MobileFlagOnlyForUsersWithAnInfo) {
  start();
  PPushSessMobileUserList mobile;
  mobile.uids = {7, 99};
  EXPECT_EQ(after(mobile), Strings{});
  EXPECT_TRUE(list_->isMobileUser(7));
  EXPECT_FALSE(list_->isMobileUser(8));
  EXPECT_FALSE(hasUser(99));
}

TEST_F(MemberDecorTest, IconPushesCompareTheIdBitsOnly) {
  start();
  PUserGaming2 one;
  one.uid = 7;
  const struct {
    uint32_t value;
    Strings notices;
    uint32_t icon0;
    uint32_t icon1;
  } gaming[] = {
      {0x00020001, {"changed u7 s43"}, 0x00020001, 0},
      {0x10040003, {"changed u7 s43"}, 0x00020001, 0x10040003},
      {0x20050005, {}, 0x00020001, 0x10040003},  // neither kind
  };
  for (const auto& c : gaming) {
    SCOPED_TRACE(c.value);
    one.value = c.value;
    EXPECT_EQ(after(one), c.notices);
    EXPECT_EQ(user(7).iconValue0, c.icon0);
    EXPECT_EQ(user(7).iconValue1, c.icon1);
  }
  EXPECT_EQ(list_->getGamingLow(7), 1);
  EXPECT_EQ(list_->getGamingHigh(7), 2);
  EXPECT_EQ(list_->getGamingPair(1, 7), std::make_pair(3, 4));

  // Bits 12 to 15 and 28 to 31 are not compared.
  PNotifyUserGaming2 two;
  two.values = {{7, 0xF002F001}, {8, 0x00090009}, {99, 1}};
  EXPECT_EQ(after(two), Strings{"changed u8 s43"});
  EXPECT_EQ(user(7).iconValue0, 0x00020001u);
  EXPECT_EQ(user(8).iconValue0, 0x00090009u);

  PNotifyUserGaming3 three;
  three.kind0 = {{7, 0x00020001}};
  three.kind1 = {{7, 0x10060006}, {8, 0x10070007}};
  EXPECT_EQ(after(three), (Strings{"changed u7 s43", "changed u8 s43"}));
  EXPECT_EQ(user(8).iconValue1, 0x10070007u);
  // Service type 1 is not enabled: the bridge is not told.
  EXPECT_TRUE(session_->getServiceBridge()->sessionIcons().empty());
}

TEST_F(MemberDecorTest, SlotsOfPlaceholdersAndMissingUsers) {
  start();
  PPushPartnerIDs ids;
  ids.channels[43] = {7, 8, 50};
  deliver(ids);
  // 50 is pending: its placeholder answers a zero low id but no pair.
  EXPECT_EQ(list_->getGamingLow(50), 0);
  EXPECT_EQ(list_->getGamingPair(0, 50), std::make_pair(-1, -1));
  EXPECT_EQ(list_->getGamingLow(99), -1);
  EXPECT_EQ(list_->getGamingHigh(99), -1);
  EXPECT_EQ(list_->getGamingPair(0, 7), std::make_pair(0, 0));
  EXPECT_EQ(list_->getGamingPair(2, 7), std::make_pair(-1, -1));
  EXPECT_EQ(list_->getCorpsName(7), u"");
  EXPECT_EQ(list_->getUserAttr7(7), 0u);  // record(7): 7 % 7
  EXPECT_EQ(list_->getUserAttr8(7), 7u);
}

TEST_F(MemberDecorTest, OpenServiceTypesAnswerFromTheBridge) {
  setServiceTypes(session_, {1, 2}, {});
  start(3);
  SessionServiceBridge* bridge = session_->getServiceBridge();
  bridge->setServiceUserValue(1, 7, 0x00050004, 0x10080006);
  bridge->setServiceUserValue(2, 7, 111, 222);
  EXPECT_EQ(list_->getGamingLow(7), 4);
  EXPECT_EQ(list_->getGamingHigh(7), 5);
  EXPECT_EQ(list_->getGamingPair(1, 7), std::make_pair(6, 8));
  EXPECT_EQ(list_->getUserAttr7(7), 111u);
  EXPECT_EQ(list_->getUserAttr8(7), 222u);
  // While type 1 is open the icon pushes change the infos without notices, and the bridge hears
  // the lists.
  PNotifyUserGaming3 three;
  three.kind0 = {{8, 0x00010001}};
  three.kind1 = {{8, 0x10010001}};
  EXPECT_EQ(after(three), Strings{});
  EXPECT_EQ(user(8).iconValue0, 0x00010001u);
  EXPECT_EQ(bridge->sessionIcons().at(8), std::make_pair(0x00010001, 0x10010001));
}

TEST_F(MemberDecorTest, OwnIconValuesGoOutOnceTheOwnInfoIsLoaded) {
  setServiceTypes(session_, {1}, {});
  start();
  const ItemId low{12, kItemUser};
  const ItemId high{34, kItemUser};
  list_->setMyGamingInfo(low, high, u"5", u"7");
  const OwnIcons expected{12 | 34 << 16, 0x10071005};
  EXPECT_EQ(list_->getOwnIcons(), expected);
  EXPECT_TRUE(sentIcons().empty());
  host_.clear();

  // The own record: both values go out inside PUserMessage, and the service module hears of
  // the own info with the packed values.
  PPushSessData mine;
  mine.records = {record(kUid, 43, "me")};
  deliver(mine);
  std::vector<PUserGaming2> sent = sentIcons();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].uid, kUid);
  EXPECT_EQ(sent[0].value, expected.kind0);
  EXPECT_EQ(sent[1].value, expected.kind1);
  auto loaded = host_.serviceMsgsOf<protocol::ServiceMsg_NotifyLoadedMe>(kSid);
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded[0]->icons, packGamingInfo(expected));

  // The same values again send nothing; new ones go to the members and the service module.
  list_->setMyGamingInfo(low, high, u"5", u"7");
  EXPECT_TRUE(sentIcons().empty());
  list_->setMyGamingInfo(low, {0, kItemUser}, u"", u"");
  sent = sentIcons();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].value, 12u);
  EXPECT_EQ(sent[1].value, 0x10001000u);
  auto updated = host_.serviceMsgsOf<protocol::ServiceMsg_IconUpdated>(kSid);
  ASSERT_EQ(updated.size(), 1u);
  EXPECT_EQ(updated[0]->icons, packGamingInfo({12, 0x10001000}));

  // The service module's event 0: the packed values to the service proxy as kind 1.
  session_->sendIconInfo();
  ASSERT_EQ(channel_->sent.back().uri, PUserMessage4::uri);
  const PUserMessage4 service = channel_->sentOf<PUserMessage4>().back();
  EXPECT_EQ(service.kind, PUserMessage4::kKindUserValue1);
  EXPECT_EQ(service.payload, packGamingInfo({12, 0x10001000}));

  // A pushed own value becomes the own value of its kind.
  PUserGaming2 pushed;
  pushed.uid = kUid;
  pushed.value = 0x10030002;
  deliver(pushed);
  EXPECT_EQ(list_->getOwnIcons().kind1, 0x10030002u);
}

TEST_F(MemberDecorTest, NoIconInfoToTheServiceProxyWithoutValues) {
  start();
  const size_t before = channel_->sent.size();
  session_->sendIconInfo();
  EXPECT_EQ(channel_->sent.size(), before);
}

// The service module's channel information takes my sub-channel up again, once the session's
// own channel information is in and my record is complete.
TEST_F(MemberDecorTest, ServiceChannelInfoTakesUpMySubChannelAgain) {
  setServiceTypes(session_, {5}, {5});
  start();
  protocol::HostServiceMsg_ChannelInfo info;
  info.channelIds = {kSid, 43};
  info.properties[kSid] = {{256, "Top"}, {257, "42"}};
  info.properties[43] = {{256, "Lobby"}, {257, "43"}};
  protocol::HostMsg_ServiceMsg service;
  service.sid = kSid;
  service.inner = &info;
  const std::string line = "change my folder, from 43 to 43";
  test::LogTail log;
  send(service);
  EXPECT_EQ(log.count(line), 0u);  // my record has not arrived
  PPushSessData mine;
  mine.records = {record(kUid, 43, "me")};
  deliver(mine);
  ASSERT_EQ(session_->getSubSid(), 43u);
  log.mark();
  send(service);
  EXPECT_EQ(log.count(line), 1u);
}

}  // namespace
