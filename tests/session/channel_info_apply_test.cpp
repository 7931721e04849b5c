// The channel information in the session: the full answer, its updates and the reactions to
// them, the changes sent with a bulletin, the service types and the comparison of the stores.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "lists/member_list.h"
#include "lists/microphone_list.h"
#include "media/audio_handler_manager.h"
#include "media/video_manager.h"
#include "protocol/module_msgs.h"
#include "protocol/service_common_msg.h"
#include "session/packets/channel_info_packets.h"
#include "session/packets/channel_prop_packets.h"
#include "session/ruler_checker.h"
#include "session/service_bridge.h"
#include "session/session_imp.h"
#include "session/session_info_imp.h"
#include "session/session_lbs_packets.h"
#include "tests/support/app_requests.h"
#include "tests/support/log_tail.h"
#include "tests/support/recording_audio_sink.h"
#include "tests/support/recording_list_watcher.h"
#include "tests/support/recording_session_watcher.h"
#include "tests/support/session_manager_fixture.h"
#include "tests/support/stub_link.h"

namespace {

using protocol::session::AuthCode;
using protocol::session::PGetChannelInfoRes;
using protocol::session::PGetZipChannelInfoRes;
using protocol::session::POnChanelInfoUpdated;
using protocol::session::PUpdateChanelInfo;
using protocol::session::SessionImp;

constexpr uint32_t kSid = 42;
constexpr uint32_t kSub = 43;
constexpr uint32_t kOther = 44;
constexpr uint32_t kActor = 9;

// A link with an address, as the answer's signal link.
class AddressedLink : public test::StubLink {
 public:
  AddressedLink() : StubLink(3) {}
  // The lowest byte is the first number of the address: 0x7F is 127, then come 0, 0 and 1.
  uint32_t getIp() const override { return 0x0100007F; }  // 127.0.0.1
  uint16_t getPort() const override { return 4100; }
};

// Keeps each failure in order of arrival, so a test can compare the whole list and would notice a
// second report.
class RecordingOpWatcher : public protocol::IOperatorWatcher {
 public:
  void onOperatorFailed(int32_t kind, uint32_t resCode) override {
    failures.emplace_back(kind, resCode);
  }
  std::vector<std::pair<int32_t, uint32_t>> failures;
};

// Each test gets a session that has joined channel 42 and counts as logged in. Packets go straight
// into the session's handlers; the results are read from the stores, the watchers, the fake
// channel and the messages recorded by the host.
class ChannelInfoTest : public test::SessionManagerFixture {
 protected:
  void SetUp() override {
    SessionManagerFixture::SetUp();
    session_ = join(u"42");
    // The state is set by hand, so no login exchange has to be played through.
    session_->setLoginState(SessionImp::kLoginDone);
    static_cast<protocol::session::ISessionWatchBase*>(session_)->watch(&watcher_);
    static_cast<protocol::IOperatorWatchBase*>(session_)->watch(&opWatcher_);
    channel_ = channelOf(session_);
    // Joining leaves packets and events of its own. They are dropped last, so that the tests count
    // only what they cause themselves.
    host_.clear();
    sink_.events.clear();
  }
  void TearDown() override {
    // Revoking goes through session_, so it has to come before the base class takes its side down.
    static_cast<protocol::session::ISessionWatchBase*>(session_)->revoke(&watcher_);
    SessionManagerFixture::TearDown();
  }

