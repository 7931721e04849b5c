// The app manager over a recording session: the sequence window, the messages of SDK version 2
// and 3 app servers and who may add and delete an app, the messages to the app servers and
// their counter, and the app manager's add and delete requests with their compressed strings.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "packing/out_packet.h"
#include "session/app_mgr.h"
#include "session/packets/app_packets.h"
#include "session/packets/zip_marshal.h"
#include "tests/support/app_requests.h"
#include "tests/support/log_tail.h"
#include "tests/support/recording_app_session.h"
#include "tests/support/recording_host.h"
#include "transport/serial_pack.h"
#include "wire/win_data_handler.h"

namespace {

using namespace protocol::session;
using ovraplugin::appMgr::PluginAppPackMap;
using ovraplugin::appMgr::PluginSid2AppsMap;
using test::addRequest;
using test::delRequest;
using test::LogTail;
using test::managedApp;
using test::packsText;
using test::RecordingAppSession;
using test::sidListText;

constexpr uint32_t kSid = 42;
constexpr uint32_t kUid = 5005;
// Server ids above 2^32, so a lost high word shows.
constexpr uint64_t kServerA = 0x100000001ull;
// Differs from kServerA in the low word alone, while kServerM has another high word. In ascending
// order they run A, B, M, which is the order a std::set of them gives.
constexpr uint64_t kServerB = 0x100000002ull;
constexpr uint64_t kServerM = 0x300000009ull;
constexpr uint32_t kApp = 7;

// Returns the compressed bytes alone. The plain length is not part of the result, so a test that
// sends such a string sets the length in the request itself.
std::string zlibOf(const std::string& plain) {
  std::string out;
  zipBody(plain.data(), plain.size(), out);
  return out;
}

// Names a single server, unlike the V3 pack with its list. text2 is what a delete notice ends
// with: for app 7 it is "gone 7".
AppInfoPack v2Pack(uint32_t appId, uint64_t server) {
  AppInfoPack pack;
  pack.appId = appId;
  pack.serverId = server;
  pack.text1 = "app " + std::to_string(appId);
  pack.text2 = "gone " + std::to_string(appId);
  pack.value = 3;
  pack.flag = true;
  return pack;
}

// The pack keeps the servers in the order given, so a test can pass them unsorted and still
// compare the manager's result with a sorted set.
AppInfoPack3 v3Pack(uint32_t appId, std::vector<uint64_t> servers) {
  AppInfoPack3 pack;
  pack.appId = appId;
  pack.serverIds = std::move(servers);
  pack.text1 = "app " + std::to_string(appId);
  pack.text2 = "gone " + std::to_string(appId);
  return pack;
}

// An app server's V2 payload: the head, then the body of its type.
std::string v2Payload(uint32_t seq, uint8_t type, uint32_t appId, const std::string& body) {
  // The body follows the head with nothing in between. An empty body therefore gives the bare
  // head, which the tests of broken messages cut short or join to a body of their own.
  AppServerMsgHead head;
  head.sequence = seq;
  head.type = type;
  head.appId = appId;
  return head.packToString() + body;
}

// V2 data travels as a marshalled struct inside the payload, whereas a V3 message carries its data
// bytes directly in the packet's data field.
std::string v2DataBody(const std::string& data) {
  AppServerData d;
  d.data = data;
  return d.packToString();
}

// One manager on its recording session, fed through an intake as from a signal link.
struct AppHarness {
  // The form map's entries point at this mgr, so the harness has to stay where it was built: in a
  // copy the intake would still call the first one's manager.
  AppHarness() { intake.addFormEntries(mgr.getFormMap(), &mgr); }

  // Goes through framing and the intake instead of calling a handler, so that the choice by uri,
  // the check of the result code and the decoding are all exercised. With a resCode other than 200
  // a test can show that the handlers are not reached.
  void deliver(uint32_t uri, const sox::Marshallable& packet, uint16_t resCode = 200) {
    const std::string wire = test::framedPacket(uri, packet.packToString(), resCode);
    intake.onRawData(wire.data(), static_cast<uint32_t>(wire.size()), nullptr);
  }
  // The sequence, type and app id of a V2 message sit inside the payload and not in the packet, so
  // a payload that does not decode has no usable sequence number.
  void v2(uint64_t server, const std::string& payload, uint16_t flag = PUserMsg3::kAppPlatform) {
    PUserMsg3 m;
    m.serverId = server;
    m.platformFlag = flag;
    m.payload = payload;
    deliver(PUserMsg3::uri, m);
  }
  // The server and the app id each go in twice, in the message and in the pack, and agree here.
  // AnAppWithServersButNoSdkVersionIsNotSentTo shows for V3 what happens when the app ids differ.
  void v2Add(uint64_t server, uint32_t seq, uint32_t appId) {
    v2(server, v2Payload(seq, kAppMsgAdd, appId, v2Pack(appId, server).packToString()));
  }
  void v2Delete(uint64_t server, uint32_t seq, uint32_t appId) {
    v2(server, v2Payload(seq, kAppMsgDelete, appId, v2Pack(appId, server).packToString()));
  }
  void v2Data(uint64_t server, uint32_t seq, uint32_t appId, const std::string& data) {
    v2(server, v2Payload(seq, kAppMsgData, appId, v2DataBody(data)));
  }
  // Sequence, type and app id are fields of the packet itself, so unlike in V2 they are known even
  // when data is empty or broken.
  void v3(uint64_t server, uint32_t seq, uint16_t type, uint32_t appId, const std::string& data) {
    PAppMsgToClient m;
    m.appId = appId;
    m.serverId = server;
    m.sequence = seq;
    m.appMsgType = type;
    m.data = data;
    deliver(PAppMsgToClient::uri, m);
  }
  // server is the sender, whose sequence number is checked; servers is the list the app gets. The
  // sender need not be in it.
  void v3Add(uint64_t server, uint32_t seq, uint32_t appId, std::vector<uint64_t> servers) {
    v3(server, seq, kAppMsgAdd, appId, v3Pack(appId, std::move(servers)).packToString());
  }
  // An app the app manager added, served by kServerM.
  void managerAdds(uint32_t appId, uint16_t sdk = SessionAppMgr::kSdkV3) {
    // Calls the manager directly, since the app manager's requests do not come through the two
    // entries of the form map. It leaves a 33 notice behind, which a test clears if it compares
    // notices later.
    mgr.addAppsByManager(
        addRequest({appId}, packsText({{appId, managedApp(appId, {kServerM}, sdk)}}), ""));
  }

