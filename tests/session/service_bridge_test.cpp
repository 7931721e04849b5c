// The service bridge of a session: the host's service messages, the module messages it sends,
// both sides' copies, their ready pairs and comparisons, and the queries of the member list.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "frame/text_helpers.h"
#include "lists/member_list.h"
#include "packing/byte_order.h"
#include "protocol/host_service_msgs.h"
#include "protocol/service_common_msg.h"
#include "protocol/service_module_msgs.h"
#include "session/packets/channel_info_packets.h"
#include "session/packets/text_packets.h"
#include "session/service_bridge.h"
#include "session/session_imp.h"
#include "session/session_info_imp.h"
#include "tests/support/recording_list_watcher.h"
#include "tests/support/recording_session_watcher.h"
#include "tests/support/session_manager_fixture.h"

namespace {

using protocol::HostServiceMsg_Event;
using protocol::HostServiceMsg_UserValues;
using protocol::ModuleExchangeMsg;
using protocol::ServiceMsg_NotifyCmpRes;
using protocol::session::PGetChannelInfoRes;
using protocol::session::SessionImp;
using protocol::session::SessionServiceBridge;

// Must match the text given to join in SetUp: u"42" joins the session whose number is 42. The
// outer host message carries this number, and posted filters by it unless told otherwise.
constexpr uint32_t kSid = 42;
constexpr uint32_t kSub = 43;
constexpr uint32_t kMe = 5005;  // the fixture's local user

// Each test starts with one logged-in session and drives its bridge from two ends: host messages
// through send, or direct calls on bridge_. What comes out is read in three places: host_ for
// messages posted to the service module, channel_->sent for packets to the network, and journal_
// for what the session's watcher was told.
class BridgeTest : public test::SessionManagerFixture {
 protected:
  // The order counts. The base must be set up before join works, and the login state is needed
  // because packets are dropped before login is done. Clearing host_ comes last, so whatever
  // joining posted is not counted by a test.
  void SetUp() override {
    SessionManagerFixture::SetUp();
    session_ = join(u"42");
    session_->setLoginState(SessionImp::kLoginDone);
    static_cast<protocol::session::ISessionWatchBase*>(session_)->watch(&watcher_);
    channel_ = channelOf(session_);
    bridge_ = session_->getServiceBridge();
    host_.clear();
  }
  // The watcher is withdrawn while session_ is still usable, so before the base takes its state
  // down. watcher_ is a member of this fixture and must not stay registered with a session that
  // could still call it.
  void TearDown() override {
    static_cast<protocol::session::ISessionWatchBase*>(session_)->revoke(&watcher_);
    SessionManagerFixture::TearDown();
  }

  // Host message 1000 for the session, carrying msg (which stays the test's).
  void hostMsg(const ModuleExchangeMsg* msg) {
    protocol::HostMsg_ServiceMsg outer;
    outer.sid = kSid;
    // The field takes a non-const pointer, hence the cast. Callers pass messages from their own
    // stack and go on using them, so handling has to be finished when send returns and must leave
    // the message unchanged.
    outer.inner = const_cast<ModuleExchangeMsg*>(msg);
    send(outer);
  }
  void event(int32_t e) {
    HostServiceMsg_Event msg(e);
    hostMsg(&msg);
  }
  // Each entry is a uid followed by its first and second value: {7, 11, 12} gives user 7 the pair
  // (11, 12). kind picks the map that is filled, icons or user values.
  void userValues(int32_t kind, std::vector<HostServiceMsg_UserValues::Entry> values) {
    HostServiceMsg_UserValues msg;
    msg.kind = kind;
    msg.values = std::move(values);
    hostMsg(&msg);
  }
  // The inner messages of type M the bridge posted for the session of sid.
  template <class M>
  std::vector<const M*> posted(uint32_t sid = kSid) const {
    return host_.serviceMsgsOf<M>(sid);
  }
  // The comparisons reported, as "kind total a b".
  std::vector<std::string> comparisons(uint32_t sid = kSid) const {
    // The text form lets a test compare number and order of results in one check. For member maps,
    // total is the size of the session side, countA the uids the service side lacks and countB
    // those whose values differ. Kind 5 uses the same fields for a result code, a channel and a
    // property key.
    std::vector<std::string> out;
    for (const ServiceMsg_NotifyCmpRes* m : posted<ServiceMsg_NotifyCmpRes>(sid)) {
      EXPECT_EQ(m->reserved, 0);
      out.push_back(std::to_string(m->kind) + " " + std::to_string(m->total) + " " +
                    std::to_string(m->countA) + " " + std::to_string(m->countB));
    }
    return out;
  }
  // A channel information of the top channel and one sub-channel, applied by the session.
  void applyChannelInfo(std::map<uint16_t, std::string> subProps = {{256, "Reception"}}) {
    // Key 260 holds the text a service bulletin is compared with. By default the sub-channel has
    // no such key, so a test that needs one passes its own map.
    PGetChannelInfoRes info;
    info.sid = kSid;
    info.entrySubSid = kSub;
    info.properties.props[kSid].props = {{256, "Lounge"}, {260, "top bulletin"}};
    info.properties.props[kSub].props = std::move(subProps);
    info.subChannelIds = {kSid, kSub};
    session_->onGetChannelInfo(&info, nullptr);
  }
  void serviceChannelInfo(std::vector<uint32_t> ids,
                          std::map<uint32_t, std::map<uint16_t, std::string>> props) {
    protocol::HostServiceMsg_ChannelInfo msg;
    msg.channelIds = std::move(ids);
    msg.properties = std::move(props);
    hostMsg(&msg);
  }