  // The answer most tests start from: top channel 42 with sub-channel 43 below it. Tests add or
  // replace single properties before handing it over.
  static PGetChannelInfoRes info() {
    PGetChannelInfoRes r;
    r.sid = kSid;
    r.entrySubSid = kSub;
    r.properties.props[kSid].props = {{256, "Lounge"}, {257, "42"}, {273, "6"}, {384, "2"},
                                      {400, "1"},      {401, "1"},  {316, "1"}};
    r.properties.props[kSub].props = {{256, "Reception"}, {257, "43"}, {262, "42"}, {323, "x"}};
    r.subChannelIds = {kSid, kSub};
    // The three numbers belong together: the auth checker is later asked for exactly 200, 25 and
    // 7.
    AuthCode code;
    code.roleA = 200;
    code.roleB = 25;
    code.code = 7;
    r.authCodes = {code};
    return r;
  }
  // Counts since the last host_.clear(), so the number grows over a test and a repeat shows up as
  // one more.
  uint32_t appsRequests() const {
    uint32_t n = 0;
    for (const auto& p : host_.sentPackets()) {
      if (p.uri == protocol::session::PGetAppsReq::uri)
        ++n;
    }
    return n;
  }
  // Result 200 is success; another code takes the failure path. The uid is kActor, which is why
  // the watcher lines for such updates carry 9_@U.
  void update(uint32_t channel, std::map<uint16_t, std::string> props, uint16_t resCode = 200) {
    POnChanelInfoUpdated u;
    u.channelId = channel;
    u.uid = kActor;
    u.properties.props = std::move(props);
    session_->onChannelInfoUpdated(&u, resCode);
  }
  // The marker keeps a key that is missing apart from one stored with an empty value. The pointer
  // stays null when the store has nothing to give.
  std::u16string stored(uint32_t channel, uint16_t key, Userstore::IPropertyStore* store) {
    Userstore::comptr<Userstore::IProperty> v;
    store->getValue(v.out(), channel, key);
    return v ? v->value() : u"<absent>";
  }

