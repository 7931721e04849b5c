// The session's service side: the service-proxy list and the service types it enables, the
// service proxies' messages and invitations, the role and settlement messages, and the apps
// request of the service side with its retries.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "media/video_manager.h"
#include "packing/byte_order.h"
#include "protocol/host_service_msgs.h"
#include "protocol/module_msgs.h"
#include "protocol/service_answers.h"
#include "protocol/service_module_msgs.h"
#include "session/app_mgr.h"
#include "session/channel_keys.h"
#include "session/packets/service_proxy_packets.h"
#include "session/packets/session_control_packets.h"
#include "session/packets/text_packets.h"
#include "session/service_bridge.h"
#include "session/session_imp.h"
#include "session/session_lbs_packets.h"
#include "tests/support/app_requests.h"
#include "tests/support/log_tail.h"
#include "tests/support/recording_session_watcher.h"
#include "tests/support/session_manager_fixture.h"

namespace {

using protocol::session::PServiceProxyAddrList2;
using protocol::session::PServiceProxyAddrList2Zip;
using protocol::session::PUserMessage4;
using protocol::session::SessionImp;

// The session SetUp joins as u"42". The two must stay equal, because deliver, instance(kSid) and
// the host messages look the session up by this number.
constexpr uint32_t kSid = 42;
constexpr uint32_t kMe = 5005;  // the fixture's local user
// Ticks of the manual clock in one apps-retry period.

template <class T>
std::string frame(uint32_t uri, const T& body, uint16_t resCode = core::RES_SUCCESS) {
  // Builds a whole packet, header and body. The result code is set before packHeader, so that the
  // header written there carries it; the refused list below depends on this with its 404.
  core::OutPacket out(uri, body);
  out.resCode = resCode;
  out.packHeader();
  // The length is passed along because packets contain zero bytes, at which a plain C string would
  // end.
  return std::string(out.data(), out.packetSize());
}

// The eight-byte payload of the service messages: two 32-bit numbers, low byte first. For example
// pair(1, 2) gives 01 00 00 00 02 00 00 00.
std::string pair(uint32_t first, uint32_t second) {
  std::string out(8, '\0');
  sox::storeLe32(out.data(), first);
  sox::storeLe32(out.data() + 4, second);
  return out;
}

PUserMessage4 serviceMsg(uint32_t kind, uint32_t target, std::string payload) {
  PUserMessage4 msg;
  msg.kind = kind;
  msg.sid = kSid;
  msg.targetUid = target;
  msg.payload = std::move(payload);
  return msg;
}

class ServiceHooksTest : public test::SessionManagerFixture {
 protected:
  // Ticks of the manual clock in one apps-retry period.
  static constexpr uint32_t kRetryTicks = 15000 / kTickMs;

  // The fixture comes up first, since join needs it. Clearing the host comes last and drops what
  // joining sent, so that a test counts only the packets and messages it causes itself.
  void SetUp() override {
    SessionManagerFixture::SetUp();
    session_ = join(u"42");
    session_->setLoginState(SessionImp::kLoginDone);
    static_cast<protocol::session::ISessionWatchBase*>(session_)->watch(&watcher_);
    channel_ = channelOf(session_);
    host_.clear();
  }
  // The watcher is taken off before the fixture goes down, so nothing that happens in the base
  // teardown can still call watcher_.
  void TearDown() override {
    static_cast<protocol::session::ISessionWatchBase*>(session_)->revoke(&watcher_);
    SessionManagerFixture::TearDown();
  }

  // A packet as a signal proxy delivers it to the session of sid.
  template <class T>
  void deliver(const T& body, uint32_t sid = kSid) {
    const std::string bytes = frame(T::uri, body);
    instance(sid)->feedData(bytes.data(), bytes.size());
  }
  // The uris of the apps requests sent on the host's login connection.
  size_t appsRequests() const {
    // Counts since the last host_.clear(), so a test that compares totals must not clear in
    // between.
    size_t n = 0;
    for (const auto& p : host_.sentPackets())
      n += p.uri == protocol::session::PGetAppsReq::uri ? 1 : 0;
    return n;
  }
  std::vector<PUserMessage4> sentServiceMsgs() const { return channel_->sentOf<PUserMessage4>(); }

