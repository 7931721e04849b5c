// The session's watcher face: host watchers registered through the ISession it holds hear every
// notification in slot order, and a fan-out sees the changes its watchers make to slots it has
// not reached yet.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "frame/log.h"
#include "platform/os/clock.h"
#include "platform/os/text.h"
#include "protocol/isession_watcher.h"
#include "session/app_mgr.h"
#include "session/session_imp.h"
#include "tests/support/fake_session_channel.h"
#include "tests/support/recording_host.h"
#include "tests/support/recording_session_watcher.h"
#include "userstore/store_admin.h"

namespace {

using protocol::session::AppInfo;
using protocol::session::ISession;
using protocol::session::ISessionWatchBase;
using protocol::session::ISessionWatcher;
using protocol::session::SessionImp;
using test::RecordingWatcher;

constexpr uint32_t kSid = 42;
constexpr uint32_t kUid = 5005;

// Registers recording watchers through face_ and starts notifications with session_->forEach. All
// four watchers write to one journal, so the order of its entries is the order of calls across
// watchers, not just within one.
class SessionWatchersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    logtest::setFolders("", ::testing::TempDir());  // the process's own data folder
    userData_ = Userstore::admin::addUser(kUid);
    userData_->createChannelData(channelData_.out(), kSid);
    session_ = std::make_unique<SessionImp>(kSid, kUid, &sink_, channelData_);
    session_->setChannel(&channel_);
    // Reaches the watch interface by way of ISession, the only pointer a host has, and not
    // directly from SessionImp.
    ISession* host = session_.get();
    face_ = host;  // the watch interface the host reaches from its ISession
  }
  void TearDown() override {
    session_.reset();
    channelData_.reset();
    userData_.reset();
    Userstore::admin::removeAllUsers();
  }

  os::ManualClock clock_;
  test::RecordingSink sink_;
  test::FakeSessionChannel channel_;
  Userstore::comptr<Userstore::IUserData> userData_;
  Userstore::comptr<Userstore::IChannelData> channelData_;
  std::unique_ptr<SessionImp> session_;
  ISessionWatchBase* face_ = nullptr;
  // Declared before the watchers because each takes a reference to it when constructed.
  std::vector<std::string> journal_;
  RecordingWatcher a_{"a", journal_};
  RecordingWatcher b_{"b", journal_};
  RecordingWatcher c_{"c", journal_};
  RecordingWatcher d_{"d", journal_};
};

TEST_F(SessionWatchersTest, NotificationsReachEveryWatcherInSlotOrderWithTheirArguments) {
  // b registers before a, so the expected order proves that slots follow registration and not
  // names.
  face_->watch(&b_);
  face_->watch(&a_);
  face_->watch(&a_);  // once only
  session_->forEach(&ISessionWatcher::onKickOff, std::u16string(u"7_@U"), std::u16string(u""),
                    std::u16string(u"8_@U"), std::u16string(u"spam"), 10, 2);
  session_->forEach(&ISessionWatcher::onUserRoleChanged, std::u16string(u"1_@U"),
                    std::u16string(u"2_@U"), 25, 50, std::u16string(u"77_@S"));
  session_->forEach(&ISessionWatcher::onCustomMessage, 99u, std::string("payload"));
  session_->forEach(&ISessionWatcher::onQueueMove, std::u16string(u"1_@U"), std::u16string(u"3_@U"),
                    true);
  // Each notification reaches both watchers before the next begins. The two spaces after 7_@U in
  // the slot 4 entries enclose the empty second argument.
  EXPECT_EQ(journal_,
            (std::vector<std::string>{"b:4 7_@U  8_@U spam 10 2", "a:4 7_@U  8_@U spam 10 2",
                                      "b:14 1_@U 2_@U 25 50 77_@S", "a:14 1_@U 2_@U 25 50 77_@S",
                                      "b:37 99 payload", "a:37 99 payload", "b:39 1_@U 3_@U 1",
                                      "a:39 1_@U 3_@U 1"}));

  journal_.clear();
  face_->revoke(&b_);
  session_->forEach(&ISessionWatcher::onRingBusy);
  EXPECT_EQ(journal_, std::vector<std::string>{"a:5"});
  EXPECT_TRUE(session_->find(&a_));
  EXPECT_FALSE(session_->find(&b_));
}

