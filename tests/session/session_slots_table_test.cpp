// The session's ISession slots as the host calls them through its face: constant answers,
// options, ids and flags, the channel properties read from the session store, and the
// transport's figures.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "frame/log.h"
#include "platform/os/clock.h"
#include "session/session_imp.h"
#include "tests/support/fake_session_channel.h"
#include "tests/support/recording_host.h"
#include "userstore/store_admin.h"

namespace {

using protocol::session::ISession;
using protocol::session::ItemId;
using protocol::session::SessionImp;

constexpr uint32_t kSid = 42;
constexpr uint32_t kSub = 77;
constexpr uint32_t kUid = 5005;

// Hands out a fixed set of proxy names. As a std::set it is sorted, which fixes the order of the
// host's list.
class NamedChannel : public test::FakeSessionChannel {
 public:
  void getProxyNames(std::set<std::string>& out) override { out = names; }
  std::set<std::string> names;
};

// Calls the session through its ISession pointer, as a host would, and uses session_ directly only
// for setters. store_ comes from the channel data given to the session, so a property put there is
// what the session's slots read.
class SessionSlotsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    logtest::setFolders("", ::testing::TempDir());  // the process's own data folder
    userData_ = Userstore::admin::addUser(kUid);
    userData_->createChannelData(channelData_.out(), kSid);
    channelData_->getSessionStore(store_.out());
    session_ = std::make_unique<SessionImp>(kSid, kUid, &sink_, channelData_);
    session_->setChannel(&channel_);
    host_ = session_.get();
  }
  // The session is destroyed before the store and channel data are released, and the users are
  // removed last, when the fixture has let go of all their objects.
  void TearDown() override {
    host_ = nullptr;
    session_.reset();
    store_.reset();
    channelData_.reset();
    userData_.reset();
    Userstore::admin::removeAllUsers();
  }

  // The store creates the property object, which is filled in and then filed under the channel.
  // Putting the same key again replaces the value, which the table for property 316 relies on.
  void put(uint32_t channel, uint16_t key, const std::u16string& value) {
    Userstore::comptr<Userstore::IProperty> p;
    store_->createProperty(p.out());
    p->setKey(key);
    p->setValue(value);
    store_->put(channel, p.get());
  }

  os::ManualClock clock_;
  test::RecordingSink sink_;
  NamedChannel channel_;  // outlives the session
  Userstore::comptr<Userstore::IUserData> userData_;
  Userstore::comptr<Userstore::IChannelData> channelData_;
  Userstore::comptr<Userstore::IPropertyStore> store_;
  std::unique_ptr<SessionImp> session_;
  ISession* host_ = nullptr;  // the face the host holds
};

TEST_F(SessionSlotsTest, ReservedSlotsAnswerTheirConstants) {
  EXPECT_TRUE(host_->reserved27());
  EXPECT_EQ(host_->reserved37(), 0);
  EXPECT_EQ(host_->reserved38(), 1);
  EXPECT_TRUE(host_->reserved39(12345));
  EXPECT_EQ(host_->reserved40(), 0);
  EXPECT_EQ(host_->reserved41(), 0);
  EXPECT_EQ(host_->reserved42(), 0);
  EXPECT_EQ(host_->reserved43(), u"");
  EXPECT_EQ(host_->reserved44(), u"");
  EXPECT_EQ(host_->reserved45(), u"");
}

TEST_F(SessionSlotsTest, IdsOptionsAndFlags) {
  EXPECT_EQ(host_->getTopChannelId(), (ItemId{kSid, 1}));
  // Before any switch the current channel is the top channel itself.
  EXPECT_EQ(host_->getCurChannelId(), (ItemId{kSid, 1}));
  EXPECT_EQ(host_->getAsid(), kSid);

  // Option 1 keeps a value; any other which sets the private-chat target.
  EXPECT_EQ(host_->getOption(1), (ItemId{0, 0}));
  // This pair is how a private-chat target reads when none has been set.
  EXPECT_EQ(host_->getOption(0), (ItemId{0xFFFFFFFF, 4}));
  host_->setOption(ItemId{9, 3}, 1);
  host_->setOption(ItemId{kUid + 1, 0}, 7);
  // Only the id is kept: {9, 3} was stored and the second part comes back as 0.
  EXPECT_EQ(host_->getOption(1), (ItemId{9, 0}));
  // Written under 7 and read under 2, because every number except 1 leads to the same target.
  EXPECT_EQ(host_->getOption(2), (ItemId{kUid + 1, 0}));
  // Storing the "none" pair brings back the initial answer, including its 4, where other ids read
  // back with 0.
  host_->setOption(ItemId{0xFFFFFFFF, 4}, 0);
  EXPECT_EQ(host_->getOption(0), (ItemId{0xFFFFFFFF, 4}));

  EXPECT_FALSE(host_->hasPendingSubChannel());
  host_->setPendingSubChannel(kSub);
  EXPECT_TRUE(host_->hasPendingSubChannel());
  host_->setPendingSubChannel(0);
  EXPECT_FALSE(host_->hasPendingSubChannel());

  EXPECT_EQ(host_->isFrozen(), 0u);
  EXPECT_EQ(host_->isLocked(), 0u);
  session_->setFrozen(3);
  session_->setLocked(4);
  // The stored numbers come back as they are, 3 and 4, and are not reduced to 0 or 1.
  EXPECT_EQ(host_->isFrozen(), 3u);
  EXPECT_EQ(host_->isLocked(), 4u);
  EXPECT_FALSE(host_->isProperty323Seen());
  EXPECT_EQ(host_->getKickOffReason(), u"");
}

