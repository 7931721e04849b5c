// A channel view: its getters over the property store, its setters and their pending changes,
// its watchers, its flush and its managers.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "frame/text_helpers.h"
#include "packets_bytes.h"
#include "session/packets/channel_prop_packets.h"
#include "session/packets/role_packets.h"
#include "session/session_imp.h"
#include "session/session_info_imp.h"
#include "tests/support/joined_session_fixture.h"

namespace {

using protocol::session::ISessionInfo;
using protocol::session::ISessionInfoBase;
using protocol::session::ISInfoWatcher;
using protocol::session::ManagerRecord;
using protocol::session::POnMemberUpdated;
using protocol::session::POnSyncManagers;
using protocol::session::PRolerMini;
using protocol::session::PSyncManagers;
using protocol::session::PUpdateChanelInfo;
using protocol::session::SessionImp;
using protocol::session::SessionInfoImp;

// The top channel's id and a sub-channel's id. They must differ, because the display sid and the
// reported manager roles depend on whether a channel is the top one or lies directly under it.
constexpr uint32_t kSid = 42;
constexpr uint32_t kSub = 43;

// Counts change notices and keeps failure codes in order of arrival, so a test can tell a notice
// that came twice from one that came once or not at all.
class CountingInfoWatcher final : public ISInfoWatcher {
 public:
  void onInfoChanged() override { ++changed; }
  void onInfoOpFailed(int32_t resCode) override { failed.push_back(resCode); }
  int changed = 0;
  std::vector<int32_t> failed;
};

using SessionInfoTest = test::JoinedSessionFixture;

TEST_F(SessionInfoTest, GettersReadTheStoreAsAtoiDoes) {
  // Each case reads a channel of its own, so that an absent key is absent.
  uint32_t channel = 1000;
  // Captures channel by reference, so each call looks up the view of the channel the loop has
  // reached, not that of channel 1000.
  const auto view = [&] { return session_->getSessionInfo(channel); };
  const struct {
    const char* name;
    uint16_t key;
    const char16_t* value;  // null: absent
    std::function<int64_t(ISessionInfoBase&)> read;
    // Sixty-four bits wide so that one column holds every result. 4294967301 is 2^32 + 5 and reads
    // as 5 through the 32-bit getter, while 600000000000 / 60 = 10000000000 must survive whole.
    // The text "-60" is divided as an unsigned 64-bit number, so it gives 307445734561825859 and
    // not -1.
    int64_t expected;
  } cases[] = {
      {"number", 264, u"300", [](ISessionInfoBase& i) { return i.getProp264(); }, 300},
      {"leading digits only", 264, u"12abc", [](ISessionInfoBase& i) { return i.getProp264(); },
       12},
      {"blanks and sign", 264, u"  -7x", [](ISessionInfoBase& i) { return i.getProp264(); }, -7},
      {"no digits", 264, u"abc", [](ISessionInfoBase& i) { return i.getProp264(); }, 0},
      {"beyond 32 bits keeps the low bits", 264, u"4294967301",
       [](ISessionInfoBase& i) { return i.getProp264(); }, 5},
      {"absent number", 264, nullptr, [](ISessionInfoBase& i) { return i.getProp264(); }, 0},
      {"absent flag", 258, nullptr, [](ISessionInfoBase& i) { return i.getProp258(); }, 0},
      {"flag", 258, u"2", [](ISessionInfoBase& i) { return i.getProp258(); }, 1},
      {"absent flag-true", 393, nullptr, [](ISessionInfoBase& i) { return i.getProp393(); }, 1},
      {"flag-true set to 0", 321, u"0", [](ISessionInfoBase& i) { return i.getProp321(); }, 0},
      {"absent negated", 306, nullptr, [](ISessionInfoBase& i) { return i.getProp306(); }, 1},
      {"negated", 308, u"1", [](ISessionInfoBase& i) { return i.getProp308(); }, 0},
      {"absent logo index", 291, nullptr, [](ISessionInfoBase& i) { return i.getGuildLogoIndex(); },
       1},
      {"logo index", 291, u"0", [](ISessionInfoBase& i) { return i.getGuildLogoIndex(); }, 0},
      {"slot 61 in range", 316, u"2", [](ISessionInfoBase& i) { return i.getProp316(); }, 2},
      {"slot 61 above", 316, u"3", [](ISessionInfoBase& i) { return i.getProp316(); }, 0},
      {"slot 61 negative", 316, u"-1", [](ISessionInfoBase& i) { return i.getProp316(); }, 0},
      {"slot 20 sign-extended", 283, u"-5", [](ISessionInfoBase& i) { return i.getProp283(); }, -5},
      {"slot 35 as a flag", 296, u"7", [](ISessionInfoBase& i) { return i.getProp296(); }, 1},
      {"slot 18 minutes", 280, u"3600", [](ISessionInfoBase& i) { return i.getProp280Minutes(); },
       60},
      {"slot 18 of a negative text", 280, u"-60",
       [](ISessionInfoBase& i) { return static_cast<int64_t>(i.getProp280Minutes()); },
       static_cast<int64_t>(static_cast<uint64_t>(-60ll) / 60)},
      {"slot 18 keeps 64 bits", 280, u"600000000000",
       [](ISessionInfoBase& i) { return i.getProp280Minutes(); }, 10000000000ll},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ++channel;
    // With a null value nothing is written and the getter falls back to its own default, which
    // differs by key: 264 and 258 give 0, while 393, 306 and 291 give 1.
    if (c.value != nullptr)
      put(channel, c.key, c.value);
    EXPECT_EQ(c.read(*view()), c.expected);
  }
  // Text getters must bring back a non-ASCII character unchanged and give an empty string for a
  // key that was never put.
  put(kSub, 256, u"Lounge \u00e9");
  EXPECT_EQ(session_->getSessionInfo(kSub)->getName(), u"Lounge \u00e9");
  EXPECT_EQ(session_->getSessionInfo(kSub)->getServiceBulletin(), u"");
}

TEST_F(SessionInfoTest, DisplaySidOfTheTopChannelIsTheAsidOrTheRedirect) {
  // Both pointers are taken before any property is put and still show the later values, so the
  // views read the store at each call and hold no copy.
  SessionInfoImp* top = session_->getSessionInfo(kSid);
  SessionInfoImp* sub = session_->getSessionInfo(kSub);
  EXPECT_EQ(top->getDisplaySid(), u"42");  // no 257 yet: the asid
  put(kSid, 257, u"42");
  put(kSid, 277, u"999");  // not consulted
  put(kSub, 257, u"43");
  EXPECT_EQ(top->getDisplaySid(), u"42");
  // The redirect wins over the stored 257 of the top channel, which still says 42. The sub-channel
  // keeps showing its own 257.
  session_->setRedirectAsid(7777);
  EXPECT_EQ(top->getDisplaySid(), u"7777");
  EXPECT_EQ(sub->getDisplaySid(), u"43");
}

TEST_F(SessionInfoTest, SettersPutWhatDiffersFromTheStore) {
  put(kSub, 256, u"Old");
  put(kSub, 276, u"4");
  put(kSub, 297, u"1");
  const struct {
    const char* name;
    std::function<void(ISessionInfo&)> set;
    // The complete set of changes expected after the setter, as UTF-8 text by key; an empty map
    // means nothing is left to send. Absent keys differ by type: number 0 and flag false count as
    // equal to an absent key, but an empty text does not and becomes pending.
    std::map<uint16_t, std::string> pending;
  } cases[] = {
      {"text that differs",
       [](ISessionInfo& i) { i.setName(u"New \u00e9"); },
       {{256, "New \xc3\xa9"}}},
      {"text equal to the store", [](ISessionInfo& i) { i.setName(u"Old"); }, {}},
      {"empty text of an absent key", [](ISessionInfo& i) { i.setBulletin(u""); }, {{260, ""}}},
      {"number that differs", [](ISessionInfo& i) { i.setProp276(-9); }, {{276, "-9"}}},
      {"number equal to the store", [](ISessionInfo& i) { i.setProp276(4); }, {}},
      {"0 on an absent key", [](ISessionInfo& i) { i.setProp8(0); }, {}},
      {"the later equal value drops the pending change",
       [](ISessionInfo& i) {
         // Key 8 is absent and so counts as 0. The 5 differs and becomes pending; the 0 then
         // matches the store, so the pending 5 is erased and not replaced by "0".
         i.setProp8(5);
         i.setProp8(0);
       },
       {}},
      {"the later value replaces the pending one",
       [](ISessionInfo& i) {
         // Both values differ from the store, and the map holds one entry per key, so only "6"
         // remains.
         i.setProp8(5);
         i.setProp8(6);
       },
       {{8, "6"}}},
      {"false on an absent flag", [](ISessionInfo& i) { i.setProp258(false); }, {}},
      {"true on an absent flag", [](ISessionInfo& i) { i.setProp258(true); }, {{258, "1"}}},
      {"flag equal to the store", [](ISessionInfo& i) { i.setProp297(true); }, {}},
      {"306 is written as given", [](ISessionInfo& i) { i.setProp306(true); }, {{306, "1"}}},
      {"raw bytes always",
       [](ISessionInfo& i) { i.setProp261(std::string("\0\x01", 2)); },
       {{261, std::string("\0\x01", 2)}}},
      {"logo by index",
       [](ISessionInfo& i) { i.setGuildLogo(3, u"ignored"); },
       {{291, "3"}, {292, ""}}},
      {"logo by url",
       [](ISessionInfo& i) { i.setGuildLogo(0, u"http://l/\u00e9"); },
       {{291, "0"}, {292, "http://l/\xc3\xa9"}}},
      {"logo with neither", [](ISessionInfo& i) { i.setGuildLogo(0, u""); }, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new view for each case starts with no pending changes. The store itself stays as put
    // above: after the first case sets another name, the second still finds "Old" equal to the
    // stored one.
    SessionInfoImp view(session_, session_->getSessionStore(), kSub);
    c.set(view);
    EXPECT_EQ(view.pending().props, c.pending);
  }
}

TEST_F(SessionInfoTest, FlushSendsThePendingChangesOnceOrNothing) {
  SessionInfoImp* view = session_->getSessionInfo(kSub);
  // With nothing pending, a flush sends no packet at all, not an empty update.
  view->flushChanges();
  EXPECT_TRUE(channel_->sent.empty());

  // A channel the session store does not know gets nothing, and the changes are gone.
  SessionInfoImp unknown(session_, session_->getSessionStore(), 77);
  unknown.setProp8(1);
  unknown.flushChanges();
  EXPECT_TRUE(channel_->sent.empty());
  EXPECT_TRUE(unknown.pending().props.empty());

  // Gives the sub-channel an entry in the session store, without which the flush would drop the
  // changes as it did for channel 77.
  put(kSub, 257, u"43");
  view->setBulletin(u"Hello");
  view->setProp8(3);
  view->flushChanges();
  // The first flush emptied the pending map, so this one has nothing to send and the count below
  // stays at one.
  view->flushChanges();
  const auto bodies = sentBodies(PUpdateChanelInfo::uri);
  ASSERT_EQ(bodies.size(), 1u);
  const auto update = packets_test::decode<PUpdateChanelInfo>(bodies[0]);
  EXPECT_EQ(update.channelId, kSub);
  EXPECT_EQ(update.uid, kUid);
  // Both changes travel in one packet. The map is ordered by key, so 8 comes before 260 although
  // the bulletin was set first.
  EXPECT_EQ(update.properties.props, (std::map<uint16_t, std::string>{{8, "3"}, {260, "Hello"}}));

  // A text too long for its field is not sent (the failure is logged at the flush).
  view->setBulletin(std::u16string(70000, u'x'));
  view->flushChanges();
  EXPECT_EQ(sentBodies(PUpdateChanelInfo::uri).size(), 1u);
  // Pending changes are cleared even when the packet could not be built, so a caller who wants to
  // try again must set the value again.
  EXPECT_TRUE(view->pending().props.empty());
}

TEST_F(SessionInfoTest, WatchersAreStoredOnceAndAskForTheManagersOnce) {
  put(kSub, 257, u"43");
  SessionInfoImp* view = session_->getSessionInfo(kSub);
  CountingInfoWatcher a;
  view->addWatcher(&a);
  // The second add of the same watcher is ignored entirely: no second notice and no second request
  // for the managers.
  view->addWatcher(&a);
  EXPECT_EQ(a.changed, 1);
  const auto asks = sentBodies(PSyncManagers::uri);
  ASSERT_EQ(asks.size(), 1u);
  EXPECT_EQ(packets_test::decode<PSyncManagers>(asks[0]).channelId, kSub);

  view->addWatcher(nullptr);
  // Sized once and never grown, so the addresses handed to the view stay valid. With the first
  // watcher these 199 fill all 200 slots, which also shows that the null above took none.
  std::vector<CountingInfoWatcher> more(199);
  for (auto& w : more)
    view->addWatcher(&w);
  CountingInfoWatcher extra;
  view->addWatcher(&extra);  // the 201st
  view->watch(&extra);
  EXPECT_EQ(extra.changed, 0);
  // One request for the first watcher plus 199 for these. The repeated, null and refused ones
  // asked for nothing.
  EXPECT_EQ(sentBodies(PSyncManagers::uri).size(), 200u);

  view->notifyChanged();
  EXPECT_EQ(a.changed, 2);
  EXPECT_EQ(extra.changed, 0);
  // A result code reaches the watchers through onInfoOpFailed, with the code passed on as given.
  view->notifyWatchers(453);
  EXPECT_EQ(a.failed, std::vector<int32_t>{453});

  view->removeWatcher(&a);
  view->addWatcher(&extra);  // takes the freed slot
  EXPECT_EQ(extra.changed, 1);
  // watch() tells a watcher already there again; revoke clears it.
  view->watch(&extra);
  // Here the two ways to register differ: addWatcher is silent for a watcher it already holds,
  // while watch notifies it again, taking the count from 1 to 2.
  EXPECT_EQ(extra.changed, 2);
  view->revoke(&extra);
  view->notifyChanged();
  EXPECT_EQ(extra.changed, 2);
}

TEST_F(SessionInfoTest, ManagersFromTheServersAndTheirChanges) {
  put(kSub, 262, u"42");  // directly under the top channel
  SessionInfoImp* view = session_->getSessionInfo(kSub);
  CountingInfoWatcher w;
  view->watch(&w);
  POnSyncManagers sync;
  sync.channelId = kSub;
  auto manager = [](uint32_t uid, uint16_t role, const std::string& nick) {
    PRolerMini m;
    m.uid = uid;
    m.role = role;
    m.nick = nick;
    return m;
  };
  // User 3 comes twice, with the higher role first, and user 5 has role 100, which belongs in the
  // separate list. Four records therefore yield two managers.
  sync.managers = {manager(9, 150, "nine"), manager(3, 200, "three"), manager(5, 100, "five"),
                   manager(3, 175, "lower")};
  session_->onSyncManagers(&sync, 200);
  // One notice came from watch and one from the answer, which the session hands to the view named
  // by its channelId.
  EXPECT_EQ(w.changed, 2);

  const std::vector<ManagerRecord> managers = view->getManagers();
  // The result is ordered by uid, so 3 comes before 9 although 9 was sent first.
  ASSERT_EQ(managers.size(), 2u);
  EXPECT_EQ(managers[0].uidText, u"3_@U");
  EXPECT_EQ(managers[0].nick, u"three");  // a lower role does not overwrite
  EXPECT_EQ(managers[0].role, 200);
  EXPECT_EQ(managers[1].uidText, u"9_@U");
  EXPECT_EQ(managers[1].role, 175);  // 150 under the top channel counts as 175
  ASSERT_EQ(view->getRole100Members().size(), 1u);
  EXPECT_EQ(view->getRole100Members()[0].nick, u"five");
  // The session reports the role as the server sent it; the raise to 175 appears only in what
  // getManagers returns.
  EXPECT_EQ(session_->getUserRole(9, kSub), 150);  // the member list holds no tree yet

  // Below another sub-channel, 150 stays 150.
  put(kSub, 262, u"50");
  // No new list has arrived, so the raise is worked out at each read from the current 262 and is
  // not stored in the record.
  EXPECT_EQ(view->getManagers()[1].role, 150);

  // Member-role changes of the servers: added, changed below 150, removed.
  POnMemberUpdated update;
  update.channelId = kSub;
  update.uid = 11;
  update.role = 150;
  update.kind = 1;
  update.nick = "eleven";
  view->onManagersChanged(update);
  EXPECT_EQ(view->managers().at(11).nick, u"eleven");
  update.kind = 3;
  // A changed role below 150 ends the user's place among the managers, so the record is erased and
  // not kept with role 88.
  update.role = 88;
  view->onManagersChanged(update);
  EXPECT_EQ(view->managers().count(11), 0u);
  update.kind = 2;
  update.uid = 9;
  view->onManagersChanged(update);
  EXPECT_EQ(view->managers().count(9), 0u);
  // A change for another channel of a user without a record only notifies.
  update.kind = 3;
  update.uid = 12;
  update.channelId = 99;
  // Taken just before the call because the earlier changes sent notices too; only the difference
  // of one matters.
  const int before = w.changed;
  view->onManagersChanged(update);
  EXPECT_EQ(view->managers().count(12), 0u);
  EXPECT_EQ(w.changed, before + 1);

  // An empty list still replaces the managers.
  sync.managers.clear();
  // User 3 was still held until now, so the empty map comes from this answer and not from the
  // removals above.
  session_->onSyncManagers(&sync, 200);
  EXPECT_TRUE(view->managers().empty());
}

TEST_F(SessionInfoTest, MemberRoleRequestsCarryTheirKind) {
  put(kSub, 257, u"43");
  SessionInfoImp* view = session_->getSessionInfo(kSub);
  // User 8 starts with role 100 in this channel. User 7 has no record there and so counts as 25.
  session_->setUserRoles(8, {{kSub, 100}});
  view->updateMemberRole(u"7_@U", 100);  // from 25
  view->updateMemberRole(u"8_@U", 25);   // to 25
  // Still counts as a change from 100: the request to 25 just before did not alter the role held
  // locally.
  view->updateMemberRole(u"8_@U", 150);  // from 100
  view->updateMemberRole(u"bad", 150);   // no uid: -1, whose role is 25
  // Neither 0 nor 0xFFFFFFFF is accepted as a channel, so these two calls add no packet to the
  // four above.
  session_->updateChannelMember(7, 100, 0);
  session_->updateChannelMember(7, 100, 0xFFFFFFFF);
  const auto bodies = sentBodies(protocol::session::PUpdateChanelMember::uri);
  ASSERT_EQ(bodies.size(), 4u);
  std::vector<uint16_t> kinds;
  for (const auto& b : bodies)
    kinds.push_back(packets_test::decode<protocol::session::PUpdateChanelMember>(b).kind);
  // Kind 1 is a rise from 25, 2 a fall to 25 and 3 a change between two other roles. The calls go
  // 25 to 100, 100 to 25, 100 to 150 and 25 to 150, hence 1, 2, 3, 1.
  EXPECT_EQ(kinds, (std::vector<uint16_t>{1, 2, 3, 1}));
  // The refused calls leave the remembered channel alone, so it is still that of the last request
  // sent.
  EXPECT_EQ(manager().getLastMemberUpdateChannel(), kSub);
}

}  // namespace