  SessionImp* session_ = nullptr;
  test::FakeSessionChannel* channel_ = nullptr;
  // Declared before watcher_, which is constructed with it and appends its lines here; members are
  // built in this order and destroyed in reverse.
  std::vector<std::string> watched_;
  test::RecordingWatcher watcher_{"w", watched_};
};

TEST_F(ServiceHooksTest, AServiceTypeIsSupportedInsideItsRangeOnly) {
  const struct {
    std::u16string sid;
    bool supported;
  } cases[] = {{u"150", true}, {u"100", false}, {u"200", false}, {u"101", true}, {u"199", true}};
  for (const auto& c : cases) {
    SessionImp* session = join(c.sid);
    SCOPED_TRACE(session->getSid());
    // Both ends of a range are excluded: for (100, 200) the sids 101 and 199 are inside, 100 and
    // 200 are not. A type is active when it is supported and also appears in the second argument,
    // here 3 and 9.
    session->updateServiceTypes({{3, {100, 200}}, {4, {0, 0xFFFFFFFF}}}, {3, 9});
    EXPECT_EQ(session->isServiceTypeSupported(3), c.supported);
    EXPECT_TRUE(session->isServiceTypeSupported(4));
    EXPECT_EQ(session->isServiceActive(3), c.supported);
    EXPECT_FALSE(session->isServiceActive(4));  // supported, not offered
    EXPECT_FALSE(session->isServiceActive(9));  // offered, not supported
  }
  // A list that supports nothing keeps the active types of the one before.
  session_->updateServiceTypes({{3, {0, 100}}}, {3});
  // Sid 42 lies within (0, 100), so the call before made type 3 active. It lies outside (100,
  // 200), so now nothing is supported and the active set is left as it was: type 3 stays active
  // though no longer supported.
  session_->updateServiceTypes({{3, {100, 200}}}, {});
  EXPECT_FALSE(session_->isServiceTypeSupported(3));
  EXPECT_TRUE(session_->isServiceActive(3));
}

TEST_F(ServiceHooksTest, ABrokenOrRefusedServiceProxyListReportsTheInstanceWithoutProxies) {
  PServiceProxyAddrList2Zip good;
  good.packet.proxiesA[1].proxies.resize(1);
  const std::string whole = frame(PServiceProxyAddrList2Zip::uri, good);
  // Only the last blob carries 404, so only it may log that line. The other three fail in
  // decoding, yet the host must get the same report from all four.
  const struct {
    const char* name;
    std::string blob;
    bool logged;
  } cases[] = {
      {"not a packet", "x", false},
      {"a cut packet", whole.substr(0, whole.size() - 3), false},
      {"a header of its own", whole.substr(0, 10), false},
      {"refused", frame(PServiceProxyAddrList2Zip::uri, good, 404), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases run on one session and one host, so without this the report of an earlier case
    // would break the count of one.
    host_.clear();
    test::LogTail log;
    session_->unpackServiceProxyAddr(c.blob);
    auto reports = host_.messagesOf<protocol::ServiceMsg_InstanceManage>();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0]->alive, 1);
    // A failed list still reports the instance as alive, just with nothing in its list, and no
    // proxy notice follows.
    EXPECT_TRUE(reports[0]->list.empty());
    EXPECT_TRUE(host_.serviceMsgsOf<protocol::ServiceMsg_NotifyServiceProxyAddr>(kSid).empty());
    EXPECT_EQ((log.count("Failed in fetching service proxy list, resCode 404!") == 1), c.logged);
  }
}