  // Gives an empty set both for an app without an entry and for an entry without servers. Tests
  // that need to know the entry is gone check servers().count() as well.
  std::set<uint64_t> serversOf(uint32_t appId) const {
    auto it = mgr.servers().find(appId);
    return it == mgr.servers().end() ? std::set<uint64_t>{} : it->second;
  }
  // An empty optional means that no origin is recorded, which differs from an origin that outlives
  // its app: after an app server's delete the origin is still there.
  std::optional<int32_t> originOf(uint32_t appId) const {
    auto it = mgr.origins().find(appId);
    return it == mgr.origins().end() ? std::nullopt : std::optional<int32_t>(it->second);
  }
  std::optional<int32_t> sdkOf(uint32_t appId) const {
    auto it = mgr.sdkVersions().find(appId);
    return it == mgr.sdkVersions().end() ? std::nullopt : std::optional<int32_t>(it->second);
  }

  // The order of these members matters: mgr takes the address of session, so session is built
  // before it and destroyed after it.
  RecordingAppSession session{kSid, kUid};
  SessionAppMgr mgr{static_cast<IAppSession*>(&session)};
  protocol::WinDataHandler intake;
};

// The members with a trailing underscore are references to the harness's own objects. Tests that
// need fresh state for each case build another AppHarness or manager and still read its log lines
// through log_.
class AppMgrTest : public ::testing::Test, public AppHarness {
 protected:
  LogTail log_;
  RecordingAppSession& session_ = session;
  SessionAppMgr& mgr_ = mgr;
};

// --- form map

TEST_F(AppMgrTest, FormMapHoldsTheTwoAppServerPacketsForThisManager) {
  // The table ends with an fpt_end entry of uri 0, here the third one. Each entry carries its
  // target, so a table belongs to one manager and cannot be shared between sessions.
  const protocol::FormEntry* e = mgr_.getFormMap();
  ASSERT_EQ(e[0].uri, PUserMsg3::uri);
  EXPECT_EQ(e[0].kind, protocol::fpt_fun_vc);
  EXPECT_EQ(e[1].uri, PAppMsgToClient::uri);
  EXPECT_EQ(e[1].kind, protocol::fpt_fun_vc);
  EXPECT_EQ(e[0].target, &mgr_);
  EXPECT_EQ(e[1].target, &mgr_);
  EXPECT_EQ(e[2].uri, 0u);
  EXPECT_EQ(e[2].kind, protocol::fpt_end);
  // Only answers with 200 reach the handlers.
  PUserMsg3 m;
  m.platformFlag = PUserMsg3::kAppPlatform;
  // The message is well formed and would be the first from its server, so the result code alone
  // can stop it. An untouched sequence map shows that it was dropped before the window was looked
  // at.
  m.payload = v2Payload(1, kAppMsgData, kApp, v2DataBody("x"));
  deliver(PUserMsg3::uri, m, 404);
  EXPECT_TRUE(session_.notices.empty());
  EXPECT_TRUE(mgr_.sequences().empty());
}

// --- sequence window

TEST_F(AppMgrTest, SequenceWindow) {
  // stored is the number the server is known by before the call, empty for a server not yet seen;
  // taken is the expected answer for seq.
  struct Case {
    std::optional<uint32_t> stored;
    uint32_t seq;
    uint16_t type;
    bool taken;
  };
  // The rows fit this rule: a number is taken if it is above the stored one, or if seq +
  // 2,000,000,000, computed in 32 bits, is not above it. For 5 the sum is 2,000,000,005: above
  // 2,000,000,004, so refused, but not above 2,000,000,005, so taken. For 2,500,000,000 the sum
  // wraps to 205,032,704, which is below 3,000,000,000, so the number is taken although it is only
  // 500,000,000 behind.
  const Case cases[] = {
      {std::nullopt, 5, kAppMsgData, true},  // first from this server
      {10, 10, kAppMsgData, false},          // repeated
      {10, 10, kAppMsgAdd, true},            // an add is always taken
      {10, 5, kAppMsgData, false},           // stale
      {10, 5, kAppMsgAdd, true},             // ... but not for an add
      {10, 11, kAppMsgData, true},
      {10, 4294967295u, kAppMsgData, true},
      {2000000004u, 5, kAppMsgDelete, false},  // 2,000,000,000 - 1 below: still stale
      {2000000005u, 5, kAppMsgDelete, true},   // 2,000,000,000 below: taken
      // The window wraps as the sum does; kept as it stands.
      {3000000000u, 2500000000u, kAppMsgData, true},
      {4000000000u, 1, kAppMsgData, true},
  };
  // Each row gets a server id of its own, from 1001 on, so no row sees the number another one
  // stored. The log check at the end relies on the first row being 1001.
  uint64_t server = 1000;
  for (const Case& c : cases) {
    ++server;
    SCOPED_TRACE(::testing::Message() << "stored " << (c.stored ? *c.stored : 0) << ", seq "
                                      << c.seq << ", type " << c.type);
    if (c.stored) {
      // Stored through an add because an add is taken whatever its number, so any starting value
      // can be set up.
      ASSERT_TRUE(mgr_.checkAppServerSeq(*c.stored, server, kAppMsgAdd));
    }
    EXPECT_EQ(mgr_.checkAppServerSeq(c.seq, server, c.type), c.taken);
    // A refused number leaves the stored one alone. An add with a lower number moves it back:
    // after 10, an add with 5 stores 5, and 6 would then be accepted.
    EXPECT_EQ(mgr_.sequences().at(server), c.taken ? c.seq : *c.stored);
  }
  EXPECT_EQ(log_.count("Receive first packet from AppServer 1001 with sequence number 5."), 1u);
}

// --- SDK version 2

TEST_F(AppMgrTest, V2AddDataAndDelete) {
  v2Add(kServerA, 1, kApp);
  // A notice is recorded as its number and then its fields. In these tests 32 is an app server's
  // add, 33 the app manager's add, 34 an app server's delete, 35 the app manager's delete and 36
  // data.
  ASSERT_EQ(session_.notices, std::vector<std::string>{"32 7"});
  const AppInfo& app = session_.added.at(0);
  // The pack holds the text as bytes, and the host gets it as UTF-16.
  EXPECT_EQ(app.text1, u"app 7");
  EXPECT_EQ(app.text2, u"gone 7");
  EXPECT_EQ(app.value, 3u);
  EXPECT_TRUE(app.flag);
  EXPECT_EQ(originOf(kApp), SessionAppMgr::kOriginAppServer);
  EXPECT_EQ(sdkOf(kApp), SessionAppMgr::kSdkV2);
  EXPECT_EQ(serversOf(kApp), std::set<uint64_t>{kServerA});

  // A second server of the app adds itself; a repeated message is dropped unseen.
  v2Add(kServerB, 1, kApp);
  // The first message with number 2 gives the "36 7 hello" notice. The second has the same number
  // and is no add, so the window refuses it and no further notice follows.
  v2Data(kServerB, 2, kApp, "hello");
  v2Data(kServerB, 2, kApp, "hello");
  EXPECT_EQ(serversOf(kApp), (std::set<uint64_t>{kServerA, kServerB}));

  // One server's delete ends the app for all: kServerB had added itself too, and is gone with
  // kServerA. The 1 in the delete notice is 0 after a V3 delete.
  v2Delete(kServerA, 2, kApp);
  EXPECT_EQ(session_.notices,
            (std::vector<std::string>{"32 7", "32 7", "36 7 hello", "34 7 1 gone 7"}));
  // The app's servers and SDK version go; its origin, last server and sequences stay.
  EXPECT_TRUE(serversOf(kApp).empty());
  EXPECT_EQ(mgr_.servers().count(kApp), 0u);
  EXPECT_EQ(sdkOf(kApp), std::nullopt);
  EXPECT_EQ(originOf(kApp), SessionAppMgr::kOriginAppServer);
  // kServerA sent the delete, the latest message about this app. The app manager's add later uses
  // this record to find the server whose numbering it resets.
  EXPECT_EQ(mgr_.lastServers().at(kApp), kServerA);
  // With 2 kept, a late data or delete message numbered 2 or less from this server is still
  // refused after the app has gone.
  EXPECT_EQ(mgr_.sequences().at(kServerA), 2u);
  EXPECT_EQ(mgr_.sequences().at(kServerB), 2u);
  EXPECT_EQ(log_.count("To Add app 7"), 2u);
  EXPECT_EQ(log_.count("To Delete app 7"), 1u);
}

// --- SDK version 3

TEST_F(AppMgrTest, V3AddDataUpdateAndDelete) {
  // One V3 add names all the servers of the app, where V2 needs an add from each. They are given
  // as B, A and compared as a set, so their order in the pack has no effect.
  v3Add(kServerA, 1, kApp, {kServerB, kServerA});
  ASSERT_EQ(session_.notices, std::vector<std::string>{"32 7"});
  EXPECT_EQ(session_.added.at(0).text1, u"app 7");
  EXPECT_EQ(sdkOf(kApp), SessionAppMgr::kSdkV3);
  EXPECT_EQ(serversOf(kApp), (std::set<uint64_t>{kServerA, kServerB}));
  // A later add sets the servers exactly.
  v3Add(kServerA, 2, kApp, {kServerM});
  // The sender kServerA is not in the new list and drops out, so the add replaces the set and does
  // not extend it.
  EXPECT_EQ(serversOf(kApp), std::set<uint64_t>{kServerM});

  // kServerA is no longer one of the app's servers, yet its data and its update are accepted: the
  // manager does not require the sender to be in the list.
  v3(kServerA, 3, kAppMsgData, kApp, "raw data");
  PAppSdkInfo update;
  update.serverIds = {kServerB, kServerA};
  // An update changes the servers without telling the host, which is why the expected notices have
  // nothing between the data and the delete.
  v3(kServerA, 4, kAppMsgServerUpdate, kApp, update.packToString());
  EXPECT_EQ(serversOf(kApp), (std::set<uint64_t>{kServerA, kServerB}));

  v3(kServerA, 5, kAppMsgDelete, kApp, v3Pack(kApp, {}).packToString());
  EXPECT_EQ(session_.notices,
            (std::vector<std::string>{"32 7", "32 7", "36 7 raw data", "34 7 0 gone 7"}));
  EXPECT_EQ(mgr_.servers().count(kApp), 0u);
  EXPECT_EQ(sdkOf(kApp), std::nullopt);
  EXPECT_EQ(originOf(kApp), SessionAppMgr::kOriginAppServer);
  EXPECT_EQ(log_.count("SDK V3: To Add app 7 "), 2u);
  EXPECT_EQ(log_.count("SDK_V3:  TO Recieve update app"), 1u);
  EXPECT_EQ(log_.count("SDK V3: to delete app 7"), 1u);
}

// An app added by the app manager belongs to it: app servers neither add nor remove it. An app
// server's delete or update for an app it never added does nothing either.
TEST_F(AppMgrTest, OriginRules) {
  // Who added the app before the message arrives: nobody, an app server or the app manager.
  enum Origin { kNone, kServer, kManager };
  struct Case {
    const char* what;
    Origin origin;
    std::function<void(AppHarness&)> message;
    std::vector<std::string> notices;
    std::set<uint64_t> servers;
  };
  // All the messages come from kServerB with number 10. The setup never uses kServerB as a sender,
  // so this is its first message and the sequence window cannot be the reason for a refusal.
  auto v2AddFromB = [](AppHarness& h) { h.v2Add(kServerB, 10, kApp); };
  auto v2DeleteFromB = [](AppHarness& h) { h.v2Delete(kServerB, 10, kApp); };
  auto v3AddFromB = [](AppHarness& h) { h.v3Add(kServerB, 10, kApp, {kServerB}); };
  auto v3DeleteFromB = [](AppHarness& h) {
    h.v3(kServerB, 10, kAppMsgDelete, kApp, v3Pack(kApp, {}).packToString());
  };
  auto v3UpdateFromB = [](AppHarness& h) {
    PAppSdkInfo update;
    update.serverIds = {kServerB};
    h.v3(kServerB, 10, kAppMsgServerUpdate, kApp, update.packToString());
  };
  // What counts is the kind of origin, not the very server: kServerB may update or delete the app
  // that kServerA added. The update moves the app from kServerA to kServerB, and the delete
  // removes it with its servers.
  const Case cases[] = {
      {"V2 add of a manager's app", kManager, v2AddFromB, {}, {kServerM}},
      {"V2 delete of a manager's app", kManager, v2DeleteFromB, {}, {kServerM}},
      {"V2 delete of an unknown app", kNone, v2DeleteFromB, {}, {}},
      {"V3 add of a manager's app", kManager, v3AddFromB, {}, {kServerM}},
      {"V3 delete of a manager's app", kManager, v3DeleteFromB, {}, {kServerM}},
      {"V3 delete of an unknown app", kNone, v3DeleteFromB, {}, {}},
      {"V3 update of a manager's app", kManager, v3UpdateFromB, {}, {kServerM}},
      {"V3 update of an unknown app", kNone, v3UpdateFromB, {}, {}},
      {"V3 update of a server's app", kServer, v3UpdateFromB, {}, {kServerB}},
      {"V2 delete of a V3 app keeps its SDK version",
       kServer,
       v2DeleteFromB,
       {"34 7 1 gone 7"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AppHarness h;
    if (c.origin == kManager)
      h.managerAdds(kApp);
    else if (c.origin == kServer)
      h.v3Add(kServerA, 1, kApp, {kServerA});
    // Drops the 32 or 33 notice of the setup, so that only the message under test can add one.
    h.session.clear();
    c.message(h);
    EXPECT_EQ(h.session.notices, c.notices);
    EXPECT_EQ(h.serversOf(kApp), c.servers);
    // 1 and 2 are the values of kOriginAppServer and kOriginManager. The origin is the same before
    // and after each message, even when a delete went through.
    EXPECT_EQ(h.originOf(kApp), c.origin == kNone     ? std::nullopt
                                : c.origin == kServer ? std::optional<int32_t>(1)
                                                      : std::optional<int32_t>(2));
    // Holds for the delete too: a V2 delete erases the version of a V2 app, but leaves that of a
    // V3 app in place while its servers go.
    if (c.origin == kServer) {
      EXPECT_EQ(h.sdkOf(kApp), SessionAppMgr::kSdkV3);
    }
  }
}

// Broken or refused messages of the app servers: a log line, and no notice and no change.
TEST_F(AppMgrTest, BadAppServerMessages) {
  struct Case {
    const char* what;
    std::function<void(AppHarness&)> message;
    std::string logged;
    bool sequenceTaken;  // only a message that decodes takes its number
  };
  // A complete, valid head for an add. Joined to goodPack it makes a message that would be
  // accepted, so each V2 add case differs from a good one in a single respect.
  const std::string head = v2Payload(1, kAppMsgAdd, kApp, "");
  const std::string goodPack = v2Pack(kApp, kServerA).packToString();
  const Case cases[] = {
      {"V2 not for the app platform", [&](AppHarness& t) { t.v2(kServerA, head + goodPack, 0); },
       "Receive a non-AppPlatform message.", false},
      {"V2 empty payload", [](AppHarness& t) { t.v2(kServerA, ""); },
       "Bad PAppSrvData msg:data->size() < 1", false},
      {"V2 payload shorter than its head",
       [&](AppHarness& t) { t.v2(kServerA, head.substr(0, 8)); },
       "SDK V2: appDlMsg->data Unpack Error", false},
      {"V2 add with a broken pack",
       [&](AppHarness& t) { t.v2(kServerA, head + goodPack.substr(0, goodPack.size() - 1)); },
       "SDK V2: appDlMsg->data Unpack Error", false},
      {"V2 data without its string",
       [](AppHarness& t) { t.v2(kServerA, v2Payload(1, kAppMsgData, kApp, std::string(8, '\0'))); },
       "SDK V2: appDlMsg->data Unpack Error", false},
      {"V2 unknown type", [](AppHarness& t) { t.v2(kServerA, v2Payload(1, 9, kApp, "")); },
       "Not suported appMsgType:9", true},
      {"V2 server update is not a V2 type",
       [](AppHarness& t) { t.v2(kServerA, v2Payload(1, kAppMsgServerUpdate, kApp, "")); },
       "Not suported appMsgType:5", true},
      {"V3 empty data", [](AppHarness& t) { t.v3(kServerA, 1, kAppMsgData, kApp, ""); },
       "SDK V3: Bad PAppSrvData msg:data->size() < 1", false},
      {"V3 add with a broken pack",
       [](AppHarness& t) { t.v3(kServerA, 1, kAppMsgAdd, kApp, std::string(3, '\x01')); },
       "SDK V3: appDlMsg->data Unpack Error", false},
      {"V3 delete with a broken pack",
       [](AppHarness& t) { t.v3(kServerA, 1, kAppMsgDelete, kApp, std::string(5, '\x01')); },
       "SDK V3: appDlMsg->data Unpack Error", false},
      {"V3 update with a count past the bytes",
       [](AppHarness& t) { t.v3(kServerA, 1, kAppMsgServerUpdate, kApp, std::string(4, '\xff')); },
       "SDK V3: appDlMsg->data Unpack Error", false},
      {"V3 unknown type", [](AppHarness& t) { t.v3(kServerA, 1, 7, kApp, "x"); },
       "SDK V3: Not supported appMsgType:7", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AppHarness h;
    // Only lines logged after this mark are compared, which keeps the cases apart although they
    // share one log.
    log_.mark();
    c.message(h);
    // A number taken is logged as the server's first, at the ordinary level.
    std::vector<std::string> reports;
    // Only lines at the report level are compared. The line about a server's first packet is at
    // another level and appears just in the cases that take the number.
    for (const LogTail::Line& line : log_.lines()) {
      if (line.first == kLogReport)
        reports.push_back(line.second);
    }
    EXPECT_EQ(reports, std::vector<std::string>{c.logged});
    EXPECT_TRUE(h.session.notices.empty());
    EXPECT_TRUE(h.mgr.origins().empty());
    EXPECT_TRUE(h.mgr.servers().empty());
    EXPECT_TRUE(h.mgr.sdkVersions().empty());
    // An unknown type still takes its number because its head decodes. A message that fails to
    // decode leaves none, so the server can send the same number again in good form.
    EXPECT_EQ(h.mgr.sequences().size(), c.sequenceTaken ? 1u : 0u);
    EXPECT_EQ(h.mgr.lastServers().size(), c.sequenceTaken ? 1u : 0u);
  }
}

// --- messages to the app servers

TEST_F(AppMgrTest, V2SendGoesToEachServerInOrderWithOneCounter) {
  // kServerB adds itself first, so the expected order A, B shows that sending follows the ids and
  // not the order of arrival.
  v2Add(kServerB, 1, kApp);
  v2Add(kServerA, 1, kApp);
  session_.clear();
  // Reading the counter does not advance it: the next message sent carries exactly this value. The
  // counter outlives the single test, so the test compares with the value read here and not with a
  // fixed number.
  const uint32_t counter = SessionAppMgr::nextMessageCounter();
  ASSERT_TRUE(mgr_.sendToAppServer(kApp, "hi"));
  ASSERT_EQ(session_.sent.size(), 2u);
  std::vector<uint64_t> order;
  for (const RecordingAppSession::Sent& s : session_.sent) {
    ASSERT_EQ(s.uri, PUserMsg3::uri);
    const PUserMsg3 m = s.as<PUserMsg3>();
    order.push_back(m.serverId);
    EXPECT_EQ(m.platformFlag, PUserMsg3::kAppPlatform);
    EXPECT_TRUE(m.listA.empty());
    EXPECT_TRUE(m.listB.empty());
    // The three values are joined with OR, so the result is 0 only if each of them is 0.
    EXPECT_EQ(m.value1 | m.value2 | m.value3, 0u);
    sox::Unpack up(m.payload.data(), m.payload.size());
    AppClientMsg payload;
    payload.unmarshal(up);
    // Nothing may follow the last field, so the payload is exactly one AppClientMsg.
    EXPECT_TRUE(up.empty());
    EXPECT_EQ(payload.counter, counter);
    EXPECT_EQ(payload.type, kAppMsgData);
    EXPECT_EQ(payload.appId, kApp);
    EXPECT_EQ(payload.uid, kUid);
    EXPECT_EQ(payload.sid, kSid);
    EXPECT_EQ(payload.data, "hi");
  }
  // Both packets carried the same counter. It counts messages and not packets: two packets went
  // out and it rose by 1.
  EXPECT_EQ(order, (std::vector<uint64_t>{kServerA, kServerB}));
  EXPECT_EQ(SessionAppMgr::nextMessageCounter(), counter + 1);

  session_.clear();
  ASSERT_TRUE(mgr_.sendToAppServer(kApp, "again"));
  ASSERT_EQ(session_.sent.size(), 2u);
  const PUserMsg3 next = session_.sent[0].as<PUserMsg3>();
  sox::Unpack up(next.payload.data(), next.payload.size());
  // The counter is the first field of the payload, so it can be read without decoding the rest.
  EXPECT_EQ(up.pop_uint32(), counter + 1);
}

TEST_F(AppMgrTest, V3SendIsOnePacketToEveryServer) {
  v3Add(kServerA, 1, kApp, {kServerB, kServerA});
  const uint32_t counter = SessionAppMgr::nextMessageCounter();
  // The explicit length keeps the zero byte and what follows; without it the string would end
  // after "da". The bytes must arrive unchanged.
  ASSERT_TRUE(mgr_.sendToAppServer(kApp, std::string("da\0ta", 5)));
  ASSERT_EQ(session_.sent.size(), 1u);
  ASSERT_EQ(session_.sent[0].uri, PAppMsgToSDK::uri);
  const PAppMsgToSDK m = session_.sent[0].as<PAppMsgToSDK>();
  EXPECT_EQ(m.topSid, kSid);
  EXPECT_EQ(m.senderUid, kUid);
  EXPECT_EQ(m.appId, kApp);
  EXPECT_EQ(m.counter, counter);
  EXPECT_EQ(m.value, 0u);
  // The packet lists all the servers in ascending order, though the add named B first. V2 instead
  // sends a packet for each server.
  EXPECT_EQ(m.serverIds, (std::vector<uint64_t>{kServerA, kServerB}));
  EXPECT_EQ(m.value2, 0u);
  EXPECT_EQ(m.text, "");
  EXPECT_EQ(m.data, std::string("da\0ta", 5));
  EXPECT_EQ(SessionAppMgr::nextMessageCounter(), counter + 1);
}

TEST_F(AppMgrTest, TheCounterIsSharedByEverySession) {
  // Another sid, so that topSid shows which session a packet came from.
  RecordingAppSession otherSession(kSid + 1, kUid);
  SessionAppMgr other(static_cast<IAppSession*>(&otherSession));
  managerAdds(kApp);
  other.addAppsByManager(
      addRequest({kApp}, packsText({{kApp, managedApp(kApp, {kServerA}, 3)}}), ""));
  // With n read here, "a" goes out as n, "b" from the other session as n + 1 and "c" as n + 2.
  // Each session on its own therefore sees gaps in the numbers.
  const uint32_t counter = SessionAppMgr::nextMessageCounter();
  ASSERT_TRUE(mgr_.sendToAppServer(kApp, "a"));
  ASSERT_TRUE(other.sendToAppServer(kApp, "b"));
  ASSERT_TRUE(mgr_.sendToAppServer(kApp, "c"));
  ASSERT_EQ(session_.sent.size(), 2u);
  ASSERT_EQ(otherSession.sent.size(), 1u);
  EXPECT_EQ(session_.sent[0].as<PAppMsgToSDK>().counter, counter);
  EXPECT_EQ(otherSession.sent[0].as<PAppMsgToSDK>().counter, counter + 1);
  EXPECT_EQ(otherSession.sent[0].as<PAppMsgToSDK>().topSid, kSid + 1);
  EXPECT_EQ(session_.sent[1].as<PAppMsgToSDK>().counter, counter + 2);
}

// What cannot be sent: false with a log line, nothing sent, the counter kept. An SDK version
// the session does not speak sends nothing but is not refused.
TEST_F(AppMgrTest, SendsThatDoNotGoOut) {
  // The data of a V3 packet to one server that fills the wrapper exactly.
  PAppMsgToSDK one;
  one.serverIds = {kServerM};
  // Takes the packet header and a packet with one server and no data off the limit; each data byte
  // then adds one byte. The size depends on the number of servers, so it holds for a single server
  // only.
  const size_t v3Fits = PSerialPack::kMaxInner - core::kHeaderSize - one.packToString().size();
  struct Case {
    const char* what;
    uint32_t appId;
    int sdk;  // of the app the manager adds first; 0: none
    size_t dataSize;
    bool result;
    size_t sent;
    std::string logged;
  };
  // The V2 limit is on the data alone, the V3 limit on the whole packet with its header. In the
  // last row the app has a server but version 7, so the call answers true with nothing sent and no
  // log line.
  const Case cases[] = {
      {"no servers", 99, 0, 1, false, 0, "No proxy found for app 99"},
      {"V2 data of 65,535 bytes", kApp, 2, 65535, true, 1, ""},
      {"V2 data of 65,536 bytes", kApp, 2, 65536, false, 0,
       "SDK V2: app data of 65536 bytes too long to send to app 7"},
      {"V3 packet that fills the wrapper", kApp, 3, v3Fits, true, 1, ""},
      {"V3 packet one byte too big to wrap", kApp, 3, v3Fits + 1, false, 0,
       "SDK V3: app message of 65536 bytes too big to send to app 7"},
      {"an SDK version not spoken", kApp, 7, 1, true, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh session and manager for each row, as app 7 gets a different SDK version in several
    // of them.
    RecordingAppSession session(kSid, kUid);
    SessionAppMgr mgr(static_cast<IAppSession*>(&session));
    if (c.sdk != 0) {
      mgr.addAppsByManager(addRequest(
          {c.appId},
          packsText({{c.appId, managedApp(c.appId, {kServerM}, static_cast<uint16_t>(c.sdk))}}),
          ""));
    }
    const uint32_t counter = SessionAppMgr::nextMessageCounter();
    log_.mark();
    EXPECT_EQ(mgr.sendToAppServer(c.appId, std::string(c.dataSize, 'd')), c.result);
    ASSERT_EQ(session.sent.size(), c.sent);
    if (c.sent == 1 && c.sdk == SessionAppMgr::kSdkV3) {
      // Confirms that v3Fits really is the boundary: header and body together reach the limit to
      // the byte, so the next row is exactly one byte over.
      EXPECT_EQ(core::kHeaderSize + session.sent[0].body.size(), PSerialPack::kMaxInner);
    }
    // sent is 0 or 1 here, so the counter moves only when a packet went out. A refused message
    // leaves no gap in the numbers.
    EXPECT_EQ(SessionAppMgr::nextMessageCounter(), counter + c.sent);
    if (c.logged.empty()) {
      EXPECT_TRUE(log_.lines().empty());
    } else {
      EXPECT_EQ(log_.lines(), (std::vector<LogTail::Line>{{kLogReport, c.logged}}));
    }
  }
}

TEST_F(AppMgrTest, AnAppWithServersButNoSdkVersionIsNotSentTo) {
  // The servers go under the pack's app id, the SDK version under the message's.
  v3(kServerA, 1, kAppMsgAdd, kApp, v3Pack(8, {kServerA}).packToString());
  // The message is for app 7 and its pack for app 8, so 8 ends up with a server but no version,
  // and 7 with a version but no server.
  EXPECT_EQ(serversOf(8), std::set<uint64_t>{kServerA});
  EXPECT_EQ(sdkOf(kApp), SessionAppMgr::kSdkV3);
  const uint32_t counter = SessionAppMgr::nextMessageCounter();
  log_.mark();
  // The servers are found first, so the refusal comes from the missing version and not from the
  // "No proxy found" case. The counter stays as it was.
  EXPECT_FALSE(mgr_.sendToAppServer(8, "x"));
  EXPECT_TRUE(session_.sent.empty());
  EXPECT_EQ(SessionAppMgr::nextMessageCounter(), counter);
  EXPECT_EQ(log_.lines(),
            (std::vector<LogTail::Line>{{kLogReport, "Unknown SDK version of app type id (8)"}}));
}

// --- the app manager's requests

TEST_F(AppMgrTest, ManagerAddRegistersTheListedAppsAndTellsTheHost) {
  // The app server that last wrote for app 7 starts its numbering afresh.
  v2Data(kServerA, 50, kApp, "before");
  session_.clear();
  // The first value of each pair is the id the pack is filed under, and managedApp's first
  // argument is the id inside the pack. They differ only for 5, whose pack says 6.
  const std::string packs = packsText({
      {kApp, managedApp(kApp, {kServerB, kServerA}, 3)},
      {8, managedApp(8, {kServerM}, 2)},    // listed under a sid only
      {5, managedApp(6, {kServerM}, 3)},    // filed under another id than its own
      {10, managedApp(10, {kServerM}, 2)},  // neither added nor listed
  });
  // The request adds 7 and 9. The sid list names 5, 8 and 9, which brings in the packs filed under
  // 5 and 8; nothing names 10.
  mgr_.addAppsByManager(addRequest({kApp, 9}, packs, sidListText({{200, {5}}, {100, {8, 9}}})));

  ASSERT_EQ(session_.notices, std::vector<std::string>{"33 7 9"});
  const AddAppsResult& r = session_.addResults.at(0);
  EXPECT_EQ(r.requestValue, 77u);
  EXPECT_EQ(r.text, "trailer");
  // The host gets all four packs, including the one for app 10 that the manager does not register.
  EXPECT_EQ(r.packs.size(), 4u);
  EXPECT_EQ(r.sidApps.appsBySid.at(100), (std::vector<uint32_t>{8, 9}));
  EXPECT_EQ(originOf(kApp), SessionAppMgr::kOriginManager);
  EXPECT_EQ(originOf(9), SessionAppMgr::kOriginManager);
  // Being listed under a sid gives app 8 its servers and SDK version but no origin: only the ids
  // of the add list become the manager's.
  EXPECT_EQ(originOf(8), std::nullopt);
  EXPECT_EQ(serversOf(kApp), (std::set<uint64_t>{kServerA, kServerB}));
  EXPECT_EQ(sdkOf(kApp), 3);
  EXPECT_EQ(serversOf(8), std::set<uint64_t>{kServerM});
  EXPECT_EQ(sdkOf(8), 2);
  // The pack is looked up as 5 but its servers are stored under its own id, 6.
  EXPECT_EQ(serversOf(6), std::set<uint64_t>{kServerM});
  EXPECT_EQ(mgr_.servers().count(5), 0u);
  EXPECT_EQ(mgr_.servers().count(10), 0u);
  EXPECT_EQ(mgr_.servers().count(9), 0u);  // added, but without a pack
  // The early data message had stored 50 and made kServerA the last server of app 7. The add
  // resets that server's number to 0, so its next data message may start at 1 instead of 51.
  EXPECT_EQ(mgr_.sequences().at(kServerA), 0u);
  EXPECT_EQ(log_.count("add app id 7 by amanager"), 1u);
  EXPECT_EQ(log_.count("add app id 9 by amanager"), 1u);

  // An app already known is not added again, and one an app server added is not taken over.
  v2Add(kServerA, 1, 11);
  session_.clear();
  mgr_.addAppsByManager(addRequest({kApp, 11, 12}, "", ""));
  // The notice names 7 again although the manager had it already, along with the new 12. It leaves
  // out 11, which belongs to an app server.
  EXPECT_EQ(session_.notices, std::vector<std::string>{"33 7 12"});
  EXPECT_EQ(originOf(11), SessionAppMgr::kOriginAppServer);
}

TEST_F(AppMgrTest, ManagerAddWithoutPacksRecordsTheIdsOnly) {
  mgr_.addAppsByManager(addRequest({3, 4}, "", sidListText({{1, {3}}})));
  EXPECT_EQ(session_.notices, std::vector<std::string>{"33 3 4"});
  EXPECT_TRUE(mgr_.servers().empty());
  // The apps are known by origin only. With no servers recorded, a message to one of them would be
  // refused as in the "no servers" case of SendsThatDoNotGoOut.
  EXPECT_TRUE(mgr_.sdkVersions().empty());
  EXPECT_TRUE(session_.addResults.at(0).packs.empty());
}

// Both strings expand through the capped unzip, whatever length they claim. A string that does
// not expand goes on as an empty one; one that expands to bytes that do not decode abandons the
// whole request.
TEST_F(AppMgrTest, CompressedManagerStrings) {
  const std::string packs = packsText({{kApp, managedApp(kApp, {kServerA}, 3)}});
  const std::string sids = sidListText({{100, {kApp}}});
  struct Case {
    const char* what;
    std::string packText;
    uint32_t packLength;
    std::string sidText;
    uint32_t sidLength;
    bool done;           // the request went on to its notice
    bool registered;     // app 7 got its servers
    std::string logged;  // a line that must be in the log
  };
  const std::string bad = zlibOf("\x05\x00\x00\x00");
  // Error -3 is zlib's Z_DATA_ERROR, for bytes that are no zlib stream, and -5 its Z_BUF_ERROR,
  // here because a claimed length of 3 leaves no room for the whole result. Too large a claim does
  // no harm: 0xFFFFFFFF still gives the full strings.
  const Case cases[] = {
      {"both compressed", zlibOf(packs), static_cast<uint32_t>(packs.size()), zlibOf(sids),
       static_cast<uint32_t>(sids.size()), true, true, ""},
      {"lengths claimed as 0xFFFFFFFF", zlibOf(packs), 0xFFFFFFFFu, zlibOf(sids), 0xFFFFFFFFu, true,
       true, ""},
      {"pack string not zlib", "not zlib at all", 100, zlibOf(sids),
       static_cast<uint32_t>(sids.size()), true, false, "UnZip error, errorCode -3"},
      {"pack string longer than it claims", zlibOf(packs), 3, zlibOf(sids),
       static_cast<uint32_t>(sids.size()), true, false, "UnZip error, errorCode -5"},
      {"pack string expands but does not decode", bad, 4, zlibOf(sids),
       static_cast<uint32_t>(sids.size()), false, false, "Unpack error, uri: 1003 - 210"},
      {"sid list expands but does not decode", zlibOf(packs), static_cast<uint32_t>(packs.size()),
       bad, 4, false, false, "Unpack error, uri: 1003 - 210"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingAppSession session(kSid, kUid);
    SessionAppMgr mgr(static_cast<IAppSession*>(&session));
    PAddAppReq req = addRequest({kApp}, c.packText, c.sidText);
    req.packZipped = 1;
    req.packLength = c.packLength;
    req.sidListZipped = 1;
    req.sidListLength = c.sidLength;
    log_.mark();
    mgr.addAppsByManager(req);
    EXPECT_EQ(session.notices,
              c.done ? std::vector<std::string>{"33 7"} : std::vector<std::string>{});
    // An abandoned request leaves no origin behind, so both strings are decoded before the first
    // app is recorded.
    EXPECT_EQ(mgr.origins().size(), c.done ? 1u : 0u);
    // If the pack string does not expand, the app is still recorded as the manager's but has no
    // servers, so nothing can be sent to it yet.
    EXPECT_EQ(mgr.servers().count(kApp), c.registered ? 1u : 0u);
    if (c.done) {
      // The two strings are handled apart: the sid list still reaches the host when the pack
      // string failed to expand.
      EXPECT_EQ(session.addResults.at(0).sidApps.appsBySid.size(), 1u);
    }
    if (!c.logged.empty()) {
      EXPECT_EQ(log_.count(c.logged), 1u) << ::testing::PrintToString(log_.messages());
    }
    if (!c.done) {
      // The decoding error is the last line logged, so the request stopped there. It is logged at
      // the info level and not as a report.
      EXPECT_EQ(log_.lines().back(), (LogTail::Line{kLogInfo, "Unpack error, uri: 1003 - 210"}));
    }
  }
}

TEST_F(AppMgrTest, ManagerDeleteRemovesOnlyItsOwnApps) {
  managerAdds(kApp);
  managerAdds(8);
  v2Add(kServerA, 1, 9);
  session_.clear();
  const std::string sids = sidListText({{100, {8}}});
  // Of the three ids, 9 was added by an app server, 7 by the manager and 12 by nobody, so only 7
  // may go. App 8 is in the sid list alone, which is passed on to the host but removes nothing.
  PDelAppReq req = delRequest({9, kApp, 12}, zlibOf(sids));
  req.sidListZipped = 1;
  req.sidListLength = static_cast<uint32_t>(sids.size());
  mgr_.delAppsByManager(req);

  ASSERT_EQ(session_.notices, std::vector<std::string>{"35 7"});
  const DelAppsResult& r = session_.delResults.at(0);
  EXPECT_EQ(r.requestValue, 78u);
  EXPECT_EQ(r.text, "bye");
  EXPECT_EQ(r.sidApps.appsBySid.at(100), std::vector<uint32_t>{8});
  // Unlike an app server's delete, this one also erases the origin. If it stayed, the manager
  // would still own the app and the add from kServerA at the end would be refused.
  EXPECT_EQ(originOf(kApp), std::nullopt);
  EXPECT_EQ(mgr_.servers().count(kApp), 0u);
  EXPECT_EQ(sdkOf(kApp), std::nullopt);
  EXPECT_EQ(originOf(8), SessionAppMgr::kOriginManager);
  EXPECT_EQ(originOf(9), SessionAppMgr::kOriginAppServer);
  EXPECT_EQ(serversOf(9), std::set<uint64_t>{kServerA});
  EXPECT_EQ(log_.count("del app id 7 by amanager"), 1u);
  // Once removed, the app may come back from an app server.
  v2Add(kServerA, 2, kApp);
  EXPECT_EQ(originOf(kApp), SessionAppMgr::kOriginAppServer);
}

TEST_F(AppMgrTest, ManagerDeleteWithABrokenSidListChangesNothing) {
  managerAdds(kApp);
  session_.clear();
  log_.mark();
  // App 7 could be deleted, so only the sid list stands in the way: it is decoded before anything
  // is removed. The length is given because the literal contains zero bytes.
  mgr_.delAppsByManager(delRequest({kApp}, std::string("\x02\x00\x00\x00", 4)));
  EXPECT_TRUE(session_.notices.empty());
  EXPECT_EQ(originOf(kApp), SessionAppMgr::kOriginManager);
  EXPECT_EQ(serversOf(kApp), std::set<uint64_t>{kServerM});
  // This is the only line logged after the mark, so the "del app id" line of a real delete is
  // absent as well.
  EXPECT_EQ(log_.lines(),
            (std::vector<LogTail::Line>{{kLogInfo, "Unpack error, uri: 1005 - 210"}}));
}

}  // namespace
