// Module messages, the module version check, host messages and the answers of the host's login
// connection other than the lbs answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "lists/member_admin_packets.h"
#include "media/audio_handler_manager.h"
#include "packing/pack.h"
#include "protocol/host_service_msgs.h"
#include "protocol/login_request_msg.h"
#include "protocol/module_msgs.h"
#include "protocol/service_common_msg.h"
#include "session/packets/channel_prop_packets.h"
#include "session/packets/text_packets.h"
#include "session/service_bridge.h"
#include "session/session_finder.h"
#include "session/session_lbs_packets.h"
#include "tests/support/log_tail.h"
#include "tests/support/recording_audio_sink.h"
#include "tests/support/recording_find_callback.h"
#include "tests/support/session_manager_fixture.h"
#include "tests/support/voice_bytes.h"

namespace {

using protocol::session::SessionImp;
using protocol::session::SessionManager;
using test::lbsAnswer;

// Watches two outlets: host_ records what the module hands to the host, including packets for its
// login connection, and channelOf(session) records what a session sends on its own connection.
// Which of them fills shows the way a request took. Tests clear host_ after joining so that the
// traffic of the join does not count.
class SessionMsgsTest : public test::SessionManagerFixture {
 protected:
  template <class Packet>
  static std::vector<Packet> sentOf(SessionImp* session) {
    return channelOf(session)->sentOf<Packet>();
  }
};

// Each entry pairs a key with a version. Key 11 is the one compared here, and having no entry for
// it counts as a pass. In the failing case {10, 1} is passed over and the first entry for 11
// decides: 3580000 is asked for, and the later {11, 1} has no effect.
TEST_F(SessionMsgsTest, ModuleVersionCheck) {
  // Has to come before the checks: sid 77 later gets a version that fails for sid 5 and passes
  // only because it is ignored.
  send(test::sidMsg<protocol::HostMsg_IgnoreSid>(77));
  const struct {
    const char* name;
    uint32_t sid;
    std::vector<SessionManager::ModuleVersion> versions;
    bool pass;
    int32_t wanted;
  } cases[] = {
      {"no entry for the key", 5, {{12, 1}, {13, 2}}, true, 0},
      {"empty list", 5, {}, true, 0},
      {"same version", 5, {{11, 3570301}}, true, 0},
      {"other version", 5, {{10, 1}, {11, 3580000}, {11, 1}}, false, 3580000},
      {"ignored sid", 77, {{11, 3580000}}, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host_.clear();
    EXPECT_EQ(manager().checkModuleVersion(c.sid, c.versions), c.pass);
    auto upgrades = host_.messagesOf<protocol::CommonMsg_NotifyModuleUpgrade>();
    if (c.pass) {
      EXPECT_TRUE(host_.received().empty());
      continue;
    }
    ASSERT_EQ(upgrades.size(), 1u);
    EXPECT_EQ(host_.received()[0].channel, protocol::kChannelCommon);
    EXPECT_EQ(upgrades[0]->kind, 2);
    EXPECT_EQ(upgrades[0]->wantedVersion, c.wanted);
    EXPECT_EQ(upgrades[0]->sid, static_cast<int32_t>(c.sid));
  }
}

TEST_F(SessionMsgsTest, ModuleMessagesAndTheirChannels) {
  SessionImp* session = join(u"42");
  // The top channel's information, as the servers give it.
  protocol::session::PGetChannelInfoRes info;
  info.sid = 42;
  // The list message draws on these: 256 becomes the channel name, 291 the logo index, read from
  // text as the number 6, and 292 the logo address. They must be in the session before
  // sendSyncMyList() runs.
  info.properties.props[42].props = {
      {256, "Lobby"}, {257, "42"}, {259, "3"}, {291, "6"}, {292, "http://logo"}};
  // Changes only the number for display: below, displaySid is 888 while sid stays 42.
  session->setRedirectAsid(888);
  session->onGetChannelInfo(&info, nullptr);
  // Drops what the join and the channel information sent, so that the n-th message recorded
  // belongs to the n-th call below.
  host_.clear();
  manager().sendInstanceManage(42, 100, 1, 2, {5, 6});
  manager().sendSetSettleRes(1, 2, 3);
  manager().sendDownloadUrl("http://x/y");
  manager().sendSyncMyList(25, 1, session);
  manager().sendInitialChannels(42);
  manager().sendStatisticsMsg(9, u"report");
  EXPECT_EQ(host_.receivedTypes(), (std::vector<int32_t>{4001, 2002, 9, 2004, 4000, 5000}));
  std::vector<int32_t> channels;
  // Channels are collected in the order of the types, so the two lists read across: 4001 went out
  // on channel 4, 2002 on channel 1, and so on.
  for (const auto& r : host_.received()) {
    channels.push_back(r.channel);
    EXPECT_EQ(r.moduleId, 401u);
  }
  EXPECT_EQ(channels, (std::vector<int32_t>{4, 1, 0, 1, 4, 5}));

  auto manage = host_.messagesOf<protocol::ServiceMsg_InstanceManage>()[0];
  EXPECT_EQ(manage->sid, 42);
  EXPECT_EQ(manage->asid, 100);
  EXPECT_EQ(manage->alive, 1);
  EXPECT_EQ(manage->relogin, 2);
  EXPECT_EQ(manage->loginStr3, u"alice");
  EXPECT_EQ(manage->list, (std::vector<uint32_t>{5, 6}));
  auto res = host_.messagesOf<protocol::LoginMsg_SetSettleRes>()[0];
  EXPECT_EQ(std::vector<int32_t>({res->value, res->result, res->flag}),
            std::vector<int32_t>({1, 2, 3}));
  EXPECT_EQ(host_.messagesOf<protocol::CommonMsg_SetDownloadUrl>()[0]->url, "http://x/y");
  auto sync = host_.messagesOf<protocol::LoginMsg_SyncMyList>()[0];
  EXPECT_EQ(sync->topChannelProp, 1);
  EXPECT_EQ(sync->reserved, 0);
  EXPECT_EQ(sync->flag, 1);
  EXPECT_EQ(sync->displaySid, 888);
  EXPECT_EQ(sync->sid, 42);
  EXPECT_EQ(sync->reservedInt, 0);
  EXPECT_EQ(sync->guildLogoIndex, 6);
  EXPECT_EQ(sync->guildLogoUrl, u"http://logo");
  EXPECT_EQ(sync->channelName, u"Lobby");
  EXPECT_EQ(sync->text, std::u16string(1, char16_t{0x0DEB}));
  EXPECT_EQ(sync->role, 25);
  auto common = host_.messagesOf<protocol::ServiceMsg_CommonMsg>()[0];
  EXPECT_EQ(common->sid, 42);
  // The initial-channels message travels inside the common one, which carries the sid. The next
  // check reads through this pointer, so a null must stop the test here.
  ASSERT_NE(common->inner, nullptr);
  EXPECT_EQ(common->inner->type, protocol::ServiceMsg_InitialChannels::kType);
  auto stat = host_.messagesOf<protocol::StatisticsMsg_SendStatistics>()[0];
  EXPECT_EQ(stat->key, 9);
  EXPECT_EQ(stat->text, u"report");
}

TEST_F(SessionMsgsTest, RequestsThroughTheLoginConnection) {
  SessionImp* session = join(u"42");
  // The last argument, 99, is kept by the session for its apps request and comes back as
  // requestValue below, so this answer has to precede requestApps().
  answerLbs(lbsAnswer(200, 42, 42, {{"session", proxyAnswer()}}, 99));
  host_.clear();
  manager().requestApps(43);  // no such session
  EXPECT_TRUE(host_.received().empty());
  manager().requestApps(42);
  auto sent = host_.sentPackets();
  ASSERT_EQ(sent.size(), 1u);
  // The packet number sits above the low byte: 1001 * 256 + 210 = 256466.
  EXPECT_EQ(sent[0].uri, 256466u);
  EXPECT_EQ(host_.received()[0].channel, protocol::kChannelLogin);
  protocol::session::PGetAppsReq req;
  sox::Unpack up(sent[0].body.data(), sent[0].body.size());
  req.unmarshal(up);
  EXPECT_EQ(req.uid, kUid);
  EXPECT_EQ(req.sid, 42u);
  EXPECT_EQ(req.requestValue, 99u);
  EXPECT_EQ(req.text, "");
  EXPECT_EQ(session->getAppsRequestValue(), 99u);
}

// A text too long for its short-string field is not sent; the caller learns it.
TEST_F(SessionMsgsTest, PacketThatCannotBeBuiltIsNotSent) {
  protocol::session::PAudioStat big;
  // One byte more than a 16-bit length can express; 65536 would wrap to 0. The packet is refused
  // as a whole and nothing reaches the host, while 65535, the largest length that fits, still
  // passes.
  big.stats.assign(65536, 'x');
  EXPECT_FALSE(manager().send(protocol::session::PAudioStat::uri, big));
  EXPECT_TRUE(host_.received().empty());
  big.stats.resize(65535);
  EXPECT_TRUE(manager().send(protocol::session::PAudioStat::uri, big));
  EXPECT_EQ(host_.received().size(), 1u);
}

TEST_F(SessionMsgsTest, ReloginResendsTheLbsRequest) {
  join(u"42");
  answerLbs(lbsAnswer(200, 42, 42, {{"session", proxyAnswer()}}));
  // The accepted answer has ended the first wait, so the wait seen at the end of the test can only
  // come from the relogin.
  ASSERT_FALSE(instance(42)->isWaiting());
  host_.clear();
  send(test::sidMsg<protocol::HostMsg_Relogin>(43));
  EXPECT_TRUE(host_.received().empty());
  protocol::HostMsg_Relogin relogin;
  relogin.sid = 42;
  relogin.flag = 1;
  send(relogin);
  // The order counts: the host first hears that the instance is not alive, then gets the new lbs
  // request, whose uri 264 is 1 * 256 + 8.
  EXPECT_EQ(host_.receivedTypes(), (std::vector<int32_t>{4001, 2000}));
  EXPECT_EQ(host_.messagesOf<protocol::ServiceMsg_InstanceManage>()[0]->alive, 0);
  EXPECT_EQ(host_.sentPackets()[0].uri, 264u);
  EXPECT_TRUE(instance(42)->isWaiting());
  EXPECT_EQ(instance(42)->getReloginFlag(), 1);
}

TEST_F(SessionMsgsTest, PerSessionHostMessages) {
  SessionImp* session = join(u"42");
  // Sets the state by hand, as no login exchange runs in this test.
  session->setLoginState(SessionImp::kLoginDone);
  host_.clear();
  protocol::HostMsg_ServiceMsg service;
  protocol::HostServiceMsg_Bulletin inner;
  inner.channel = 42;
  inner.bulletin = u"from the service";
  service.sid = 42;
  // The message holds only an address, so inner must outlive each send, and a later change to it
  // shows in the next message.
  service.inner = &inner;
  send(service);
  send(test::sidMsg<protocol::HostMsg_ApplyGuild>(42));
  send(test::sidMsg<protocol::HostMsg_SyncUserRole>(42));
  protocol::HostMsg_SetSettle settle;
  settle.sid = 42;
  settle.flag = 1;
  send(settle);
  EXPECT_EQ(session->getServiceBridge()->getServiceBulletin(42), u"from the service");
  // The guild application, the role synchronisation and the settle request go to the servers.
  auto& sent = channelOf(session)->sent;
  // Four messages give three packets, because the bulletin is only stored in the session. sent
  // refers to the channel's own list, so the size check further down also sees the leave request:
  // 3 + 1 = 4.
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].uri, protocol::session::PClientBroadcast::uri);
  EXPECT_EQ(sent[1].uri, protocol::session::PSyncUserRole::uri);
  protocol::session::PSyncUserRole sync;
  // The bytes recorded here still have the packet header in front, unlike the bodies from
  // host_.sentPackets(), so unpacking starts behind it.
  sox::Unpack up(sent[1].bytes.data() + core::kHeaderSize,
                 sent[1].bytes.size() - core::kHeaderSize);
  sync.unmarshal(up);
  EXPECT_EQ(sync.uid, kUid);
  EXPECT_EQ(sync.sid, 42u);
  EXPECT_EQ(sync.value, 1u);
  auto settles = sentOf<protocol::session::PSettleGuild>(session);
  ASSERT_EQ(settles.size(), 1u);
  EXPECT_EQ(settles[0].value, 42u);
  EXPECT_EQ(settles[0].uid, kUid);
  EXPECT_TRUE(host_.received().empty());
  // Flag 0 leaves the guild of the top channel.
  settle.flag = 0;
  send(settle);
  auto leaves = sentOf<protocol::session::PLeaveGuild>(session);
  ASSERT_EQ(leaves.size(), 1u);
  EXPECT_EQ(leaves[0].topSid, 42u);
  EXPECT_EQ(leaves[0].uid, kUid);
  EXPECT_EQ(leaves[0].role, 25u);
  EXPECT_EQ(leaves[0].kind, 2u);
  EXPECT_TRUE(host_.received().empty());

