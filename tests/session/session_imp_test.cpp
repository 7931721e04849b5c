// The session object: its send gate, its form map, its host faces and its life over the host's
// channel data.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "frame/log.h"
#include "lists/queue_packets.h"
#include "packing/byte_order.h"
#include "platform/os/clock.h"
#include "session/packets/login_packets.h"
#include "session/session_imp.h"
#include "tests/support/fake_session_channel.h"
#include "tests/support/recording_host.h"
#include "transport/sess_data_handler.h"
#include "userstore/store_admin.h"
#include "wire/packet.h"

namespace {

using protocol::session::ItemId;
using protocol::session::PGetMicrophoneList;
using protocol::session::PGetSessionInfo;
using protocol::session::PLoginSignalProxy2;
using protocol::session::SessionImp;

constexpr uint32_t kSid = 42;
constexpr uint32_t kUid = 5005;

class SessionImpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    logtest::setFolders("", ::testing::TempDir());  // the process's own data folder
    userData_ = Userstore::admin::addUser(kUid);
    userData_->createChannelData(channelData_.out(), kSid);
    session_ = std::make_unique<SessionImp>(kSid, kUid, &sink_, channelData_);
    session_->setChannel(&channel_);
  }
  void TearDown() override {
    session_.reset();
    channelData_.reset();
    userData_.reset();
    Userstore::admin::removeAllUsers();
  }

  Userstore::comptr<Userstore::INetworkStatus> networkStatus() {
    Userstore::comptr<Userstore::INetwork> network;
    channelData_->getNetwork(network.out());
    Userstore::comptr<Userstore::INetworkStatus> status;
    network->getNetworkStatus(status.out());
    return status;
  }

  os::ManualClock clock_;
  test::RecordingSink sink_;
  test::FakeSessionChannel channel_;  // outlives the session, which unregisters from it
  Userstore::comptr<Userstore::IUserData> userData_;
  Userstore::comptr<Userstore::IChannelData> channelData_;
  std::unique_ptr<SessionImp> session_;
};

TEST_F(SessionImpTest, GateLetsOnlyTheLoginThroughBeforeLogin) {
  const uint32_t login = PLoginSignalProxy2::uri;
  const uint32_t other = PGetSessionInfo::uri;
  const struct {
    uint32_t state;
    uint32_t uri;
    bool passes;
  } cases[] = {
      {SessionImp::kLoginNone, login, true},
      {SessionImp::kLoginNone, other, false},
      {SessionImp::kLoginDone, login, true},
      {SessionImp::kLoginDone, other, true},
      {2, login, false},
      {2, other, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.state) + " " + std::to_string(c.uri));
    channel_.sent.clear();
    session_->setLoginState(c.state);
    PGetSessionInfo body;
    body.sid = kSid;
    body.uid = kUid;
    EXPECT_EQ(session_->send(c.uri, body), c.passes);
    ASSERT_EQ(channel_.sent.size(), c.passes ? 1u : 0u);
    if (!c.passes)
      continue;
    // The packet goes out framed: length, URI, resCode 200, then the body.
    const std::string& bytes = channel_.sent[0].bytes;
    ASSERT_GE(bytes.size(), core::kHeaderSize);
    EXPECT_EQ(sox::loadLe32(bytes.data()), bytes.size());
    EXPECT_EQ(sox::loadLe32(bytes.data() + 4), c.uri);
    EXPECT_EQ(sox::loadLe16(bytes.data() + 8), core::RES_SUCCESS);
  }
}

TEST_F(SessionImpTest, SendFailsWhenThePacketCannotBeBuiltOrNobodyTakesIt) {
  // A host text too long for its short-string field.
  PLoginSignalProxy2 login;
  login.loginText2.assign(70000, 'x');
  EXPECT_FALSE(session_->send(PLoginSignalProxy2::uri, login));
  EXPECT_TRUE(channel_.sent.empty());

  channel_.sendResult = false;
  EXPECT_FALSE(session_->send(PLoginSignalProxy2::uri, PLoginSignalProxy2{}));
  EXPECT_EQ(channel_.sent.size(), 1u);

  SessionImp unwired(kSid, kUid, &sink_, channelData_);
  EXPECT_FALSE(unwired.send(PLoginSignalProxy2::uri, PLoginSignalProxy2{}));
}

