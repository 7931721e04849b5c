// The bytes of the simulator's packets, the channel file and the fault options.
#include <gtest/gtest.h>

#include <fstream>

#include <asio.hpp>

#include <cstring>

#include "session/packets/login_packets.h"
#include "sim/answers.h"
#include "sim/channel_config.h"
#include "sim/fault_options.h"
#include "sim/sim_options.h"
#include "tests/session/packets_bytes.h"
#include "tests/sim/sim_test_client.h"

namespace {

using packets_test::hex;
using packets_test::toHex;
using namespace proxysim;
using namespace protocol::session;

// The ports and addresses behind the byte tests. Both bytes of a port differ wherever order
// matters, so a swapped pair shows: 0x1234 must appear as 34 12. There are three media proxies
// because one of the lists tested below stops at two while the other names them all.
SimPorts examplePorts() {
  SimPorts p;
  p.login = 0x1111;
  p.signal[0] = 0x1234;
  p.signal[1] = 0x5678;
  p.media.push_back({"A", 0x0A00007F, 0x2222, 0x3333, 1});
  p.media.push_back({"B", 0x0B00007F, 0x2223, 0x3334, 2});
  p.media.push_back({"C", 0x0C00007F, 0x2224, 0x3335, 1});
  return p;
}

// Addresses here are the four network-order bytes copied into an integer unchanged, not a
// host-order number. 7f 00 00 01 becomes 0x0100007F on a little-endian host, and the test relies
// on such a host.
TEST(SimPacketsTest, LoopbackIsTheAddressBytesReadLittleEndian) {
  const auto bytes = asio::ip::address_v4::loopback().to_bytes();
  uint32_t asRead = 0;
  // memcpy keeps the bytes in their order. A conversion such as to_uint() would give 0x7F000001
  // instead.
  std::memcpy(&asRead, bytes.data(), 4);
  EXPECT_EQ(asRead, kLoopbackIp);
  EXPECT_EQ(kLoopbackIp, 0x0100007Fu);
}

// Pins the answer byte for byte and then decodes it again. The bytes catch a change of layout that
// a round trip alone would miss, since writer and reader could change together.
TEST(SimPacketsTest, ProxyAnswerBytes) {
  const std::string packet = framePacket(PSessionRes::uri, buildProxyAnswer(examplePorts()));
  // The header takes 10 bytes: length, URI and result code. The length counts itself and the
  // header: 10 + 5 for result and version, 26 for signalProxies, 8 for two empty lists, 12 for
  // moduleVersions, 2 for the empty text, 34 for proxies3 and 4 for proxies4 make 101. The URI is
  // the number shifted up by 8 bits plus the low part, so 312|2 is 0x00013802, low byte first.
  const std::string expected =
      hex("65 00 00 00  02 38 01 00  c8 00"  // length 101, URI 312|2, resCode 200
          "00 00 00 00  03"                  // resultValue, version 3
          "02 00 00 00"                      // signalProxies: two proxyInfo
          "7f 00 00 01  64 00  01  01 34 12  00"
          "7f 00 00 01  64 00  01  01 78 56  00"
          "00 00 00 00  00 00 00 00"               // proxies2, ports
          "01 00 00 00  91 01 00 00  7d 7a 36 00"  // moduleVersions: (401, 3570301)
          "00 00"                                  // downloadUrl
          "02 00 00 00"                            // proxies3: two proxyInfo3
          "7f 00 00 01  64 00  01  01 00 00 00  01 34 12  00"
          "7f 00 00 01  64 00  01  01 00 00 00  01 78 56  00"
          "00 00 00 00");  // proxies4
  // Both sides are compared as hex text, so that a mismatch can be read in the failure output.
  EXPECT_EQ(toHex(packet), toHex(expected));

  // The module reads back what it needs: version 3, a non-empty signalProxies list and its
  // candidates from proxies3.
  const auto res = simtest::decodeBody<PSessionRes>(packet);
  EXPECT_EQ(res.version, 3);
  // This has to be an ASSERT, because the next line indexes the second element.
  ASSERT_EQ(res.proxies3.size(), 2u);
  EXPECT_EQ(res.proxies3[1].tcpPorts, std::vector<uint16_t>{0x5678});
  EXPECT_FALSE(res.signalProxies.empty());
}

// The LBS answer is a body without the 10-byte packet header, but the session entry inside it is a
// complete packet with its own header. A reader can therefore hand the entry to the ordinary
// packet decoder.
TEST(SimPacketsTest, LbsAnswerCarriesTheWholeProxyAnswerPacket) {
  const std::string session = framePacket(PSessionRes::uri, buildProxyAnswer(examplePorts()));
  const std::string body = buildLbsAnswerBody(200, 12345, 100, 1, {{"session", session}});
  // The number in front of the key takes two bytes and the one in front of the value four, so the
  // value may be longer than 65535 bytes. 101 is the framed length checked in ProxyAnswerBytes.
  const std::string head =
      hex("c8 00 00 00  39 30 00 00  64 00 00 00  01 00 00 00"  // status, sid, asid, apps value
          "01 00 00 00  07 00 73 65 73 73 69 6f 6e"             // one entry, varstr "session"
          "65 00 00 00");                                       // varstr32 length 101
  EXPECT_EQ(toHex(body.substr(0, head.size())), toHex(head));
  // Comparing the whole rest of the body, not just 101 bytes of it, also shows that nothing
  // follows the entry.
  EXPECT_EQ(body.substr(head.size()), session);
}

// Covers both directions of the signal login: a hand-written request is decoded, then the built
// answer is compared with its bytes and checked not to count as a refusal.
TEST(SimPacketsTest, SignalLoginIsReadAndAnsweredWithAnAcceptingKind) {
  // 831|2 as the module writes it: uid 1000, sid 12345, subSid 0, reserved 0, cookie "ck",
  // two empty login texts, nick "me", empty sign and machine id, info byte 7.
  const std::string login =
      hex("e8 03 00 00  39 30 00 00  00 00 00 00  00 00 00 00"
          "02 00 63 6b  00 00  00 00  02 00 6d 65  00 00  00 00  07");
  PLoginSignalProxy2 read;
  // The login text starts at the uid, since unmarshal reads a body and expects no packet header
  // before it.
  sox::Unpack up(login.data(), login.size());
  read.unmarshal(up);
  EXPECT_EQ(read.uid, 1000u);
  EXPECT_EQ(read.sid, 12345u);
  EXPECT_EQ(read.infoText1, "me");
  EXPECT_EQ(read.infoByte, 7);
  // An empty reader proves that the fields account for every byte. A missing or misplaced field
  // would leave a remainder even if the values above happened to fit.
  EXPECT_TRUE(up.empty());

  // 7001 is 0x1B59 and shows up as 59 1b 00 00. The length 0x1d is 29: 10 for the header, 12 zero
  // bytes, 4 for this value and 3 at the end.
  const std::string answer = framePacket(PLoginSignalProxyRes::uri, buildLoginAnswer(7001));
  EXPECT_EQ(toHex(answer), toHex(hex("1d 00 00 00  02 22 03 00  c8 00"
                                     "00 00 00 00  00 00 00 00  00 00 00 00"
                                     "59 1b 00 00  03  00 00")));
  EXPECT_FALSE(simtest::decodeBody<PLoginSignalProxyRes>(answer).isRefusal());
}

// The wrapper adds a serial number and a length before the inner packet and leaves that packet as
// it is, header included.
TEST(SimPacketsTest, SequenceWrapperHoldsTheWholeInnerPacket) {
  const std::string inner = hex("0a 00 00 00  02 35 03 00  c8 00");  // header-only 821|2
  // 28 is the outer header of 10, the serial of 4, the inner length of 4 and the 10 inner bytes.
  // The inner length appears twice, once from the wrapper and once as the start of the inner
  // packet.
  EXPECT_EQ(toHex(wrapSerial2(5, inner)),
            toHex(hex("1c 00 00 00  02 42 03 00  c8 00"  // length 28, URI 834|2
                      "05 00 00 00  0a 00 00 00") +
                  inner));
}

// Two lists are built from the same proxies: the short one stops after two entries, the full one
// keeps all three and adds the ISP.
TEST(SimPacketsTest, MediaProxyListNamesTheFirstTwoWithTcpAndUdpPorts) {
  const std::string packet =
      framePacket(POnGetMediaProxyInfo::uri, buildMediaProxyInfo(examplePorts().media));
  // Ports are lists with a count of their own, so an entry takes 4 + 4 + 2 + 4 + 2 = 16 bytes and
  // the packet 10 + 4 + 2 * 16 = 46, which is 0x2e. Proxy C does not appear.
  EXPECT_EQ(toHex(packet), toHex(hex("2e 00 00 00  02 35 03 00  c8 00"
                                     "02 00 00 00"
                                     "7f 00 00 0a  01 00 00 00  22 22  01 00 00 00  33 33"
                                     "7f 00 00 0b  01 00 00 00  23 22  01 00 00 00  34 33")));
  // With no proxies the list is empty; the builder must not assume that two exist.
  EXPECT_TRUE(buildMediaProxyInfo({}).proxies.empty());
  // The full list names every proxy with its ISP.
  const PGetAllMediaProxyInfoRes all = buildAllMediaProxyInfo(examplePorts().media);
  ASSERT_EQ(all.proxies.size(), 3u);
  EXPECT_EQ(all.proxies[1].ip, 0x0B00007Fu);
  EXPECT_EQ(all.proxies[1].ispId, 2u);
  EXPECT_EQ(all.proxies[2].tcpPorts, std::vector<uint16_t>{0x2224});
}

// Channel properties are texts under numeric keys. As the checks show, 256 holds the name and 262
// the parent's id in decimal.
TEST(SimPacketsTest, ChannelInformationDescribesTheTree) {
  const ChannelConfig channel = defaultChannel();
  const PGetChannelInfoRes info = buildChannelInfo(channel, 12346);
  EXPECT_EQ(info.sid, 12345u);
  EXPECT_EQ(info.entrySubSid, 12346u);
  // The top channel is listed among its own sub-channels and comes first.
  EXPECT_EQ(info.subChannelIds, (std::vector<uint32_t>{12345, 12346, 12347, 12348}));
  // count is used because at(262) would throw for the top channel, where the key must be absent
  // and not merely empty.
  EXPECT_EQ(info.properties.props.at(12345).props.count(262), 0u);  // the top has no parent
  EXPECT_EQ(info.properties.props.at(12346).props.at(262), "12345");
  // 12348 hangs below 12347 and not below the top, so the parent has to come from the tree and
  // cannot simply be the sid.
  EXPECT_EQ(info.properties.props.at(12348).props.at(262), "12347");
  EXPECT_EQ(info.properties.props.at(12347).props.at(256), "Music");

  // The compressed form carries the same fields.
  PGetChannelInfoResZip zip;
  zip.packet = info;
  // Framing and decoding again sends the data through both the packing and the unpacking code.
  const auto back = simtest::decodeBody<PGetChannelInfoResZip>(framePacket(zip.uri, zip));
  EXPECT_EQ(back.packet.subChannelIds, info.subChannelIds);
}

// Two answers come from the same roster: the uids grouped by sub-channel, and the full records of
// the uids asked for.
TEST(SimPacketsTest, MemberIdsAndRecords) {
  const std::vector<Member> present{
      {2001, 12346, "alice"}, {2003, 12347, "carol"}, {1000, 12346, "me"}};
  // Groups are written as sub-channel id, count and uids. 12346 (3a 30) holds 2001 and then 1000,
  // so the uids follow the order of the roster and are not sorted.
  EXPECT_EQ(toHex(bodyOf(buildPartnerIds(Roster(present)))),
            toHex(hex("02 00 00 00"
                      "3a 30 00 00  02 00 00 00  d1 07 00 00  e8 03 00 00"
                      "3b 30 00 00  01 00 00 00  d3 07 00 00")));

  // Unknown uids are left out; the order is that of the question.
  const auto res = buildUserInfos(Roster(present), {1000, 9999, 2001}, 12345);
  ASSERT_EQ(res.records.size(), 2u);
  EXPECT_EQ(res.records[0].nick, "me");
  EXPECT_EQ(res.records[1].nick, "alice");
  // The last ten bytes are a role list with one entry: channel 12345, the sid passed to
  // buildUserInfos, and role 0x19, which is 25.
  EXPECT_EQ(toHex(bodyOf(res.records[1])),
            toHex(hex("d1 07 00 00  05 00 61 6c 69 63 65  00 00  3a 30 00 00"
                      "00 00 00 00  00 00 00 00  00"
                      "01 00 00 00  39 30 00 00  19 00")));
}

// Checks one answer by its bytes, then runs a table of searches in which only the result code and
// the ids are compared.
TEST(SimPacketsTest, ChannelSearchAnswersFromTheChannelAndTheDirectory) {
  const ChannelConfig channel = defaultChannel();
  PFindChannel byId;
  byId.kind = PFindChannel::kById;
  byId.channelId = 12347;
  byId.requestId = 9;
  // The request id is echoed in two bytes so that the asker can pair answer and question. Then
  // come the code 200, a count of 1 and the match: id 12347, the name "Music", a uid and two flag
  // bytes.
  EXPECT_EQ(toHex(buildFindAnswerBody(channel, byId)),
            toHex(hex("09 00 c8 00  01 00 00 00  3b 30 00 00  05 00 4d 75 73 69 63"
                      "d1 07 00 00  00 00")));

  // Ids and names of the matches, and the result code, per search.
  struct Case {
    uint8_t kind;
    uint32_t channelId;
    std::string name;
    uint32_t id1, id2, id3;
    std::vector<uint32_t> found;
  };
  // A name matches when it contains the text: "e" finds 20002, "Chess club", but not 12347,
  // "Music". An empty text finds nothing rather than everything. Matches come in the order of the
  // channel and then the directory, so asking for 20002, 12345 and 7 gives 12345 first. An id with
  // a name needs both to fit, and an unknown kind such as 4 finds nothing even with a valid id.
  const std::vector<Case> cases = {
      {PFindChannel::kById, 20001, "", 0, 0, 0, {20001}},
      {PFindChannel::kById, 999, "", 0, 0, 0, {}},
      {PFindChannel::kByName, 0, "e", 0, 0, 0, {12345, 12346, 12348, 20001, 20002}},
      {PFindChannel::kByName, 0, "", 0, 0, 0, {}},
      {PFindChannel::kByIds, 0, "", 20002, 12345, 7, {12345, 20002}},
      {PFindChannel::kByIdAndName, 0, "Chess", 20002, 0, 0, {20002}},
      {PFindChannel::kByIdAndName, 0, "Jazz", 20002, 0, 0, {}},
      {4, 12345, "", 12345, 0, 0, {}},
  };
  for (const Case& c : cases) {
    PFindChannel request;
    request.kind = c.kind;
    request.channelId = c.channelId;
    request.name = c.name;
    request.id1 = c.id1;
    request.id2 = c.id2;
    request.id3 = c.id3;
    // The trace names the failing search, since all cases share the same checks.
    SCOPED_TRACE(describeFind(request));
    const std::string body = buildFindAnswerBody(channel, request);
    sox::Unpack up(body.data(), body.size());
    // The table sets no request id, so the default of 0 must come back.
    EXPECT_EQ(up.pop_uint16(), 0);
    EXPECT_EQ(up.pop_uint16(), c.found.empty() ? 404 : 200);
    std::vector<uint32_t> ids;
    // All five fields of a match have to be taken in wire order, even those not compared, or the
    // next id would be read from the middle of an entry.
    for (uint32_t n = up.pop_uint32(); n > 0; --n) {
      ids.push_back(up.pop_uint32());
      up.pop_varstr();
      up.pop_uint32();
      up.pop_uint8();
      up.pop_uint8();
    }
    EXPECT_TRUE(up.empty());
    EXPECT_EQ(ids, c.found);
  }

  // A directory entry carries its own uid and flags.
  PFindChannel chess;
  chess.kind = PFindChannel::kById;
  chess.channelId = 20002;
  // Unlike "Music" above, this entry has uid 0 and flags 0 and 1, as the directory states them.
  // 0x4e22 is 20002.
  EXPECT_EQ(toHex(buildFindAnswerBody(channel, chess)),
            toHex(hex("00 00 c8 00  01 00 00 00  22 4e 00 00  0a 00 43 68 65 73 73 20 63 6c 75 62"
                      "00 00 00 00  00 01")));
  EXPECT_EQ(describeFind(chess), "request 0, by id 20002");
}

// One text uses the statements together and is checked field by field; then a table gives faulty
// texts with the exact message expected for them.
TEST(SimChannelFileTest, ParsesStatementsAndRefusesBadOnes) {
  // The last field of a name, nick or text takes the rest of the line, blanks included, so "Hello
  // there" keeps both spaces. In a sub statement the second number is the parent, and 0 stands for
  // the top channel.
  const auto ok = parseChannel(
      "# a test channel\n"
      "sid 500\n"
      "name Big room\n"
      "sub 501 0 Lobby one\n"
      "sub 502 501 Inner\n"
      "entry 501\n"
      "member 7 501 seven\n"
      "push-join 8 502 eight\n"
      "push-leave 7\n"
      "directory 900 7 1 0 Far away room\n"
      "prop 501 260 Hello  there\n"
      "prop 500 275 2\n"
      "manager 501 7 150 seven the first\n"
      "push-prop 8 502 256 New name\n"
      "role 7 501 200\n"
      "password open  sesame\n"
      "queue-turn 1\n"
      "stream 7 90052\n"
      "push-after 250\n");
  // The result holds either a channel or an error, so the error is printed when the channel is
  // missing.
  ASSERT_TRUE(ok.channel) << ok.error;
  EXPECT_EQ(ok.channel->queueTurnSeconds, 1u);
  EXPECT_EQ(parseChannel("sid 1\n").channel->queueTurnSeconds, kDefaultQueueTurnSeconds);
  // The key joins the uid in the upper 32 bits with 1 in the lower. The cast to 64 bits must come
  // before the shift, as shifting a 32-bit value by 32 is undefined.
  EXPECT_EQ(ok.channel->streams, (std::map<uint64_t, uint32_t>{{(uint64_t{7} << 32) | 1, 90052}}));
  EXPECT_EQ(ok.channel->pushAfterMs, 250u);
  EXPECT_EQ(ok.channel->props.at(501).at(260), "Hello  there");
  EXPECT_EQ(ok.channel->props.at(500).at(275), "2");
  ASSERT_EQ(ok.channel->managers.size(), 1u);
  EXPECT_EQ(ok.channel->managers[0].role, 150);
  EXPECT_EQ(ok.channel->managers[0].nick, "seven the first");
  ASSERT_EQ(ok.channel->pushProps.size(), 1u);
  EXPECT_EQ(ok.channel->pushProps[0].key, 256);
  EXPECT_EQ(ok.channel->pushProps[0].value, "New name");
  EXPECT_EQ(ok.channel->password, "open  sesame");
  // The roles travel in the member records after the member role of the top channel.
  const POnMemberAdd seven = memberRecord(ok.channel->members[0], 500, ok.channel->roles);
  ASSERT_EQ(seven.roles.size(), 2u);
  EXPECT_EQ(seven.roles[1].channelId, 501u);
  EXPECT_EQ(seven.roles[1].role, 200);
  // Uid 8 has no role statement, so just the role in the top channel remains.
  EXPECT_EQ(memberRecord({8, 502, "eight"}, 500, ok.channel->roles).roles.size(), 1u);
  // The properties go into the channel information; the managers answer 62|2.
  const auto info = buildChannelInfo(*ok.channel, 501);
  EXPECT_EQ(info.properties.props.at(501).props.at(260), "Hello  there");
  // No prop statement sets 256 for 501; its value comes from the name in the sub statement.
  EXPECT_EQ(info.properties.props.at(501).props.at(256), "Lobby one");
  EXPECT_EQ(buildManagers(*ok.channel, 501).managers.size(), 1u);
  EXPECT_TRUE(buildManagers(*ok.channel, 502).managers.empty());
  EXPECT_EQ(ok.channel->sid, 500u);
  EXPECT_EQ(ok.channel->name, "Big room");
  EXPECT_EQ(ok.channel->subChannels.size(), 2u);
  EXPECT_EQ(ok.channel->subChannels[0].name, "Lobby one");
  EXPECT_EQ(ok.channel->members[0].nick, "seven");
  EXPECT_EQ(ok.channel->pushJoins[0].subSid, 502u);
  EXPECT_EQ(ok.channel->pushLeaves, std::vector<uint32_t>{7});
  ASSERT_EQ(ok.channel->directory.size(), 1u);
  EXPECT_EQ(ok.channel->directory[0].id, 900u);
  EXPECT_EQ(ok.channel->directory[0].uid, 7u);
  EXPECT_EQ(ok.channel->directory[0].firstFlag, 1);
  EXPECT_EQ(ok.channel->directory[0].secondFlag, 0);
  EXPECT_EQ(ok.channel->directory[0].name, "Far away room");

  const struct {
    const char* text;
    const char* error;
  } bad[] = {
      {"name x\n", "no sid"},
      {"sid 5000000000\n", "line 1: sid needs a number"},
      {"sid 1\nsub 2 0\n", "line 2: sub needs a name"},
      {"sid 1\nsub 2 0 a\nsub 2 0 b\n", "sub-channel 2 repeated or 0"},
      {"sid 1\nentry 9\n", "entry 9 is no sub-channel"},
      {"sid 1\nmembr 1 2 x\n", "line 2: unknown statement \"membr\""},
      {"sid 1\ndirectory 5 0 256 0 x\n",
       "line 2: directory needs an id, a uid, two flags up to 255 and a name"},
      {"sid 1\ndirectory 5 0 0 0\n", "line 2: directory needs an id above 0 and a name"},
      {"sid 1\ndirectory 0 0 0 0 x\n", "line 2: directory needs an id above 0 and a name"},
      {"sid 1\nprop 1 70000 x\n", "line 2: prop needs a channel, a key and a value"},
      {"sid 1\nprop 9 260 x\n", "prop for 9, which is no channel"},
      {"sid 1\nmanager 1 2 x nick\n", "line 2: manager needs a channel, a uid, a role and a nick"},
      {"sid 1\nmanager 1 2 150\n", "line 2: manager needs a nick"},
      {"sid 1\npush-prop 1 1\n", "line 2: push-prop needs a uid, a channel, a key and a value"},
      {"sid 1\n\nrole 1 1\n", "line 3: role needs a uid, a channel and a role"},
      {"sid 1\nrole 1 1 70000\n", "line 2: role needs a uid, a channel and a role"},
      {"sid 1\nrole 1 1 200 extra\n", "line 2: role needs a uid, a channel and a role"},
      {"sid 1\npassword   \n", "line 2: password needs a text"},
      {"sid 1\n\nqueue-turn x\n", "line 3: queue-turn needs a number of seconds above 0"},
      {"sid 1\nqueue-turn 0\n", "line 2: queue-turn needs a number of seconds above 0"},
      {"sid 1\nstream 0 90052\n", "line 2: stream needs a uid above 0 and an app id"},
      {"sid 1\nstream 7\n", "line 2: stream needs a uid above 0 and an app id"},
      {"sid 1\npush-after 60001\n",
       "line 2: push-after needs a number of milliseconds up to 60000"},
  };
  for (const auto& c : bad) {
    const auto r = parseChannel(c.text);
    // A bad statement rejects the whole text; no partly filled channel is returned.
    EXPECT_FALSE(r.channel) << c.text;
    EXPECT_EQ(r.error, c.error) << c.text;
  }
}

// All valid faults go into one FaultOptions, so the checks also show that they add up and don't
// overwrite each other.
TEST(SimFaultOptionsTest, ParsesEachOptionAndItsPlace) {
  FaultOptions f;
  std::string error;
  for (const char* fault :
       {"refuse-lbs=403", "lbs-rescode=500", "refuse-login=1", "login-rescode=404", "redirect",
        "drop=3@media", "silent@login", "truncate", "badlen=0xFFFFFFFF@login", "random=16@media",
        "ignore-lbs=777", "ignore-lbs=12345@login", "deny-access=5", "find-rescode=500",
        "find-twice", "find-wrong-id", "drop-voice=4,10@media", "drop-voice-every=10@media"}) {
    EXPECT_TRUE(addFault(f, fault, error)) << fault << ": " << error;
  }
  // The comma list is kept in the order given, apart from the separate every-n-th setting.
  EXPECT_EQ(f.dropVoiceSeqs, (std::vector<uint32_t>{4, 10}));
  EXPECT_EQ(f.dropVoiceEvery, 10u);
  EXPECT_EQ(f.lbsStatus, 403u);
  EXPECT_EQ(f.lbsResCode, 500);
  EXPECT_EQ(f.loginKind, 1);
  EXPECT_EQ(f.loginResCode, 404);
  EXPECT_TRUE(f.redirect);
  EXPECT_EQ(f.at(Where::kMedia).dropAfter, 3u);
  EXPECT_TRUE(f.at(Where::kLogin).silent);
  // "truncate" was given without a place, so it lands on the signal link.
  EXPECT_TRUE(f.at(Where::kSignal).truncate);
  EXPECT_EQ(f.at(Where::kLogin).badLength, 0xFFFFFFFFu);
  EXPECT_EQ(f.at(Where::kMedia).randomBytes, 16u);
  // silent@login must stay with the login link and not spread to the others.
  EXPECT_FALSE(f.at(Where::kSignal).silent);
  // Repeating ignore-lbs adds a sid instead of replacing the first one.
  EXPECT_EQ(f.ignoredLbsSids, (std::vector<uint32_t>{777, 12345}));
  EXPECT_EQ(f.denyAccess, 5u);
  EXPECT_EQ(f.findResCode, 500);
  EXPECT_TRUE(f.findTwice);
  EXPECT_TRUE(f.findWrongId);

  // The reasons for refusal include missing or non-numeric values, an unknown place or fault, a
  // value on a plain switch, and 256, which is more than a byte holds. The voice faults work at
  // @media alone: drop-voice=4 fails for lack of the place, and an empty list item or an interval
  // of 0 fails as well.
  for (const char* fault :
       {"drop", "drop=x", "silent@moon", "refuse-login=256", "random=70000", "shout", "redirect=2",
        "ignore-lbs", "deny-access=-1", "find-rescode=70000", "find-twice=1", "drop-voice=4",
        "drop-voice=4,,6@media", "drop-voice-every=0@media", "drop-voice-every=3@signal"}) {
    // A fresh object for each fault keeps settings from one attempt out of the next.
    FaultOptions g;
    EXPECT_FALSE(addFault(g, fault, error)) << fault;
    EXPECT_FALSE(error.empty());
  }
}

// Equal calls must give equal bytes so that a failing run can be repeated. A shorter request is a
// prefix of a longer one, and a request above kMaxRandomBytes is cut to that size rather than
// refused.
TEST(SimFaultOptionsTest, RandomBytesAreFixedAndBounded) {
  EXPECT_EQ(randomBytes(32), randomBytes(32));
  EXPECT_EQ(randomBytes(8), randomBytes(32).substr(0, 8));
  EXPECT_EQ(randomBytes(kMaxRandomBytes + 5).size(), kMaxRandomBytes);
}

}  // namespace

