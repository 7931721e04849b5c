// The records and packets of the app platform: field order, the bool and u64 forms, maps,
// truncation, and the host's record of an added app.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "packets_bytes.h"
#include "session/packets/app_packets.h"

namespace {

using namespace protocol::session;
using namespace packets_test;
using ovraplugin::appMgr::PluginAppPack;
using ovraplugin::appMgr::PluginAppPackMap;
using ovraplugin::appMgr::PluginSid2Apps;
using ovraplugin::appMgr::PluginSid2AppsMap;
using ovraplugin::appMgr::PluginSidAttr;
using ovraplugin::appMgr::PluginVerItem;

// Fills the three numbers with v, v + 1 and v + 2, so version(4, ...) carries 4, 5, 6. Because
// neighbours differ, two number fields written in the wrong order change the bytes and fail the
// layout comparisons below.
VersionItem version(uint32_t v, const std::string& t1, const std::string& t2) {
  VersionItem item;
  item.value1 = v;
  item.value2 = v + 1;
  item.value3 = v + 2;
  item.text1 = t1;
  item.text2 = t2;
  return item;
}

// Gives the neighbouring fields distinct values so that a swap shows up in the encoded body. Only
// the app id, the server list and the sdk version vary by caller. The layout test for the plugin
// pack spells out these constants again, so a change here must be repeated there.
PluginAppInfo pluginApp(uint32_t appId, std::vector<uint64_t> servers, uint16_t sdk) {
  PluginAppInfo app;
  app.appId = appId;
  app.text1 = "name";
  app.text2 = "t2";
  app.text3 = "t3";
  app.value1 = 11;
  app.value2 = 12;
  app.value3 = 13;
  app.value4 = 14;
  // Positional initialisation: the values must follow the declaration order of the version struct,
  // which is also the order expected on the wire (1, a, b, c, 2, 3, d).
  app.versions.push_back({1, "a", "b", "c", 2, 3, "d"});
  app.value5 = 15;
  app.flag = true;
  app.serverIds = std::move(servers);
  app.sdkVersion = sdk;
  app.text4 = "t4";
  return app;
}

// The two halves of the server id differ (high word 2, low word 1), so writing the high word first
// would fail. The second text is left unset to show that an empty text still takes up its length
// field.
TEST(AppRecords, AppInfoPackFieldOrderWithTheServerLowWordFirst) {
  AppInfoPack pack;
  pack.appId = 7;
  pack.serverId = 0x0000000200000001ull;
  pack.text1 = "a";
  pack.value = 5;
  pack.versions.push_back(version(1, "x", "y"));
  pack.flag = true;
  const std::string expected = Bytes()
                                   .u32(7)
                                   .u32(1)
                                   .u32(2)  // the server id, low word first
                                   .str("a")
                                   .str("")
                                   .u32(5)
                                   .u32(1)
                                   .u32(1)
                                   .u32(2)
                                   .u32(3)
                                   .str("x")
                                   .str("y")
                                   .u8(1);
  EXPECT_EQ(toHex(bodyOf(pack)), toHex(expected));
  // Decodes the hand-built bytes and not the encoder's output, so a word order that was wrong in
  // both directions could not cancel itself out.
  EXPECT_EQ(decode<AppInfoPack>(expected).serverId, 0x0000000200000001ull);
}

TEST(AppRecords, ABoolByteOfTwoReadsTrueAndIsWrittenBackAsOne) {
  AppInfoPack3 pack;
  std::string body = bodyOf(pack);
  // The flag is the last field of this record, so the last byte of the body can be patched
  // directly. A field added after it would make this line change something else.
  body.back() = 2;
  const AppInfoPack3 read = decode<AppInfoPack3>(body);
  EXPECT_TRUE(read.flag);
  EXPECT_EQ(static_cast<uint8_t>(bodyOf(read).back()), 1);
}

// The whole body is the 32-bit count of an empty server list; an empty list is written as a zero
// count, not left out.
TEST(AppRecords, AServerUpdateWithoutServersIsFourZeroBytes) {
  EXPECT_EQ(toHex(bodyOf(PAppSdkInfo())), "00 00 00 00");
}

TEST(AppRecords, AVersionCountLargerThanTheBytesFails) {
  // The offset patched below works out as 4 + 8 + 2 + 2 + 4 = 20, each empty text being just its
  // 2-byte length. The count then claims a million versions while the bytes of only one follow.
  // Setting any text before the count would shift that offset.
  AppInfoPack pack;
  pack.versions.push_back(version(1, "x", "y"));
  std::string body = bodyOf(pack);
  // The count sits after app id, server id, two empty texts and the value.
  sox::storeLe32(&body[4 + 8 + 2 + 2 + 4], 1000000);
  // decodeError yields "no error" when decoding succeeds, so this accepts any failure without
  // tying the test to its wording.
  EXPECT_NE(decodeError<AppInfoPack>(body), "no error");
}

// Widths matter as well as order here: value1 is 32 bits wide but value2 to value4 are 16. The
// server id 0x100000005 comes out as 5 and then 1, low word first, and text4 follows the sdk
// version at the very end.
TEST(AppRecords, PluginPackFieldOrder) {
  PluginAppPack pack;
  // The helper returns the base record, so the cast assigns just that part of the derived pack.
  static_cast<PluginAppInfo&>(pack) = pluginApp(9, {0x100000005ull}, 3);
  const std::string expected = Bytes()
                                   .u32(9)
                                   .str("name")
                                   .str("t2")
                                   .str("t3")
                                   .u32(11)
                                   .u16(12)
                                   .u16(13)
                                   .u16(14)
                                   .u32(1)  // one version
                                   .u32(1)
                                   .str("a")
                                   .str("b")
                                   .str("c")
                                   .u32(2)
                                   .u32(3)
                                   .str("d")
                                   .u32(15)
                                   .u8(1)
                                   .u32(1)  // one server
                                   .u32(5)
                                   .u32(1)
                                   .u16(3)
                                   .str("t4");
  EXPECT_EQ(toHex(bodyOf(pack)), toHex(expected));
}

// Sid 20 is inserted before 10 yet 10 is written first: sids go out in ascending order. The apps
// under a sid keep their given order, so 20 is followed by its count 2 and then 3, 1. The
// attribute map comes after all sids with a count of its own.
TEST(AppRecords, SidListWritesAppsBySidThenAttributes) {
  PluginSid2AppsMap map;
  map.appsBySid[20] = {3, 1};
  map.appsBySid[10] = {2};
  map.attrs[4] = {6, "k"};
  const std::string expected =
      Bytes().u32(2).u32(10).u32(1).u32(2).u32(20).u32(2).u32(3).u32(1).u32(1).u32(4).u32(6).str(
          "k");
  EXPECT_EQ(toHex(bodyOf(map)), toHex(expected));
}

// The key precedes each pack and is independent of the app id inside it. Both entries use key 5,
// but the second pack holds app id 6 and sdk version 3, so a reader that overwrote the first entry
// would be caught by either value.
TEST(AppRecords, ARepeatedAppIdKeepsTheFirstPack) {
  PluginAppPack first;
  static_cast<PluginAppInfo&>(first) = pluginApp(5, {1}, 2);
  PluginAppPack second;
  static_cast<PluginAppInfo&>(second) = pluginApp(6, {2}, 3);
  const std::string body =
      Bytes().u32(2).u32(5).raw(bodyOf(first)).u32(5).raw(bodyOf(second)).str();
  const PluginAppPackMap map = decode<PluginAppPackMap>(body);
  ASSERT_EQ(map.packs.size(), 1u);
  EXPECT_EQ(map.packs.at(5).appId, 5u);
  EXPECT_EQ(map.packs.at(5).sdkVersion, 2);
}

// After listA (count 1, entry 9) the zero word is the empty listB. The server id is plain
// little-endian, platformFlag takes two bytes, and the payload has a 4-byte length in front,
// unlike the 2-byte length of the records' short texts.
TEST(AppPackets, UserMessageLayout) {
  PUserMsg3 m;
  m.listA = {9};
  m.serverId = 0x1122334455667788ull;
  m.value1 = 1;
  m.platformFlag = 1;
  m.value2 = 2;
  m.value3 = 3;
  m.payload = "ab";
  EXPECT_EQ(toHex(bodyOf(m)),
            "01 00 00 00 09 00 00 00 00 00 00 00 88 77 66 55 44 33 22 11 "
            "01 00 00 00 01 00 02 00 00 00 03 00 00 00 02 00 00 00 61 62");
  // The ids are compared with literal numbers, so an edit to a packet's constant fails here even
  // though both directions of the code would still agree with each other.
  EXPECT_EQ(PUserMsg3::uri, 2585602u);
  EXPECT_EQ(PAppMsgToClient::uri, 2611202u);
  EXPECT_EQ(PAppMsgToSDK::uri, 2611458u);
  EXPECT_EQ(PAddAppReq::uri, 256978u);
  EXPECT_EQ(PDelAppReq::uri, 257490u);
}

// The two id lists behave differently: appIds keeps the order given (4, 3), while ids assigned as
// 8, 7 is written ascending as 7, 8. The length fields are sent as set, without being derived from
// the texts: packLength is 100 although packText is one byte.
TEST(AppPackets, AddRequestLayout) {
  PAddAppReq req;
  req.requestValue = 1;
  req.packText = "P";
  req.sidListText = "S";
  req.appIds = {4, 3};
  req.packZipped = 1;
  req.packLength = 100;
  req.sidListZipped = 0;
  req.sidListLength = 1;
  req.ids = {8, 7};
  req.value = 9;
  req.text = "end";
  const std::string expected = Bytes()
                                   .u32(1)
                                   .str32("P")
                                   .str32("S")
                                   .u32(2)
                                   .u32(4)
                                   .u32(3)
                                   .u8(1)
                                   .u32(100)
                                   .u8(0)
                                   .u32(1)
                                   .u32(2)
                                   .u32(7)
                                   .u32(8)
                                   .u32(9)
                                   .str32("end");
  EXPECT_EQ(toHex(bodyOf(req)), toHex(expected));
}

// bodySize is compared with the real encoding, so a field added to the packet must be counted in
// both. Several servers and a long data block make a miscounted element or length visible.
TEST(AppPackets, SdkMessageSizeMatchesItsBody) {
  PAppMsgToSDK m;
  m.serverIds = {1, 2, 3};
  m.text = "abc";
  m.data = std::string(1000, 'd');
  EXPECT_EQ(m.bodySize(), bodyOf(m).size());
}

// Every record and packet: written, read and written again gives the same bytes, and every
// body cut short fails to decode.
template <class P>
void checkRecord(const char* name, const P& sample) {
  SCOPED_TRACE(name);
  roundTrip(sample);
  const std::string body = bodyOf(sample);
  // Cuts run from the empty body up to one byte short of the full one. This demands that no
  // trailing field be optional. A failed assertion leaves only this helper, so the records checked
  // after it still run.
  for (size_t cut = 0; cut < body.size(); ++cut)
    ASSERT_NE(decodeError<P>(body.substr(0, cut)), "no error") << "cut at " << cut;
}

// The lists and maps are mostly filled, since an empty one would exercise its count but none of
// its elements. A new record needs a sample here and a checkRecord call below.
TEST(AppRecords, EveryRecordRoundTripsAndFailsWhenCut) {
  AppInfoPack v2;
  v2.appId = 1;
  v2.serverId = 2;
  v2.text1 = "one";
  v2.versions = {version(1, "a", "b"), version(4, "", "c")};
  AppInfoPack3 v3;
  v3.appId = 3;
  v3.serverIds = {5, 4};
  v3.text2 = "two";
  v3.versions = {version(7, "d", "")};
  v3.flag = true;
  PAppSdkInfo update;
  update.serverIds = {9, 8};
  PluginVerItem verItem;
  static_cast<PluginVersionInfo&>(verItem) = {1, "a", "b", "c", 2, 3, "d"};
  PluginSidAttr attr;
  attr.value = 3;
  attr.text = "attr";
  PluginSid2Apps sidApps;
  sidApps.appIds = {1, 2};
  PluginAppPack pack;
  static_cast<PluginAppInfo&>(pack) = pluginApp(4, {6, 7}, 2);
  PluginAppPackMap packs;
  packs.packs[4] = pluginApp(4, {6}, 2);
  // An app without servers next to one that has them, so an empty list inside a map entry is
  // covered too.
  packs.packs[2] = pluginApp(2, {}, 3);
  PluginSid2AppsMap sidList;
  sidList.appsBySid[1] = {4, 2};
  sidList.attrs[1] = {1, "x"};
  PUserMsg3 userMsg;
  // Fills listB, which the layout test leaves empty.
  userMsg.listB = {1};
  userMsg.payload = "payload";
  PAppMsgToClient toClient;
  toClient.list = {1, 2};
  toClient.appId = 3;
  toClient.serverId = 4;
  toClient.sequence = 5;
  toClient.appMsgType = 3;
  toClient.data = "data";
  PAppMsgToSDK toSdk;
  toSdk.topSid = 1;
  toSdk.serverIds = {2};
  toSdk.data = "data";
  PAddAppReq add;
  add.packText = "p";
  add.appIds = {1};
  add.ids = {2};
  add.text = "t";
  PDelAppReq del;
  del.sidListText = "s";
  del.appIds = {3};
  del.text = "t";
  AppServerMsgHead head;
  head.sequence = 1;
  AppServerData serverData;
  serverData.data = "d";
  AppClientMsg clientMsg;
  clientMsg.data = "d";

  checkRecord("VersionItem", version(1, "a", "b"));
  checkRecord("AppInfoPack", v2);
  checkRecord("AppInfoPack3", v3);
  checkRecord("PAppSdkInfo", update);
  checkRecord("PluginVerItem", verItem);
  checkRecord("PluginSidAttr", attr);
  checkRecord("PluginSid2Apps", sidApps);
  checkRecord("PluginAppPack", pack);
  checkRecord("PluginAppPackMap", packs);
  checkRecord("PluginSid2AppsMap", sidList);
  checkRecord("PUserMsg3", userMsg);
  checkRecord("PAppMsgToClient", toClient);
  checkRecord("PAppMsgToSDK", toSdk);
  checkRecord("PAddAppReq", add);
  checkRecord("PDelAppReq", del);
  checkRecord("AppServerMsgHead", head);
  checkRecord("AppServerData", serverData);
  checkRecord("AppClientMsg", clientMsg);
}

// The app's texts and each version's second text are converted from UTF-8 to UTF-16: the five
// bytes of the first text become four units, and the three bytes e2 82 ac become the single unit
// 20ac. The first text of a version is passed through unconverted.
TEST(AppRecords, TheHostRecordHasWideTextsAndKeepsTheFirstVersionTextAsBytes) {
  AppInfoPack3 pack;
  pack.appId = 12;
  pack.serverIds = {1};
  pack.text1 = "Caf\xc3\xa9";
  pack.text2 = "\xe2\x82\xac";
  pack.value = 4;
  pack.versions = {version(1, "v\xc3\xa9", "w\xc3\xa9"), version(5, "", "z")};
  pack.flag = true;
  const AppInfo app = appInfoOf(pack);
  EXPECT_EQ(app.appId, 12u);
  EXPECT_EQ(app.text1, u"Caf\u00e9");
  EXPECT_EQ(app.text2, u"\u20ac");
  EXPECT_EQ(app.value, 4u);
  EXPECT_TRUE(app.flag);
  ASSERT_EQ(app.versions.size(), 2u);
  EXPECT_EQ(app.versions[0].value1, 1u);
  EXPECT_EQ(app.versions[0].value2, 2u);
  EXPECT_EQ(app.versions[0].value3, 3u);
  // Still the three original bytes, so host code must not treat this text like the wide one beside
  // it.
  EXPECT_EQ(app.versions[0].text1, "v\xc3\xa9");
  EXPECT_EQ(app.versions[0].text2, u"w\u00e9");
  EXPECT_EQ(app.versions[1].value1, 5u);
  EXPECT_EQ(app.versions[1].text2, u"z");
}

}  // namespace