TEST_F(ServiceHooksTest, AServiceProxyListChoosesTheProxiesAndEnablesItsTypes) {
  protocol::session::PServiceProxys a;
  a.proxies.resize(1);
  a.proxies[0].ip = 1;
  protocol::session::PServiceProxys b;
  b.proxies.resize(2);
  const struct {
    const char* name;
    int32_t networkType;
    bool emptyA;
    bool emptyB;
    uint32_t low, high;  // the range of the in-range flag, or 0 0 for the kind byte
    bool getsA;
    // The flag expected for sid 42: 40 to 50 holds it, giving 1; 43 to 50 does not, giving 0. Both
    // 0 to 0 and 0 to 50 give the kind byte 3, so a low end of zero is enough for that.
    uint8_t inRange;
  } cases[] = {
      {"network type 2 gets the first list", 2, false, false, 0, 0, true, 3},
      {"network type 2 without one gets the second", 2, true, false, 40, 50, false, 1},
      {"other types get the second list", 7, false, false, 43, 50, false, 0},
      {"other types without one get the first", 7, false, true, 0, 50, true, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The network type must be known before the list is unpacked, as the choice of proxies reads
    // it. The host is cleared afterwards so that only the list's own messages are counted.
    send(test::loginInfoMsg(kUid, c.networkType, 16, {"one", "two", "alice"}));
    host_.clear();
    PServiceProxyAddrList2Zip zip;
    PServiceProxyAddrList2& list = zip.packet;
    list.kind = 3;
    if (!c.emptyA)
      list.proxiesA[1] = a;
    if (!c.emptyB)
      list.proxiesB[6] = b;
    // Sid 42 is inside (0, 100) and (41, 43) but sits on the excluded end of (42, 100), so types 1
    // and 6 are supported and 7 is not.
    list.pairsByType = {{1, {0, 100}}, {6, {41, 43}}, {7, {42, 100}}};
    // Of the two types offered here only 1 is also supported, so it alone becomes active; 7 is
    // offered in vain.
    list.serviceTypes = {1, 7};
    // The instance range, 0 to 100, holds sid 42, which is why 8 and 9 reach the host's report
    // below.
    list.value1 = 0;
    list.value2 = 100;
    list.pairsB = {{8, 9}};
    list.value3 = c.low;
    list.value4 = c.high;
    session_->unpackServiceProxyAddr(frame(PServiceProxyAddrList2Zip::uri, zip));

    auto reports = host_.messagesOf<protocol::ServiceMsg_InstanceManage>();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0]->list, (std::vector<uint32_t>{8, 9}));
    auto notices = host_.serviceMsgsOf<protocol::ServiceMsg_NotifyServiceProxyAddr>(kSid);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0]->kind, 3);
    EXPECT_EQ(notices[0]->inRange, c.inRange);
    // The notice carries the chosen map whole, with its keys, and not a single proxy picked from
    // it.
    EXPECT_EQ(notices[0]->proxies, c.getsA ? list.proxiesA : list.proxiesB);
    // The notice names the supported types whether or not they are offered: 6 is here although the
    // list does not offer it.
    EXPECT_EQ(notices[0]->serviceTypes, (std::set<uint16_t>{1, 6}));
    EXPECT_TRUE(session_->isServiceActive(1));
    EXPECT_FALSE(session_->isServiceActive(7));
  }
  // A sid outside the instance range reports no proxies.
  PServiceProxyAddrList2Zip outside;
  outside.packet.proxiesB[6] = b;
  // The range now starts at 43, one above the session's sid, so 8 and 9 are held back from the
  // report even though the packet itself decodes.
  outside.packet.value1 = 43;
  outside.packet.value2 = 100;
  outside.packet.pairsB = {{8, 9}};
  host_.clear();
  session_->unpackServiceProxyAddr(frame(PServiceProxyAddrList2Zip::uri, outside));
  auto reports = host_.messagesOf<protocol::ServiceMsg_InstanceManage>();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_TRUE(reports[0]->list.empty());
}

TEST_F(ServiceHooksTest, ServiceMessagesReachTheBridgeOrTheInvitations) {
  // Kind 1 packs two 16-bit numbers into each word, the low half first: 0x00020001 is the pair 1,
  // 2 and 0x00040003 is 3, 4. Asking with true below returns the first word's pair.
  deliver(serviceMsg(1, 7, pair(0x00020001, 0x00040003)));
  // Kind 2 keeps each word as one number; asking with false returns the second, 12.
  deliver(serviceMsg(2, 7, pair(11, 12)));
  deliver(serviceMsg(9, 8, pair(1, 1)));  // no such kind
  deliver(serviceMsg(1, 8, ""));          // no payload: nothing read
  test::LogTail log;
  // Five bytes are fewer than the eight a pair needs, so unpacking fails and is logged. The log
  // starts just above, so the one line counted belongs to this message.
  deliver(serviceMsg(1, 9, "short"));
  const auto* bridge = session_->getServiceBridge();
  EXPECT_EQ(bridge->getServiceIconPair(7, true), std::make_pair(1, 2));
  EXPECT_EQ(bridge->getServiceUserValue(7, false), 12);
  // User 7 alone has an entry: the empty payload for 8 and the short one for 9 must not leave one
  // behind.
  EXPECT_EQ(bridge->serviceIcons().size(), 1u);
  EXPECT_TRUE((log.count("PUserMessage4 unpack Error") == 1));
  EXPECT_TRUE(watched_.empty());
}

