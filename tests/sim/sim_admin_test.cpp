// The simulator's administration: who may kick, drag, mute, change text rules and roles by the
// simulator's own rule, what each carried-out request pushes to whom, and the channel file's
// permission statements.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lists/member_admin_packets.h"
#include "lists/member_list_packets.h"
#include "packing/byte_order.h"
#include "protocol/user_switch_packets.h"
#include "session/packets/channel_prop_packets.h"
#include "session/packets/role_packets.h"
#include "session/packets/session_control_packets.h"
#include "sim/admin_rules.h"
#include "sim/answers.h"
#include "sim/simulator.h"
#include "tests/sim/sim_test_client.h"

namespace {

using namespace protocol::session;
using proxysim::AdminEffects;
using proxysim::AdminRules;
using proxysim::bodyOf;
using proxysim::Member;
using proxysim::Roster;
using simtest::decodeBody;
using Lines = std::vector<std::string>;

constexpr uint32_t kSid = 100;
constexpr uint32_t kRoom = 101;    // under the top channel
constexpr uint32_t kCorner = 102;  // under kRoom
constexpr uint32_t kBoss = 1;      // 255 in the top channel
constexpr uint32_t kHost = 2;      // 150 in kRoom
constexpr uint32_t kB = 3;         // a plain member in kRoom
constexpr uint32_t kC = 4;         // a plain member in kCorner

// Each send as "<uri>[ <result>] to <uids>".
Lines sends(const AdminEffects& fx) {
  // Expected lines compare the order of the sends and of the uids in them, not just the sets, so a
  // change in push order shows up as a failure.
  Lines out;
  for (const auto& s : fx.sends) {
    // The uri is read at offset 4 and the result at offset 8, both little-endian, so a packet must
    // have at least 10 bytes. A uri of 11010 is 43 * 256 + 2 and prints as 43|2.
    std::string line = proxysim::uriText(sox::loadLe32(s.packet.data() + 4));
    const uint16_t res = sox::loadLe16(s.packet.data() + 8);
    // 200 is left out as the normal result, so a number before "to" marks a refusal: "43|2 403 to
    // 3" is a kick refused to uid 3.
    if (res != 200)
      line += " " + std::to_string(res);
    line += " to";
    for (uint32_t uid : s.uids)
      line += " " + std::to_string(uid);
    out.push_back(line);
  }
  return out;
}

// Requests go straight into AdminRules without links. The rules change channel_ and present_ in
// place, so later requests in a test build on earlier ones.
class SimAdminTest : public ::testing::Test {
 protected:
  SimAdminTest() {
    channel_.sid = kSid;
    // The second field is the parent, and 0 means directly under the top channel. kCorner hangs
    // under kRoom, which gives the kick tests two levels to climb.
    channel_.subChannels = {{kRoom, 0, "Room"}, {kCorner, kRoom, "Corner"}};
    channel_.roles = {{kBoss, kSid, 255}};
    channel_.managers = {{kRoom, kHost, 150, "host"}};
    present_ = Roster(std::vector<Member>{
        {kBoss, kRoom, "boss"}, {kHost, kRoom, "host"}, {kB, kRoom, "b"}, {kC, kCorner, "c"}});
  }
  // Effects are cleared first, so last_ describes the latest request only, while the roster and
  // the roles keep their changes. The returned lines show who got what; the bodies are decoded
  // from last_.
  Lines request(uint32_t actor, uint32_t uri, const sox::Marshallable& body) {
    last_ = AdminEffects();
    rules_.onRequest(actor, uri, proxysim::bodyOf(body), present_, last_);
    return sends(last_);
  }
  static PSessKickOff kickOf(uint32_t uid, uint32_t channel, uint32_t seconds) {
    PSessKickOff k;
    k.uid = uid;
    k.channelId = channel;
    k.reason = "go";
    k.seconds = seconds;
    return k;
  }
  const Lines kEverybody = {"1", "2", "3", "4"};