namespace {

// Mixes both ways of writing a value in one command line and adds switches without a value, so the
// parser must know which options consume the next argument.
TEST(SimOptionsTest, OptionsTakeTheirValueAfterAnEqualsSignOrAsTheNextArgument) {
  const std::string path = ::testing::TempDir() + "/sim_options_channel.txt";
  {
    // The stream lives in its own block so that it is flushed and closed before parseSimOptions
    // opens the file.
    std::ofstream out(path);
    out << "sid 900\nsub 901 0 Side\n";
  }
  proxysim::SimConfig config;
  std::string error;
  ASSERT_TRUE(proxysim::parseSimOptions({"--channel=" + path, "--zip", "--login-value", "55",
                                         "--seconds=7", "--fault=silent@media", "--voice-echo"},
                                        config, error))
      << error;
  EXPECT_EQ(config.channel.sid, 900u);
  EXPECT_TRUE(config.zipChannelInfo);
  EXPECT_EQ(config.loginValue, 55u);
  // Seconds are stored as milliseconds: 7 becomes 7000.
  EXPECT_EQ(config.lifetimeMs, 7000u);
  EXPECT_TRUE(config.faults.at(proxysim::Where::kMedia).silent);
  EXPECT_TRUE(config.voiceEcho);

  // A bare --seconds at the end has no next argument to take. For an unknown option the message
  // quotes the name without "=red".
  const struct {
    std::vector<std::string> args;
    const char* error;
  } bad[] = {
      {{"--zip=1"}, "option --zip takes no value"},
      {{"--voice-echo=1"}, "option --voice-echo takes no value"},
      {{"--seconds"}, "option --seconds needs a value"},
      {{"--seconds=0"}, "--seconds needs a number from 1 to 86400"},
      {{"--colour=red"}, "unknown option \"--colour\""},
      {{"--channel=/no/such/file"}, "cannot open /no/such/file"},
  };
  for (const auto& c : bad) {
    proxysim::SimConfig ignored;
    EXPECT_FALSE(proxysim::parseSimOptions(c.args, ignored, error)) << c.args[0];
    EXPECT_EQ(error, c.error);
  }
}

}  // namespace