  // Both are set in SetUp and used as plain pointers; this class does not free them.
  SessionImp* session_ = nullptr;
  test::FakeSessionChannel* channel_ = nullptr;
  // watcher_ is constructed with journal_, so journal_ has to stay declared before it.
  std::vector<std::string> journal_;
  test::RecordingWatcher watcher_{"w", journal_};
  RecordingOpWatcher opWatcher_;
};

TEST_F(ChannelInfoTest, FullInformationIsStoredAndTold) {
  PGetChannelInfoRes answer = info();
  AddressedLink link;
  // Checked first, so the later true can only come from the answer. Its 323 is the text "x", so
  // the property needs no number to be noticed.
  EXPECT_FALSE(session_->isProperty323Seen());
  session_->onGetChannelInfo(&answer, &link);

  EXPECT_EQ(stored(kSub, 256, session_->getSessionStore()), u"Reception");
  // No service type is on here, so the answer goes into the session store alone.
  EXPECT_EQ(stored(kSub, 256, session_->getServiceStore()), u"<absent>");
  EXPECT_TRUE(session_->isProperty323Seen());
  EXPECT_TRUE(session_->getRulerCheckerImp()->getAuthChecker().check(200, 25, 7));
  // The order is part of the check: 384, 400, 401 and then 316. It is not the order of the keys in
  // the map, where 316 would come first.
  EXPECT_EQ(channel_->settings, (std::vector<std::string>{"mediaStyle 2", "doubleSendResend 1",
                                                          "ispPing 1", "voiceCountV3 1"}));
  EXPECT_EQ(session_->getSignalProxyAddress(), u"127.0.0.1:4100");
  EXPECT_EQ(session_->getMemberListImp()->getTopChannelIdOfLoad(), kSid);
  // The name in the member list's tree is taken from property 256 of channel 43.
  EXPECT_EQ(session_->getMemberListImp()->getName({kSub, 1}), u"Reception");
  std::set<uint32_t> ids;
  session_->getMemberListImp()->getSessionChannelIds(ids);
  EXPECT_EQ(ids, (std::set<uint32_t>{kSid, kSub}));
  // One notice for the whole answer, not one for each channel or property.
  EXPECT_EQ(sink_.events, std::vector<std::string>{"onNotify"});
  EXPECT_TRUE(session_->isChannelInfoReceived());
  EXPECT_TRUE(session_->getServiceBridge()->isSessionChannelInfoReady());
  const auto syncs = host_.messagesOf<protocol::StatisticsMsg_SyncSessionSid>();
  ASSERT_EQ(syncs.size(), 1u);
  EXPECT_EQ(syncs[0]->sid, 42);
  EXPECT_EQ(session_->getOwnChannelProperty273(), 6);

  // The apps request and its two repeats, 15 s apart.
  EXPECT_EQ(appsRequests(), 1u);
  clock_.advance(15000);
  EXPECT_EQ(appsRequests(), 2u);
  clock_.advance(15000);
  EXPECT_EQ(appsRequests(), 3u);
  clock_.advance(15000);
  // The third wait brings nothing new: the count stays at one request plus two repeats, and the
  // timer is off.
  EXPECT_EQ(appsRequests(), 3u);
  EXPECT_FALSE(session_->isAppsRetryRunning());

  // A fed answer (no link) keeps the address; the compressed form is handled the same way.
  PGetZipChannelInfoRes zip;
  zip.packet = info();
  session_->onGetZipChannelInfo(&zip, nullptr);
  EXPECT_EQ(session_->getSignalProxyAddress(), u"127.0.0.1:4100");
  // The second answer is announced again, even though it brings the same content.
  EXPECT_EQ(sink_.events.size(), 2u);
}

// The repeats would fall at 15 and 30 seconds. The 45 second wait covers both, so a count of 1
// shows that the answer cancelled them.
TEST_F(ChannelInfoTest, AnAnswerStopsTheAppsRetry) {
  PGetChannelInfoRes answer = info();
  session_->onGetChannelInfo(&answer, nullptr);
  protocol::session::PAppsInfoRes apps;
  apps.sid = kSid;
  // A request built from empty arguments is enough of a body to end the retry.
  apps.body = test::addRequest({}, "", "").packToString();
  session_->onAppsInfo(apps);
  clock_.advance(45000);
  EXPECT_EQ(appsRequests(), 1u);
}

TEST_F(ChannelInfoTest, ServiceSideInformationAndDynamicSidsTellLess) {
  // The first set makes a type enabled, the second makes it open. Type 5 is in both here, which
  // leaves the channel information to the service side.
  setServiceTypes(session_, {5}, {5});
  PGetChannelInfoRes answer = info();
  session_->onGetChannelInfo(&answer, nullptr);
  EXPECT_TRUE(sink_.events.empty());
  EXPECT_FALSE(session_->isChannelInfoReceived());
  EXPECT_EQ(appsRequests(), 0u);
  // The sync of the sid does not depend on the service side and still goes out once.
  EXPECT_EQ(host_.messagesOf<protocol::StatisticsMsg_SyncSessionSid>().size(), 1u);
  // Views are made over the service store then.
  EXPECT_EQ(session_->getSessionInfo(kSub)->getStore(), session_->getServiceStore());

  // Type 5 was set on session_ only, so what this second session leaves out is due to its large
  // sid.
  SessionImp* dynamic = join(u"3000000001");
  host_.clear();
  PGetChannelInfoRes other = info();
  // Only the sid is replaced. The properties in the answer still belong to channels 42 and 43.
  other.sid = 3000000001u;
  dynamic->onGetChannelInfo(&other, nullptr);
  EXPECT_TRUE(host_.messagesOf<protocol::StatisticsMsg_SyncSessionSid>().empty());
  EXPECT_EQ(appsRequests(), 0u);
  EXPECT_FALSE(dynamic->isAppsRetryRunning());
}

// The rows run against one session and its stores are not reset between them, so their order
// matters. Both rows with 273 tell 6, because that is the value of channel 42 and neither row
// touches it.
TEST_F(ChannelInfoTest, EachPropertyReaction) {
  PGetChannelInfoRes answer = info();
  answer.properties.props[kSid].props[314] = "3";
  answer.properties.props[kSid].props[315] = "4";
  answer.properties.props[kSid].props[317] = "9";
  // This is the 1 at the end of the line expected for the current channel's row, although that row
  // updates 289 and not 288.
  answer.properties.props[kSub].props[288] = "1";
  answer.properties.props[kSub].props[306] = "0";
  session_->onGetChannelInfo(&answer, nullptr);
  // Makes 43 the current sub-channel, which the rows told apart by "elsewhere" rely on. It follows
  // the answer, which is what names 43 as a sub-channel.
  ASSERT_TRUE(session_->switchSubChannel(kSub));
  test::RecordingListWatcher queueWatcher;
  session_->getMicrophoneListImp()->watch(&queueWatcher);
  // Numbers are read from their leading digits, so "1x" is mode 1 and "-4" is told as 0. The
  // channel settings come from the stored values of channel 42 and not from the update: 384
  // arrives as 9 for channel 44, yet mediaStyle stays 2. In the last row 275 is told before 273,
  // so the reactions have an order of their own, apart from the keys.
  const struct {
    const char* name;
    uint32_t channel;
    std::map<uint16_t, std::string> props;
    bool service17;
    std::vector<std::string> watchers;
    std::vector<std::string> settings;
  } cases[] = {
      {"queue mode 1", kSub, {{275, "1x"}}, false, {"w:1 9_@U"}, {}},
      {"queue mode 2", kSub, {{275, "2"}}, false, {"w:1 9_@U"}, {}},
      {"queue mode elsewhere", kOther, {{275, "1"}}, false, {}, {}},
      {"288 of the current channel", kSub, {{289, "5"}}, false, {"w:13 9_@U 43_@S 1"}, {}},
      {"288 elsewhere", kOther, {{304, "5"}}, false, {}, {}},
      {"guild logo", kSub, {{291, "2"}}, false, {"w:21"}, {}},
      {"276", kSub, {{276, "-4"}}, false, {"w:26 0 9_@U"}, {}},
      {"bulletin of the current channel", kSub, {{260, "hi"}}, false, {"w:20 9_@U"}, {}},
      {"bulletin elsewhere", kOther, {{260, "hi"}}, false, {}, {}},
      {"bulletin while the service side has it", kSub, {{260, "no"}}, true, {}, {}},
      {"273 tells the value before", kOther, {{273, "1"}}, false, {"w:25 6"}, {}},
      {"306 of the current channel", kSub, {{306, "1"}}, false, {"w:28 43_@S", "w:27 0"}, {}},
      {"306 elsewhere", kOther, {{306, "1"}}, false, {"w:28 44_@S"}, {}},
      {"384", kOther, {{384, "9"}}, false, {}, {"mediaStyle 2"}},
      {"400", kOther, {{400, "0"}}, false, {}, {"doubleSendResend 1"}},
      {"401", kOther, {{401, "0"}}, false, {}, {"ispPing 1"}},
      {"316", kOther, {{316, "0"}}, false, {}, {"voiceCountV3 1"}},
      {"several keys in order",
       kSub,
       {{273, "8"}, {275, "3"}, {384, "1"}},
       false,
       {"w:1 9_@U", "w:25 6"},
       {"mediaStyle 2"}},
  };
  // Created before the loop, because the count below has to cover the rows.
  test::LogTail log;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Set anew for each row, so that service 17 does not stay on for the rows after the one that
    // needs it.
    setServiceTypes(session_, c.service17 ? std::set<uint16_t>{17} : std::set<uint16_t>{}, {});
    journal_.clear();
    channel_->settings.clear();
    update(c.channel, c.props);
    EXPECT_EQ(journal_, c.watchers);
    EXPECT_EQ(channel_->settings, c.settings);
  }
  // What the queue and the video manager were told.
  // Three mode changes of the current sub-channel reset the queue, each with a reload notice,
  // and leave turns of no length until the next push.
  EXPECT_EQ(queueWatcher.withPrefix("reload").size(), 3u);
  // The three resets come from the values "1x", "2" and "3" for channel 43. The row for channel 44
  // leaves the queue alone.
  EXPECT_EQ(session_->getMicrophoneListImp()->getState().turnTime, 0u);
  EXPECT_EQ(session_->getMicrophoneListImp()->getState().limit, 0u);
  // Queue mode 2 is not passed on to the video manager; the other two are.
  EXPECT_EQ(log.count("notify style change to local"), 2u);
  // The bulletin ignored while service 17 is on is stored nowhere.
  EXPECT_EQ(stored(kSub, 260, session_->getSessionStore()), u"hi");
  // An accepted bulletin reaches the bridge as well as the store. Both still hold "hi" after the
  // row that sent "no".
  EXPECT_EQ(session_->getServiceBridge()->getServiceBulletin(kSub), u"hi");
  // The member list hears of the updates: a new name reaches its tree.
  update(kSub, {{256, "Renamed"}});
  EXPECT_EQ(session_->getMemberListImp()->getName({kSub, 1}), u"Renamed");
}

