/*
 * Drives a session module the way its host would and checks what comes back. Messages go in
 * through onModuleMsg, and what the session manager posts passes through the module to a recording
 * host, tagged with module id 401 and a channel. The host must be set before init, because init
 * reads the proxy provider from it and hands it to the manager. A posted message changes owner:
 * the host receives it, or it is deleted on the way. The last tests use the local user record
 * alone and check how its watchers are told.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "frame/local_uinfo.h"
#include "frame/module_imp.h"
#include "packing/byte_order.h"
#include "packing/pack.h"
#include "protocol/host_msgs.h"
#include "protocol/login_request_msg.h"
#include "protocol/module_msgs.h"
#include "session/session_manager.h"
#include "tests/support/recording_host.h"
#include "wire/packet.h"

namespace {

using protocol::ModuleExchangeMsg;
using protocol::SessionModuleImp;
using Call = test::RecordingHost::Call;

// A module message that reports its own deletion.
struct CountedMsg : ModuleExchangeMsg {
  explicit CountedMsg(int* deleted) : ModuleExchangeMsg(777), deleted_(deleted) {}
  // Adds to the caller's counter when the message is destroyed. A count of 1 shows that a dropped
  // message was freed, and freed once; the counter must outlive the message.
  ~CountedMsg() override { ++*deleted_; }
  int* deleted_;
};

// Registration itself makes a call, so a watcher that has seen no change yet stands at 1, not 0.
class CountingWatcher : public protocol::uinfo::IUInfoWatcher {
 public:
  void onUInfoChanged() override { ++calls; }
  int calls = 0;
};

class ModuleTest : public ::testing::Test {
 protected:
  // A module created and inited the way getModule does it.
  void SetUp() override {
    host_.setProxyProvider(&provider_);
    module_ = std::make_unique<SessionModuleImp>();
    module_->setProtocolMgr(&host_);
    module_->init();
    // Forgets the provider lookup made by init, so a test sees only the calls it causes itself.
    host_.clear();
  }

  protocol::uinfo::ModuleLocalUInfo& record() { return *module_->getLocalUInfo(); }
  protocol::session::SessionManager& manager() { return *module_->getManager(); }
  // The module only borrows the message for the call. It belongs to the caller, so the module must
  // neither delete it nor keep the pointer, unlike messages posted towards the host.
  void send(ModuleExchangeMsg&& msg) { module_->onModuleMsg(&msg); }

  // Declaration order matters: members are destroyed from the last to the first, so the module
  // goes before the host and provider it points to.
  test::FakeProxyProvider provider_;
  test::RecordingHost host_;
  std::unique_ptr<SessionModuleImp> module_;
};

TEST(ModuleLifecycleTest, FreshObjectIsNotInitedAndIdle) {
  SessionModuleImp module;
  EXPECT_FALSE(module.isInited());
  EXPECT_EQ(module.getModuleId(), 401u);
  EXPECT_EQ(module.getModuleVersion(), 3570301u);
  EXPECT_TRUE(module.isIdle());
  EXPECT_EQ(module.getProtocolMgr(), nullptr);
  // Not attached yet: the session manager's messages have nowhere to go.
  EXPECT_EQ(module.getManager()->getModuleMsgHandler(), nullptr);
}

TEST(ModuleLifecycleTest, InitWiresManagerWithoutSendingAnything) {
  test::FakeProxyProvider provider;
  test::RecordingHost host;
  host.setProxyProvider(&provider);
  SessionModuleImp module;
  module.setProtocolMgr(&host);
  module.init();

  EXPECT_TRUE(module.isInited());
  EXPECT_TRUE(module.isIdle());
  // The provider is looked up but not yet asked for anything, so init causes no request.
  EXPECT_EQ(host.calls(), std::vector<Call>{Call::kGetProxySettingProvider});
  EXPECT_TRUE(host.received().empty());
  EXPECT_EQ(provider.requests, 0);

  auto* manager = module.getManager();
  EXPECT_EQ(module.getSessionManager(), manager);
  EXPECT_EQ(manager->getHostValue(), &provider);
  EXPECT_EQ(manager->getModuleMsgHandler(), &module);
  EXPECT_EQ(manager->getEventHandler(), module.getEventHandler());
  // init also registers the manager as a watcher of the local user record, which logout later
  // undoes.
  EXPECT_TRUE(module.getLocalUInfo()->find(manager));
}

// A missing provider or host leaves the manager's host value null and does not stop init.
TEST(ModuleLifecycleTest, InitWithNullProviderOrNullHost) {
  test::RecordingHost host;  // no provider
  SessionModuleImp withHost;
  withHost.setProtocolMgr(&host);
  withHost.init();
  EXPECT_EQ(withHost.getManager()->getHostValue(), nullptr);

  SessionModuleImp noHost;
  noHost.init();
  EXPECT_TRUE(noHost.isInited());
  EXPECT_EQ(noHost.getManager()->getHostValue(), nullptr);
  // Messages of a module without a host are dropped, and host message 3 reads no host.
  int deleted = 0;
  noHost.getManager()->postMsgToProtocolMgr(0, new CountedMsg(&deleted));
  EXPECT_EQ(deleted, 1);
  auto login = test::loginInfoMsg(9, 3, 4, {"a"});
  noHost.onModuleMsg(&login);
  EXPECT_EQ(noHost.getLocalUInfo()->getUid(), 9u);
}

TEST_F(ModuleTest, ManagerMessagesReachHostWithModuleIdAndChannel) {
  // The raw pointers stay usable after posting because the recording host keeps the messages.
  // Comparing them later shows that the very object arrived and no copy was made.
  auto* upgrade = new protocol::CommonMsg_NotifyModuleUpgrade();
  auto* settle = new protocol::SessMsg_SetSettle();
  auto* instance = new protocol::ServiceMsg_InstanceManage();
  auto* stats = new protocol::StatisticsMsg_SendStatistics();
  manager().postMsgToProtocolMgr(upgrade->kChannel, upgrade);
  manager().postMsgToProtocolMgr(settle->kChannel, settle);
  manager().postMsgToProtocolMgr(instance->kChannel, instance);
  manager().postMsgToProtocolMgr(stats->kChannel, stats);

  const auto& got = host_.received();
  ASSERT_EQ(got.size(), 4u);
  const struct {
    ModuleExchangeMsg* msg;
    int32_t type;
    int32_t channel;
  } expected[] = {{upgrade, 5, 0}, {settle, 1001, 1}, {instance, 4001, 4}, {stats, 5000, 5}};
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].moduleId, 401u);
    EXPECT_EQ(got[i].channel, expected[i].channel);
    EXPECT_EQ(got[i].msg.get(), expected[i].msg);
    EXPECT_EQ(got[i].msg->type, expected[i].type);
  }
}

// The host finishes the header of a login-connection request and sends the bytes as they stand.
TEST_F(ModuleTest, LoginRequestCarriesPacketForHostToFinish) {
  struct Body : sox::Marshallable {
    void marshal(sox::Pack& pk) const override { pk.push_uint32(0xA1B2C3D4u); }
    void unmarshal(const sox::Unpack&) override {}
  };
  auto* request =
      new protocol::LoginMsg_RequestToSend(std::make_unique<core::OutPacket>(264u, Body()));
  manager().postMsgToProtocolMgr(request->kChannel, request);

  auto got = host_.messagesOf<protocol::LoginMsg_RequestToSend>();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(host_.received()[0].channel, 1);
  core::OutPacket& packet = *got[0]->packet;
  EXPECT_EQ(packet.uri, 264u);
  packet.packHeader();
  // 10 bytes of header and 4 of body. The length at offset 0 counts both, the URI stands at offset
  // 4 and the body begins at offset 10, all little-endian.
  ASSERT_EQ(packet.headerSize() + packet.bodySize(), 14u);
  EXPECT_EQ(sox::loadLe32(packet.data()), 14u);
  EXPECT_EQ(sox::loadLe32(packet.data() + 4), 264u);
  EXPECT_EQ(sox::loadLe32(packet.data() + 10), 0xA1B2C3D4u);
}

TEST_F(ModuleTest, DisabledPathDeletesMessagesUnsent) {
  auto* last = new protocol::CommonMsg_DelayDeleteModule();
  last->moduleId = static_cast<int32_t>(module_->getModuleId());
  // Posted before sending is disabled, so it still goes out; it is the one message, of type 8, the
  // host ends up with.
  manager().postMsgToProtocolMgr(last->kChannel, last);
  manager().setMsgDisabled(true);

  int deleted = 0;
  manager().postMsgToProtocolMgr(0, new CountedMsg(&deleted));
  auto settle = test::sidMsg<protocol::HostMsg_SetSettle>(5);
  send(std::move(settle));  // would answer with a message of its own

  EXPECT_EQ(deleted, 1);
  ASSERT_EQ(host_.receivedTypes(), std::vector<int32_t>{8});
  EXPECT_EQ(host_.messagesOf<protocol::CommonMsg_DelayDeleteModule>()[0]->moduleId, 401);
}

TEST_F(ModuleTest, MessagesWithoutHandlerOrNullAreDropped) {
  int deleted = 0;
  manager().setModuleMsgHandler(nullptr);
  manager().postMsgToProtocolMgr(1, new CountedMsg(&deleted));
  EXPECT_EQ(deleted, 1);
  manager().setMsgDisabled(true);  // no handler: nothing to disable

  manager().setModuleMsgHandler(module_.get());
  // The earlier request to disable had no handler to reach, so the module set here is still
  // enabled.
  EXPECT_FALSE(module_->isDisabled());
  // A null message is ignored at both entry points, the manager's and the module's own.
  manager().postMsgToProtocolMgr(1, nullptr);
  module_->postMsg(1, nullptr);
  EXPECT_TRUE(host_.received().empty());
}

TEST_F(ModuleTest, LoginInfoStoresRecordAndReadsVersionSlotsInOrder) {
  CountingWatcher watcher;
  record().watch(&watcher);
  host_.setVersionKey(77);
  host_.setVersionExtra(88);

  // The message carries five strings, of which the first three are read back from the record.
  // Unlike user info, login info changes the record without telling the watchers.
  send(test::loginInfoMsg(1234, -5, 40, {"s1", "s2", "s3", "s4", "s5"}));

  EXPECT_EQ(record().getUid(), 1234u);
  EXPECT_EQ(record().getLoginInt1(), -5);
  EXPECT_EQ(record().getLoginInt2(), 40);
  EXPECT_EQ(record().getLoginStr1(), "s1");
  EXPECT_EQ(record().getLoginStr2(), "s2");
  EXPECT_EQ(record().getLoginStr3(), "s3");
  EXPECT_EQ(host_.calls(), (std::vector<Call>{Call::kGetVersionExtra, Call::kGetVersionKey}));
  EXPECT_EQ(watcher.calls, 1);  // only the call at registration
  EXPECT_TRUE(host_.received().empty());
}

TEST_F(ModuleTest, UserInfoStoresRecordAndTellsEveryWatcherOnce) {
  CountingWatcher first;
  CountingWatcher second;
  record().watch(&first);
  record().watch(&second);

  send(test::userInfoMsg({"nick", "sign", "x", "y"}, 7, -9));

  EXPECT_EQ(record().getInfoStr1(), "nick");
  EXPECT_EQ(record().getInfoStr2(), "sign");
  EXPECT_EQ(record().getInfoInt(), 7);
  EXPECT_EQ(record().getInfoInt2(), -9);
  // One call from registration and one for the message, though it changes four values at once.
  EXPECT_EQ(first.calls, 2);
  EXPECT_EQ(second.calls, 2);
  // Login values are untouched.
  EXPECT_EQ(record().getUid(), 0u);
  // 2 is the record's starting value, so the user info did not touch this login field.
  EXPECT_EQ(record().getLoginInt1(), 2);
}

TEST_F(ModuleTest, LocalUserAttachStoresUidAndLogoutStopsWatching) {
  send(test::loginInfoMsg(10, 2, 16, {}));
  send(test::localUserMsg(42, true));
  EXPECT_EQ(record().getUid(), 42u);
  EXPECT_TRUE(record().find(&manager()));

  // With false the uid in the message is ignored: 99 is not stored and 42 stays. What changes is
  // that the manager stops watching the record.
  send(test::localUserMsg(99, false));
  EXPECT_EQ(record().getUid(), 42u);
  EXPECT_FALSE(record().find(&manager()));
  EXPECT_TRUE(module_->isIdle());

  send(test::localUserMsg(43, true));
  EXPECT_EQ(record().getUid(), 43u);
  EXPECT_TRUE(record().find(&manager()));
  EXPECT_TRUE(host_.received().empty());
}

TEST_F(ModuleTest, SetSettleWithoutSessionComesBackOnLoginChannel) {
  // Above 2147483647, so the sid would turn negative in a signed 32-bit field. The cast in the
  // check below shows that no bit is lost on the way back.
  auto msg = test::sidMsg<protocol::HostMsg_SetSettle>(3000000001u);
  msg.flag = 1;
  send(std::move(msg));

  auto back = host_.messagesOf<protocol::SessMsg_SetSettle>();
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(host_.received()[0].channel, 1);
  EXPECT_EQ(host_.received()[0].moduleId, 401u);
  EXPECT_EQ(static_cast<uint32_t>(back[0]->sid), 3000000001u);
  EXPECT_EQ(back[0]->flag, 1);
}

// Messages that need a joined session, carry a null pointer or have an unknown type: the host
// hears nothing and the local user record keeps its values.
TEST_F(ModuleTest, MessagesWithoutEffectHereLeaveHostAndRecordAlone) {
  protocol::HostMsg_ServiceAnswer nullAnswer;
  nullAnswer.uri = 71944;
  nullAnswer.resCode = 200;
  protocol::HostMsg_ServiceAnswer unknownUri;
  int answerObject = 0;
  // An address that is not null is enough: with an unknown URI the object behind it must not be
  // read.
  unknownUri.uri = 12345;
  unknownUri.resCode = 200;
  unknownUri.answer = &answerObject;
  protocol::HostMsg_ServiceMsg nullInner = test::sidMsg<protocol::HostMsg_ServiceMsg>(5);
  protocol::ModuleExchangeMsg innerMsg(1002);
  protocol::HostMsg_ServiceMsg withInner = test::sidMsg<protocol::HostMsg_ServiceMsg>(5);
  withInner.inner = &innerMsg;
  auto ignore = test::sidMsg<protocol::HostMsg_IgnoreSid>(5);
  auto relogin = test::sidMsg<protocol::HostMsg_Relogin>(5);
  auto guild = test::sidMsg<protocol::HostMsg_ApplyGuild>(5);
  auto role = test::sidMsg<protocol::HostMsg_SyncUserRole>(5);
  protocol::ModuleExchangeMsg unset;
  protocol::ModuleExchangeMsg one(1);
  protocol::ModuleExchangeMsg negative(-1);
  // Type 5 is one the module sends to the host; coming in, it has no effect.
  protocol::ModuleExchangeMsg upgradeType(5);

  ModuleExchangeMsg* cases[] = {&nullAnswer, &unknownUri,  &nullInner, &withInner, &ignore,
                                &relogin,    &guild,       &role,      &unset,     &one,
                                &negative,   &upgradeType, nullptr};
  for (ModuleExchangeMsg* msg : cases) {
    SCOPED_TRACE(msg ? msg->type : -100);
    module_->onModuleMsg(msg);
  }
  EXPECT_TRUE(host_.received().empty());
  EXPECT_TRUE(host_.calls().empty());
  EXPECT_EQ(record().getUid(), 0u);
  EXPECT_TRUE(module_->isIdle());
}

TEST(LocalUInfoTest, DefaultsBeforeAnyHostMessage) {
  protocol::uinfo::ModuleLocalUInfo info;
  EXPECT_EQ(info.getUid(), 0u);
  EXPECT_EQ(info.getLoginInt1(), 2);
  EXPECT_EQ(info.getLoginInt2(), 16);
  EXPECT_EQ(info.getLoginStr1(), "");
  EXPECT_EQ(info.getLoginStr2(), "");
  EXPECT_EQ(info.getLoginStr3(), "");
  EXPECT_EQ(info.getInfoStr1(), "");
  EXPECT_EQ(info.getInfoStr2(), "");
  EXPECT_EQ(info.getInfoInt(), 0);
  EXPECT_EQ(info.getInfoInt2(), 0);
}

TEST(LocalUInfoTest, WatchTellsAtOnceAndRevokeStopsTelling) {
  protocol::uinfo::ModuleLocalUInfo info;
  CountingWatcher watcher;
  info.watch(&watcher);
  EXPECT_EQ(watcher.calls, 1);
  info.watch(&watcher);  // already watching: told again, stored once
  EXPECT_EQ(watcher.calls, 2);
  // A step of one, from 2 to 3, shows that the watcher is stored once although it was registered
  // twice.
  info.setUserInfo(test::userInfoMsg({"a"}, 1, 2));
  EXPECT_EQ(watcher.calls, 3);

  info.revoke(&watcher);
  EXPECT_FALSE(info.find(&watcher));
  info.setUserInfo(test::userInfoMsg({"b"}, 1, 2));
  EXPECT_EQ(watcher.calls, 3);
  // Registering null must leave nothing in the list that the next change would call through.
  info.watch(nullptr);
  info.setUserInfo(test::userInfoMsg({"c"}, 1, 2));
  EXPECT_EQ(info.getInfoStr1(), "c");
}

// A watcher that revokes itself and a later watcher while being told.
TEST(LocalUInfoTest, WatcherMayRevokeDuringNotification) {
  protocol::uinfo::ModuleLocalUInfo info;
  struct Revoker : protocol::uinfo::IUInfoWatcher {
    protocol::uinfo::ModuleLocalUInfo* info = nullptr;
    IUInfoWatcher* other = nullptr;
    int calls = 0;
    void onUInfoChanged() override {
      if (++calls == 1)
        return;  // the call at registration
      // Both removals happen while the record is going through its watchers, so it must cope with
      // entries vanishing under it, and must not call one that has just been revoked.
      info->revoke(this);
      info->revoke(other);
    }
  };
  Revoker first;
  CountingWatcher second;
  first.info = &info;
  first.other = &second;
  info.watch(&first);
  info.watch(&second);
  info.setUserInfo(test::userInfoMsg({}, 0, 0));
  // The first watcher has its registration call and this one. The second has only its registration
  // call, since it was revoked before its turn.
  EXPECT_EQ(first.calls, 2);
  EXPECT_EQ(second.calls, 1);
  EXPECT_FALSE(info.find(&first));
}

}  // namespace