TEST_F(ServiceHooksTest, InvitationsAreToldOnceAndAtMostTenRemembered) {
  // Mine, from another member: told. The second copy is dropped and forgotten, so a third is
  // told again.
  for (int i = 0; i < 3; ++i)
    deliver(serviceMsg(4, kMe, pair(43, 77)));
  // Three copies give two lines. Each line names the invited user and then the channel from the
  // first payload word; the inviter, 77, does not appear in it.
  EXPECT_EQ(watched_, (std::vector<std::string>{"w:38 5005_@U 43_@U", "w:38 5005_@U 43_@U"}));
  // Another member's, or mine from myself: not for a member.
  watched_.clear();
  deliver(serviceMsg(4, 8, pair(43, 77)));
  deliver(serviceMsg(4, kMe, pair(43, kMe)));
  EXPECT_TRUE(watched_.empty());
  // The third copy put this entry back after the second had removed it. The two ignored
  // invitations neither added to the list nor removed from it.
  EXPECT_EQ(session_->getRecentInvitations(), std::vector<uint32_t>{kMe});

  // A role of 200 in the channel sees every invitation. Ten are remembered (mine among them);
  // the eleventh forgets them, so a copy of an earlier one is told again.
  session_->setUserRoles(kMe, {{kSid, 200}});
  // Nine users, 100 to 108, which with the local user already in the list make exactly ten.
  for (uint32_t uid = 100; uid < 109; ++uid)
    deliver(serviceMsg(4, uid, pair(43, 77)));
  EXPECT_EQ(session_->getRecentInvitations().size(), 10u);
  // The list is full, so it is emptied before 109 goes in, leaving 109 as its only entry.
  deliver(serviceMsg(4, 109, pair(43, 77)));
  EXPECT_EQ(session_->getRecentInvitations(), std::vector<uint32_t>{109});
  watched_.clear();
  deliver(serviceMsg(4, 100, pair(43, 77)));
  EXPECT_EQ(watched_, std::vector<std::string>{"w:38 100_@U 43_@U"});
}

TEST_F(ServiceHooksTest, InvitingSendsMyChannelOnlyForAKeyThatNamesAUser) {
  session_->inviteUserToMyChannel(u"77_@U");
  test::LogTail log;
  for (const char16_t* bad : {u"", u"x", u"0", u"_@U"})
    session_->inviteUserToMyChannel(bad);
  // Five calls were made and one message went out: a key without leading digits, or with the
  // number 0, names no user.
  auto sent = sentServiceMsgs();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].kind, 4u);
  EXPECT_EQ(sent[0].targetUid, 77u);
  EXPECT_EQ(sent[0].sid, kSid);
  // The first word is the channel invited to, the second the invited user.
  EXPECT_EQ(sent[0].payload, pair(kSid, 77));
  EXPECT_EQ(log.count("invite user to my channel: the key names no user, nothing sent"), 4u);
}

