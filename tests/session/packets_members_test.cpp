// The packets of the member list: the member record and its pushes, the member ids, the query
// and its answer, sub-channel pushes and orders.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "lists/member_list_packets.h"
#include "packets_bytes.h"

namespace {

using namespace protocol::session;
using namespace packets_test;

// A URI is the packet number shifted left eight bits with a service byte below it, so 100 and 2
// give 25602. The order answer is the one here with service byte 7 instead of 2.
TEST(MemberPackets, UrisAndRecordLayout) {
  EXPECT_EQ(PPushSessData::uri, (100u << 8) | 2);
  EXPECT_EQ(PPushPartnerIDs::uri, (853u << 8) | 2);
  EXPECT_EQ(PQuerySpecPartnerInfos::uri, (854u << 8) | 2);
  EXPECT_EQ(PQuerySpecPartnerInfosRes::uri, (855u << 8) | 2);
  EXPECT_EQ(POnSubChannelAdd::uri, (33u << 8) | 2);
  EXPECT_EQ(POnSubChannelRemove::uri, (34u << 8) | 2);
  EXPECT_EQ(PSyncSubSessionOrderRes::uri, (77u << 8) | 7);

  POnMemberAdd r;
  r.uid = 7;
  r.nick = "ab";
  r.sign = "c";
  r.subSid = 0xFFFFFFFF;
  r.extra1 = 1;
  r.extra2 = 2;
  r.byteAttr = 3;
  r.roles = {{42, 400}};
  // The role map goes out as a 32-bit count, then a 32-bit channel id and a 16-bit role for each
  // entry, here 1, 42, 400. The attribute before it is a single byte, so everything after it is
  // unaligned.
  EXPECT_EQ(bodyOf(r), Bytes()
                           .u32(7)
                           .str("ab")
                           .str("c")
                           .u32(0xFFFFFFFF)
                           .u32(1)
                           .u32(2)
                           .u8(3)
                           .u32(1)
                           .u32(42)
                           .u16(400)
                           .str());
  EXPECT_EQ(roundTrip(r).roles, r.roles);
}

TEST(MemberPackets, PushesQueriesAndAnswersRoundTrip) {
  PPushSessData push;
  push.records.resize(2);
  push.records[1].uid = 9;
  push.removedUids = {1, 1};
  push.moves = {{2, 43}};
  push.removedSubChannels = {44};
  push.flagSet = {3};
  push.flagClear = {4};
  const PPushSessData back = roundTrip(push);
  // The second record is reached only if the first, left at its defaults, is read to its exact
  // end.
  EXPECT_EQ(back.records[1].uid, 9u);
  EXPECT_EQ(back.moves, push.moves);

  PQuerySpecPartnerInfos q;
  q.uid = 5;
  q.subSid = 6;
  q.sid = 7;
  q.sequence = 8;
  q.uids = {10, 11};
  // The 1 after the sequence and the closing 0 are not set by this test; packing supplies them.
  // The 2 between them is the count of uids.
  EXPECT_EQ(bodyOf(q),
            Bytes().u32(5).u32(6).u32(7).u32(8).u32(1).u32(2).u32(10).u32(11).u32(0).str());

  PQuerySpecPartnerInfosRes res;
  res.records.resize(1);
  res.trailer = 77;
  // The trailer follows the lists, so a list that read too few or too many bytes would show up as
  // a wrong value here.
  EXPECT_EQ(roundTrip(res).trailer, 77u);

  PPushPartnerIDs ids;
  ids.channels[43] = {1, 2};
  EXPECT_EQ(bodyOf(ids), Bytes().u32(1).u32(43).u32(2).u32(1).u32(2).str());
  // A sub-channel listed twice keeps its first list.
  const PPushPartnerIDs twice =
      decode<PPushPartnerIDs>(Bytes().u32(2).u32(43).u32(1).u32(1).u32(43).u32(1).u32(2).str());
  EXPECT_EQ(twice.channels.at(43), std::vector<uint32_t>{1});

  POnSubChannelAdd add;
  add.subSid = 50;
  add.properties.props = {{256, "x"}};
  add.actorUid = 9;
  // Property keys take 16 bits although their count takes 32.
  EXPECT_EQ(bodyOf(add), Bytes().u32(50).u32(1).u16(256).str("x").u32(9).str());
  POnSubChannelRemove remove;
  remove.channelA = 1;
  remove.channelB = 2;
  remove.actorUid = 3;
  EXPECT_EQ(bodyOf(remove), Bytes().u32(1).u32(2).u32(3).str());
  PSyncSubSessionOrderRes orders;
  orders.orders = {{43, 5}};
  // The leading zero is a field left unset; the count of orders comes after it.
  EXPECT_EQ(bodyOf(orders), Bytes().u32(0).u32(1).u32(43).u32(5).str());
}

TEST(MemberPackets, CountsBeyondTheBytesFailTheDecode) {
  // Four billion records announced, none there: the decode fails at the first one and sizes
  // nothing by the count.
  EXPECT_EQ(decodeError<PPushSessData>(Bytes().u32(0xFFFFFFFF).str()),
            "pop_uint32: not enough data");
  // A count of 0x40000000 four-byte ids needs 2^32 bytes, which wraps to 0 in 32-bit arithmetic.
  // One id is present, so the read of the second must fail.
  EXPECT_EQ(decodeError<PPushPartnerIDs>(Bytes().u32(1).u32(43).u32(0x40000000).u32(1).str()),
            "pop_uint32: not enough data");
  // An answer without its trailing word is malformed.
  EXPECT_EQ(decodeError<PQuerySpecPartnerInfosRes>(bodyOf(PPushSessData())),
            "pop_uint32: not enough data");
}

}  // namespace