  // Without a session: nothing, except the settle request, which goes back to the host.
  service.sid = 43;
  // inner.channel is still 42, so the outer sid has to decide who gets the text. If the inner one
  // did, the bulletin of 42 would be overwritten.
  inner.bulletin = u"for nobody";
  send(service);
  send(test::sidMsg<protocol::HostMsg_ApplyGuild>(43));
  send(test::sidMsg<protocol::HostMsg_SyncUserRole>(43));
  settle.sid = 43;
  settle.flag = 1;
  send(settle);
  EXPECT_EQ(sent.size(), 4u);
  EXPECT_EQ(session->getServiceBridge()->getServiceBulletin(42), u"from the service");
  auto back = host_.messagesOf<protocol::SessMsg_SetSettle>();
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0]->sid, 43);
  EXPECT_EQ(back[0]->flag, 1);
  EXPECT_EQ(host_.received()[0].channel, protocol::kChannelLogin);
}

// Nick, sign and attribute byte decide whether something changed. The second message brings a
// third string and another last number but the same three values, so nothing is sent; attribute 5
// in place of 4 sends again. Each session sends its own request on its own connection.
TEST_F(SessionMsgsTest, PersonalInfoChangesReachEverySession) {
  SessionImp* a = join(u"42");
  SessionImp* b = join(u"43");
  a->setLoginState(SessionImp::kLoginDone);
  b->setLoginState(SessionImp::kLoginDone);
  // Each session's PChangePInfo requests as "nick sign attribute".
  auto changes = [](SessionImp* s) {
    std::vector<std::string> out;
    for (const auto& sent : channelOf(s)->sent) {
      if (sent.uri != protocol::session::PChangePInfo::uri)
        continue;
      protocol::session::PChangePInfo p;
      sox::Unpack up(sent.bytes.data() + 10, sent.bytes.size() - 10);
      p.unmarshal(up);
      out.push_back(p.nick + " " + p.sign + " " + std::to_string(p.attrByte));
    }
    return out;
  };
  send(test::userInfoMsg({"nick", "sign"}, 4, 0));
  EXPECT_EQ(changes(a), std::vector<std::string>{"nick sign 4"});
  EXPECT_EQ(changes(b), std::vector<std::string>{"nick sign 4"});
  // The same values again change nothing.
  send(test::userInfoMsg({"nick", "sign", "other"}, 4, 9));
  EXPECT_EQ(changes(a).size(), 1u);
  send(test::userInfoMsg({"nick", "sign"}, 5, 0));
  EXPECT_EQ(changes(b), (std::vector<std::string>{"nick sign 4", "nick sign 5"}));
  // A nick too long for its short string is logged, not sent.
  test::LogTail log;
  // 70000 characters exceed the 65535 that a short string can hold. The count stays at the two
  // requests already sent, and the log writes the uri 99 * 256 + 2 as 99 - 2.
  a->changePersonalInfo(std::string(70000, 'n'), 6, "sign");
  EXPECT_EQ(changes(a).size(), 2u);
  EXPECT_EQ(log.count("Pack error, uri: 99 - 2"), 1u);
}