  proxysim::ChannelConfig channel_;
  // The rules work on channel_ itself, not on a copy: the constructor fills it after rules_ is
  // made, and role changes show up in it. channel_ must stay declared before rules_.
  AdminRules rules_{channel_};
  Roster present_;
  // Also carries what does not go out as a packet: the bans and the moved users.
  AdminEffects last_;
};

// The rule as a table: the actor's highest role in the top channel or the target's sub-channel
// must be 100 or more and above the target's (and, for a role change, above the new role).
TEST_F(SimAdminTest, RequestsAreJudgedByTheActorsHighestRole) {
  // One row is one request against a fresh channel. Notes are checked for both outcomes, since
  // some refusals leave no other trace.
  struct Case {
    const char* what;
    uint32_t actor;
    uint32_t uri;
    std::string body;
    bool carried;
    const char* refusal;  // the answer to the actor when refused; empty: only logged
  };
  UserSwitchBody muteB;
  muteB.uid = kB;
  muteB.disabled = true;
  UserSwitchBody muteBoss = muteB;
  muteBoss.uid = kBoss;
  PTuoRen dragB;
  // a is the user to be dragged and c the channel to go to; b is left alone here because the rules
  // look up where the user sits.
  dragB.a = kB;
  dragB.c = kCorner;
  PTuoRen dragC = dragB;
  dragC.a = kC;
  dragC.c = kRoom;
  PEnableAllText roomText;
  roomText.channel = kRoom;
  PSetChannelText topMode;
  topMode.channel = kSid;
  topMode.type = 3;
  PUpdateChanelMember to100;
  to100.channelId = kRoom;
  to100.uid = kB;
  // 100 lies below the host's 150 and may be given; the copy with 150 is refused, because the new
  // role must be lower than the actor's, not equal.
  to100.role = 100;
  PUpdateChanelMember to150 = to100;
  to150.role = 150;
  PDirectKickOff directB;
  directB.uid = kB;
  // Roles do not pass down the tree: kHost has 150 in kRoom, yet may not kick kC from kCorner,
  // which lies under kRoom. Absence is told apart from lacking rights: 404 for uid 99, 403
  // otherwise. Refused mutes, text rules and direct kicks get no answer.
  const std::vector<Case> cases = {
      {"a 150 of the sub-channel kicks a member there", kHost, PSessKickOff::uri,
       bodyOf(kickOf(kB, kRoom, 60)), true, ""},
      {"a member may not kick", kB, PSessKickOff::uri, bodyOf(kickOf(kHost, kRoom, 60)), false,
       "43|2 403 to 3"},
      {"nobody kicks an equal or higher role", kHost, PSessKickOff::uri,
       bodyOf(kickOf(kBoss, kSid, 60)), false, "43|2 403 to 2"},
      {"a role in another sub-channel does not count", kHost, PSessKickOff::uri,
       bodyOf(kickOf(kC, kCorner, 60)), false, "43|2 403 to 2"},
      {"a kick of somebody absent", kBoss, PSessKickOff::uri, bodyOf(kickOf(99, kSid, 60)), false,
       "43|2 404 to 1"},
      {"the direct kick is refused without an answer", kB, PDirectKickOff::uri, bodyOf(directB),
       false, ""},
      {"the top channel's 255 drags anybody", kBoss, PTuoRen::uri, bodyOf(dragC), true, ""},
      {"a member may not drag", kB, PTuoRen::uri, bodyOf(dragC), false, "44|2 403 to 3"},
      {"a mute by the sub-channel's 150", kHost, PDisableText::uri, bodyOf(muteB), true, ""},
      {"a mute of a higher role is only logged", kHost, PDisableVoice::uri, bodyOf(muteBoss), false,
       ""},
      {"the text rule of the channel named", kHost, PEnableAllText::uri, bodyOf(roomText), true,
       ""},
      {"a 150 of a sub-channel has no say in the top channel", kHost, PSetChannelText::uri,
       bodyOf(topMode), false, ""},
      {"a role below the actor's", kHost, PUpdateChanelMember::uri, bodyOf(to100), true, ""},
      {"no role as high as the actor's", kHost, PUpdateChanelMember::uri, bodyOf(to150), false,
       "66|7 403 to 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Set up again for each case, because a carried-out request changes it: dragging kC moves the
    // member, and giving kB 100 adds a role that would alter later verdicts.
    channel_.roles = {{kBoss, kSid, 255}};
    channel_.managers = {{kRoom, kHost, 150, "host"}};
    present_ = Roster(std::vector<Member>{
        {kBoss, kRoom, "boss"}, {kHost, kRoom, "host"}, {kB, kRoom, "b"}, {kC, kCorner, "c"}});
    // New rules as well, since mutes are remembered in this object and not in the channel.
    AdminRules rules(channel_);
    AdminEffects fx;
    rules.onRequest(c.actor, c.uri, c.body, present_, fx);
    const Lines out = sends(fx);
    ASSERT_EQ(fx.notes.size(), 1u);
    if (c.carried) {
      EXPECT_EQ(fx.notes[0].find("refused"), std::string::npos) << fx.notes[0];
      ASSERT_FALSE(out.empty());
      // The first push goes to all four, even to a member who is being kicked, so that the member
      // learns of it.
      EXPECT_NE(out[0].find(" to 1 2 3 4"), std::string::npos) << out[0];
    } else {
      // The whole list is compared, so a refused request may push nothing to the other members
      // either.
      EXPECT_EQ(out, c.refusal[0] ? Lines{c.refusal} : Lines{}) << fx.notes[0];
    }
  }
}

TEST_F(SimAdminTest, AKickOutOfTheChannelTellsEverybodyRemovesAndBans) {
  // Both notices still go to uid 3. The member is then removed, so the list change in 100|2 goes
  // to the remaining three.
  EXPECT_EQ(request(kBoss, PSessKickOff::uri, kickOf(kB, kSid, 120)),
            (Lines{"309|2 to 1 2 3 4", "43|2 to 1 2 3 4", "100|2 to 1 2 4"}));
  const auto notice = decodeBody<POnSessKickOff2>(last_.sends[0].packet);
  EXPECT_EQ(notice.uid, kB);
  EXPECT_EQ(notice.actorUid, kBoss);
  // 0 means there is no channel left to go to; a kick out of a sub-channel names the parent here
  // instead.
  EXPECT_EQ(notice.toSubSid, 0u);
  EXPECT_EQ(notice.value, 1u);
  EXPECT_EQ(notice.seconds, 120u);
  EXPECT_EQ(notice.reason, "go");
  const auto older = decodeBody<POnSessKickOff>(last_.sends[1].packet);
  EXPECT_EQ(older.uid, kB);
  EXPECT_EQ(older.toSubSid, 0u);
  EXPECT_EQ(decodeBody<PPushSessData>(last_.sends[2].packet).removedUids,
            std::vector<uint32_t>{kB});
  EXPECT_EQ(present_.find(kB), nullptr);
  ASSERT_EQ(last_.bans.size(), 1u);
  EXPECT_EQ(last_.bans[0].uid, kB);
  EXPECT_EQ(last_.bans[0].seconds, 120u);

  // A direct kick is the same, from the top channel.
  PDirectKickOff direct;
  direct.uid = kC;
  // A topSid of 0 still acts on the top channel. kB is already gone, so the notices reach 1, 2 and
  // 4, and the list change only 1 and 2.
  direct.topSid = 0;
  direct.seconds = 0;
  EXPECT_EQ(request(kBoss, PDirectKickOff::uri, direct),
            (Lines{"309|2 to 1 2 4", "43|2 to 1 2 4", "100|2 to 1 2"}));
  ASSERT_EQ(last_.bans.size(), 1u);
  // A kick of 0 seconds is still reported as a ban entry, with its length passed on unchanged.
  EXPECT_EQ(last_.bans[0].seconds, 0u);
}

// The user stays in the channel, so all three packets reach everybody, the list change is a move
// and not a removal, and no ban follows although the kick named 60 seconds.
TEST_F(SimAdminTest, AKickFromASubChannelMovesTheUserToItsParent) {
  EXPECT_EQ(request(kBoss, PSessKickOff::uri, kickOf(kC, kCorner, 60)),
            (Lines{"309|2 to 1 2 3 4", "43|2 to 1 2 3 4", "100|2 to 1 2 3 4"}));
  EXPECT_EQ(decodeBody<POnSessKickOff2>(last_.sends[0].packet).toSubSid, kRoom);
  const auto moves = decodeBody<PPushSessData>(last_.sends[2].packet).moves;
  // Each pair is the uid and the sub-channel it now sits in.
  EXPECT_EQ(moves, (std::vector<std::pair<uint32_t, uint32_t>>{{kC, kRoom}}));
  EXPECT_EQ(present_.find(kC)->subSid, kRoom);
  EXPECT_TRUE(last_.bans.empty());
  ASSERT_EQ(last_.moved.size(), 1u);
  EXPECT_EQ(last_.moved[0].subSid, kRoom);
  // Out of a first-level sub-channel into the top channel.
  request(kBoss, PSessKickOff::uri, kickOf(kC, kRoom, 60));
  EXPECT_EQ(decodeBody<POnSessKickOff2>(last_.sends[0].packet).toSubSid, kSid);
}

TEST_F(SimAdminTest, DragsAndOwnMovesPushTheMoveAndAskForTheNewQueue) {
  PTuoRen drag;
  drag.a = kB;
  drag.b = 0;  // the simulator names where the user sits
  drag.c = kCorner;
  EXPECT_EQ(request(kHost, PTuoRen::uri, drag), (Lines{"44|2 to 1 2 3 4", "100|2 to 1 2 3 4"}));
  const auto pushed = decodeBody<POnTuoren>(last_.sends[0].packet);
  EXPECT_EQ(pushed.uid, kB);
  // The request said 0; the starting channel comes from the roster, so a client cannot misstate
  // it.
  EXPECT_EQ(pushed.channel1, kRoom);
  EXPECT_EQ(pushed.channel2, kCorner);
  EXPECT_EQ(pushed.uid2, kHost);
  EXPECT_EQ(present_.find(kB)->subSid, kCorner);
  ASSERT_EQ(last_.moved.size(), 1u);
  EXPECT_EQ(last_.moved[0].uid, kB);

  // The user's own move needs no role and is answered first; an unknown target is not.
  PChangeFolder own;
  own.from = kCorner;
  own.to = kSid;
  // The mover gets the answer before the push to everybody. Moving to the top channel stores its
  // sid as the place, not 0.
  EXPECT_EQ(request(kB, PChangeFolder::uri, own), (Lines{"98|2 to 3", "100|2 to 1 2 3 4"}));
  EXPECT_EQ(present_.find(kB)->subSid, kSid);
  // No such sub-channel exists: the asker alone gets 404, and nothing is pushed.
  own.to = 999;
  EXPECT_EQ(request(kB, PChangeFolder::uri, own), (Lines{"98|2 404 to 3"}));
  drag.c = 999;
  // The boss asks, so a missing right cannot be the reason: the 404 is about the target channel.
  EXPECT_EQ(request(kBoss, PTuoRen::uri, drag), (Lines{"44|2 404 to 1"}));
}

TEST_F(SimAdminTest, MutesAndTextRulesArePushedWithTheirActor) {
  UserSwitchBody mute;
  mute.uid = kB;
  mute.disabled = true;
  // Whatever sub-channel the request names, the push carries the one where the target sits, here
  // kRoom.
  mute.subSid = 0xFFFFFFFF;
  EXPECT_EQ(request(kHost, PDisableText::uri, mute), (Lines{"49|2 to 1 2 3 4"}));
  const auto pushed = decodeBody<UserSwitchBody>(last_.sends[0].packet);
  EXPECT_EQ(pushed.actorUid, kHost);
  EXPECT_EQ(pushed.subSid, kRoom);
  EXPECT_TRUE(pushed.disabled);
  EXPECT_TRUE(rules_.isTextMuted(kB, kRoom));
  // A mute is kept per sub-channel, so the same user is not muted in kCorner.
  EXPECT_FALSE(rules_.isTextMuted(kB, kCorner));
  // Voice does not touch text; switching text back on does.
  EXPECT_EQ(request(kHost, PDisableVoice::uri, mute), (Lines{"48|2 to 1 2 3 4"}));
  mute.disabled = false;
  request(kHost, PDisableText::uri, mute);
  EXPECT_FALSE(rules_.isTextMuted(kB, kRoom));

  PSetChannelText mode;
  mode.channel = kRoom;
  mode.type = 4;  // no such mode
  // The host has the right in kRoom, so the mode itself is what fails, and that gets no answer at
  // all.
  EXPECT_TRUE(request(kHost, PSetChannelText::uri, mode).empty());
  mode.type = 2;
  EXPECT_EQ(request(kHost, PSetChannelText::uri, mode), (Lines{"168|2 to 1 2 3 4"}));
  EXPECT_EQ(decodeBody<PSetChannelText>(last_.sends[0].packet).actorUid, kHost);
}

TEST_F(SimAdminTest, RoleChangesUpdateTheRolesAndAreJudgedByThem) {
  PUpdateChanelMember change;
  change.channelId = kSid;
  change.uid = kB;
  change.role = 200;
  change.kind = PUpdateChanelMember::kKindAdded;
  EXPECT_EQ(request(kBoss, PUpdateChanelMember::uri, change), (Lines{"66|7 to 1 2 3 4"}));
  const auto updated = decodeBody<POnMemberUpdated>(last_.sends[0].packet);
  EXPECT_EQ(updated.uid, kB);
  EXPECT_EQ(updated.role, 200u);
  EXPECT_EQ(updated.actorUid, kBoss);
  // The request carries no nick; it is taken from the roster.
  EXPECT_EQ(updated.nick, "b");
  EXPECT_EQ(rules_.roleOf(kB, kSid), 200u);
  // The new role counts at once: B may now kick the sub-channel's 150, who may no longer
  // touch B; the member records carry it.
  EXPECT_EQ(request(kHost, PSessKickOff::uri, kickOf(kB, kRoom, 0)), (Lines{"43|2 403 to 2"}));
  // Three sends mark a carried-out kick; a refusal would be a single one. kB's 200 comes from the
  // top channel and so counts in kRoom, against the host's 150.
  EXPECT_EQ(request(kB, PSessKickOff::uri, kickOf(kHost, kRoom, 0)).size(), 3u);
  // Built from channel_.roles, so the second role appears here only because the change was written
  // into the channel.
  const auto record = proxysim::memberRecord({kB, kRoom, "b"}, kSid, channel_.roles);
  ASSERT_EQ(record.roles.size(), 2u);
  EXPECT_EQ(record.roles[1].role, 200u);

  // Back to a plain member: the statement goes, and a manager's role is replaced too.
  change.role = 25;
  request(kBoss, PUpdateChanelMember::uri, change);
  EXPECT_EQ(rules_.roleOf(kB, kSid), 25u);
  change.channelId = kRoom;
  change.uid = kHost;
  change.role = 88;
  request(kBoss, PUpdateChanelMember::uri, change);
  // The host's 150 came from a manager statement. That has to go when 88 is set, or the channel
  // would state two roles for the same user in kRoom.
  EXPECT_EQ(rules_.roleOf(kHost, kRoom), 88u);
  EXPECT_TRUE(channel_.managers.empty());
}

TEST_F(SimAdminTest, NickChangesAreToldToEverybodyAndShortBodiesChangeNothing) {
  PChangePInfo info;
  info.nick = "bee";
  info.sign = "hello";
  EXPECT_EQ(request(kB, PChangePInfo::uri, info), (Lines{"99|2 to 1 2 3 4"}));
  const auto changed = decodeBody<PPInfoChanged>(last_.sends[0].packet);
  EXPECT_EQ(changed.uid, kB);
  EXPECT_EQ(changed.nick, "bee");
  EXPECT_EQ(changed.sign, "hello");
  // The roster takes the new nick as well, so later pushes and member records use it.
  EXPECT_EQ(present_.find(kB)->nick, "bee");

  // The kick's three 32-bit numbers alone need 12 bytes, so 9 cannot hold the body. request()
  // encodes whole bodies, hence the direct call.
  const std::string whole = proxysim::bodyOf(kickOf(kB, kSid, 60));
  AdminEffects fx;
  // The body must be unpacked before anything is changed. The error leaves onRequest() with no
  // packet queued and kB still in the roster, and handling it is up to the caller.
  EXPECT_THROW(rules_.onRequest(kBoss, PSessKickOff::uri, whole.substr(0, 9), present_, fx),
               sox::UnpackError);
  EXPECT_TRUE(fx.sends.empty());
  EXPECT_NE(present_.find(kB), nullptr);
}

TEST(SimAdminChannelFile, AuthAndDenyStatements) {
  const auto ok = proxysim::parseChannel(
      "sid 500\n"
      "auth 255 25 7\n"
      "auth 200 25 8\n"
      "deny 9 4\n"
      "deny 10 0xFFFFFFFFFFFFFFFF\n");
  // An assertion that stops the test, because the lines after it dereference the channel.
  ASSERT_TRUE(ok.channel) << ok.error;
  ASSERT_EQ(ok.channel->auths.size(), 2u);
  EXPECT_EQ(ok.channel->auths[1].roleA, 200u);
  EXPECT_EQ(ok.channel->auths[1].code, 8u);
  EXPECT_EQ(ok.channel->denies.at(9), 4u);
  // Masks may be hexadecimal and use all 64 bits; 0xFFFFFFFFFFFFFFFF is the largest one accepted.
  EXPECT_EQ(ok.channel->denies.at(10), ~uint64_t{0});
  // The channel information serves the triples.
  const auto info = proxysim::buildChannelInfo(*ok.channel, 500);
  EXPECT_EQ(info.authCodes, (std::vector<AuthCode>{{255, 25, 7}, {200, 25, 8}}));

  const struct {
    const char* text;
    const char* error;
  } bad[] = {
      {"sid 1\nauth 255 25\n", "line 2: auth needs two roles and a code"},
      {"sid 1\n\nauth 255 25 x\n", "line 3: auth needs two roles and a code"},
      {"sid 1\nauth 1 2 3 4\n", "line 2: auth needs two roles and a code"},
      {"sid 1\ndeny 9\n", "line 2: deny needs a uid above 0 and a mask of 64 bits"},
      {"sid 1\ndeny 0 4\n", "line 2: deny needs a uid above 0 and a mask of 64 bits"},
      {"sid 1\ndeny 9 0x1FFFFFFFFFFFFFFFF\n",
       "line 2: deny needs a uid above 0 and a mask of 64 bits"},
      {"sid 1\ndeny 9 18446744073709551616\n",
       "line 2: deny needs a uid above 0 and a mask of 64 bits"},
      {"sid 1\ndeny 9 -1\n", "line 2: deny needs a uid above 0 and a mask of 64 bits"},
  };
  for (const auto& c : bad) {
    const auto r = proxysim::parseChannel(c.text);
    // One bad line leaves no channel at all, not one built from the lines before it.
    EXPECT_FALSE(r.channel) << c.text;
    EXPECT_EQ(r.error, c.error) << c.text;
  }
}

}  // namespace