TEST_F(ChannelInfoTest, AudioSettingsNeedAllThreeKeys) {
  // The sink comes before the channel information: its handler starts in mode 0.
  test::RecordingAudioSink sink;
  session_->setAudioCallback(&sink);
  protocol::session::AudioHandler* handler = session_->getAudioHandler();
  ASSERT_NE(handler, nullptr);
  // Mode 0 is the starting point, so the 1 expected further down must have come from the answer.
  EXPECT_EQ(handler->getTransferSettings().mode, 0);
  // The whole answer hands the handler the channel's settings, as an update would.
  PGetChannelInfoRes answer = info();
  answer.properties.props[kSid].props[314] = "3";
  answer.properties.props[kSid].props[315] = "4";
  answer.properties.props[kSid].props[316] = "1";
  answer.properties.props[kSid].props[317] = "300";
  session_->onGetChannelInfo(&answer, nullptr);
  // Reads the handler afresh on each call, so every check sees the settings after the latest
  // packet.
  auto settings = [&] { return handler->getTransferSettings(); };
  EXPECT_EQ(settings().framesA, 3);
  EXPECT_EQ(settings().framesB, 4);
  EXPECT_EQ(settings().mode, 1);
  // Only the low byte of 317 is kept: 300 is 256 + 44, so the limit becomes 44.
  EXPECT_EQ(settings().limit, 300 & 0xFF);
  // An update needs all three keys.
  update(kSid, {{314, "5"}, {315, "6"}});
  // 316 is missing from the update, so 314 and 315 are not applied either, although 316 is already
  // stored from the answer.
  EXPECT_EQ(settings().framesA, 3);
  update(kSid, {{314, "5"}, {315, "6"}, {316, "2"}});
  EXPECT_EQ(settings().framesA, 5);
  EXPECT_EQ(settings().framesB, 6);
  EXPECT_EQ(settings().mode, 2);
  // 317 is not one of the three keys and takes effect when it comes alone.
  update(kSid, {{317, "7"}});
  EXPECT_EQ(settings().limit, 7);
  // The sink lives in this function, so it is detached before it goes out of scope.
  session_->setAudioCallback(nullptr);
}