TEST_F(ServiceHooksTest, WrappedServiceMessagesArriveAsIfALinkDeliveredThem) {
  protocol::session::PDLServiceMsgBySid bySid;
  // The inner packet is framed with its own header, because the intake reads it like any other
  // packet once it is unwrapped.
  bySid.innerPacket = frame(PUserMessage4::uri, serviceMsg(2, 7, pair(1, 2)));
  protocol::session::PDLServiceMsgByUid byUid;
  byUid.innerPacket = frame(bySid.uri, bySid);  // wrapped twice
  deliver(byUid);
  EXPECT_EQ(session_->getServiceBridge()->getServiceUserValue(7, true), 1);

  // Wrapped deeper than the intake nests: the innermost is dropped, with a line.
  PUserMessage4 inner = serviceMsg(2, 8, pair(3, 4));
  std::string bytes = frame(PUserMessage4::uri, inner);
  // Two wrappers pass above and twelve do not; the exact limit lies between and is not pinned by
  // this test.
  for (int i = 0; i < 12; ++i) {
    protocol::session::PDLServiceMsgBySid wrap;
    wrap.innerPacket = bytes;
    bytes = frame(wrap.uri, wrap);
  }
  test::LogTail log;
  instance(kSid)->feedData(bytes.data(), bytes.size());
  // Zero is what a user without a value reads as, so the 3 in the payload never reached the
  // bridge.
  EXPECT_EQ(session_->getServiceBridge()->getServiceUserValue(8, true), 0);
  EXPECT_EQ(log.count("drop fed packet with uri 112 - 88: nested too deep"), 1u);
}

TEST_F(ServiceHooksTest, ProxyAnswersOfTheServiceSide) {
  // Service addresses go to the host.
  protocol::session::PType2ServiceAddr addr;
  // One entry under key 3 keeps the comparison below from passing on two empty maps.
  addr.addrs[3].firstList.resize(1);
  deliver(addr);
  auto addrs = host_.serviceMsgsOf<protocol::ServiceMsg_ServiceAddr>(kSid);
  ASSERT_EQ(addrs.size(), 1u);
  EXPECT_EQ(addrs[0]->resCode, 200);
  // An assertion that ends the test, since the next line dereferences the pointer.
  ASSERT_NE(addrs[0]->addr, nullptr);
  EXPECT_EQ(addrs[0]->addr->addrs, addr.addrs);

  // The uris to send on one link only.
  protocol::session::PSingleUPMessage single;
  single.uris = {8024, 28760};
  test::LogTail log;
  deliver(single);
  // The list in the answer is handed on to the session's channel unchanged.
  EXPECT_EQ(channel_->oneLinkUris, single.uris);
  EXPECT_TRUE((log.count("Fetch Single Up message , resCode 200") == 1));

  // A settlement answer goes back to the host.
  protocol::session::PSettleGuildRes2 settled;
  settled.channelId = 43;
  settled.result = 200;
  deliver(settled);
  auto results = host_.messagesOf<protocol::LoginMsg_SetSettleRes>();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0]->value, 43);
  EXPECT_EQ(results[0]->result, 200);
  EXPECT_EQ(results[0]->flag, 1);
}

TEST_F(ServiceHooksTest, TheServiceSideAsksForAppsWithTwoRetriesAtMost) {
  acceptLbs(kSid);  // so that the ticks do not give the session up
  host_.clear();
  // Type 5 is both supported and offered, hence active, before the channel information arrives and
  // sets off the apps request.
  setServiceTypes(session_, {5}, {5});
  protocol::HostServiceMsg_ChannelInfo info;
  info.channelIds = {kSid};
  info.properties[kSid] = {{256, "Lounge"}};
  session_->onHostServiceMsg(&info);
  EXPECT_EQ(appsRequests(), 1u);
  EXPECT_TRUE(session_->isAppsRetryRunning());
  // One tick short of the full period nothing may be repeated; the single tick that follows
  // completes it and brings the second request.
  tick(kRetryTicks - 1);
  EXPECT_EQ(appsRequests(), 1u);
  tick(1);
  EXPECT_EQ(appsRequests(), 2u);
  tick(kRetryTicks);
  EXPECT_EQ(appsRequests(), 3u);
  // The third request was the last repeat. Three more periods send nothing, and the retry has
  // stopped by itself.
  tick(3 * kRetryTicks);
  EXPECT_EQ(appsRequests(), 3u);
  EXPECT_FALSE(session_->isAppsRetryRunning());
  // The count is never reset: a later request gets no repeats.
  session_->onHostServiceMsg(&info);
  tick(3 * kRetryTicks);
  // The later message sends its own request at once, the fourth, but the count is already past the
  // limit, so none of the three periods adds another.
  EXPECT_EQ(appsRequests(), 4u);
  EXPECT_EQ(session_->getAppsRetryCount(), 4u);
}