TEST_F(SessionSlotsTest, SubChannelSwitchesOnlyToAKnownChannel) {
  // The store has nothing for kSub yet, so the switch is refused and the current channel stays as
  // it was.
  EXPECT_FALSE(host_->switchSubChannel(kSub));
  EXPECT_EQ(host_->getCurChannelId(), (ItemId{kSid, 1}));
  // A single property is enough to make the channel known.
  put(kSub, 256, u"lobby");
  EXPECT_TRUE(host_->switchSubChannel(kSub));
  EXPECT_EQ(host_->getCurChannelId(), (ItemId{kSub, 1}));
  EXPECT_EQ(host_->getTopChannelId(), (ItemId{kSid, 1}));
}

TEST_F(SessionSlotsTest, ChannelPropertiesOfTheTopAndTheCurrentChannel) {
  // Absent: numbers read 0, the flag 393 reads true.
  EXPECT_EQ(host_->getMicQueueMode(), 0);
  EXPECT_EQ(host_->getOwnChannelProperty273(), 0);
  EXPECT_EQ(host_->getOwnChannelProperty314(), 0);
  EXPECT_TRUE(host_->getOwnChannelFlag393());

  put(kSid, 273, u"5");
  put(kSid, 314, u"14");
  put(kSid, 315, u"15");
  put(kSid, 317, u"-17");
  put(kSid, 393, u"0");
  // The same key holds 1 in the top channel and 2 in kSub, so the value returned tells which
  // channel was read.
  put(kSid, 275, u"1");
  put(kSub, 275, u"2");
  EXPECT_EQ(host_->getOwnChannelProperty273(), 5);
  EXPECT_EQ(host_->getOwnChannelProperty314(), 14);
  EXPECT_EQ(host_->getOwnChannelProperty315(), 15);
  EXPECT_EQ(host_->getOwnChannelProperty317(), -17);
  EXPECT_FALSE(host_->getOwnChannelFlag393());
  EXPECT_EQ(host_->getMicQueueModeOf(kSub), 2);
  EXPECT_EQ(host_->getMicQueueModeOf(kSub + 1), 0);
  // The mode of the current channel follows the switch.
  EXPECT_EQ(host_->getMicQueueMode(), 1);
  // Must succeed for the next check to mean anything. kSub counts as known because property 275
  // was put there above.
  ASSERT_TRUE(host_->switchSubChannel(kSub));
  EXPECT_EQ(host_->getMicQueueMode(), 2);

  // Property 316 takes 0 to 2; anything else reads as 0.
  const struct {
    const char16_t* text;
    int32_t value;
  } cases[] = {{u"0", 0}, {u"2", 2}, {u"3", 0}, {u"-1", 0}, {u"x", 0}};
  // Each pass replaces the previous value. Reading 0 for "3" right after 2 for "2" shows that a
  // value out of range does not leave the last good one in force.
  for (const auto& c : cases) {
    put(kSid, 316, c.text);
    EXPECT_EQ(host_->getOwnChannelProperty316(), c.value);
  }
}

TEST_F(SessionSlotsTest, TransportFiguresAndNames) {
  // Without a media proxy address the name falls back to "Unknown". The fields set below change
  // the answers at once, so the session asks the channel on every call.
  EXPECT_EQ(host_->getSessionChannelName(), u"Unknown");
  EXPECT_FALSE(host_->isDoubleMedia());
  // The bytes C3 A9 are the UTF-8 form of U+00E9, which the host receives as one UTF-16 unit.
  channel_.mediaProxyIp = "10.0.0.\xC3\xA9";
  channel_.udpMedia = true;
  channel_.names = {"b-proxy", "a-\xC3\xA9"};
  EXPECT_EQ(host_->getSessionChannelName(), u"10.0.0.\u00e9");
  EXPECT_TRUE(host_->isDoubleMedia());
  EXPECT_EQ(host_->getProxyNames(), (std::vector<std::u16string>{u"a-\u00e9", u"b-proxy"}));
  // With no relay path measured, the minimum reads as the largest 32-bit value and not 0, so
  // callers must treat it as "no figure".
  EXPECT_EQ(host_->getMinPathRtt(), 0xFFFFFFFFu);
  EXPECT_EQ(host_->getMediaRtt(), 0u);
}

}  // namespace