// Answers are told apart by uri, and each branch leaves its own trace here: the finder in its
// pending count and the callback, the service proxies in an instance report, the apps answer in a
// decoding error in the log.
TEST_F(SessionMsgsTest, AnswersGoToTheirBranch) {
  join(u"42");
  test::RecordingFindCallback search;
  manager().findChannelByName(u"n", &search);

  // The lbs answer never reaches the finder; a search answer does.
  answerLbs(lbsAnswer(200, 42, 42, {{"session", proxyAnswer()}}));
  EXPECT_EQ(manager().getFinder()->pendingCount(), 1u);
  protocol::session::PFindChannelRes found;
  found.requestId = 1;
  send(test::serviceAnswerMsg(protocol::session::kUriFindChannelRes, 200, found));
  EXPECT_EQ(search.answers.size(), 1u);

  const struct {
    int32_t resCode;
    uint32_t status;
    uint32_t sid;
    std::string blob;
    bool taken;
  } lists[] = {
      {200, 200, 42, "list", true}, {500, 200, 42, "list", false}, {200, 404, 42, "list", false},
      {200, 200, 42, "", false},    {200, 200, 43, "list", false},
  };
  // Only the first row is taken; the others each spoil one condition: the result code, the status,
  // the sid or a list that is not empty.
  for (const auto& c : lists) {
    host_.clear();
    protocol::session::PServiceProxyListRes list;
    list.sid = c.sid;
    list.status = c.status;
    list.blob = c.blob;
    send(test::serviceAnswerMsg(protocol::session::kUriServiceProxyListRes, c.resCode, list));
    // A list the session reads reports the instance (without proxies: "list" is none).
    EXPECT_EQ(aliveReports(42), c.taken ? 1u : 0u) << c.resCode << c.status;
  }

  // The apps answer reaches the session only with 200; an empty one does not decode.
  protocol::session::PAppsInfoRes apps;
  apps.sid = 42;
  // The decoding error serves as proof of arrival: none for 404, one for 200. A new log in each
  // round keeps the two counts apart.
  for (int32_t resCode : {404, 200}) {
    test::LogTail log;
    send(test::serviceAnswerMsg(protocol::session::kUriAppsInfoRes, resCode, apps));
    EXPECT_EQ(log.count("Unpack error, uri: 1003 - 210"), resCode == 200 ? 1u : 0u);
  }
  test::LogTail log;
  // The same body with code 200 under another uri: had it gone to the apps branch, it would have
  // failed to decode there, so a count of 0 shows that it did not.
  send(test::serviceAnswerMsg(12345, 200, apps));
  EXPECT_EQ(log.count("Unpack error, uri: 1003 - 210"), 0u);
}

TEST_F(SessionMsgsTest, InjectedVoiceReachesTheReceivePath) {
  SessionImp* session = join(u"42");
  ASSERT_NE(session, nullptr);
  test::RecordingAudioSink sink;
  session->setAudioCallback(&sink);
  const std::string packet = test::plainVoicePacket(77, 10, "abc");
  manager().injectAudio(packet.data(), static_cast<uint32_t>(packet.size()), 42, -1);
  // The same bytes for a sid without a session: the single packet at the sink shows that the sid
  // argument picks the receiver.
  manager().injectAudio(packet.data(), static_cast<uint32_t>(packet.size()), 43, -1);
  const auto packets = sink.packets();
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(packets[0].uid, 77u);
  EXPECT_EQ(packets[0].payload, "abc");
  // The sink is a local variable and is destroyed before the fixture with its session. Taking it
  // off here keeps the session from holding a pointer to a dead object.
  session->setAudioCallback(nullptr);
}

}  // namespace