TEST_F(ServiceHooksTest, DynamicSessionsAskForNoApps) {
  // The steps match those that start the retries for sid 42 in the other tests; the sid makes the
  // difference. It is above 2147483647, so its literals need the unsigned suffix.
  SessionImp* dynamic = join(u"3000000000");
  acceptLbs(3000000000u);
  setServiceTypes(dynamic, {5}, {5});
  host_.clear();
  protocol::HostServiceMsg_ChannelInfo info;
  info.channelIds = {3000000000u};
  dynamic->onHostServiceMsg(&info);
  // Waiting three periods also rules out a request that is merely late.
  tick(3 * kRetryTicks);
  EXPECT_EQ(appsRequests(), 0u);
  EXPECT_FALSE(dynamic->isAppsRetryRunning());
}

TEST_F(ServiceHooksTest, TheAppManagersRequestsAndTheHostsAppData) {
  constexpr uint32_t kApp = 7;
  // Wider than 32 bits on purpose: cut to 32 bits it would read 9, and the comparison of the
  // server set would fail.
  constexpr uint64_t kServer = 0x300000009ull;
  deliver(test::addRequest({kApp}, test::packsText({{kApp, test::managedApp(kApp, {kServer}, 3)}}),
                           ""));
  EXPECT_EQ(watched_, std::vector<std::string>{"w:33 app"});
  EXPECT_EQ(session_->getAppMgr()->servers().at(kApp), std::set<uint64_t>{kServer});

  // The host's data goes to the app's servers; that of the video apps to the video process.
  channel_->sent.clear();
  EXPECT_TRUE(session_->requestService(kApp, "hello"));
  // The app has one server, so one message is expected; the channel was cleared just before the
  // request.
  EXPECT_EQ(channel_->sent.size(), 1u);
  for (uint32_t video : {90052u, 90058u}) {
    channel_->sent.clear();
    session_->getAppMgr()->addAppsByManager(test::addRequest(
        {video}, test::packsText({{video, test::managedApp(video, {kServer}, 3)}}), ""));
    // The video manager takes it (creating the app's video instance); no server hears it.
    EXPECT_TRUE(session_->requestService(video, "frame")) << video;
    // The request reports success as it does for a server app, so only the empty channel shows
    // that it took the other way.
    EXPECT_TRUE(channel_->sent.empty()) << video;
  }

  watched_.clear();
  deliver(test::delRequest({kApp}));
  EXPECT_EQ(watched_, std::vector<std::string>{"w:35 app"});
  // The app's key is gone altogether, not left behind with an empty server set.
  EXPECT_EQ(session_->getAppMgr()->servers().count(kApp), 0u);
}

TEST_F(ServiceHooksTest, TheAppsAnswerEndsTheRetriesOnlyWhenItDecodes) {
  acceptLbs(kSid);
  setServiceTypes(session_, {5}, {5});
  protocol::HostServiceMsg_ChannelInfo info;
  info.channelIds = {kSid};
  session_->onHostServiceMsg(&info);
  ASSERT_TRUE(session_->isAppsRetryRunning());

  protocol::session::PAppsInfoRes answer;
  answer.sid = kSid;
  // The answer around it is well formed and has result 200; only these two body bytes cannot be
  // read as a request. That failure must leave the retry running, so that the apps can still be
  // fetched.
  answer.body = "\x01\x02";
  test::LogTail log;
  send(test::serviceAnswerMsg(protocol::session::kUriAppsInfoRes, 200, answer));
  EXPECT_EQ(log.count("Unpack error, uri: 1003 - 210"), 1u);
  EXPECT_TRUE(session_->isAppsRetryRunning());
  EXPECT_TRUE(watched_.empty());

  // Both texts are empty, yet naming app 7 is enough for it to be added and told to the watcher.
  answer.body = test::addRequest({7}, "", "").packToString();
  send(test::serviceAnswerMsg(protocol::session::kUriAppsInfoRes, 200, answer));
  EXPECT_FALSE(session_->isAppsRetryRunning());
  EXPECT_EQ(watched_, std::vector<std::string>{"w:33 app"});
  // An app learned from this answer is recorded with the manager's origin.
  EXPECT_EQ(session_->getAppMgr()->origins().at(7),
            protocol::session::SessionAppMgr::kOriginManager);
}

}  // namespace