  SessionImp* session_ = nullptr;
  test::FakeSessionChannel* channel_ = nullptr;
  SessionServiceBridge* bridge_ = nullptr;
  std::vector<std::string> journal_;
  // Built on journal_, which is therefore declared before it. Its entries begin with the name
  // given here, as in "w:20 9_@U".
  test::RecordingWatcher watcher_{"w", journal_};
};

// Known pairs are stored for user 7 first, so a wrongly accepted message would show: the kind 3
// case carries (9, 9) for the same user, and neither map may take it over. The six ready flags
// must stay down too, since a raised one could start a comparison later.
TEST_F(BridgeTest, HostMessagesThatAreIgnored) {
  bridge_->setServiceUserValue(1, 7, 1, 2);
  bridge_->setServiceUserValue(2, 7, 3, 4);
  host_.clear();
  auto noPacket = std::make_unique<protocol::HostServiceMsg_SendPacket>();
  auto unknown = std::make_unique<ModuleExchangeMsg>(1009);
  auto event5 = std::make_unique<HostServiceMsg_Event>(5);
  auto eventNegative = std::make_unique<HostServiceMsg_Event>(-1);
  auto kind3 = std::make_unique<HostServiceMsg_UserValues>();
  kind3->kind = 3;
  kind3->values = {{7, 9, 9}};
  const struct {
    const char* name;
    const ModuleExchangeMsg* msg;
  } cases[] = {
      {"no inner message", nullptr},      {"a packet message without a packet", noPacket.get()},
      {"an unknown type", unknown.get()}, {"event 5", event5.get()},
      {"event -1", eventNegative.get()},  {"user values of kind 3", kind3.get()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    hostMsg(c.msg);
    // The same message again, this time straight to the bridge. The route through the host could
    // filter out a null or unknown message earlier, so this call proves that the bridge copes with
    // it alone.
    bridge_->onServiceMsg(c.msg);
    EXPECT_TRUE(host_.received().empty());
    EXPECT_TRUE(channel_->sent.empty());
    EXPECT_EQ(bridge_->serviceIcons().at(7), SessionServiceBridge::ValuePair(1, 2));
    EXPECT_EQ(bridge_->serviceUserValues().at(7), SessionServiceBridge::ValuePair(3, 4));
    EXPECT_EQ(bridge_->readyFlags(), std::vector<bool>(6, false));
  }
}

// One message is sent twice, with the login state changed in between. The sent list is not
// cleared, so a count that stays at 1 means the second packet was dropped. Sending twice also
// needs the bridge to leave the packet in the message rather than take it over.
TEST_F(BridgeTest, APacketOfTheServiceModuleGoesThroughTheLoginGate) {
  protocol::HostServiceMsg_SendPacket msg;
  protocol::session::PUserMessage4 body;
  body.kind = 9;
  msg.packet = std::make_unique<core::OutPacket>(protocol::session::PUserMessage4::uri, body);
  hostMsg(&msg);
  ASSERT_EQ(channel_->sent.size(), 1u);
  EXPECT_EQ(channel_->sent[0].uri, protocol::session::PUserMessage4::uri);
  session_->setLoginState(SessionImp::kLoginNone);
  hostMsg(&msg);
  EXPECT_EQ(channel_->sent.size(), 1u);
  EXPECT_NE(msg.packet, nullptr);  // the host's message is left as it was
}

TEST_F(BridgeTest, UserValuesFillTheServiceSideAndMineGoOut) {
  // An icon value packs two numbers in its 16-bit halves. 0x00200005 gives 5 from the low half and
  // 0x20 from the high one. In 0x10071005 the halves are 0x1005 and 0x1007, yet the pair read is
  // (5, 7), so bit 0x1000 does not reach the caller.
  userValues(HostServiceMsg_UserValues::kIconValues, {{7, 0x00200005, 0x10071005}, {8, 3, 4}});
  userValues(HostServiceMsg_UserValues::kUserValues, {{7, 11, 12}, {kMe, 21, 22}});
  EXPECT_EQ(bridge_->getServiceIcon(7, true, true), 5);
  EXPECT_EQ(bridge_->getServiceIcon(7, true, false), 0x20);
  EXPECT_EQ(bridge_->getServiceIconPair(7, false), std::make_pair(5, 7));
  // An unknown user reads as -1 for icons but as 0 for user values, so a caller cannot tell a
  // missing user value from a stored zero.
  EXPECT_EQ(bridge_->getServiceIcon(9, true, true), -1);
  EXPECT_EQ(bridge_->getServiceIconPair(9, true), std::make_pair(-1, -1));
  EXPECT_EQ(bridge_->getServiceUserValue(7, true), 11);
  EXPECT_EQ(bridge_->getServiceUserValue(7, false), 12);
  EXPECT_EQ(bridge_->getServiceUserValue(9, true), 0);
  // My own user values go to the other members as a service message of kind 2.
  ASSERT_EQ(channel_->sent.size(), 1u);
  // Exactly one packet, although four entries came in: icon values and the values of user 7 stay
  // local, and the entry of kMe alone is sent. The packet header is skipped before unpacking. The
  // payload is the two values as little-endian 32-bit numbers, 21 then 22, eight bytes in all.
  const std::string& bytes = channel_->sent[0].bytes;
  protocol::session::PUserMessage4 out;
  sox::Unpack up(bytes.data() + core::kHeaderSize, bytes.size() - core::kHeaderSize);
  out.unmarshal(up);
  EXPECT_EQ(out.kind, 2u);
  EXPECT_EQ(out.targetUid, kMe);
  EXPECT_EQ(out.sid, kSid);
  ASSERT_EQ(out.payload.size(), 8u);
  EXPECT_EQ(sox::loadLe32(out.payload.data()), 21u);
  EXPECT_EQ(sox::loadLe32(out.payload.data() + 4), 22u);
  EXPECT_TRUE(host_.received().empty());
}

TEST_F(BridgeTest, AServiceBulletinIsKeptAndComparedWithTheChannelsOwn) {
  protocol::HostServiceMsg_Bulletin msg;
  msg.uid = 9;
  msg.channel = kSub;
  msg.bulletin = u"service text";
  // No view of the channel yet: kept, nobody told, nothing compared.
  hostMsg(&msg);
  EXPECT_EQ(bridge_->getServiceBulletin(kSub), u"service text");
  EXPECT_TRUE(journal_.empty());
  EXPECT_TRUE(comparisons().empty());

  applyChannelInfo({{256, "Reception"}, {260, "session text"}});
  // Called for its effect, with the result dropped: the sub-channel now has a view, so the next
  // bulletin can be compared and its watcher told. host_ is cleared afterwards to leave out what
  // applying the channel information posted.
  session_->getSessionInfo(kSub);
  host_.clear();
  msg.notify = 1;
  hostMsg(&msg);
  // Kind 3 has nothing to count, so its numbers are all zero and the arrival of the message itself
  // says that the texts differ.
  EXPECT_EQ(comparisons(), std::vector<std::string>{"3 0 0 0"});
  EXPECT_EQ(journal_, std::vector<std::string>{"w:20 9_@U"});
  // The same text as the channel's: no comparison result.
  host_.clear();
  msg.bulletin = u"session text";
  hostMsg(&msg);
  EXPECT_TRUE(comparisons().empty());
  EXPECT_EQ(bridge_->getServiceBulletin(kSub), u"session text");
}

// The title is property 1 of the blob that comes with a member, while the name comes from the
// corps. A member whose blob is bad or lacks a title therefore still has a corps name.
TEST_F(BridgeTest, CorpsNamesAndTitles) {
  auto blob = [](std::map<uint32_t, std::string> props) {
    protocol::corpsservice::UserAdditionProperty p;
    p.props = std::move(props);
    return p.packToString();
  };
  // Two bytes short, so the blob cannot be unpacked to its end. User 9 must then get an empty
  // title, not part of "Captain".
  std::string cut = blob({{1, "Captain"}});
  cut.resize(cut.size() - 2);
  protocol::HostServiceMsg_CorpsInfo msg;
  msg.corps["k1"].name = "Red";
  msg.corps["k1"].members = {{7, 1, blob({{1, "Captain"}, {2, "x"}})},
                             {8, 2, blob({{2, "no title"}})},
                             {9, 3, cut},
                             {10, 4, ""}};
  msg.corps["k2"].name = "Blue";
  msg.corps["k2"].members = {{11, 5, blob({{1, "Scout"}})}};
  hostMsg(&msg);
  const struct {
    uint32_t uid;
    const char* name;
    const char* title;
  } cases[] = {{7, "Red", "Captain"}, {8, "Red", ""},        {9, "Red", ""},
               {10, "Red", ""},       {11, "Blue", "Scout"}, {12, "", ""}};
  // User 12 belongs to no corps yet and reads as empty for both. The same user is put into a corps
  // by the reset below, which shows that the reset adds its own content after clearing.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uid);
    EXPECT_EQ(bridge_->getCorpsName(c.uid), c.name);
    EXPECT_EQ(bridge_->getCorpsTitle(c.uid), c.title);
  }
  // A reset forgets every corps first.
  protocol::HostServiceMsg_CorpsReset reset;
  reset.corps["k3"].name = "Green";
  reset.corps["k3"].members = {{12, 0, blob({{1, "Lead"}})}};
  hostMsg(&reset);
  EXPECT_EQ(bridge_->getCorpsName(7), "");
  EXPECT_EQ(bridge_->getCorpsName(12), "Green");
  EXPECT_EQ(bridge_->getCorpsTitle(12), "Lead");
  // Five members were known before the reset, so a count of 1 shows that those of k1 and k2 are
  // gone, beyond user 7 who is looked up by name.
  EXPECT_EQ(bridge_->corpsMemberCount(), 1u);
}

TEST_F(BridgeTest, EachSenderPostsItsMessage) {
  protocol::session::PType2ServiceAddr addr;
  addr.addrs[3].firstList.resize(1);
  addr.addrs[3].firstList[0].ip = 0x0100007F;
  std::map<uint16_t, protocol::session::PServiceProxys> proxies;
  proxies[6].proxies.resize(1);
  // Sending and checking are separate functions so that the loop can clear host_ before and count
  // the posted messages between them. The lambdas hold addr and proxies by reference, so both are
  // declared outside the table and outlive it.
  const struct {
    const char* name;
    std::function<void()> send;
    std::function<void()> check;
  } cases[] = {
      {"4002", [&] { bridge_->sendInitService(); },
       [&] {
         auto m = posted<protocol::ServiceMsg_initService>();
         ASSERT_EQ(m.size(), 1u);
         EXPECT_EQ(m[0]->sid, kSid);
         EXPECT_EQ(m[0]->uid, kMe);
         // The session has had no channel information in this test, so the sub-channel reported is
         // the top channel itself.
         EXPECT_EQ(m[0]->subSid, kSid);
         EXPECT_EQ(m[0]->loginInt1, kLoginInt1);
       }},
      {"4003", [&] { bridge_->sendIconUpdated("12345678"); },
       [&] {
         auto m = posted<protocol::ServiceMsg_IconUpdated>();
         ASSERT_EQ(m.size(), 1u);
         EXPECT_EQ(m[0]->icons, "12345678");
       }},
      {"4004 with the addresses", [&] { bridge_->sendServiceAddr(&addr, 200); },
       [&] {
         auto m = posted<protocol::ServiceMsg_ServiceAddr>();
         ASSERT_EQ(m.size(), 1u);
         EXPECT_EQ(m[0]->resCode, 200);
         ASSERT_NE(m[0]->addr, nullptr);
         EXPECT_EQ(m[0]->addr->addrs, addr.addrs);
       }},
      {"4004 without", [&] { bridge_->sendServiceAddr(nullptr, 404); },
       [&] {
         auto m = posted<protocol::ServiceMsg_ServiceAddr>();
         ASSERT_EQ(m.size(), 1u);
         EXPECT_EQ(m[0]->resCode, 404);
         EXPECT_EQ(m[0]->addr, nullptr);
       }},
      {"4005", [&] { bridge_->sendNotifyLoadedMe(); },
       [&] {
         auto m = posted<protocol::ServiceMsg_NotifyLoadedMe>();
         ASSERT_EQ(m.size(), 1u);
         EXPECT_EQ(m[0]->icons, "");
         EXPECT_EQ(m[0]->uids.count(kMe), 1u);
       }},
      {"4007", [&] { bridge_->sendNotifyLoadedAll(true); },
       [&] {
         auto m = posted<protocol::ServiceMsg_NotifyLoadedAll>();
         ASSERT_EQ(m.size(), 1u);
         EXPECT_TRUE(m[0]->flag);
       }},
      {"4009",
       [&] {
         bridge_->sendNotifyServiceProxyAddr(4, 1, proxies, {1, 6});
       },
       [&] {
         auto m = posted<protocol::ServiceMsg_NotifyServiceProxyAddr>();
         ASSERT_EQ(m.size(), 1u);
         EXPECT_EQ(m[0]->uid, kMe);
         EXPECT_EQ(m[0]->localUid, kMe);
         EXPECT_EQ(m[0]->sid, kSid);
         EXPECT_EQ(m[0]->kind, 4);
         EXPECT_EQ(m[0]->inRange, 1);
         EXPECT_EQ(m[0]->loginCookie, "one");
         EXPECT_EQ(m[0]->serviceTypes, (std::set<uint16_t>{1, 6}));
         EXPECT_EQ(m[0]->proxies, proxies);
       }},
      {"4010", [&] { bridge_->sendNotifyUInfoChanged("nick", "sign", 3); },
       [&] {
         auto m = posted<protocol::ServiceMsg_NotifyUInfoChanged>();
         ASSERT_EQ(m.size(), 1u);
         EXPECT_EQ(m[0]->text1 + m[0]->text2 + std::to_string(m[0]->value), "nicksign3");
       }},
      {"4011 of each kind",
       [&] {
         bridge_->pushAddedUids({9, 7});
         bridge_->pushQueriedUids({8});
         // An empty set is still posted as a message of kind 2, so the module hears of each call
         // even when there is nothing to remove.
         bridge_->removeUids({});
         bridge_->pushPriorityUids({5, 4});
       },
       [&] {
         auto m = posted<protocol::ServiceMsg_NotifyPushUids>();
         ASSERT_EQ(m.size(), 4u);
         EXPECT_EQ(m[0]->kind, 0);
         EXPECT_EQ(m[0]->uids, (std::vector<uint32_t>{9, 7}));
         EXPECT_EQ(m[1]->kind, 1);
         EXPECT_EQ(m[2]->kind, 2);
         EXPECT_TRUE(m[2]->uids.empty());
         EXPECT_EQ(m[3]->kind, 3);
         // Priority uids arrive in ascending order, {5, 4} as 4, 5, while added uids above keep
         // the order they were given in, 9 before 7.
         EXPECT_EQ(m[3]->uids, (std::vector<uint32_t>{4, 5}));
       }},
      {"4012", [&] { bridge_->sendNotifyQueryFinished(250); },
       [&] {
         auto m = posted<protocol::ServiceMsg_NotifyQueryFinished>();
         ASSERT_EQ(m.size(), 1u);
         EXPECT_EQ(m[0]->value, 250);
       }},
      {"4013", [&] { bridge_->sendNotifyGetCorpsInfo(); },
       [&] { EXPECT_EQ(posted<protocol::ServiceMsg_NotifyGetCorpsInfo>().size(), 1u); }},
      {"4006", [&] { bridge_->sendCmpRes(5, 2, -1, 65535); },
       [&] { EXPECT_EQ(comparisons(), std::vector<std::string>{"5 2 -1 65535"}); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host_.clear();
    c.send();
    // Counts messages of every type, so an extra one of another type fails as well. The 4011 case
    // makes four calls and so expects 1 + 3 = 4.
    ASSERT_EQ(host_.received().size(), 1u + (std::string(c.name) == "4011 of each kind" ? 3 : 0));
    c.check();
  }
}

// As the rows show, support for type 17 is enough for the move to be told, with or without a kept
// bulletin. With type 3 alone it is told while no bulletin is kept for the channel, and with no
// types at all it is not told.
TEST_F(BridgeTest, AMoveIsToldWhileTheServiceSideKeepsTheBulletins) {
  const struct {
    std::set<uint16_t> types;
    bool bulletinKept;
    bool told;
  } cases[] = {
      {{}, false, false}, {{17}, false, true}, {{17}, true, true},
      {{3}, false, true}, {{3}, true, false},  {{3, 17}, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.types) + (c.bulletinKept ? " kept" : ""));
    host_.clear();
    setServiceTypes(session_, c.types, {});
    protocol::HostServiceMsg_Bulletin msg;
    msg.channel = kSid;
    msg.bulletin = c.bulletinKept ? u"kept" : u"";
    bridge_->sendInitService();  // forgets the bulletins
    // Must follow sendInitService, which would otherwise forget this text again. The reset itself
    // is needed because the rows share one session, and a bulletin kept by an earlier row would
    // change the result of the next.
    if (c.bulletinKept)
      hostMsg(&msg);
    host_.clear();
    bridge_->sendNotifyUserMove();
    auto moves = posted<protocol::ServiceMsg_NotifyUserMove>();
    ASSERT_EQ(moves.size(), c.told ? 1u : 0u);
    if (c.told) {
      EXPECT_EQ(moves[0]->subSid, kSid);
    }
  }
}

// Trace of "1 3 2 0": the session side holds users 1, 2 and 3, so the total is 3. The service side
// has 2 and 4, so 1 and 3 are missing there, which makes 2. User 2 has (20, 0) on both sides, so
// none differ. User 4 is on the service side alone and is not counted.
TEST_F(BridgeTest, IconValuesAreComparedOnceBothSidesAreReady) {
  const struct {
    const char* name;
    bool serviceFirst;
    std::set<uint16_t> supported;
    std::vector<std::string> results;
  } cases[] = {
      {"session side first", false, {}, {"1 3 2 0"}},
      {"service side first", true, {}, {"1 3 2 0"}},
      {"while service type 1 is supported", false, {1}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    setServiceTypes(session_, c.supported, {});
    // Drops the ready flags and both icon maps left by the previous case. Without it, the first
    // side to arrive could meet a flag that is still up and be compared too early.
    bridge_->sendInitService();
    host_.clear();
    userValues(HostServiceMsg_UserValues::kIconValues, {{2, 20, 0}, {4, 40, 0}});
    if (c.serviceFirst)
      event(HostServiceMsg_Event::kIconsReady);
    EXPECT_TRUE(comparisons().empty());
    bridge_->setSessionIcons({{1, 10}, {2, 20}, {3, 30}}, {});
    if (!c.serviceFirst)
      event(HostServiceMsg_Event::kIconsReady);
    EXPECT_EQ(comparisons(), c.results);
  }
  // Service type 1 is not open: the session side is emptied by the comparison.
  setServiceTypes(session_, {}, {});
  bridge_->sendInitService();
  // The two maps are joined by uid into pairs, with 0 where one of them has no entry: user 1 is in
  // both and becomes (10, 11), user 5 is in the second alone and becomes (0, 50).
  bridge_->setSessionIcons({{1, 10}}, {{1, 11}, {5, 50}});
  EXPECT_EQ(bridge_->sessionIcons().size(), 2u);
  EXPECT_EQ(bridge_->sessionIcons().at(1), SessionServiceBridge::ValuePair(10, 11));
  EXPECT_EQ(bridge_->sessionIcons().at(5), SessionServiceBridge::ValuePair(0, 50));
  event(HostServiceMsg_Event::kIconsReady);
  EXPECT_TRUE(bridge_->sessionIcons().empty());
}

// Unlike icons and member infos, user values need no pair of ready flags: each event starts a
// comparison at once. The first result is all zeros although the service side knows user 7,
// because counting goes by the session side, which is empty.
TEST_F(BridgeTest, UserValuesAreComparedOnTheServiceModulesWord) {
  userValues(HostServiceMsg_UserValues::kUserValues, {{7, 1, 2}});
  event(HostServiceMsg_Event::kCompareUserValues);
  // Nothing in the module fills the session side.
  EXPECT_EQ(comparisons(), std::vector<std::string>{"2 0 0 0"});
  // A session side (as a later module may fill it): one equal, one differing, one missing.
  bridge_->sessionUserValuesForTest() = {{6, {0, 0}}, {7, {1, 2}}, {8, {3, 3}}};
  userValues(HostServiceMsg_UserValues::kUserValues, {{8, 3, 4}});
  host_.clear();
  event(HostServiceMsg_Event::kCompareUserValues);
  // User 7 is equal, 8 differs in its second value and 6 is missing. User 6 has (0, 0) but still
  // counts as missing, so absence is not treated as zero. User 7 was stored before the first
  // comparison, which shows that the service side survives it.
  EXPECT_EQ(comparisons(), std::vector<std::string>{"2 3 1 1"});
  EXPECT_TRUE(bridge_->sessionUserValuesForTest().empty());
}

// The two sides treat a repeated uid differently: on the session side the later record replaces
// the earlier, while in the service list the first one stays. User 4 thus compares as "d2", and
// user 1 as "a".
TEST_F(BridgeTest, MemberInfosAreComparedOnceBothSidesAreReady) {
  bridge_->addSessionUserInfo(1, "a", "s", 1);
  bridge_->addSessionUserInfo(2, "b", "s", 2);
  bridge_->addSessionUserInfo(3, "c", "s", 3);
  bridge_->addSessionUserInfo(4, "d", "s", 4);
  bridge_->addSessionUserInfo(4, "d2", "s", 4);  // overwrites
  protocol::HostServiceMsg_UserInfoList list;
  list.infos = {{1, "a", "s", 1, 99},  // value2 is not compared
                {2, "b", "other", 2, 0},
                {4, "d2", "s", 4, 0},
                {5, "e", "s", 5, 0},
                {1, "first wins", "", 0, 0}};
  hostMsg(&list);
  event(HostServiceMsg_Event::kMemberInfosReady);
  // After event 3 a changed record no longer changes the service side.
  protocol::HostServiceMsg_UserInfo changed;
  changed.info = {4, "changed", "s", 4, 0};
  hostMsg(&changed);
  EXPECT_EQ(bridge_->serviceInfoCount(), 4u);
  EXPECT_TRUE(comparisons().empty());
  // The end of the query marks the session side as ready, and as event 3 has already marked the
  // service side, the comparison runs inside this call.
  bridge_->sendNotifyQueryFinished(10);
  // Four session records; user 3 is missing on the service side and user 2 has another sign. User
  // 5 is not counted, being on the service side alone. Had the late record for user 4 been taken
  // in, the last number would be 2.
  EXPECT_EQ(comparisons(), std::vector<std::string>{"6 4 1 1"});
  EXPECT_EQ(bridge_->sessionInfoCount(), 0u);
  EXPECT_EQ(bridge_->serviceInfoCount(), 0u);
}

// The second number of the result is the outcome: 2 for equal, 1 for different channel sets, 0 for
// a differing property. With different sets no channel is reached and -1 stands in its place;
// 65535 stands where no key is to blame.
TEST_F(BridgeTest, ChannelPropertiesAreComparedOnceBothSidesAreReady) {
  const struct {
    const char* name;
    bool sameSets;
    std::string serviceName;
    bool serviceFirst;
    std::string result;  // the channel and key stand where the comparison stopped
  } cases[] = {
      {"equal", true, "Reception", false, "5 2 5000 65535"},
      {"equal, service side first", true, "Reception", true, "5 2 5000 65535"},
      {"the channel sets differ", false, "Reception", false, "5 1 -1 65535"},
      {"a property differs", true, "Hall", false, "5 0 5000 256"},
  };
  constexpr uint32_t kLast = 5000;  // a sub-channel compared after the top channel
  uint32_t sid = 100;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ++sid;  // each case a session of its own: the property sides stay ready for its life
    SessionImp* session = join(UIntToWString(sid));
    ASSERT_NE(session, nullptr);
    const std::map<uint16_t, std::string> top = {{256, "Lounge"}, {260, "top bulletin"}};
    auto serviceSide = [&] {
      protocol::HostServiceMsg_ChannelInfo msg;
      // Where the sets are to differ, kLast is left out of the ids but keeps its properties below.
      // The result 1 thus shows that the list of ids is what decides, not the channels that have
      // properties.
      msg.channelIds = c.sameSets ? std::vector<uint32_t>{sid, kLast} : std::vector<uint32_t>{sid};
      msg.properties = {{sid, top}, {kLast, {{256, c.serviceName}}}};
      // Given to the bridge directly, because hostMsg addresses kSid and this session has another
      // number.
      session->getServiceBridge()->onServiceMsg(&msg);
      HostServiceMsg_Event ready(HostServiceMsg_Event::kPropertiesReady);
      session->getServiceBridge()->onServiceMsg(&ready);
    };
    auto sessionSide = [&] {
      PGetChannelInfoRes info;
      info.sid = sid;
      info.properties.props[sid].props = top;
      info.properties.props[kLast].props = {{256, "Reception"}};
      info.subChannelIds = {sid, kLast};
      session->onGetChannelInfo(&info, nullptr);
    };
    host_.clear();
    if (c.serviceFirst)
      serviceSide();
    else
      sessionSide();
    EXPECT_TRUE(comparisons(sid).empty());
    if (c.serviceFirst)
      sessionSide();
    else
      serviceSide();
    EXPECT_EQ(comparisons(sid), std::vector<std::string>{c.result});
  }
}

TEST_F(BridgeTest, InitServiceStartsTheIconAndInfoSidesAfreshButKeepsThePropertySides) {
  // The member list's first load sends the service start itself: load first.
  applyChannelInfo();
  userValues(HostServiceMsg_UserValues::kIconValues, {{7, 1, 1}});
  userValues(HostServiceMsg_UserValues::kUserValues, {{7, 2, 2}});
  bridge_->setSessionIcons({{7, 1}}, {});
  bridge_->sendNotifyQueryFinished(0);
  event(HostServiceMsg_Event::kPropertiesReady);
  // The flags form pairs for icons, member infos and properties. In the first two the session side
  // comes first: setSessionIcons raises flag 0 and the finished query flag 2, while 1 and 3 stay
  // down because their events were not sent. Both property flags are up and remain so after their
  // comparison.
  EXPECT_EQ(bridge_->readyFlags(), (std::vector<bool>{true, false, true, false, true, true}));
  bridge_->sendInitService();
  EXPECT_EQ(bridge_->readyFlags(), (std::vector<bool>{false, false, false, false, true, true}));
  EXPECT_TRUE(bridge_->serviceIcons().empty());
  EXPECT_TRUE(bridge_->sessionIcons().empty());
  EXPECT_TRUE(bridge_->serviceUserValues().empty());
  EXPECT_EQ(bridge_->getServiceBulletin(kSub), u"");
}

// The icon, user value and session info maps start with all 40 users, the others with just 3 and
// 39. The two rounds differ in how many uids go compared with the size of the maps, so that both
// ways of removing are run and must give the same result.
TEST_F(BridgeTest, RemovedUidsLeaveEverySideMap) {
  for (uint32_t uid = 1; uid <= 40; ++uid) {
    userValues(HostServiceMsg_UserValues::kIconValues, {{uid, 1, 1}});
    userValues(HostServiceMsg_UserValues::kUserValues, {{uid, 2, 2}});
    bridge_->addSessionUserInfo(uid, "n", "s", 0);
  }
  bridge_->setSessionIcons({{3, 1}, {39, 1}}, {});
  bridge_->sessionUserValuesForTest() = {{3, {1, 1}}, {39, {1, 1}}};
  protocol::HostServiceMsg_UserInfoList list;
  list.infos = {{3, "n", "s", 0, 0}, {39, "n", "s", 0, 0}};
  hostMsg(&list);
  protocol::HostServiceMsg_CorpsInfo corps;
  corps.corps["k"].members = {{3, 0, ""}, {39, 0, ""}};
  hostMsg(&corps);
  host_.clear();
  // A few uids against many (looked up one by one), then most of them (walked in order).
  for (const std::set<uint32_t>& gone : {std::set<uint32_t>{3, 39, 1000}, [] {
                                           std::set<uint32_t> most;
                                           for (uint32_t uid = 2; uid <= 40; ++uid)
                                             most.insert(uid);
                                           return most;
                                         }()}) {
    bridge_->removeUids(gone);
    for (uint32_t uid : gone) {
      EXPECT_EQ(bridge_->serviceIcons().count(uid), 0u) << uid;
      EXPECT_EQ(bridge_->serviceUserValues().count(uid), 0u) << uid;
      EXPECT_EQ(bridge_->sessionIcons().count(uid), 0u) << uid;
      EXPECT_EQ(bridge_->sessionUserValuesForTest().count(uid), 0u) << uid;
      EXPECT_EQ(bridge_->getCorpsName(uid), "") << uid;
    }
  }
  // The rounds together removed 2 to 40, so user 1 is left in the maps that held everyone. The
  // service infos and corps members had no entry for user 1 and end up empty.
  EXPECT_EQ(bridge_->serviceIcons().size(), 1u);
  EXPECT_EQ(bridge_->sessionInfoCount(), 1u);
  EXPECT_EQ(bridge_->serviceInfoCount(), 0u);
  EXPECT_EQ(bridge_->corpsMemberCount(), 0u);
  auto pushes = posted<protocol::ServiceMsg_NotifyPushUids>();
  ASSERT_EQ(pushes.size(), 2u);
  EXPECT_EQ(pushes[0]->kind, protocol::ServiceMsg_NotifyPushUids::kRemoved);
  // User 1000 was in no map but is passed on all the same. The second push likewise has all 39
  // uids from 2 to 40, though 3 and 39 had gone in the first round.
  EXPECT_EQ(pushes[0]->uids, (std::vector<uint32_t>{3, 39, 1000}));
  EXPECT_EQ(pushes[1]->uids.size(), 39u);
}

// Makes the member list know the users, in the sub-channel, and watches it.
void knowUsers(protocol::session::SessionMemberListImp* list, const std::vector<uint32_t>& uids,
               test::RecordingListWatcher& watcher) {
  protocol::session::PPushSessData push;
  for (uint32_t uid : uids) {
    protocol::session::POnMemberAdd r;
    r.uid = uid;
    r.nick = "n" + std::to_string(uid);
    // The tests read this sign back to see whether a service info has replaced it.
    r.sign = "first";
    r.subSid = kSub;
    push.records.push_back(r);
  }
  list->onMemberChanges(&push, nullptr);
  static_cast<protocol::IListWatchBaseEx*>(list)->watch(&watcher);
}

TEST_F(BridgeTest, TheMemberListHearsOfServiceInfosWhileType6IsActive) {
  applyChannelInfo();
  test::RecordingListWatcher watcher;
  auto* memberList = session_->getMemberListImp();
  knowUsers(memberList, {1, 2, 3}, watcher);
  protocol::HostServiceMsg_UserInfoList list;
  list.infos = {{1, "a", "s", 1, 0}, {2, "b", "s", 2, 0}};
  list.flag = 1;
  protocol::HostServiceMsg_UserInfo one;
  one.info = {3, "c", "s", 3, 0};
  // The inactive pass has to come first: the active one replaces the signs in the member list, and
  // no step here restores "first".
  for (bool active : {false, true}) {
    SCOPED_TRACE(active);
    watcher.clear();
    setServiceTypes(session_, {6}, active ? std::set<uint16_t>{6} : std::set<uint16_t>{});
    hostMsg(&list);
    event(HostServiceMsg_Event::kMemberInfosReady);
    hostMsg(&one);  // after event 3: kept from the service side, still handed on
    EXPECT_EQ(bridge_->serviceInfoCount(), 2u);
    // Two changes come from the list and one from the single record, which reaches the member list
    // even though the service side stays at two infos.
    EXPECT_EQ(watcher.withPrefix("changed u").size(), active ? 3u : 0u);
    for (uint32_t uid : {1u, 2u, 3u})
      EXPECT_EQ(memberList->getSign(uid), active ? u"s" : u"first") << uid;
    bridge_->sendNotifyQueryFinished(0);  // the comparison empties both sides
    // Lowers the ready flags, so that the next pass can fill the service side again before its own
    // event 3.
    bridge_->sendInitService();
  }
}

TEST_F(BridgeTest, AChangedServiceValueTellsTheMemberListWhileItsTypeIsOpen) {
  test::RecordingListWatcher watcher;
  // Types 1 and 2 enabled (property 8193) and open (8192).
  PGetChannelInfoRes info;
  info.sid = kSid;
  info.properties.props[kSid].props = {{8193, "3"}, {8192, "3"}};
  info.subChannelIds = {kSid};
  session_->onGetChannelInfo(&info, nullptr);
  knowUsers(session_->getMemberListImp(), {7}, watcher);
  watcher.clear();
  bridge_->setServiceUserValue(1, 7, 1, 2);
  bridge_->setServiceUserValue(1, 7, 1, 2);  // unchanged: nobody told
  bridge_->setServiceUserValue(2, 7, 1, 3);
  bridge_->setServiceUserValue(3, 7, 1, 4);  // no such kind
  // Four calls, two notices: the repeated pair and kind 3 add none, while a change of either valid
  // kind adds one. The 43 is kSub, the sub-channel knowUsers puts the user in.
  EXPECT_EQ(watcher.withPrefix("changed u7"), (std::vector<std::string>(2, "changed u7 s43")));
}

}  // namespace
