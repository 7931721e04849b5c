// The member list's per-user and per-sub-channel rules as the host and the permission checker
// ask them: text and voice switches, whole sub-channels without text or voice, text mode 3,
// the microphone-queue mode and property 306, and the local user's ignore sets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "session/session_imp.h"
#include "tests/support/member_list_fixture.h"

namespace {

using protocol::session::PPushSessData;

constexpr uint32_t kOff = 43;     // text off for everybody
constexpr uint32_t kMode3 = 44;   // text mode 3
constexpr uint32_t kQueue = 45;   // microphone-queue mode 2
constexpr uint32_t kRoleOn = 46;  // property 306 set: voice by role
constexpr uint32_t kFree = 47;

class MemberRulesTest : public test::MemberListFixture {
 protected:
  void SetUp() override {
    MemberListFixture::SetUp();
    PGetChannelInfoRes info = channelInfo({{kOff, 0, "Off"},
                                           {kMode3, 0, "Mode3"},
                                           {kQueue, 0, "Queue"},
                                           {kRoleOn, 0, "ByRole"},
                                           {kFree, 0, "Free"}});
    info.textOffSubChannels = {kOff, 99};
    info.textMode3SubChannels = {kMode3};
    info.properties.props[kQueue].props[275] = "2";
    info.properties.props[kRoleOn].props[306] = "1";
    info.textDisabledUsers.users[kFree] = {12};
    info.voiceDisabledUsers.users[kFree] = {12};
    deliver(info);
    PPushSessData p;
    p.records = {
        record(1, kOff, "a", 100),   record(2, kOff, "b", 150),  record(3, kMode3, "c", 25),
        record(4, kMode3, "d", 66),  record(5, kQueue, "e", 25), record(6, kRoleOn, "f", 25),
        record(7, kRoleOn, "g", 66), record(12, kFree, "m", 25), record(kUid, kFree, "me")};
    deliver(p);
  }
};

TEST_F(MemberRulesTest, QueriesAtTheirBoundaries) {
  // Roles come from the role table's valid set, so the rules' limits (149, 25) are met by the
  // nearest roles on either side.
  const struct {
    uint32_t uid;
    bool canSendText;  // in the top channel, where each record holds its role
    bool textEnabled;
    bool voiceEnabled;
    bool voiceByRole;
  } rows[] = {
      {1, false, true, true, true},      // below 150 in a sub-channel without text
      {2, true, true, true, true},       // 150 still writes
      {3, false, true, true, true},      // 25 in text mode 3
      {4, true, true, true, true},       // above 25 does
      {5, true, true, true, true},       // queue mode: voice whatever the role
      {6, true, true, true, false},      // 306 set: 25 may not speak
      {7, true, true, true, true},       // above 25 may
      {12, true, false, false, true},    // switched off one by one
      {999, false, true, false, false},  // unknown: the current sub-channel's text rule
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.uid);
    EXPECT_EQ(list_->canSendText(row.uid, kSid), row.canSendText);
    EXPECT_EQ(list_->isTextEnabled(row.uid), row.textEnabled);
    EXPECT_EQ(list_->isVoiceEnabled(row.uid), row.voiceEnabled);
    EXPECT_EQ(list_->isVoiceAllowedByRole(row.uid), row.voiceByRole);
    EXPECT_EQ(list_->canSpeak(row.uid), row.voiceEnabled && row.voiceByRole);
  }
  EXPECT_EQ(list_->getChannelTextMode(kOff), 2);
  EXPECT_EQ(list_->getChannelTextMode(kMode3), 3);
  EXPECT_EQ(list_->getChannelTextMode(kFree), 1);
  EXPECT_FALSE(list_->isChannelTextEnabled(kOff));
  EXPECT_TRUE(list_->isChannelTextEnabled(99));  // not a sub-channel of the channel
  EXPECT_TRUE(list_->isChannelVoiceEnabled(kOff));
}

TEST_F(MemberRulesTest, IgnoreSetsAreTheSessionsAndTellTheWatchers) {
  watcher_.clear();
  list_->setIgnoreText(3, true);
  list_->setIgnoreVoice(4, true);
  EXPECT_TRUE(list_->isIgnoreText(3));
  EXPECT_FALSE(list_->isIgnoreVoice(3));
  EXPECT_TRUE(session_->isIgnoreVoice(4));
  EXPECT_EQ(watcher_.journal, (std::vector<std::string>{"changed u3 s44", "changed u4 s44"}));
  list_->setIgnoreText(3, false);
  list_->setIgnoreVoice(4, false);
  EXPECT_FALSE(session_->isIgnoreText(3));
  EXPECT_FALSE(list_->isIgnoreVoice(4));
}

class RecordingTreeDelegate : public protocol::session::IChannelTreeDelegate {
 public:
  void onChannelTreeText(const std::u16string& key) override { calls.push_back(key); }
  void onChannelTreeTextLocked() override { calls.push_back(u"locked"); }
  std::vector<std::u16string> calls;
};

TEST_F(MemberRulesTest, TheTreeDelegateIsTheOneKept) {
  RecordingTreeDelegate a;
  RecordingTreeDelegate b;
  list_->setChannelTreeText(kOff);  // no delegate: nothing
  list_->setTreeDelegate(&a);
  list_->clearTreeDelegate(&b);  // not the kept one
  list_->setChannelTreeText(kOff);
  list_->notifyTreeDelegateTextLocked();
  EXPECT_EQ(a.calls, (std::vector<std::u16string>{list_->getItemKey({kOff, 1}), u"locked"}));
  list_->clearTreeDelegate(&a);
  list_->notifyTreeDelegateTextLocked();
  EXPECT_EQ(a.calls.size(), 2u);
  EXPECT_TRUE(b.calls.empty());
}

TEST_F(MemberRulesTest, PeerRoundTripsKeepTheNewestHundredAndAnswerTheOldest) {
  using List = protocol::session::SessionMemberListImp;
  EXPECT_EQ(list_->getP2pRtt(3), 0u);
  list_->addP2pRtt(3, 40);
  list_->addP2pRtt(3, 70);
  EXPECT_EQ(list_->getP2pRtt(3), 40u);
  for (uint32_t i = 0; i < List::kMaxP2pRtts - 1; ++i)
    list_->addP2pRtt(100 + i, i + 1);
  EXPECT_EQ(list_->getP2pRtt(3), 70u);  // the oldest pair was dropped
  list_->addP2pRtt(9, 1);
  EXPECT_EQ(list_->getP2pRtt(3), 0u);
  EXPECT_EQ(list_->getP2pRtt(9), 1u);
  EXPECT_EQ(list_->getP2pRtt(100), 1u);
  EXPECT_EQ(list_->getP2pRtt(198), 99u);
}

}  // namespace
