// The permission checker inside a joined session: reached through ISession slot 5, fed by the
// channel information (plain and compressed), reading the session's roles, properties, queue
// mode and ignore sets, and the member list's and queue's present answers.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "protocol/iruler_checker.h"
#include "session/packets/channel_info_packets.h"
#include "session/ruler_checker.h"
#include "session/session_imp.h"
#include "tests/support/session_manager_fixture.h"

namespace {

using protocol::session::AuthCode;
using protocol::session::IRulerChecker;
using protocol::session::ISession;
using protocol::session::PGetChannelInfoRes;
using protocol::session::PGetZipChannelInfoRes;
using protocol::session::RulerRequest;
using protocol::session::SessionImp;

constexpr uint32_t kSid = 42;
constexpr uint32_t kSub = 43;
constexpr const char16_t* kTopText = u"42_@S";
constexpr const char16_t* kSubText = u"43_@S";
constexpr const char16_t* kOtherUser = u"7_@U";
constexpr const char16_t* kMeText = u"5005_@U";

class RulerCheckerSessionTest : public test::SessionManagerFixture {
 protected:
  void SetUp() override {
    SessionManagerFixture::SetUp();
    session_ = join(u"42");
    session_->setLoginState(SessionImp::kLoginDone);
    checker_ = static_cast<ISession*>(session_)->getRulerChecker();
  }

  // The top channel in queue mode 2 with properties 259 and 322, a sub-channel with 274; the
  // members (role 25) hold code 4 over nobody.
  static PGetChannelInfoRes info() {
    PGetChannelInfoRes r;
    r.sid = kSid;
    r.entrySubSid = kSid;
    r.properties.props[kSid].props = {{257, "42"}, {259, "1"}, {275, "2"}, {322, "1"}};
    r.properties.props[kSub].props = {{257, "43"}, {262, "42"}, {274, "1"}};
    r.subChannelIds = {kSid, kSub};
    r.authCodes = {AuthCode(25, 0, 4)};
    return r;
  }
  bool may(int32_t op, const char16_t* uid, const char16_t* channel) {
    return checker_->check(RulerRequest{op, uid, channel});
  }

  SessionImp* session_ = nullptr;
  IRulerChecker* checker_ = nullptr;
};

TEST_F(RulerCheckerSessionTest, SlotFiveIsTheSessionsChecker) {
  ASSERT_NE(checker_, nullptr);
  EXPECT_EQ(checker_, static_cast<IRulerChecker*>(session_->getRulerCheckerImp()));
  EXPECT_EQ(session_->getRulerCheckerImp()->getUid(), kUid);
  // Before any channel information nothing is granted.
  EXPECT_FALSE(may(24, kOtherUser, kSubText));
  EXPECT_TRUE(may(3, kOtherUser, kSubText));
}

TEST_F(RulerCheckerSessionTest, EveryAnswersTriplesReachTheTableAndStay) {
  PGetChannelInfoRes plain = info();
  session_->onGetChannelInfo(&plain, nullptr);
  EXPECT_TRUE(may(24, kOtherUser, kSubText));
  EXPECT_FALSE(may(38, kOtherUser, kSubText));

  PGetZipChannelInfoRes zip;
  zip.packet = info();
  zip.packet.authCodes = {AuthCode(25, 0, 6), AuthCode(25, 0, 6)};
  session_->onGetZipChannelInfo(&zip, nullptr);
  EXPECT_TRUE(may(38, kOtherUser, kSubText));
  EXPECT_TRUE(may(24, kOtherUser, kSubText));  // the table is never emptied
}

TEST_F(RulerCheckerSessionTest, RulesReadTheSessionsRolesPropertiesAndLists) {
  PGetChannelInfoRes answer = info();
  session_->onGetChannelInfo(&answer, nullptr);

  EXPECT_TRUE(may(64, kOtherUser, kSubText));   // property 322 of the top channel
  EXPECT_FALSE(may(12, kOtherUser, kSubText));  // 259 set, a member in a sub-channel
  EXPECT_TRUE(may(12, kOtherUser, kTopText));
  EXPECT_FALSE(may(13, kOtherUser, kSubText));  // 274 of the sub-channel
  EXPECT_TRUE(may(13, kOtherUser, kTopText));
  EXPECT_TRUE(may(26, kOtherUser, kSubText));  // mode 2 in the current channel, an empty queue
  EXPECT_TRUE(may(53, kOtherUser, kSubText));  // nobody is ignored
  EXPECT_FALSE(may(53, kMeText, kSubText));
  EXPECT_FALSE(may(16, kOtherUser, kSubText));  // the list knows nobody: no text rules allow

  // A 400 of the top channel: the 274 and 259 limits no longer hold, joining the queue does.
  ASSERT_TRUE(session_->setUserRoles(kUid, {{kSid, 400}}));
  EXPECT_TRUE(may(13, kOtherUser, kSubText));
  EXPECT_TRUE(may(12, kOtherUser, kSubText));
  EXPECT_FALSE(may(26, kOtherUser, kSubText));
}

}  // namespace