TEST_F(SessionImpTest, UserMessageCarriesTheWholeFramedInnerPacket) {
  session_->setLoginState(SessionImp::kLoginDone);
  PGetSessionInfo inner;
  inner.sid = kSid;
  inner.uid = kUid;
  ASSERT_TRUE(session_->sendUserMessage(PGetSessionInfo::uri, inner));
  ASSERT_EQ(channel_.sent.size(), 1u);
  EXPECT_EQ(channel_.sent[0].uri, (150u << 8) | 2);
  const std::string& outer = channel_.sent[0].bytes;
  sox::Unpack up(outer.data() + core::kHeaderSize, outer.size() - core::kHeaderSize);
  const std::string framed = up.pop_varstr();
  ASSERT_EQ(framed.size(), core::kHeaderSize + 8);
  EXPECT_EQ(sox::loadLe32(framed.data()), framed.size());
  EXPECT_EQ(sox::loadLe32(framed.data() + 4), PGetSessionInfo::uri);
  EXPECT_EQ(sox::loadLe16(framed.data() + 8), core::RES_SUCCESS);
  EXPECT_EQ(sox::loadLe32(framed.data() + 10), kSid);

  // Before login the wrapped message is held back like any other.
  session_->setLoginState(SessionImp::kLoginNone);
  EXPECT_FALSE(session_->sendUserMessage(PLoginSignalProxy2::uri, PLoginSignalProxy2{}));
  EXPECT_EQ(channel_.sent.size(), 1u);
}

TEST_F(SessionImpTest, FormMapHasSeventyTwoDistinctEntriesAimedAtTheSession) {
  std::set<uint32_t> uris;
  size_t count = 0;
  const protocol::FormEntry* e = session_->getFormMap();
  for (; e->uri != 0; ++e, ++count) {
    EXPECT_TRUE(uris.insert(e->uri).second) << "twice: " << e->uri;
    EXPECT_EQ(e->target, static_cast<protocol::FormFuncBase::FormFuncClass*>(session_.get()));
    EXPECT_NE(e->handle, nullptr);
    EXPECT_NE(e->handler, nullptr);
  }
  EXPECT_EQ(count, SessionImp::kFormEntryCount);
  EXPECT_EQ(e->kind, protocol::fpt_end);
}

// Packets of every signature kind reach the map without harm, decoded or not; a version-2
// proxy answer is refused with a network error.
TEST_F(SessionImpTest, IntakeDispatchesThroughTheFormMap) {
  protocol::SessDataHandler intake(nullptr);
  intake.addFormEntries(session_->getFormMap(), session_.get());
  for (const protocol::FormEntry* e = session_->getFormMap(); e->uri != 0; ++e) {
    for (uint16_t code : {uint16_t{200}, uint16_t{500}}) {
      SCOPED_TRACE(std::to_string(e->uri) + " " + std::to_string(code));
      // A failed login answer is told to the sink by design.
      if (e->uri == protocol::session::PSessionRes::uri ||
          (e->uri == protocol::session::PLoginSignalProxyRes::uri && code != 200))
        continue;
      const std::string packet = test::framedPacket(e->uri, "", code);
      intake.onRawData(packet.data(), static_cast<uint32_t>(packet.size()), nullptr);
    }
  }
  EXPECT_TRUE(sink_.events.empty());

  protocol::session::PSessionRes answer;
  answer.version = 2;
  core::OutPacket out(protocol::session::PSessionRes::uri, answer);
  out.packHeader();
  intake.onRawData(out.data(), out.packetSize(), nullptr);
  ASSERT_EQ(sink_.events.size(), 1u);
  EXPECT_EQ(sink_.events[0].rfind("onError 3 ", 0), 0u);
}

TEST_F(SessionImpTest, OptionsKeepTheValueAndThePrivateChatTarget) {
  EXPECT_EQ(session_->getOption(2), (ItemId{0xFFFFFFFF, 4}));
  EXPECT_EQ(session_->getOption(1), (ItemId{0, 0}));
  session_->setOption({42, 0}, 2);
  session_->setOption({7, 1}, 1);
  EXPECT_EQ(session_->getOption(2), (ItemId{42, 0}));
  EXPECT_EQ(session_->getOption(3), (ItemId{42, 0}));
  EXPECT_EQ(session_->getOption(1), (ItemId{7, 0}));
}

TEST_F(SessionImpTest, SubChannelFollowsTheSidsAndTheKnownChannels) {
  EXPECT_EQ(session_->getTopChannelId(), (ItemId{kSid, 1}));
  EXPECT_EQ(session_->getCurChannelId(), (ItemId{kSid, 1}));
  // The lbs answer names the real channel for the joined id: the current sub-channel follows.
  session_->setSids(12345, kSid);
  EXPECT_EQ(session_->getTopChannelId(), (ItemId{12345, 1}));
  EXPECT_EQ(session_->getCurChannelId(), (ItemId{12345, 1}));
  EXPECT_EQ(session_->getAsid(), kSid);

  // Only a channel the session store knows can be switched to.
  EXPECT_FALSE(session_->switchSubChannel(777));
  EXPECT_EQ(session_->getCurChannelId().id, 12345u);
  Userstore::comptr<Userstore::IPropertyStore> store;
  channelData_->getSessionStore(store.out());
  Userstore::admin::putProperty(store.get(), 777, 275, u"1");
  EXPECT_TRUE(session_->switchSubChannel(777));
  EXPECT_EQ(session_->getCurChannelId().id, 777u);
  session_->setSids(12345, 99);  // another asid leaves the sub-channel alone
  EXPECT_EQ(session_->getCurChannelId().id, 777u);
}