TEST_F(ChannelInfoTest, UpdatesAreStoredAndFailuresOnlyReported) {
  // With type 5 enabled and open an update is written to both stores, unlike the answer in the
  // first test, which reached the session store only.
  setServiceTypes(session_, {5}, {5});
  update(kSub, {{323, "1"}, {500, "v"}});
  EXPECT_TRUE(session_->isProperty323Seen());
  EXPECT_EQ(stored(kSub, 500, session_->getSessionStore()), u"v");
  EXPECT_EQ(stored(kSub, 500, session_->getServiceStore()), u"v");

  // A failed update is passed to the operator watcher with its code, and its properties are
  // dropped before they reach a store.
  update(kSub, {{501, "w"}}, 404);
  EXPECT_EQ(opWatcher_.failures,
            (std::vector<std::pair<int32_t, uint32_t>>{{SessionImp::kOpChannelInfoUpdate, 404}}));
  EXPECT_EQ(stored(kSub, 501, session_->getSessionStore()), u"<absent>");

  // The first update of 273 after the join tells -1.
  setServiceTypes(session_, {}, {});
  journal_.clear();
  // No full answer came in this test, so channel 42 has no 273 and the value before is told as -1.
  update(kOther, {{273, "3"}});
  EXPECT_EQ(journal_, std::vector<std::string>{"w:25 -1"});
}

