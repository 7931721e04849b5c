/*
 * Checks the URIs and byte layouts of the login, proxy and channel-info packets in both
 * directions: filled packets are marshalled and compared with spelled-out bytes, and byte strings
 * are decoded and compared field by field. Worked examples cover the proxy answer and the
 * signal-proxy login, while shorter tests cover port-list limits, refusal kinds, ping answers and
 * flag bytes. layoutCases() gathers packets of different types into uniform records; one test
 * compares their bodies and reads them back, another cuts those bodies at successive lengths and
 * expects UnpackError. The tests share no mutable state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "packets_bytes.h"
#include "session/packets/channel_info_packets.h"
#include "session/packets/login_packets.h"
#include "session/packets/proxy_packets.h"
#include "session/packets/service_proxy_packets.h"

namespace {

using namespace protocol::session;
using namespace packets_test;

// A little-endian write puts the low byte first, so 0x0100007F goes out as 7f 00 00 01, the
// address in reading order. The hex literals below rely on this.
constexpr uint32_t kLoopback1 = 0x0100007F;  // 127.0.0.1 in network order
constexpr uint32_t kLoopback2 = 0x0200007F;  // 127.0.0.2

// Takes the port lists by value so that callers can pass braced lists, which are then moved into
// the record.
IpInfo ipInfo(uint32_t ip, std::vector<uint16_t> tcp, std::vector<uint16_t> udp) {
  return IpInfo(ip, std::move(tcp), std::move(udp));
}

// The IpInfo above as bytes.
Bytes& ipInfoBytes(Bytes& b, uint32_t ip, std::vector<uint16_t> tcp, std::vector<uint16_t> udp) {
  // Both port counts are 32 bits wide here, unlike the one-byte counts of proxyInfo and
  // proxyInfo3. With ports {1, 2} and {3} the record takes 4 + 4 + 4 + 4 + 2 = 18 bytes.
  b.u32(ip).u32(static_cast<uint32_t>(tcp.size()));
  for (uint16_t port : tcp)
    b.u16(port);
  // The second count is written even for an empty list, so a record without ports still takes 12
  // bytes.
  b.u32(static_cast<uint32_t>(udp.size()));
  for (uint16_t port : udp)
    b.u16(port);
  // Returning the builder lets a caller append the fields that follow the record in the same
  // chain.
  return b;
}

// The low byte of a URI is the service and the rest is the number: 79874 is 312 * 256 + 2. Two
// entries carry service 88 instead of 2: 9048 is 35 * 256 + 88 and 48728 is 190 * 256 + 88.
TEST(EntryPackets, UrisAreNumberTimes256PlusService) {
  struct Case {
    const char* name;
    uint32_t uri;
    uint32_t expected;
  };
  const Case cases[] = {
      {"PSessionRes", PSessionRes::uri, 79874},
      {"PLoginSignalProxy2", PLoginSignalProxy2::uri, 212738},
      {"PLoginSignalProxyRes", PLoginSignalProxyRes::uri, 205314},
      {"PSessionDirect4", PSessionDirect4::uri, 210434},
      {"PSessionProxyUpdate3", PSessionProxyUpdate3::uri, 3329026},
      {"POnGetMediaProxyInfo", POnGetMediaProxyInfo::uri, 210178},
      {"PForceConnectMediaProxy", PForceConnectMediaProxy::uri, 214274},
      {"POnGetSignalProxyInfo", POnGetSignalProxyInfo::uri, 211202},
      {"PGetAllMediaProxyInfoRes", PGetAllMediaProxyInfoRes::uri, 3456258},
      {"PSetProxyParameter", PSetProxyParameter::uri, 214530},
      {"PGetSessionInfo", PGetSessionInfo::uri, 210690},
      {"PGetChannelInfoRes", PGetChannelInfoRes::uri, 206338},
      {"ChannelRefuseType", ChannelRefuseType::uri, 79362},
      {"PDenyAccessSession", PDenyAccessSession::uri, 217858},
      {"PReconnectSess", PReconnectSess::uri, 18946},
      {"PLeaveSignalProxy", PLeaveSignalProxy::uri, 206850},
      {"PSignalProxyPingRes", PSignalProxyPingRes::uri, 208130},
      {"PMediaProxyPingRes", PMediaProxyPingRes::uri, 208642},
      {"PMediaProxyCheckRes", PMediaProxyCheckRes::uri, 209154},
      {"PMediaProxyPingRes2", PMediaProxyPingRes2::uri, 215042},
      {"PLoginMediaProxyRes", PLoginMediaProxyRes::uri, 205826},
      {"PGetMediaProxyInfo", PGetMediaProxyInfo::uri, 820 * 256 + 2},
      {"PGetSignalProxyInfo", PGetSignalProxyInfo::uri, 824 * 256 + 2},
      {"PGetAllMediaProxyInfo", PGetAllMediaProxyInfo::uri, 13500 * 256 + 2},
      {"PType2ServiceAddr", PType2ServiceAddr::uri, 9048},
      {"PGetChannelInfoResZip", PGetChannelInfoResZip::uri, 212994},
      {"PServiceProxyAddrList2Zip", PServiceProxyAddrList2Zip::uri, 48728},
  };
  // The rows share one assertion, so the name is streamed to tell which packet failed.
  for (const Case& c : cases)
    EXPECT_EQ(c.uri, c.expected) << c.name;
}

// ---- The proxy answer ----

PSessionRes sampleSessionRes() {
  // Must stay in step with kSessionResHex and with the offsets in
  // OptionalTailEndsAtAnyFieldBoundary, which are computed from these list and string sizes.
  // proxies2 and proxies4 stay empty and so contribute just a zero count.
  PSessionRes res;
  res.resultValue = 1;
  res.version = 3;
  proxyInfo signal;
  signal.ip = kLoopback1;
  signal.key = 10;
  signal.netType = 1;
  signal.tcpPorts = {8001};
  res.signalProxies.push_back(signal);
  res.ports = {5000};
  res.moduleVersions = {{1, 2}};
  res.downloadUrl = "http";
  // Unlike the proxyInfo above, this record has an area code between the net type and the port
  // lists, which makes its fixed part 11 bytes instead of 7.
  proxyInfo3 candidate;
  candidate.ip = kLoopback2;
  candidate.key = 5;
  candidate.netType = 2;
  candidate.areaCode = 7;
  candidate.tcpPorts = {8001, 8002};
  candidate.udpPorts = {9001};
  res.proxies3.push_back(candidate);
  return res;
}

// Three widths of count occur: 32 bits for the lists of the packet itself, 8 bits for the port
// lists inside a proxy record, and 16 bits for the string length. Ports are little-endian, so 8001
// (0x1F41) appears as 41 1f. Adjacent literals join without a space, which is harmless because
// hex() pairs digits and each literal holds whole bytes.
const char kSessionResHex[] =
    "01 00 00 00  03"                          // resultValue, version
    "01 00 00 00  7f 00 00 01 0a 00 01"        // one proxyInfo: ip, key 10, netType 1
    "  01 41 1f  00"                           //   tcp [8001], udp []
    "00 00 00 00"                              // proxies2: none
    "01 00 00 00  88 13"                       // ports [5000]
    "01 00 00 00  01 00 00 00 02 00 00 00"     // moduleVersions [(1, 2)]
    "04 00 68 74 74 70"                        // downloadUrl "http"
    "01 00 00 00  7f 00 00 02 05 00 02"        // one proxyInfo3: ip, key 5, netType 2
    "  07 00 00 00  02 41 1f 42 1f  01 29 23"  // areaCode 7, tcp [8001, 8002], udp [9001]
    "00 00 00 00";                             // proxies4: none

TEST(SessionRes, WritesTheWorkedExample) {
  // Both sides go through toHex so that a mismatch prints readable bytes instead of raw binary.
  EXPECT_EQ(toHex(bodyOf(sampleSessionRes())), toHex(hex(kSessionResHex)));
}

TEST(SessionRes, ReadsTheWorkedExample) {
  // Starts at 1 so that the zero checked below has to come from decode.
  size_t left = 1;
  const PSessionRes res = decode<PSessionRes>(hex(kSessionResHex), &left);
  EXPECT_EQ(left, 0u);
  EXPECT_EQ(res.resultValue, 1u);
  EXPECT_EQ(res.version, PSessionRes::kVersion);
  ASSERT_EQ(res.signalProxies.size(), 1u);
  // The record is compared whole with a freshly built sample, so the expected values live in one
  // place.
  EXPECT_TRUE(res.signalProxies[0] == sampleSessionRes().signalProxies[0]);
  EXPECT_TRUE(res.proxies2.empty());
  EXPECT_EQ(res.ports, std::vector<uint16_t>{5000});
  EXPECT_EQ(res.moduleVersions, (std::vector<std::pair<uint32_t, uint32_t>>{{1, 2}}));
  EXPECT_EQ(res.downloadUrl, "http");
  ASSERT_EQ(res.proxies3.size(), 1u);
  EXPECT_TRUE(res.proxies3[0] == sampleSessionRes().proxies3[0]);
  EXPECT_EQ(res.proxies3[0].udpPorts, std::vector<uint16_t>{9001});
  EXPECT_TRUE(res.proxies4.empty());
}

// The trailing fields are each read only while bytes remain; a field that starts but is cut
// short still fails.
TEST(SessionRes, OptionalTailEndsAtAnyFieldBoundary) {
  const std::string full = hex(kSessionResHex);
  // Resulting value and version take 5 bytes, the one-entry signal list 4 + 11 = 15, the empty
  // proxies2 count 4, and the port list 4 + 2 = 6, so the mandatory part ends at byte 30.
  const size_t afterPorts = 5 + 15 + 4 + 6;
  // A 4-byte count and one pair of 32-bit numbers lead to byte 42; the URL's 2-byte length and
  // four characters then lead to 48.
  const size_t afterVersions = afterPorts + 12;
  const size_t afterUrl = afterVersions + 6;
  // The list count takes 4 bytes and the proxyInfo3 19: 11 fixed, 1 + 4 for two TCP ports and 1 +
  // 2 for one UDP port. That gives byte 71 of 75.
  const size_t afterProxies3 = afterUrl + 4 + 19;
  // If the sample changes without these offsets, the cuts below would fall inside fields, so the
  // test stops here first.
  ASSERT_EQ(afterProxies3 + 4, full.size());

  struct Case {
    size_t length;
    size_t versions, urlSize, proxies3;
  };
  // Each row ends the body right after one more tail field. Fields past the end must keep their
  // empty defaults; 4 is the length of "http".
  const Case cases[] = {
      {afterPorts, 0, 0, 0},
      {afterVersions, 1, 0, 0},
      {afterUrl, 1, 4, 0},
      {afterProxies3, 1, 4, 1},
  };
  // A throw from decode would fail the test, so reaching the checks already shows that the
  // shortened body is accepted.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    const PSessionRes res = decode<PSessionRes>(full.substr(0, c.length));
    EXPECT_EQ(res.ports, std::vector<uint16_t>{5000});
    EXPECT_EQ(res.moduleVersions.size(), c.versions);
    EXPECT_EQ(res.downloadUrl.size(), c.urlSize);
    EXPECT_EQ(res.proxies3.size(), c.proxies3);
    EXPECT_TRUE(res.proxies4.empty());
  }
  // These cuts, at bytes 32, 43, 51 and 74, leave part of a count or string length behind. Some
  // bytes remain, so the field is started and then runs out. The search is for the common ending
  // because the start of the message names the read that failed. The last check below cuts at 29,
  // halfway through port 5000.
  for (size_t cut : {afterPorts + 2, afterVersions + 1, afterUrl + 3, afterProxies3 + 3}) {
    EXPECT_NE(decodeError<PSessionRes>(full.substr(0, cut)).find("not enough data"),
              std::string::npos)
        << "cut at " << cut;
  }
  // The mandatory part fails anywhere it is cut.
  EXPECT_NE(decodeError<PSessionRes>(full.substr(0, afterPorts - 1)), "no error");
}

// ---- list8 port lists ----

TEST(ProxyRecords, List8CountsBoundThePortLists) {
  // Count bytes 0 and 0: two empty lists.
  const proxyInfo3 empty =
      decode<proxyInfo3>(Bytes().u32(kLoopback1).u16(1).u8(0).u32(9).u8(0).u8(0));
  // A zero count is a valid list, not a missing one: both count bytes are present in the body, and
  // the area code before them is still read.
  EXPECT_TRUE(empty.tcpPorts.empty());
  EXPECT_TRUE(empty.udpPorts.empty());
  EXPECT_EQ(empty.areaCode, 9u);

  // A count byte of 255 reads 255 ports.
  Bytes full;
  // 255 is the largest value a count byte can hold. It must be read as unsigned; taken as a signed
  // char it would be -1.
  full.u32(kLoopback1).u16(1).u8(0).u32(9).u8(255);
  for (int i = 0; i < 255; ++i)
    full.u16(static_cast<uint16_t>(1000 + i));
  // The one-entry UDP list shows that the reader stopped exactly after the 255th TCP port; one
  // port more or less would misread this count.
  full.u8(1).u16(7);
  const proxyInfo3 big = decode<proxyInfo3>(full);
  ASSERT_EQ(big.tcpPorts.size(), 255u);
  // The ports start at 1000, so the 255th is 1000 + 254 = 1254.
  EXPECT_EQ(big.tcpPorts.back(), 1254);
  EXPECT_EQ(big.udpPorts, std::vector<uint16_t>{7});

  // A count byte larger than the ports that follow fails.
  EXPECT_EQ(decodeError<proxyInfo3>(Bytes().u32(1).u16(1).u8(0).u32(9).u8(3).u16(1).u16(2)),
            "pop_uint16: not enough data");
}

// A list8 cannot count more than 255 ports: the writer sends the first 255, so the count
// always matches what follows and the fields after the list stay readable.
TEST(ProxyRecords, OverlongPortListWritesACountThatMatches) {
  proxyInfo record;
  record.ip = kLoopback1;
  // 300 does not fit in a byte: truncated it would be 44, and a reader would then take the 45th
  // port for the start of the UDP list.
  for (int i = 0; i < 300; ++i)
    record.tcpPorts.push_back(static_cast<uint16_t>(i));
  record.udpPorts = {4242};
  const std::string body = bodyOf(record);
  // In order: ip, key, netType, TCP count, 255 ports of two bytes, UDP count and one port, 521
  // bytes in all.
  EXPECT_EQ(body.size(), 4u + 2 + 1 + 1 + 255 * 2 + 1 + 2);
  size_t left = 1;
  const proxyInfo back = decode<proxyInfo>(body, &left);
  EXPECT_EQ(left, 0u);
  ASSERT_EQ(back.tcpPorts.size(), 255u);
  // The ports count up from 0, so 254 at the end shows that the first 255 were kept and the last
  // 45 dropped.
  EXPECT_EQ(back.tcpPorts.back(), 254);
  EXPECT_EQ(back.udpPorts, std::vector<uint16_t>{4242});
}

// ---- The signal-proxy login ----

TEST(LoginSignalProxy, WritesTheWorkedExample) {
  // loginText2 and infoText2 are left unset to show that an empty string still occupies its two
  // length bytes. Dropping them would shift the fields that follow.
  PLoginSignalProxy2 login;
  login.uid = 1001;
  login.sid = 2002;
  login.subSid = 3003;
  login.cookie = "ck";
  login.loginText3 = "t3";
  login.infoText1 = "n";
  login.machineId = "m1";
  login.infoByte = 7;
  const char kHex[] =
      "e9 03 00 00  d2 07 00 00  bb 0b 00 00  00 00 00 00"  // uid, sid, subSid, reserved
      "02 00 63 6b"                                         // cookie "ck"
      "00 00  02 00 74 33"                                  // loginText2 "", loginText3 "t3"
      "01 00 6e  00 00"                                     // infoText1 "n", infoText2 ""
      "02 00 6d 31"                                         // machineId "m1"
      "07";                                                 // infoByte
  EXPECT_EQ(toHex(bodyOf(login)), toHex(hex(kHex)));

  // roundTrip already requires that no byte is left over and that the second body is identical;
  // the checks below tie the values to their members.
  const PLoginSignalProxy2 back = roundTrip(login);
  EXPECT_EQ(back.uid, 1001u);
  EXPECT_EQ(back.sid, 2002u);
  EXPECT_EQ(back.subSid, 3003u);
  EXPECT_EQ(back.cookie, "ck");
  EXPECT_EQ(back.loginText2, "");
  EXPECT_EQ(back.loginText3, "t3");
  EXPECT_EQ(back.infoText1, "n");
  EXPECT_EQ(back.machineId, "m1");
  EXPECT_EQ(back.infoByte, 7);
}

TEST(LoginSignalProxyRes, KindsZeroToTwoAreRefusals) {
  // The kind byte stands between the four 32-bit numbers and the text, so reading "no" correctly
  // also depends on the kind being one byte wide.
  const std::string body = Bytes().u32(1).u32(2).u32(3).u32(77).u8(2).str("no");
  PLoginSignalProxyRes res = decode<PLoginSignalProxyRes>(body);
  EXPECT_EQ(res.loginValue, 77u);
  EXPECT_EQ(res.text, "no");
  // Just resultKind changes between iterations, so the answer depends on it alone. The kind is
  // printed as an int because a uint8_t would be streamed as a character.
  for (uint8_t kind : {0, 1, 2}) {
    res.resultKind = kind;
    EXPECT_TRUE(res.isRefusal()) << int{kind};
  }
  // 3 is the first kind past the refusals. 200 and 255 would turn negative in a signed byte and
  // wrongly pass a "not above 2" comparison.
  for (uint8_t kind : {3, 200, 255}) {
    res.resultKind = kind;
    EXPECT_FALSE(res.isRefusal()) << int{kind};
  }
}

// ---- Small layouts ----

TEST(ProxyPackets, PingAnswersDecodeFromTwelveBytes) {
  // The same twelve bytes serve three packet types, with the send time as the first of three
  // 32-bit fields.
  const std::string body = Bytes().u32(123456).u32(1).u32(2);
  EXPECT_EQ(decode<PSignalProxyPingRes>(body).sendTime, 123456u);
  EXPECT_EQ(decode<PMediaProxyPingRes>(body).sendTime, 123456u);
  EXPECT_EQ(decode<PMediaProxyCheckRes>(body).sendTime, 123456u);
  // The timed form carries the receive time after them.
  const PMediaProxyPingRes2 timed = decode<PMediaProxyPingRes2>(body + Bytes().u32(123470).str());
  EXPECT_EQ(timed.sendTime, 123456u);
  EXPECT_EQ(timed.receiveTime, 123470u);
  // The receive time is mandatory in the timed form: the twelve-byte body ends before it and is
  // rejected, not read with a default.
  EXPECT_EQ(decodeError<PMediaProxyPingRes2>(body), "pop_uint32: not enough data");
}

TEST(ProxyPackets, ProxyUpdateFlagsReadAnyNonZeroByteAsTrue) {
  // The four flag bytes 2, 0, ff and 1 are add, updateSignal, updateMedia and updateVideo in that
  // order; the proxy record follows them.
  const std::string body =
      Bytes().u8(2).u8(0).u8(0xFF).u8(1).u32(kLoopback1).u16(3).u8(1).u32(4).u8(1).u16(80).u8(0);
  const PSessionProxyUpdate3 update = decode<PSessionProxyUpdate3>(body);
  EXPECT_TRUE(update.add);
  EXPECT_FALSE(update.updateSignal);
  EXPECT_TRUE(update.updateMedia);
  EXPECT_TRUE(update.updateVideo);
  EXPECT_EQ(update.proxy.ip, kLoopback1);
  EXPECT_EQ(update.proxy.tcpPorts, std::vector<uint16_t>{80});
  // Written back as 0 and 1.
  EXPECT_EQ(bodyOf(update).substr(0, 4), hex("01 00 01 01"));
}

// ---- Every packet: its layout, a round trip, and a failure wherever it is cut ----

struct LayoutCase {
  const char* name;
  // Hiding the packet type behind std::function lets records for unrelated packet types sit in one
  // vector.
  std::function<std::string()> body;  // marshals a filled packet
  std::string expected;
  std::function<void(const std::string&)> decodeAll;  // decodes a body, may throw
  // Set when a body may validly end before its last field. The cut-short test skips such a packet,
  // because some of its prefixes decode without error.
  bool optionalTail = false;
};

// Makes the decoding half of a LayoutCase. An UnpackError leaves the lambda before its checks run,
// which the cut-short test relies on. The bytes must be in the form the writer produces: a flag
// byte of 2 would come back as 1 and fail the comparison.
template <class P>
std::function<void(const std::string&)> decoder() {
  return [](const std::string& bytes) {
    size_t left = 0;
    const P p = decode<P>(bytes, &left);
    EXPECT_EQ(left, 0u);
    // A second trip gives the same bytes.
    EXPECT_EQ(toHex(bodyOf(p)), toHex(bytes));
  };
}

// The packet is captured by copy, because the locals in layoutCases() are gone by the time the
// returned function is called.
template <class P>
std::function<std::string()> bodyFn(P p) {
  return [p] { return bodyOf(p); };
}

// Builds the table anew on each call. Sibling fields mostly get different values, so that two
// swapped fields change the bytes; a new packet should follow that.
std::vector<LayoutCase> layoutCases() {
  std::vector<LayoutCase> cases;

  // The trailing true marks the optional tail; the other entries leave it at false.
  cases.push_back({"PSessionRes", bodyFn(sampleSessionRes()), hex(kSessionResHex),
                   decoder<PSessionRes>(), true});

  {
    PLoginSignalProxyRes p;
    p.value1 = 1;
    p.value2 = 2;
    p.value3 = 3;
    p.loginValue = 4;
    p.resultKind = 5;
    p.text = "ok";
    cases.push_back({"PLoginSignalProxyRes", bodyFn(p),
                     Bytes().u32(1).u32(2).u32(3).u32(4).u8(5).str("ok"),
                     decoder<PLoginSignalProxyRes>()});
  }
  {
    PSessionDirect4 p;
    p.value1 = 8;
    p.value2 = 9;
    // One record has ports in both lists and the next has none, so the second can be found only if
    // the first is read to its exact end.
    p.signalProxies = {ipInfo(kLoopback1, {1, 2}, {3}), ipInfo(kLoopback2, {}, {})};
    Bytes b;
    b.u32(8).u32(9).u32(2);
    ipInfoBytes(b, kLoopback1, {1, 2}, {3});
    ipInfoBytes(b, kLoopback2, {}, {});
    cases.push_back({"PSessionDirect4", bodyFn(p), b, decoder<PSessionDirect4>()});
  }
  {
    // updateSignal and updateVideo are not set, so the zero bytes expected for them also check
    // their defaults. The empty TCP list appears as a zero count before the UDP count of 2.
    PSessionProxyUpdate3 p;
    p.add = true;
    p.updateMedia = true;
    p.proxy.ip = kLoopback2;
    p.proxy.key = 6;
    p.proxy.netType = 4;
    p.proxy.areaCode = 11;
    p.proxy.udpPorts = {9000, 9001};
    cases.push_back({"PSessionProxyUpdate3", bodyFn(p),
                     Bytes()
                         .u8(1)
                         .u8(0)
                         .u8(1)
                         .u8(0)
                         .u32(kLoopback2)
                         .u16(6)
                         .u8(4)
                         .u32(11)
                         .u8(0)
                         .u8(2)
                         .u16(9000)
                         .u16(9001),
                     decoder<PSessionProxyUpdate3>()});
  }
  {
    // The three packets below have the same body, a 32-bit count and that many IpInfo records, so
    // one byte string serves them all.
    Bytes b;
    b.u32(1);
    ipInfoBytes(b, kLoopback1, {8000}, {9000});
    POnGetMediaProxyInfo media;
    media.proxies = {ipInfo(kLoopback1, {8000}, {9000})};
    cases.push_back({"POnGetMediaProxyInfo", bodyFn(media), b, decoder<POnGetMediaProxyInfo>()});
    PForceConnectMediaProxy force;
    force.proxies = media.proxies;
    cases.push_back(
        {"PForceConnectMediaProxy", bodyFn(force), b, decoder<PForceConnectMediaProxy>()});
    POnGetSignalProxyInfo signal;
    signal.proxies = media.proxies;
    cases.push_back({"POnGetSignalProxyInfo", bodyFn(signal), b, decoder<POnGetSignalProxyInfo>()});
  }
  {
    PGetAllMediaProxyInfoRes p;
    MediaProxyInfo m;
    m.ip = kLoopback1;
    m.tcpPorts = {8000};
    m.udpPorts = {9000, 9001};
    m.ispId = 3;
    // kNotUsable goes out as the 16-bit value 0xFFFF. It sits between the 32-bit ispId and the
    // 16-bit extra.
    m.usable = MediaProxyInfo::kNotUsable;
    m.extra = 12;
    p.proxies = {m};
    Bytes b;
    b.u32(1);
    ipInfoBytes(b, kLoopback1, {8000}, {9000, 9001}).u32(3).u16(0xFFFF).u16(12);
    cases.push_back(
        {"PGetAllMediaProxyInfoRes", bodyFn(p), b, decoder<PGetAllMediaProxyInfoRes>()});
  }
  {
    PSetProxyParameter p;
    // The keys are given as 9 then 2 but are written in ascending order. In the expected bytes the
    // first 2 is the count and the second is the key of the pair (2, 20).
    p.parameters = {{9, 90}, {2, 20}};
    cases.push_back({"PSetProxyParameter", bodyFn(p), Bytes().u32(2).u32(2).u32(20).u32(9).u32(90),
                     decoder<PSetProxyParameter>()});
  }
  {
    PGetSessionInfo p;
    p.sid = 5;
    p.uid = 6;
    cases.push_back(
        {"PGetSessionInfo", bodyFn(p), Bytes().u32(5).u32(6), decoder<PGetSessionInfo>()});
    // The field order is the reverse of PGetSessionInfo: here uid comes before sid, so the same
    // two values give 6, 5 instead of 5, 6.
    PLeaveSignalProxy leave;
    leave.uid = 6;
    leave.sid = 5;
    cases.push_back(
        {"PLeaveSignalProxy", bodyFn(leave), Bytes().u32(6).u32(5), decoder<PLeaveSignalProxy>()});
    PLoginMediaProxyRes login;
    login.value1 = 7;
    login.value2 = 8;
    cases.push_back({"PLoginMediaProxyRes", bodyFn(login), Bytes().u32(7).u32(8),
                     decoder<PLoginMediaProxyRes>()});
  }
  {
    ChannelRefuseType refuse;
    refuse.kind = 4;
    cases.push_back(
        {"ChannelRefuseType", bodyFn(refuse), Bytes().u32(4), decoder<ChannelRefuseType>()});
    PDenyAccessSession deny;
    deny.value1 = 1;
    deny.value2 = 2;
    deny.denyValue = 3;
    cases.push_back({"PDenyAccessSession", bodyFn(deny), Bytes().u32(1).u32(2).u32(3),
                     decoder<PDenyAccessSession>()});
    PReconnectSess reconnect;
    reconnect.text = "again";
    cases.push_back(
        {"PReconnectSess", bodyFn(reconnect), Bytes().str("again"), decoder<PReconnectSess>()});
  }
  {
    PSignalProxyPingRes signal;
    signal.sendTime = 100;
    signal.value1 = 1;
    signal.value2 = 2;
    const std::string b = Bytes().u32(100).u32(1).u32(2);
    cases.push_back({"PSignalProxyPingRes", bodyFn(signal), b, decoder<PSignalProxyPingRes>()});
    PMediaProxyPingRes media;
    // The ping packets share the base ProxyPingAnswer but are different types, so the cast assigns
    // just the base part: sendTime, value1 and value2.
    static_cast<ProxyPingAnswer&>(media) = signal;
    cases.push_back({"PMediaProxyPingRes", bodyFn(media), b, decoder<PMediaProxyPingRes>()});
    PMediaProxyCheckRes check;
    static_cast<ProxyPingAnswer&>(check) = signal;
    cases.push_back({"PMediaProxyCheckRes", bodyFn(check), b, decoder<PMediaProxyCheckRes>()});
    PMediaProxyPingRes2 timed;
    static_cast<ProxyPingAnswer&>(timed) = signal;
    // receiveTime is not part of the base, so the assignment above does not fill it.
    timed.receiveTime = 130;
    // str() is needed here because the string operator+ is a template and does not apply the
    // implicit conversion from Bytes.
    cases.push_back({"PMediaProxyPingRes2", bodyFn(timed), b + Bytes().u32(130).str(),
                     decoder<PMediaProxyPingRes2>()});
  }
  {
    PGetMediaProxyInfo media;
    media.uid = 42;
    cases.push_back(
        {"PGetMediaProxyInfo", bodyFn(media), Bytes().u32(42), decoder<PGetMediaProxyInfo>()});
    PGetSignalProxyInfo signal;
    signal.uid = 43;
    cases.push_back(
        {"PGetSignalProxyInfo", bodyFn(signal), Bytes().u32(43), decoder<PGetSignalProxyInfo>()});
    PGetAllMediaProxyInfo all;
    all.uid = 44;
    cases.push_back(
        {"PGetAllMediaProxyInfo", bodyFn(all), Bytes().u32(44), decoder<PGetAllMediaProxyInfo>()});
  }
  {
    PGetChannelInfoRes p;
    p.sid = 100;
    p.entrySubSid = 101;
    // Indexing creates the missing entries. On the wire a channel is its 32-bit id, a 32-bit
    // property count, and then a 16-bit key and a string for each property.
    p.properties.props[100].props[3] = "top";
    p.properties.props[101].props[1] = "a";
    // An empty property is still sent, as its key and a zero length, and counts towards the
    // channel's two properties.
    p.properties.props[101].props[2] = "";
    // These users are written as flat pairs that repeat the channel id, (101, 7) and (101, 8),
    // after the counts 1 and 2.
    p.voiceDisabledUsers.users[101] = {7, 8};
    p.textDisabledUsers.users[100] = {9};
    p.subChannelIds = {101, 102};
    AuthCode code;
    code.roleA = 25;
    code.roleB = 100;
    code.code = 6;
    p.authCodes = {code};
    // This list is written before textMode3SubChannels. Both hold one id, so the different values
    // 102 and 101 are what reveals a swap.
    p.textOffSubChannels = {102};
    p.textMode3SubChannels = {101};
    const std::string expected = Bytes()
                                     .u32(100)
                                     .u32(101)
                                     // properties: two channels
                                     .u32(2)
                                     .u32(100)
                                     .u32(1)
                                     .u16(3)
                                     .str("top")
                                     .u32(101)
                                     .u32(2)
                                     .u16(1)
                                     .str("a")
                                     .u16(2)
                                     .str("")
                                     // voice-disabled users: {101: {7, 8}}
                                     .u32(1)
                                     .u32(2)
                                     .u32(101)
                                     .u32(7)
                                     .u32(101)
                                     .u32(8)
                                     // text-disabled users: {100: {9}}
                                     .u32(1)
                                     .u32(1)
                                     .u32(100)
                                     .u32(9)
                                     .u32(2)
                                     .u32(101)
                                     .u32(102)
                                     .u32(1)
                                     .u32(25)
                                     .u32(100)
                                     .u32(6)
                                     .u32(1)
                                     .u32(102)
                                     .u32(1)
                                     .u32(101);
    cases.push_back({"PGetChannelInfoRes", bodyFn(p), expected, decoder<PGetChannelInfoRes>()});
  }
  return cases;
}

TEST(EntryPackets, EveryPacketWritesItsLayoutAndReadsItBack) {
  for (const LayoutCase& c : layoutCases()) {
    SCOPED_TRACE(c.name);
    const std::string body = c.body();
    EXPECT_EQ(toHex(body), toHex(c.expected));
    // Reads back the bytes the packet wrote, so the reading half is still exercised when the
    // layout comparison above has failed.
    c.decodeAll(body);
  }
}

TEST(EntryPackets, EveryPacketCutShortFails) {
  for (const LayoutCase& c : layoutCases()) {
    // A PSessionRes cut at a tail boundary, such as byte 42, is valid and would not throw.
    if (c.optionalTail)
      continue;
    SCOPED_TRACE(c.name);
    const std::string body = c.body();
    // Starts at 0, so an empty body must fail too, and stops before the full length, which
    // decodes. Cuts inside a string count as well, since its length prefix still asks for the
    // missing characters.
    for (size_t length = 0; length < body.size(); ++length) {
      EXPECT_THROW(c.decodeAll(body.substr(0, length)), sox::UnpackError) << "length " << length;
    }
  }
}

TEST(EntryPackets, BytesAfterTheLastFieldAreIgnored) {
  // The packet has one 32-bit field, so four of the eight bytes are read and the other four are
  // reported as left over, without an error.
  const std::string body = Bytes().u32(4).u32(0xDEADBEEF);
  size_t left = 0;
  EXPECT_EQ(decode<ChannelRefuseType>(body, &left).kind, 4u);
  EXPECT_EQ(left, 4u);
}

}  // namespace
