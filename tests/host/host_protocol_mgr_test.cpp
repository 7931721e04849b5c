// The host's module manager: module messages are acted on in a later loop turn, in order, by
// the target of their module; messages nobody takes are deleted.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "host/event_log.h"
#include "host/protocol_mgr.h"
#include "platform/os/message_loop.h"
#include "protocol/module_exchange_msg.h"

namespace {

using sessionhost::EventLog;
using sessionhost::HostProtocolMgr;

int liveMessages = 0;

// Of types the host does not know, so it reads nothing beyond the type.
struct CountedMsg : protocol::ModuleExchangeMsg {
  explicit CountedMsg(int32_t type) : ModuleExchangeMsg(type) { ++liveMessages; }
  ~CountedMsg() override { --liveMessages; }
};

class Target : public sessionhost::ModuleMsgTarget {
 public:
  void onModuleMsg(int32_t channel, std::unique_ptr<protocol::ModuleExchangeMsg> msg) override {
    seen.push_back({channel, msg->type});
  }
  std::vector<std::pair<int32_t, int32_t>> seen;
};

class ProtocolMgrTest : public ::testing::Test {
 protected:
  void SetUp() override {
    liveMessages = 0;
    os::MessageLoop::current().pumpPending();
  }
  EventLog log_;
  HostProtocolMgr mgr_{log_};
  Target target_;
};

TEST_F(ProtocolMgrTest, MessagesReachTheTargetInALaterTurnInOrder) {
  mgr_.attach(401, &target_);
  mgr_.onModuleMsg(401, 1, new CountedMsg(77));
  mgr_.onModuleMsg(401, 0, new CountedMsg(78));
  EXPECT_TRUE(target_.seen.empty());  // never inside the module's call
  EXPECT_EQ(mgr_.pendingCount(), 2u);
  os::MessageLoop::current().pumpPending();
  ASSERT_EQ(target_.seen.size(), 2u);
  EXPECT_EQ(target_.seen[0], std::make_pair(1, 77));
  EXPECT_EQ(target_.seen[1], std::make_pair(0, 78));
  EXPECT_EQ(liveMessages, 0);  // the target let go of them
  EXPECT_EQ(log_.find(0, "ModuleMsg:77"), 0u);
}

TEST_F(ProtocolMgrTest, DroppedAndUnclaimedMessagesAreDeletedUnhandled) {
  mgr_.attach(401, &target_);
  mgr_.onModuleMsg(401, 1, new CountedMsg(77));
  mgr_.onModuleMsg(402, 1, new CountedMsg(77));  // no target for module 402
  mgr_.onModuleMsg(401, 4, new CountedMsg(79));
  mgr_.dropPending(401);
  EXPECT_EQ(liveMessages, 1);
  os::MessageLoop::current().pumpPending();
  EXPECT_TRUE(target_.seen.empty());
  EXPECT_EQ(liveMessages, 0);
  mgr_.onModuleMsg(401, 1, nullptr);  // ignored
  EXPECT_EQ(mgr_.pendingCount(), 0u);
}

TEST_F(ProtocolMgrTest, AnswersTheModulesQuestionsAndRecordsThem) {
  EXPECT_EQ(mgr_.getVersionKey(), sessionhost::kHostVersionKey);
  protocol::IProxySettingProvider* provider = mgr_.getProxySettingProvider();
  ASSERT_NE(provider, nullptr);
  protocol::ProxySetting setting;
  setting.type = 3;
  setting.host = u"stale";
  provider->getProxySetting(setting);
  EXPECT_EQ(setting.type, 0u);  // no proxy
  EXPECT_TRUE(setting.host.empty());
  EXPECT_TRUE(log_.find(0, "getVersionKey").has_value());
  EXPECT_TRUE(log_.find(0, "getProxySetting").has_value());
}

}  // namespace
