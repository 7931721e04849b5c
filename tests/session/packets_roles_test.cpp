// The packets of roles, managers, permissions, member roles and channel properties.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "packets_bytes.h"
#include "session/packets/channel_prop_packets.h"
#include "session/packets/role_packets.h"

namespace {

using namespace protocol::session;
using namespace packets_test;

TEST(RolePackets, UpdateChanelMemberLayout) {
  PUpdateChanelMember p;
  p.channelId = 7;
  p.uid = 0x01020304;
  p.role = 150;
  p.kind = PUpdateChanelMember::kKindChanged;
  // The third word is a field this test leaves at zero. Role and kind are 16 bits each, so 150 is
  // 96 00 and the changed kind is 03 00.
  EXPECT_EQ(toHex(bodyOf(p)), "07 00 00 00 04 03 02 01 00 00 00 00 96 00 03 00");
  // 16903 is 66 * 256 + 7, so the service byte of this packet is 7.
  EXPECT_EQ(PUpdateChanelMember::uri, 16903u);
}

TEST(RolePackets, OnSyncManagersLayoutAndEmptyList) {
  POnSyncManagers p;
  PRolerMini m;
  m.uid = 9;
  m.nick = "ab";
  m.flag = 1;
  m.role = 175;
  p.managers = {m};
  p.channelId = 0x10;
  // The channel id follows the list, so its position depends on the nicks. Each nick has a 16-bit
  // length, the flag is one byte, and role 175 is af 00.
  EXPECT_EQ(toHex(bodyOf(p)), "01 00 00 00 09 00 00 00 02 00 61 62 01 af 00 10 00 00 00");
  const POnSyncManagers back = roundTrip(p);
  ASSERT_EQ(back.managers.size(), 1u);
  EXPECT_EQ(back.managers[0].nick, "ab");
  EXPECT_EQ(back.managers[0].role, 175);

  const POnSyncManagers none = decode<POnSyncManagers>(Bytes().u32(0).u32(5));
  EXPECT_TRUE(none.managers.empty());
  // With a count of zero the next word is already the channel id.
  EXPECT_EQ(none.channelId, 5u);
}

TEST(RolePackets, EveryPacketRoundTrips) {
  PNewRolers2 r2;
  r2.uid = 1;
  r2.value2 = 2;
  r2.value3 = 3;
  r2.roles = {{7, 100}, {0, 400}};
  r2.value4 = 4;
  r2.value5 = 5;
  const PNewRolers2 r2back = roundTrip(r2);
  EXPECT_EQ(r2back.roles, r2.roles);
  EXPECT_EQ(r2back.value4, 4u);
  // PNewRolers reads the leading fields of PNewRolers2.
  size_t left = 0;
  const PNewRolers r = decode<PNewRolers>(bodyOf(r2), &left);
  EXPECT_EQ(r.roles, r2.roles);
  // The shorter packet stops after the role map. The eight bytes left over are value4 and value5,
  // four bytes each.
  EXPECT_EQ(left, 8u);

  PSessionPermission perm;
  perm.uid = 8;
  // Every byte of the value differs, so swapped halves or a cut to 32 bits could not go unnoticed.
  perm.permission = 0x1122334455667788ull;
  perm.mapA[3] = 4;
  perm.mapB[5] = 6;
  const PSessionPermission permBack = roundTrip(perm);
  EXPECT_EQ(permBack.permission, perm.permission);
  EXPECT_EQ(permBack.mapB, perm.mapB);

  POnMemberUpdated upd;
  upd.channelId = 3;
  upd.uid = 4;
  upd.actorUid = 5;
  upd.role = 25;
  upd.kind = 2;
  upd.nick = "n";
  upd.flag = 9;
  EXPECT_EQ(roundTrip(upd).nick, "n");

  PSyncUserRole sync;
  sync.uid = 1;
  sync.sid = 2;
  // Only uid and sid are set here; the 0 and the 1 that follow are the defaults of the remaining
  // fields.
  EXPECT_EQ(toHex(bodyOf(sync)), "01 00 00 00 02 00 00 00 00 00 00 00 01 00 00 00");

  POnChanelInfoUpdated info;
  info.channelId = 11;
  info.uid = 12;
  // Key 260 does not fit in one byte; a key cut to eight bits would come back as 4.
  info.properties.props[260] = "hello";
  EXPECT_EQ(roundTrip(info).properties.props, info.properties.props);

  PPInfoChanged pinfo;
  pinfo.nick = "x";
  pinfo.sign = "y";
  pinfo.attrByte = 3;
  pinfo.uid = 77;
  EXPECT_EQ(roundTrip(pinfo).uid, 77u);

  PCreateSubChannel create;
  create.name = "room";
  create.parentId = 42;
  // The kind is not set above, so this checks that the default is the sub-channel kind and that it
  // survives packing.
  EXPECT_EQ(roundTrip(create).kind, PCreateSubChannel::kSubChannelKind);

  PDismissSubChannel dismiss;
  dismiss.subSid = 0x0A;
  EXPECT_EQ(toHex(bodyOf(dismiss)), "0a 00 00 00");
  PSyncManagers ask;
  ask.channelId = 0x0A;
  // Both bodies are a lone channel id, so the two packets can be told apart only by the URI in the
  // header.
  EXPECT_EQ(bodyOf(ask), bodyOf(dismiss));
}

// Each received packet, cut short or with a count beyond its data, fails to decode.
TEST(RolePackets, TruncatedOrOvercountedBodiesThrow) {
  PNewRolers rolers;
  rolers.roles = {{1, 100}};
  POnSyncManagers managers;
  // One default record is enough to put cuts inside a list element as well as inside the count and
  // the channel id.
  managers.managers.resize(1);
  PNewRolers2 rolers2;
  rolers2.roles = rolers.roles;
  PSessionPermission perm;
  perm.mapA[1] = 1;
  PUpdateUserPermission userPerm;
  POnMemberUpdated member;
  member.nick = "nick";
  POnChanelInfoUpdated info;
  info.properties.props[1] = "v";
  PSettleGuildRes2 settle;
  PPInfoChanged pinfo;
  // The table holds the decoder of each packet type behind one signature, so a single loop can
  // serve them all. The member shares its name with the helper template but does not hide it in
  // the initializers, which lie outside the struct.
  const struct {
    const char* name;
    std::string body;
    std::function<std::string(const std::string&)> decodeError;
  } cases[] = {
      {"PNewRolers", bodyOf(rolers), decodeError<PNewRolers>},
      {"PNewRolers2", bodyOf(rolers2), decodeError<PNewRolers2>},
      {"POnSyncManagers", bodyOf(managers), decodeError<POnSyncManagers>},
      {"PSessionPermission", bodyOf(perm), decodeError<PSessionPermission>},
      {"PUpdateUserPermission", bodyOf(userPerm), decodeError<PUpdateUserPermission>},
      {"POnMemberUpdated", bodyOf(member), decodeError<POnMemberUpdated>},
      {"POnChanelInfoUpdated", bodyOf(info), decodeError<POnChanelInfoUpdated>},
      {"PSettleGuildRes2", bodyOf(settle), decodeError<PSettleGuildRes2>},
      {"PPInfoChanged", bodyOf(pinfo), decodeError<PPInfoChanged>},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string& whole = c.body;
    // The whole body has to decode first. If it were malformed already, every shorter body would
    // fail too and the loop below would prove nothing.
    EXPECT_EQ(c.decodeError(whole), "no error");
    // Every shorter body throws.
    for (size_t n = 0; n < whole.size(); ++n)
      EXPECT_NE(c.decodeError(whole.substr(0, n)), "no error") << "cut at " << n;
  }
  // A count far beyond the data fails at the first element that does not fit, without
  // reserving for the count.
  EXPECT_NE(decodeError<PNewRolers>(Bytes().u32(1).u32(2).u32(3).u32(0xFFFFFFFF).u32(7)),
            "no error");
  // The single word after the count is taken as the first manager's uid, and its nick is then
  // missing.
  EXPECT_NE(decodeError<POnSyncManagers>(Bytes().u32(0x7FFFFFFF).u32(1)), "no error");
  // Channel id and uid are there, but not even the first property key follows the count.
  EXPECT_NE(decodeError<POnChanelInfoUpdated>(Bytes().u32(1).u32(2).u32(0xFFFFFFFF)), "no error");
}

}  // namespace
