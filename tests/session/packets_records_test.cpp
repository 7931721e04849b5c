/*
 * Checks the exact bytes of address, property and channel-user records, and what decoding makes of
 * them. Each test fills a record, packs it with bodyOf and compares the result with little-endian
 * bytes written out by hand, then usually decodes it again through roundTrip. Hand-made bodies
 * cover input that packing would not produce, such as repeated map keys, mixed channel groups and
 * counts larger than the data. Maps are packed in ascending key order whatever the order of
 * insertion. The tests share no mutable state; the service-proxy list test gets a fresh sample
 * from a helper on each call.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "packets_bytes.h"
#include "session/packets/role_records.h"
#include "session/packets/service_proxy_packets.h"
#include "transport/media_proxy_info.h"

namespace {

using namespace protocol::session;
using namespace packets_test;
using protocol::corpsservice::UserAdditionProperty;

// ---- Service-proxy records ----

TEST(ServiceProxyRecords, EmptyAddressListIsTwoZeroCounts) {
  // Each of the two lists writes its 32-bit count even when empty, hence eight zero bytes.
  EXPECT_EQ(bodyOf(PServiceAddrList()), std::string(8, '\0'));
}

TEST(ServiceProxyRecords, AddressWritesIpThenPortList) {
  PServiceAddr addr;
  addr.ip = 1;
  addr.ports = {5000};
  // The port count takes four bytes but a port only two, low byte first: 5000 is 0x1388 and goes
  // out as 88 13.
  EXPECT_EQ(toHex(bodyOf(addr)), "01 00 00 00 01 00 00 00 88 13");
  EXPECT_EQ(roundTrip(addr), addr);
}

TEST(ServiceProxyRecords, ServiceAddressesByTypeRoundTrip) {
  PType2ServiceAddr p;
  PServiceAddr a;
  a.ip = 0x0100007F;
  a.ports = {1, 2};
  PServiceAddr b;
  b.ip = 0x0200007F;
  p.addrs[9].firstList = {a};
  p.addrs[9].secondList = {b, a};
  p.addrs[4].secondList = {b};
  // Type 9 was inserted before type 4, so the check of the first eight bytes, the map count and
  // the first key, proves that the order comes from the key.
  const std::string body = bodyOf(p);
  // Ascending service types: 4 first.
  EXPECT_EQ(body.substr(0, 8), Bytes().u32(2).u32(4).str());
  const PType2ServiceAddr back = roundTrip(p);
  EXPECT_EQ(back.addrs, p.addrs);

  // A copy is independent of its source.
  PType2ServiceAddr copy(p);
  // Clearing the source would also empty the copy if the two shared their storage.
  p.addrs.clear();
  EXPECT_EQ(copy.addrs, back.addrs);
}

TEST(ServiceProxyRecords, ProxyAddressLayout) {
  PServiceProxys list;
  PServiceProxyAddr addr;
  addr.ip = 7;
  addr.value = 8;
  addr.firstPorts = {80};
  addr.secondPorts = {81, 82};
  list.proxies = {addr};
  // Each port list has its own count, so the two can differ in length. The single proxy takes 22
  // bytes after the list's four-byte count.
  EXPECT_EQ(bodyOf(list), Bytes().u32(1).u32(7).u32(8).u32(1).u16(80).u32(2).u16(81).u16(82).str());
  EXPECT_EQ(roundTrip(list), list);
}

TEST(ServiceProxyRecords, RepeatedKeyKeepsTheFirstValue) {
  // Three pairs are announced and key 1 comes twice, so two entries remain. The later "private"
  // must not replace "captain".
  const UserAdditionProperty prop = decode<UserAdditionProperty>(
      Bytes().u32(3).u32(1).str("captain").u32(2).str("x").u32(1).str("private"));
  EXPECT_EQ(prop.props.size(), 2u);
  EXPECT_EQ(prop.props.at(UserAdditionProperty::kTitleKey), "captain");

  // Each type holds two address lists. Here the first list has one address without ports and the
  // second is empty, so type 5 reads as 5, 1, 11, 0, 0 and then comes again with ip 22.
  const PType2ServiceAddr types = decode<PType2ServiceAddr>(
      Bytes().u32(2).u32(5).u32(1).u32(11).u32(0).u32(0).u32(5).u32(1).u32(22).u32(0).u32(0));
  ASSERT_EQ(types.addrs.at(5).firstList.size(), 1u);
  EXPECT_EQ(types.addrs.at(5).firstList[0].ip, 11u);
}

TEST(ServiceProxyRecords, MemberPropertiesWriteKeysInOrder) {
  UserAdditionProperty prop;
  prop.props[UserAdditionProperty::kTitleKey] = "captain";
  prop.props[0] = "";
  // Key 0 was inserted last but is written first, and its empty value still takes up an entry with
  // a zero length. Keys of this record are 32 bits wide, unlike the 16-bit keys of the channel
  // property bags.
  EXPECT_EQ(bodyOf(prop), Bytes().u32(2).u32(0).str("").u32(1).str("captain").str());
  EXPECT_EQ(roundTrip(prop).props, prop.props);
}

TEST(ServiceProxyRecords, CountLargerThanTheDataFails) {
  // One complete proxy is present, with ip 1, value 2 and two empty port lists. The decode
  // therefore fails on the ip of the second.
  EXPECT_EQ(decodeError<PServiceProxys>(Bytes().u32(1000000).u32(1).u32(2).u32(0).u32(0)),
            "pop_uint32: not enough data");
  EXPECT_EQ(decodeError<UserAdditionProperty>(Bytes().u32(0xFFFFFFFF).u32(1).str("a")),
            "pop_uint32: not enough data");
  // The first list is empty; the second announces two addresses and holds one, so the ip of the
  // missing one cannot be read.
  EXPECT_EQ(decodeError<PServiceAddrList>(Bytes().u32(0).u32(2).u32(1).u32(0)),
            "pop_uint32: not enough data");
}

// ---- The service-proxy list and its optional groups ----

PServiceProxyAddrList2 sampleList() {
  // The numbers differ from field to field so that two swapped fields change the bytes. The
  // proxiesA map stays empty to show that its zero count is still written.
  PServiceProxyAddrList2 list;
  list.kind = 1;
  list.serviceTypes = {2};
  PServiceProxyAddr addr;
  addr.ip = 3;
  list.proxiesB[2].proxies = {addr};
  list.pairsByType[2] = {10, 20};
  list.value1 = 31;
  list.value2 = 32;
  list.pairsA = {{1, 2}};
  list.pairsB = {{3, 4}, {5, 6}};
  list.value3 = 33;
  list.value4 = 34;
  return list;
}

TEST(ServiceProxyList, OptionalGroupsAreReadWholeOrNotAtAll) {
  const std::string full = bodyOf(sampleList());
  const std::string head = Bytes()
                               .u8(1)
                               .u32(1)
                               .u16(2)  // serviceTypes {2}
                               .u32(0)  // proxiesA
                               .u32(1)
                               .u16(2)
                               .u32(1)
                               .u32(3)
                               .u32(0)
                               .u32(0)
                               .u32(0)  // proxiesB {2: [{3, 0, [], []}]}
                               .u32(1)
                               .u16(2)
                               .u32(10)
                               .u32(20);  // pairsByType {2: (10, 20)}
  // The first group is two values, then the two pair lists with their counts. The second group is
  // two plain words, so a body can end after the head, after the first group or after the second.
  const std::string group1 =
      Bytes().u32(31).u32(32).u32(1).u32(1).u32(2).u32(2).u32(3).u32(4).u32(5).u32(6);
  const std::string group2 = Bytes().u32(33).u32(34);
  // This must hold before going on, because the lengths of these pieces are used below as cutting
  // points in the full body.
  ASSERT_EQ(toHex(full), toHex(head + group1 + group2));

  const PServiceProxyAddrList2 bare = decode<PServiceProxyAddrList2>(head);
  EXPECT_EQ(bare.pairsByType.at(2), std::make_pair(10u, 20u));
  // A body that ends with the head decodes without error and leaves the fields of both groups at
  // zero or empty.
  EXPECT_EQ(bare.value1 + bare.value2 + bare.value3 + bare.value4, 0u);
  EXPECT_TRUE(bare.pairsA.empty());
  EXPECT_TRUE(bare.pairsB.empty());

  const PServiceProxyAddrList2 one = decode<PServiceProxyAddrList2>(head + group1);
  EXPECT_EQ(one.value1, 31u);
  EXPECT_EQ(one.pairsB.size(), 2u);
  // Ending exactly after the first group is valid too, and the second group keeps its zeros.
  EXPECT_EQ(one.value3 + one.value4, 0u);

  const PServiceProxyAddrList2 both = roundTrip(sampleList());
  EXPECT_EQ(both.value3, 33u);
  EXPECT_EQ(both.value4, 34u);
  EXPECT_EQ(both.proxiesB.at(2), sampleList().proxiesB.at(2));

  // A group that starts but does not finish fails.
  for (size_t cut :
       {head.size() + 4, head.size() + group1.size() - 4, head.size() + group1.size() + 4}) {
    // The cuts fall after value1, before the last word of pairsB, and between value3 and value4.
    // Once a group's first word is there, the rest of that group is required.
    EXPECT_EQ(decodeError<PServiceProxyAddrList2>(full.substr(0, cut)),
              "pop_uint32: not enough data")
        << "cut at " << cut;
  }
}

// ---- Records of the channel information ----

TEST(ChannelUserMap, WritesTheChannelBeforeEveryUid) {
  ChannelUserMap map;
  map.users = {{7, {1, 2}}, {9, {3}}};
  const std::string body = bodyOf(map);
  // The outer count is of groups and the inner one of pairs, each pair being a channel and a uid.
  // That makes 1 + (1 + 4) + (1 + 2) = 9 words.
  EXPECT_EQ(body, Bytes().u32(2).u32(2).u32(7).u32(1).u32(7).u32(2).u32(1).u32(9).u32(3).str());
  EXPECT_EQ(body.size(), 9u * 4);
  EXPECT_EQ(roundTrip(map).users, map.users);
}

TEST(ChannelUserMap, EachUidGoesToThePairsOwnChannel) {
  // One group of three pairs naming channels 7, 8 and 7; then an empty group.
  const ChannelUserMap map = decode<ChannelUserMap>(
      Bytes().u32(2).u32(3).u32(7).u32(1).u32(8).u32(2).u32(7).u32(3).u32(0));
  // Channel 7 collects uids 1 and 3 although a pair for channel 8 stands between them. The group
  // with no pairs names no channel, so it adds no entry.
  EXPECT_EQ(map.users, (std::map<uint32_t, std::set<uint32_t>>{{7, {1, 3}}, {8, {2}}}));
}

TEST(ChannelUserMap, EmptySetIsNotWrittenBack) {
  ChannelUserMap map;
  // A channel id travels only inside its pairs, so a channel without users has nothing to carry
  // its id and is lost on a round trip.
  map.users[5] = {};
  map.users[6] = {1};
  const ChannelUserMap back = decode<ChannelUserMap>(bodyOf(map));
  EXPECT_EQ(back.users, (std::map<uint32_t, std::set<uint32_t>>{{6, {1}}}));
}

TEST(ChannelUserMap, CountsLargerThanTheDataFail) {
  // The two zeros are read as two empty groups, and the count of the third group is where the data
  // runs out.
  EXPECT_EQ(decodeError<ChannelUserMap>(Bytes().u32(0xFFFFFFFF).u32(0).u32(0)),
            "pop_uint32: not enough data");
  // One whole pair is present, and the decode fails on the channel of the second.
  EXPECT_EQ(decodeError<ChannelUserMap>(Bytes().u32(1).u32(0xFFFFFFFF).u32(7).u32(1)),
            "pop_uint32: not enough data");
}

TEST(SidMapProperties, WritesEachChannelIdThenItsBag) {
  SidMapProperties map;
  map.props[20].props[1] = "b";
  map.props[10].props[2] = "a";
  map.props[10].props[1] = "";
  // Both levels are ordered by key: channel 10 before 20, and property 1 before 2 within channel
  // 10. Channel ids and counts take 32 bits, property keys 16.
  EXPECT_EQ(bodyOf(map), Bytes()
                             .u32(2)
                             .u32(10)
                             .u32(2)
                             .u16(1)
                             .str("")
                             .u16(2)
                             .str("a")
                             .u32(20)
                             .u32(1)
                             .u16(1)
                             .str("b")
                             .str());
  const SidMapProperties back = roundTrip(map);
  ASSERT_EQ(back.props.size(), 2u);
  EXPECT_EQ(back.props.at(10).props, map.props.at(10).props);
  EXPECT_EQ(back.props.at(20).props, map.props.at(20).props);
}

// ---- The media proxy of the full list ----

TEST(MediaProxyInfo, ExtendsTheAddressRecord) {
  MediaProxyInfo info;
  info.ip = 0x0100007F;
  info.tcpPorts = {8000};
  info.udpPorts = {9000};
  info.ispId = 4;
  info.usable = 1;
  info.extra = 2;
  // The address part comes first, with 8000 as 40 1f and 9000 as 28 23. The ISP id follows in four
  // bytes, then usable and extra in two each, 24 bytes in all.
  EXPECT_EQ(toHex(bodyOf(info)),
            "7f 00 00 01 01 00 00 00 40 1f 01 00 00 00 28 23 04 00 00 00 01 00 02 00");
  EXPECT_EQ(roundTrip(info), info);
  // Dropping the last two bytes removes extra entirely, and that is an error: these added fields
  // are not an optional tail.
  EXPECT_EQ(decodeError<MediaProxyInfo>(bodyOf(info).substr(0, 22)), "pop_uint16: not enough data");
}

}  // namespace
