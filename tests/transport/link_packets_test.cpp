/*
 * Pins the wire format of the link packets and of IpInfo, byte by byte. Packets are marshalled
 * without a header and compared with little-endian strings put together by hand, or packed and
 * read back to show that both directions agree. Truncated bodies and oversized counts must end in
 * an UnpackError. Each test builds its own packets and buffers, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "packing/pack.h"
#include "transport/ip_info.h"
#include "transport/link_packets.h"
#include "wire/packet.h"

namespace {

using namespace protocol::session;

// Gives the body alone, without the packet header. The bytes are copied out because the buffer
// behind the Pack is gone after the return. marshal() is virtual, so a base reference still writes
// the derived layout.
std::string packBody(const sox::Marshallable& m) {
  sox::BlockBuffer<> buffer;
  sox::Pack p(buffer);
  m.marshal(p);
  return std::string(p.data(), p.size());
}

// Builds the expected bytes without using Pack, so an error in a marshal() is not repeated in the
// expectation. The values 1 and 2 become 01 00 00 00 02 00 00 00.
std::string u32s(std::initializer_list<uint32_t> values) {
  std::string out;
  for (uint32_t v : values) {
    char b[4];
    sox::storeLe32(b, v);
    out.append(b, 4);
  }
  return out;
}

template <typename P>
P roundTrip(const P& in) {
  std::string bytes = packBody(in);
  P out;
  sox::Unpack up(bytes.data(), bytes.size());
  out.unmarshal(up);
  // Nothing may be left over, so unmarshal() must consume exactly what marshal() wrote. An ASSERT
  // would not compile here, as it returns without a value.
  EXPECT_EQ(up.size(), 0u);
  return out;
}

TEST(LinkPackets, UrisAreNumberAndServiceByte) {
  EXPECT_EQ(PLoginMediaProxy::uri, 205570u);
  // Both login forms share one URI, 803 * 256 + 2, so the URI alone does not tell them apart; they
  // differ in the body.
  EXPECT_EQ(PLoginMediaProxyUdp2::uri, 205570u);
  EXPECT_EQ(PMediaProxyCheck::uri, 208898u);
  EXPECT_EQ(PMediaProxyPing::uri, 208386u);
  EXPECT_EQ(PSignalProxyPing::uri, 207874u);
  EXPECT_EQ(PMediaProxyRealRtt::uri, 214786u);
  EXPECT_EQ(PMediaProxyRealRtt2::uri, 215298u);
  EXPECT_EQ(PNotifyVoicePkgNum::uri, 220162u);
  EXPECT_EQ(PNotifyVoicePkgNum2::uri, 220674u);
  EXPECT_EQ(PNotifyVoicePkgNum3::uri, 221698u);
  EXPECT_EQ(PNotifyVoicePkgLoss::uri, 220418u);
  EXPECT_EQ(PLeaveMediaProxy::uri, 207106u);
  EXPECT_EQ(PLeaveMediaProxyUdp::uri, 227330u);
}

TEST(LinkPackets, UdpLoginBodyLayout) {
  PLoginMediaProxyUdp2 login;
  login.uid = 1001;
  login.sid = 2002;
  login.cookie = "ab";
  login.loginValue = 7;
  // The third word is a zero between sid and cookie. The cookie has a 2-byte length, given with an
  // explicit size because the literal contains a zero byte. "ab" stays a separate literal, since
  // both letters are hex digits and would be read as part of the \x00 escape. The closing 1 is the
  // udp field's default.
  std::string expected = u32s({1001, 2002, 0}) + std::string("\x02\x00", 2) + "ab" + u32s({7, 1});
  EXPECT_EQ(packBody(login), expected);

  PLoginMediaProxy tcp;
  tcp.uid = 1001;
  tcp.sid = 2002;
  tcp.cookie = "ab";
  tcp.loginValue = 7;
  // The TCP form lacks only that last word: 20 bytes instead of 24.
  EXPECT_EQ(packBody(tcp), expected.substr(0, expected.size() - 4));
}

// Fields are set in wire order with different values, so two swapped fields change the bytes and
// fail the comparison.
TEST(LinkPackets, FixedLayoutsInFieldOrder) {
  PMediaProxyCheck check;
  check.uid = 1;
  check.sid = 2;
  check.sendTime = 3;
  check.loginValue = 4;
  EXPECT_EQ(packBody(check), u32s({1, 2, 3, 4}));

  PMediaProxyPing ping;
  ping.uid = 5;
  ping.sid = 6;
  ping.sendTime = 7;
  ping.loginValue = 8;
  EXPECT_EQ(packBody(ping), u32s({5, 6, 7, 8}));

  PSignalProxyPing signal;
  signal.uid = 1;
  signal.sid = 2;
  signal.sendTime = 3;
  EXPECT_EQ(packBody(signal), u32s({1, 2, 3}));

  // Here sid comes before uid, the reverse of the check and ping packets.
  PMediaProxyRealRtt rtt;
  rtt.sid = 9;
  rtt.uid = 8;
  rtt.rtt = 7;
  EXPECT_EQ(packBody(rtt), u32s({9, 8, 7}));

  PMediaProxyRealRtt2 rtt2;
  rtt2.sid = 9;
  rtt2.uid = 8;
  rtt2.deltaTime = 7;
  rtt2.recvDeltaTime = 6;
  EXPECT_EQ(packBody(rtt2), u32s({9, 8, 7, 6}));

  PNotifyVoicePkgNum3 num3;
  num3.sentPackets = 1;
  num3.uid = 2;
  num3.voicePlayed = 3;
  num3.voiceLost = 4;
  num3.voiceSent = 5;
  num3.framesArrived = 6;
  num3.framesMissing = 7;
  num3.framesLate = 8;
  EXPECT_EQ(packBody(num3), u32s({1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(packBody(static_cast<const PNotifyVoicePkgNum2&>(num3)).size(), 8u * 4u)
      << "the virtual marshal writes the most derived form";

  PNotifyVoicePkgLoss loss;
  loss.countDelta = 100;
  loss.received = 25;
  loss.sendTime = 3;
  loss.uid = 4;
  EXPECT_EQ(packBody(loss), u32s({100, 25, 3, 4}));

  PLeaveMediaProxyUdp leave;
  leave.uid = 1;
  leave.sid = 2;
  leave.value = 3;
  EXPECT_EQ(packBody(leave), u32s({1, 2, 3}));
  EXPECT_EQ(roundTrip(leave).value, 3u);
}

TEST(LinkPackets, EveryPacketReadsBackWhatItWrote) {
  PLoginMediaProxyUdp2 login;
  login.uid = 0xFFFFFFFF;
  login.sid = 2;
  // The cookie includes a zero and a 0xff byte. Its length is stored in front, so the zero must
  // not cut it short; the size 9 keeps the literal whole.
  login.cookie = std::string("\x00\xff secret", 9);
  login.loginValue = 3;
  PLoginMediaProxyUdp2 back = roundTrip(login);
  EXPECT_EQ(back.uid, login.uid);
  EXPECT_EQ(back.cookie, login.cookie);
  EXPECT_EQ(back.loginValue, 3u);
  EXPECT_EQ(back.udp, 1u);

  PNotifyVoicePkgNum2 num2;
  num2.sentPackets = 5;
  num2.uid = 6;
  num2.voicePlayed = 7;
  num2.voiceLost = 8;
  num2.voiceSent = 9;
  PNotifyVoicePkgNum2 num2Back = roundTrip(num2);
  EXPECT_EQ(num2Back.sentPackets, 5u);
  EXPECT_EQ(num2Back.voiceSent, 9u);

  PMediaProxyRealRtt2 rtt2;
  // The top bit must survive the trip without being treated as a sign.
  rtt2.recvDeltaTime = 0x80000000;
  EXPECT_EQ(roundTrip(rtt2).recvDeltaTime, 0x80000000u);
}

TEST(LinkPackets, ReceivedVoiceCountCarriesTheProxyCountFirst) {
  std::string bytes = u32s({130, 42});
  PNotifyVoicePkgNum num;
  sox::Unpack up(bytes.data(), bytes.size());
  num.unmarshal(up);
  EXPECT_EQ(num.sentPackets, 130u);
  EXPECT_EQ(num.uid, 42u);
}

TEST(LinkPackets, ShortBodiesThrow) {
  PMediaProxyCheck check;
  // Three of the four words are there, so the read of loginValue has to fail.
  std::string bytes = u32s({1, 2, 3});
  sox::Unpack up(bytes.data(), bytes.size());
  EXPECT_THROW(check.unmarshal(up), sox::UnpackError);

  PLoginMediaProxy login;
  // The cookie claims 5 bytes but 2 follow. The length has to be checked against what remains
  // before the copy.
  std::string cut = u32s({1, 2, 0}) + std::string("\x05\x00", 2) + "ab";
  sox::Unpack up2(cut.data(), cut.size());
  EXPECT_THROW(login.unmarshal(up2), sox::UnpackError);
}

TEST(IpInfoWire, LayoutAndDefault) {
  IpInfo none;
  EXPECT_EQ(none.ip, 0u);
  EXPECT_TRUE(none.tcpPorts.empty());
  EXPECT_TRUE(none.udpPorts.empty());

  IpInfo info(0x0100007F, {80, 443}, {5000});
  // Each port list is a 32-bit count followed by 2-byte ports, low byte first: 443 is 0x01BB and
  // becomes bb 01, 5000 is 0x1388 and becomes 88 13.
  std::string expected = u32s({0x0100007F, 2}) + std::string("\x50\x00\xbb\x01", 4) + u32s({1}) +
                         std::string("\x88\x13", 2);
  EXPECT_EQ(packBody(info), expected);

  IpInfo back;
  sox::Unpack up(expected.data(), expected.size());
  back.unmarshal(up);
  EXPECT_EQ(back, info);
}

TEST(IpInfoWire, ListAppendsToWhatIsThere) {
  std::vector<IpInfo> list = {IpInfo(1, {1}, {}), IpInfo(2, {}, {2, 3})};
  sox::BlockBuffer<> buffer;
  sox::Pack p(buffer);
  marshalIpInfos(p, list);
  std::string bytes(p.data(), p.size());

  // The entry already present must stay in front. Reading does not clear the vector, so a caller
  // that reuses one has to empty it first.
  std::vector<IpInfo> read = {IpInfo(9, {}, {})};
  sox::Unpack up(bytes.data(), bytes.size());
  unmarshalIpInfos(up, read);
  ASSERT_EQ(read.size(), 3u);
  EXPECT_EQ(read[0].ip, 9u);
  EXPECT_EQ(read[1], list[0]);
  EXPECT_EQ(read[2], list[1]);
}

// Counts far larger than the data fail at the first element that does not
// fit, with only the decoded elements kept: nothing is sized from the count.
TEST(IpInfoWire, HugeCountsFailWithoutReserving) {
  struct Case {
    const char* name;
    std::string bytes;
    std::size_t tcpKept;
  };
  // In "tcp count" the single port that is present gets stored and the second read throws, so 1 is
  // kept. In "missing udp list" the tcp list is complete and the absent udp count throws. After a
  // failure the object is partly filled and should not be used as a result.
  const Case cases[] = {
      {"tcp count", u32s({7, 0xFFFFFFFF}) + std::string("\x01\x00", 2), 1},
      {"udp count", u32s({7, 0, 0x40000000}), 0},
      {"cut inside the ip", std::string("\x01\x02", 2), 0},
      {"missing udp list", u32s({7, 1}) + std::string("\x01\x00", 2), 1},
  };
  for (const Case& c : cases) {
    IpInfo info;
    sox::Unpack up(c.bytes.data(), c.bytes.size());
    EXPECT_THROW(info.unmarshal(up), sox::UnpackError) << c.name;
    EXPECT_EQ(info.tcpPorts.size(), c.tcpKept) << c.name;
  }

  // The count promises 4294967295 entries but one follows: ip 7 with two empty port lists. The
  // second entry fails at its ip and is not left in the vector.
  std::string list = u32s({0xFFFFFFFF, 7, 0, 0});
  std::vector<IpInfo> read;
  sox::Unpack up(list.data(), list.size());
  EXPECT_THROW(unmarshalIpInfos(up, read), sox::UnpackError);
  EXPECT_EQ(read.size(), 1u);
}

}  // namespace