// A view collects changes until flushChanges sends them. With service 17 on, the same flush also
// posts a message for the service module.
TEST_F(ChannelInfoTest, ABulletinSentWhileTheServiceSideHasItTellsTheServiceModule) {
  PGetChannelInfoRes answer = info();
  session_->onGetChannelInfo(&answer, nullptr);
  // The answer causes messages of its own, which would otherwise be counted with the bulletin's.
  host_.clear();
  channel_->sent.clear();
  protocol::session::SessionInfoImp* view = session_->getSessionInfo(kSub);
  view->setBulletin(u"new");
  view->flushChanges();
  EXPECT_TRUE(host_.messagesOf<protocol::ServiceMsg_CommonMsg>().empty());
  ASSERT_EQ(channel_->sent.size(), 1u);

  setServiceTypes(session_, {17}, {});
  // The accented letter shows that the text reaches the message without being narrowed to bytes.
  view->setBulletin(u"newer \u00e9");
  view->flushChanges();
  const auto common = host_.messagesOf<protocol::ServiceMsg_CommonMsg>();
  ASSERT_EQ(common.size(), 1u);
  EXPECT_EQ(common[0]->sid, 42);
  // The cast below relies on this type, so a mismatch has to end the test here.
  ASSERT_EQ(common[0]->inner->type, protocol::ServiceMsg_NotifyBulletinChanged::kType);
  const auto* inner =
      static_cast<const protocol::ServiceMsg_NotifyBulletinChanged*>(common[0]->inner.get());
  EXPECT_EQ(inner->channel, 42);  // the current sub-channel has no parent in the tree yet
  EXPECT_EQ(inner->bulletin, u"newer \u00e9");
  // The list was not cleared in between: one packet per flush, so the message is sent in addition
  // to the packet and does not replace it.
  EXPECT_EQ(channel_->sent.size(), 2u);
}