// Each slot is read when the fan-out reaches it: no copy of the array is taken first.
TEST_F(SessionWatchersTest, FanOutSeesChangesToSlotsItHasNotReached) {
  const struct {
    const char* name;
    std::function<void()> during;  // run inside a's call
    std::vector<std::string> calls;
  } cases[] = {
      {"a later watcher revoked is not called", [this] { face_->revoke(&c_); }, {"a:21", "b:21"}},
      {"a watcher stored into a later empty slot is called",
       [this] { face_->watch(&d_); },
       {"a:21", "b:21", "c:21", "d:21"}},
      {"the watcher being called revokes itself",
       [this] { face_->revoke(&a_); },
       {"a:21", "b:21", "c:21"}},
      {"a watcher stored into the slot just left is not called this time",
       [this] {
         // The order matters: revoking a first frees the first slot, and d then takes it. The
         // fan-out has already passed that slot, so d is registered but stays silent until the
         // next notification.
         face_->revoke(&a_);
         face_->watch(&d_);
       },
       {"a:21", "b:21", "c:21"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one session, so each starts by revoking all four, which leaves the slots
    // empty for a, b and c to fill in order. Revoking a watcher that is not registered is allowed;
    // in the first case none of them is.
    for (ISessionWatcher* w : std::vector<ISessionWatcher*>{&a_, &b_, &c_, &d_})
      face_->revoke(w);
    face_->watch(&a_);
    face_->watch(&b_);
    face_->watch(&c_);
    journal_.clear();
    // Replaces the action of the previous case, which would otherwise run again.
    a_.onCall = c.during;
    session_->forEach(&ISessionWatcher::onGuildLogoChanged);
    EXPECT_EQ(journal_, c.calls);
  }
}

// The session's app manager sends through the session's gate, as the session's top channel and
// user, and its notices reach every watcher.
TEST_F(SessionWatchersTest, TheAppManagerTalksThroughTheSession) {
  using namespace protocol::session;
  face_->watch(&a_);
  face_->watch(&b_);
  SessionAppMgr* apps = session_->getAppMgr();
  AppInfoPack pack;
  pack.appId = 7;
  pack.serverId = 3;
  pack.text2 = "gone";
  AppServerMsgHead head;
  head.appId = 7;
  PUserMsg3 m;
  m.serverId = 3;
  m.platformFlag = PUserMsg3::kAppPlatform;
  head.sequence = 1;
  head.type = kAppMsgAdd;
  // A server message is the packed head followed directly by the packed body, and head.type tells
  // which body follows: AppInfoPack for add and delete, AppServerData for data.
  m.payload = head.packToString() + pack.packToString();
  apps->onPUserMsg3(&m);
  head.sequence = 2;
  head.type = kAppMsgData;
  AppServerData data;
  data.data = "hi";
  m.payload = head.packToString() + data.packToString();
  apps->onPUserMsg3(&m);
  head.sequence = 3;
  head.type = kAppMsgDelete;
  m.payload = head.packToString() + pack.packToString();
  apps->onPUserMsg3(&m);
  PAddAppReq add;
  add.appIds = {8};
  // The watchers hear of this and of the delete below although the login has not happened yet; the
  // channel is still empty when it is checked later.
  apps->addAppsByManager(add);
  PDelAppReq del;
  del.appIds = {8};
  apps->delAppsByManager(del);
  EXPECT_EQ(journal_, (std::vector<std::string>{"a:32 app", "b:32 app", "a:36 7 hi", "b:36 7 hi",
                                                "a:34 7 0 gone", "b:34 7 0 gone", "a:33 app",
                                                "b:33 app", "a:35 app", "b:35 app"}));

  // Nothing passes the gate before the login.
  head.sequence = 4;
  head.type = kAppMsgAdd;
  // The third message deleted app 7, so it is added again before anything is sent to it.
  m.payload = head.packToString() + pack.packToString();
  apps->onPUserMsg3(&m);
  // The answer is true although the gate holds the message back, so true does not mean that a
  // packet left.
  EXPECT_TRUE(apps->sendToAppServer(7, "up"));
  EXPECT_TRUE(channel_.sent.empty());
  session_->setLoginState(SessionImp::kLoginDone);
  EXPECT_TRUE(apps->sendToAppServer(7, "up"));
  // One packet and not two: the message held back before the login is dropped, not kept for later.
  ASSERT_EQ(channel_.sent.size(), 1u);
  ASSERT_EQ(channel_.sent[0].uri, PUserMsg3::uri);
  const std::string& bytes = channel_.sent[0].bytes;
  sox::Unpack up(bytes.data() + 10, bytes.size() - 10);
  PUserMsg3 out;
  out.unmarshal(up);
  // Two layers have to be opened: the PUserMsg3 after its 10 leading bytes, and then the
  // AppClientMsg packed inside its payload.
  sox::Unpack payload(out.payload.data(), out.payload.size());
  AppClientMsg msg;
  msg.unmarshal(payload);
  EXPECT_EQ(out.serverId, 3u);
  // The caller gave only an app id and a text; the channel and user ids were filled in from the
  // session.
  EXPECT_EQ(msg.sid, kSid);
  EXPECT_EQ(msg.uid, kUid);
  EXPECT_EQ(msg.data, "up");
}

}  // namespace