// With the channel information and the member ids in, the session asks for the microphone
// queue of its current sub-channel.
TEST_F(SessionImpTest, MicrophoneQueueIsAskedForTheCurrentSubChannel) {
  session_->setLoginState(SessionImp::kLoginDone);
  Userstore::comptr<Userstore::IPropertyStore> store;
  channelData_->getSessionStore(store.out());
  Userstore::admin::putProperty(store.get(), 777, 275, u"1");
  ASSERT_TRUE(session_->switchSubChannel(777));
  channel_.sent.clear();

  session_->onRecvSInfoAndPushIds();
  ASSERT_EQ(channel_.sent.size(), 1u);
  EXPECT_EQ(channel_.sent[0].uri, PGetMicrophoneList::uri);
  const std::string& bytes = channel_.sent[0].bytes;
  ASSERT_EQ(bytes.size(), core::kHeaderSize + 12);
  EXPECT_EQ(sox::loadLe32(bytes.data() + 10), kSid);
  EXPECT_EQ(sox::loadLe32(bytes.data() + 14), 777u);
  EXPECT_EQ(sox::loadLe32(bytes.data() + 18), kUid);
}

TEST_F(SessionImpTest, NetworkStatusReportsTheMediaLinkOfTheTransport) {
  channel_.udpMedia = true;
  channel_.mediaProxyIp = "10.1.2.3";
  session_->reportNetworkStatus();
  auto state = Userstore::admin::networkStatus(networkStatus().get());
  EXPECT_EQ(state.udpMedia, 1);
  EXPECT_EQ(state.mediaProxy, "10.1.2.3");
  EXPECT_EQ(session_->getSessionChannelName(), u"10.1.2.3");
  EXPECT_TRUE(session_->isDoubleMedia());
}

class CountingWatcher : public protocol::IOperatorWatcher {
 public:
  void onOperatorFailed(int32_t kind, uint32_t resCode) override {
    calls.push_back(std::to_string(kind) + " " + std::to_string(resCode));
  }
  std::vector<std::string> calls;
};

// The host reaches both watch interfaces through its ISession pointer.
TEST_F(SessionImpTest, WatchersRegisterThroughTheHostFace) {
  protocol::session::ISession* face = session_.get();
  CountingWatcher op;
  static_cast<protocol::IOperatorWatchBase*>(face)->watch(&op);
  session_->notifyOperationFailed(SessionImp::kOpKickOff, 403);
  EXPECT_EQ(op.calls, std::vector<std::string>{"6 403"});
  static_cast<protocol::IOperatorWatchBase*>(face)->revoke(&op);
  session_->notifyOperationFailed(SessionImp::kOpKickOff, 403);
  EXPECT_EQ(op.calls.size(), 1u);

  auto* watcher = reinterpret_cast<protocol::session::ISessionWatcher*>(0x1000);
  static_cast<protocol::session::ISessionWatchBase*>(face)->watch(watcher);
  static_cast<protocol::session::ISessionWatchBase*>(face)->watch(watcher);
  EXPECT_TRUE(session_->find(watcher));
  static_cast<protocol::session::ISessionWatchBase*>(face)->revoke(watcher);
  EXPECT_FALSE(session_->find(watcher));
}

TEST_F(SessionImpTest, LifeOverTheChannelDataReleasesEveryHostObject) {
  // The first session made the stores and the network object; a second one over the same
  // data must leave the count as it found it once it is gone.
  session_.reset();
  EXPECT_EQ(channel_.handlerCalls.back(), nullptr);
  const size_t before = Userstore::admin::liveObjectCount();
  {
    test::FakeSessionChannel channel;
    auto session = std::make_unique<SessionImp>(kSid, kUid, &sink_, channelData_);
    session->setChannel(&channel);
    EXPECT_EQ(channel.handler, static_cast<protocol::channel::IChannelHandler*>(session.get()));
    // The owner deletes the session through its channel-handler face.
    protocol::channel::IChannelHandler* face = session.release();
    delete face;
    EXPECT_EQ(channel.handler, nullptr);
  }
  EXPECT_EQ(Userstore::admin::liveObjectCount(), before);
  // Without channel data the session still works, with no host objects.
  SessionImp bare(kSid, kUid, nullptr, {});
  bare.reportNetworkStatus();
  EXPECT_FALSE(bare.switchSubChannel(1));
}

}  // namespace