TEST_F(ChannelInfoTest, ServiceTypesFromTheMasksAndTheSets) {
  PGetChannelInfoRes answer = info();
  // Type n is bit n - 1, so these bits stand for types 3 and 32. The text is 2147483652, which
  // needs all 32 unsigned bits to be read correctly.
  answer.properties.props[kSid].props[8193] = std::to_string((1u << 2) | (1u << 31));
  answer.properties.props[kSid].props[8192] = std::to_string(1u << 31);
  session_->onGetChannelInfo(&answer, nullptr);
  // Type 9 is in neither mask. It shows that a type counts as enabled when either the mask or the
  // set names it.
  setServiceTypes(session_, {9}, {});
  // Types run from 1 to 32 in a mask. For 0 and 64 a shift that wraps at 32 would land on bit 31,
  // which is set in both masks, so these rows would catch it.
  const struct {
    uint32_t type;
    bool enabled;
    bool open;
  } cases[] = {{3, true, false},  {32, true, true},   {9, true, false},   {4, false, false},
               {0, false, false}, {33, false, false}, {64, false, false}, {65535, false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(session_->isServiceEnabled(c.type), c.enabled);
    EXPECT_EQ(session_->isServiceOpen(c.type), c.open);
  }
}

TEST_F(ChannelInfoTest, ServiceBulletinsAndTheirComparison) {
  // With nothing to compare against, the answer is "equal".
  EXPECT_TRUE(session_->isBulletinEqual(kSub, u"anything"));  // no view
  // The uid 7 appears in the watcher line, which has the same event number as a bulletin update
  // from the session side.
  session_->notifyServiceInfoChanged(true, 7, kSub, u"svc");
  EXPECT_EQ(journal_, std::vector<std::string>{"w:20 7_@U"});
  EXPECT_EQ(session_->getServiceBulletin(), u"");  // the current sub-channel is the top one
  PGetChannelInfoRes answer = info();
  answer.properties.props[kSub].props[260] = "svc";
  session_->onGetChannelInfo(&answer, nullptr);
  EXPECT_EQ(session_->getSessionInfo(kSub)->getBulletin(), u"svc");
  // Called for its effect: it creates the view of the top channel. The last check then passes
  // because 260 is missing and not because there is no view.
  session_->getSessionInfo(kSid);
  EXPECT_TRUE(session_->isBulletinEqual(kSub, u"svc"));
  EXPECT_FALSE(session_->isBulletinEqual(kSub, u"other"));
  EXPECT_TRUE(session_->isBulletinEqual(kSid, u"other"));  // the top view has no 260
}

TEST_F(ChannelInfoTest, StoresAreComparedByTheirKeyLists) {
  // Adds to what the stores already hold, so later calls build on earlier ones. The session side
  // goes through an ordinary update, which leaves the service store alone while no service type is
  // on.
  auto putBoth = [&](uint32_t channel, std::map<uint16_t, std::string> session,
                     std::map<uint16_t, std::string> service) {
    POnChanelInfoUpdated u;
    u.channelId = channel;
    u.properties.props = std::move(session);
    session_->onChannelInfoUpdated(&u, 200);
    // The service store is filled as the service module fills it.
    for (const auto& [k, v] : service) {
      Userstore::comptr<Userstore::IProperty> p;
      session_->getServiceStore()->createProperty(p.out());
      p->setKey(k);
      // Each byte becomes one UTF-16 unit, which is right for ASCII values only.
      p->setValue(std::u16string(v.begin(), v.end()));
      session_->getServiceStore()->put(channel, p.get());
    }
  };
  bool differ = false;
  uint32_t channel = 0;
  uint16_t key = 0;
  auto* list = session_->getMemberListImp();
  // The channel ids are compared before the properties. 43 is missing on the service side, so no
  // single channel or key is to blame and both outputs are all ones.
  list->setSessionChannelIds({kSid, kSub});
  list->setServiceChannelIds({kSid});
  EXPECT_FALSE(session_->compareChannelProperties(differ, channel, key));
  EXPECT_TRUE(differ);
  EXPECT_EQ(channel, 0xFFFFFFFFu);
  EXPECT_EQ(key, 0xFFFF);

  list->setServiceChannelIds({kSid, kSub});
  EXPECT_FALSE(session_->compareChannelProperties(differ, channel, key));  // both empty
  EXPECT_FALSE(differ);
  // The result alone is not enough to tell a difference: false with differ also false means that
  // channel 42 had nothing to compare.
  EXPECT_EQ(channel, kSid);

  // 307 only on the service side is not compared; 999 is on no key list.
  putBoth(kSid, {{256, "A"}, {999, "x"}}, {{256, "A"}, {307, "z"}});
  putBoth(kSub, {{256, "B"}, {264, "1"}}, {{256, "B"}, {264, "1"}});
  EXPECT_TRUE(session_->compareChannelProperties(differ, channel, key));

  // 256 and 264 still match from the call before, so 289 is the first key that differs.
  putBoth(kSub, {{289, "2"}}, {{289, "3"}});
  EXPECT_FALSE(session_->compareChannelProperties(differ, channel, key));
  EXPECT_EQ(channel, kSub);
  EXPECT_EQ(key, 289);

  // Setting 289 to 3 matches the service side again and leaves 272 as the only difference. A key
  // found only in the session store counts, whereas 307, found only in the service store, did not.
  putBoth(kSub, {{289, "3"}, {272, "1"}}, {});
  EXPECT_FALSE(session_->compareChannelProperties(differ, channel, key));
  EXPECT_EQ(key, 272);  // not on the service side
}

}  // namespace
