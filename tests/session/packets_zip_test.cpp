/*
 * Checks how a packet is carried compressed: marshalling writes a plain length and a zlib stream,
 * and unmarshalling inflates that stream and reads the carried packet from the result. The tests
 * go two ways, either marshalling a zip packet and decoding its bytes again, or building the wire
 * by hand so that length and stream can disagree. Marshalling also fills plainLength and
 * compressed in the zip object, so a test reads these two after the body has been made. The
 * compress function is a replaceable global, and the test that replaces it restores it before its
 * first check.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "frame/log.h"
#include "packets_bytes.h"
#include "platform/os/message_loop.h"
#include "session/packets/channel_info_packets.h"
#include "session/packets/login_packets.h"
#include "session/packets/service_proxy_packets.h"
#include "session/packets/zip_marshal.h"
#include "wire/packet.h"

namespace {

using namespace protocol::session;
using namespace packets_test;

constexpr uint64_t kRatio = 1032;
constexpr uint64_t kMargin = 64;
// This bound takes over from the ratio once stream size * 1032 + 64 passes 67108864, which happens
// from a stream of 65028 bytes on.
constexpr uint32_t kMaxExpansion = 64u * 1024 * 1024;

// Compresses without the marshalling code, so hand-built wires do not depend on what is being
// tested. compressBound gives the worst-case size, compress2 replaces length with the bytes really
// written, and the last resize drops the unused rest.
std::string zlibOf(const std::string& plain) {
  uLongf length = compressBound(static_cast<uLong>(plain.size()));
  std::string out(length, '\0');
  EXPECT_EQ(
      compress2(reinterpret_cast<Bytef*>(out.data()), &length,
                reinterpret_cast<const Bytef*>(plain.data()), static_cast<uLong>(plain.size()), 6),
      Z_OK);
  out.resize(length);
  return out;
}

// Bytes that deflate cannot shrink.
std::string noise(size_t size) {
  std::string out(size, '\0');
  uint32_t x = 12345;
  for (char& c : out) {
    // The unsigned product wraps at 32 bits, and the fixed seed yields the same bytes on each run.
    // The top byte is taken because the low bits of such a generator repeat after short periods,
    // which deflate could exploit.
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  return out;
}

PGetChannelInfoRes sampleInfo() {
  PGetChannelInfoRes info;
  info.sid = 5000;
  info.entrySubSid = 5001;
  // Forty channels with nearly equal texts make the body repetitive, so the stream comes out
  // shorter than the plain body, as the round trip test expects.
  for (uint32_t ch = 5000; ch < 5040; ++ch) {
    info.properties.props[ch].props[1] = "channel " + std::to_string(ch);
    info.properties.props[ch].props[0x113] = std::string(30, 'x');
    info.subChannelIds.push_back(ch + 1);
  }
  info.voiceDisabledUsers.users = {{5001, {7, 8}}, {5002, {9}}};
  info.textDisabledUsers.users = {{5000, {11}}};
  AuthCode code;
  code.roleA = 25;
  code.roleB = 100;
  code.code = 3;
  // The two entries differ in code alone, 3 and 4, so a decoder that swaps them or repeats the
  // first is noticed.
  info.authCodes = {code, code};
  info.authCodes[1].code = 4;
  info.textOffSubChannels = {5003};
  info.textMode3SubChannels = {5004, 5005};
  return info;
}

// A failed ASSERT leaves this helper but not the calling test, which goes on with its next
// statement.
void expectSameInfo(const PGetChannelInfoRes& a, const PGetChannelInfoRes& b) {
  EXPECT_EQ(a.sid, b.sid);
  EXPECT_EQ(a.entrySubSid, b.entrySubSid);
  // With equal sizes, finding each key of a in b proves that the key sets are the same, so one
  // loop is enough.
  ASSERT_EQ(a.properties.props.size(), b.properties.props.size());
  for (const auto& [ch, bag] : a.properties.props) {
    ASSERT_TRUE(b.properties.props.count(ch)) << ch;
    EXPECT_EQ(bag.props, b.properties.props.at(ch).props) << ch;
  }
  EXPECT_EQ(a.voiceDisabledUsers.users, b.voiceDisabledUsers.users);
  EXPECT_EQ(a.textDisabledUsers.users, b.textDisabledUsers.users);
  EXPECT_EQ(a.subChannelIds, b.subChannelIds);
  EXPECT_EQ(a.authCodes, b.authCodes);
  EXPECT_EQ(a.textOffSubChannels, b.textOffSubChannels);
  EXPECT_EQ(a.textMode3SubChannels, b.textMode3SubChannels);
}

TEST(ZipMarshal, ChannelInfoRoundTripReproducesEveryField) {
  PGetChannelInfoResZip out;
  out.packet = sampleInfo();
  // This call must come before the checks on out, because it is what fills plainLength and
  // compressed.
  const std::string wire = bodyOf(out);
  const std::string plain = bodyOf(out.packet);
  EXPECT_EQ(out.plainLength, plain.size());
  EXPECT_LT(out.compressed.size(), plain.size());
  // plainLength, then the stream as a long string.
  EXPECT_EQ(wire, Bytes().u32(static_cast<uint32_t>(plain.size())).str32(out.compressed).str());

  // Starts at 1 so that the expected 0 has to come from decode.
  size_t left = 1;
  const PGetChannelInfoResZip in = decode<PGetChannelInfoResZip>(wire, &left);
  EXPECT_EQ(left, 0u);
  EXPECT_EQ(in.plainLength, plain.size());
  expectSameInfo(in.packet, out.packet);
}

TEST(ZipMarshal, ServiceProxyListDecodesFromAWholePacket) {
  PServiceProxyAddrList2Zip zip;
  PServiceProxyAddrList2& list = zip.packet;
  list.kind = 2;
  list.serviceTypes = {3, 1};
  PServiceProxyAddr addr;
  addr.ip = 0x0100007F;
  addr.value = 9;
  addr.firstPorts = {7000};
  addr.secondPorts = {7001, 7002};
  list.proxiesA[1].proxies = {addr};
  list.proxiesB[3].proxies = {addr, addr};
  list.pairsByType[1] = {100, 200};
  list.value2 = 6;
  list.pairsB = {{1, 2}};
  list.value4 = 8;
  core::OutPacket packet(PServiceProxyAddrList2Zip::uri, zip);
  packet.packHeader();
  // The size is passed explicitly because the packet is binary and may hold zero bytes.
  const std::string blob(packet.data(), packet.packetSize());

  core::Request request(blob.data(), static_cast<uint32_t>(blob.size()));
  // The header has to be consumed first: the result check, the uri and the body position depend on
  // it.
  request.unpackHeader();
  ASSERT_TRUE(request.isResOk());
  EXPECT_EQ(request.uri, 48728u);
  PServiceProxyAddrList2Zip back;
  back.unmarshal(request.unpack());
  const PServiceProxyAddrList2& got = back.packet;
  EXPECT_EQ(got.kind, 2);
  EXPECT_EQ(got.serviceTypes, (std::set<uint16_t>{1, 3}));
  ASSERT_EQ(got.proxiesA.size(), 1u);
  EXPECT_EQ(got.proxiesA.at(1), list.proxiesA.at(1));
  EXPECT_EQ(got.proxiesB.at(3), list.proxiesB.at(3));
  EXPECT_EQ(got.pairsByType, list.pairsByType);
  EXPECT_EQ(got.value2, 6u);
  EXPECT_EQ(got.pairsB, list.pairsB);
  EXPECT_EQ(got.value4, 8u);
}

// A zip body whose stream is cut, corrupt or empty, or claims a length that does not fit.
TEST(ZipMarshal, RefusesBadStreams) {
  const std::string plain = bodyOf(sampleInfo());
  const std::string stream = zlibOf(plain);
  const uint32_t length = static_cast<uint32_t>(plain.size());
  std::string corrupt = stream;
  // Flipping bits in two neighbouring bytes in the middle leaves the length and both ends of the
  // stream intact, so the damage shows up during inflation.
  corrupt[corrupt.size() / 2] ^= 0x55;
  corrupt[corrupt.size() / 2 + 1] ^= 0x55;

  struct Case {
    const char* name;
    std::string wire;
    const char* error;
  };
  // An empty stream is refused whatever length is claimed, even 0. The last two rows fail while
  // the wire itself is read, before any inflating: one announces a byte more than follows, the
  // other ends after the plain length.
  const Case cases[] = {
      {"empty stream", Bytes().u32(length).str32(""), "zip data is zero"},
      {"empty stream and length", Bytes().u32(0).str32(""), "zip data is zero"},
      {"stream cut short", Bytes().u32(length).str32(stream.substr(0, stream.size() - 5)),
       "unzip error"},
      {"stream of half its length", Bytes().u32(length).str32(stream.substr(0, stream.size() / 2)),
       "unzip error"},
      {"corrupt stream", Bytes().u32(length).str32(corrupt), "unzip error"},
      {"expands beyond its length", Bytes().u32(length - 1).str32(stream), "unzip error"},
      {"claims the largest length", Bytes().u32(0xFFFFFFFF).str32(stream), "unzip error"},
      {"long string cut",
       Bytes().u32(length).u32(static_cast<uint32_t>(stream.size()) + 1).raw(stream),
       "pop_fetch_ptr: not enough data"},
      {"no stream at all", Bytes().u32(length), "pop_uint32: not enough data"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(decodeError<PGetChannelInfoResZip>(c.wire), c.error) << c.name;
}

// The room for the expansion is bounded by what deflate can produce from the stream's size:
// a claimed length above 1032 x the stream + 64 is refused before anything is allocated.
TEST(ZipMarshal, ExpansionIsCappedByTheStreamSize) {
  PReconnectSess small;
  small.text = "hello";
  const std::string stream = zlibOf(bodyOf(small));
  const uint64_t cap = stream.size() * kRatio + kMargin;

  using Zip = ZipMarshal<PReconnectSess, 1>;
  // The claim is far above the real plain size and is still accepted, so it acts as an upper limit
  // for the expansion and not as an exact size. One byte more is refused for the same stream.
  const Zip atCap = decode<Zip>(Bytes().u32(static_cast<uint32_t>(cap)).str32(stream));
  EXPECT_EQ(atCap.packet.text, "hello");
  EXPECT_EQ(decodeError<Zip>(Bytes().u32(static_cast<uint32_t>(cap + 1)).str32(stream)),
            "unzip error");
}

// However large the stream, the expansion never gets more than 64 MiB.
TEST(ZipMarshal, ExpansionNeverExceedsSixtyFourMebibytes) {
  PReconnectSess big;
  big.text = noise(sox::kMaxVarstr);
  const std::string stream = zlibOf(bodyOf(big));
  // Without this the ratio limit would be the smaller one, and the refusal below would say nothing
  // about the fixed bound.
  ASSERT_GT(stream.size() * kRatio + kMargin, uint64_t{kMaxExpansion});

  using Zip = ZipMarshal<PReconnectSess, 1>;
  const Zip atCap = decode<Zip>(Bytes().u32(kMaxExpansion).str32(stream));
  EXPECT_EQ(atCap.packet.text, big.text);
  EXPECT_EQ(decodeError<Zip>(Bytes().u32(kMaxExpansion + 1).str32(stream)), "unzip error");
}

TEST(ZipMarshal, IgnoresBytesAfterTheStreamAndAfterTheCarriedPacket) {
  ChannelRefuseType refuse;
  refuse.kind = 3;
  // The four extra bytes are counted in the claimed length and inflate normally; the carried
  // packet just does not consume them.
  const std::string plain = bodyOf(refuse) + "tail";
  using Zip = ZipMarshal<ChannelRefuseType, 2>;
  size_t left = 0;
  const Zip zip = decode<Zip>(
      Bytes().u32(static_cast<uint32_t>(plain.size())).str32(zlibOf(plain)).raw("xy"), &left);
  EXPECT_EQ(zip.packet.kind, 3u);
  // The two bytes behind the stream stay unread in the outer buffer, while the leftover inside the
  // expansion is not counted here.
  EXPECT_EQ(left, 2u);
}

TEST(ZipMarshal, ErrorsOfTheCarriedPacketTravelOn) {
  // These eight bytes compress and inflate without trouble, so the error below comes from reading
  // the carried packet.
  const std::string plain = Bytes().u32(1).u32(2);  // a channel answer cut after two fields
  const std::string wire =
      Bytes().u32(static_cast<uint32_t>(plain.size())).str32(zlibOf(plain)).str();
  EXPECT_EQ(decodeError<PGetChannelInfoResZip>(wire), "pop_uint32: not enough data");
}

// Takes the parameters of compress2 and fails without touching the output or its length.
int failingCompress(unsigned char*, unsigned long*, const unsigned char*, unsigned long, int) {
  return Z_MEM_ERROR;
}

// A file that cannot be opened gives an empty string, which makes a search in it fail.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A compression that fails sends an empty stream, never the one of an earlier body, and the
// receiving side refuses it.
TEST(ZipMarshal, FailedCompressionSendsNoStaleStream) {
  // mkdtemp writes the chosen name over the X characters, so this has to be a modifiable array.
  char pattern[] = "/tmp/packets_zip_test_XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string root = pattern;
  logtest::setFolders(root + "/appdata", root + "/host/");
  logtest::reset();

  PGetChannelInfoResZip zip;
  zip.packet.sid = 1;
  // Leaves a valid stream in the object, which the failing compression below must not send again.
  bodyOf(zip);
  ASSERT_FALSE(zip.compressed.empty());

  ziptest::setCompressFunction(&failingCompress);
  zip.packet = sampleInfo();
  const std::string wire = bodyOf(zip);
  // Restored before any check, so a failing one cannot leave the replacement active for later
  // tests.
  ziptest::setCompressFunction(nullptr);

  EXPECT_TRUE(zip.compressed.empty());
  EXPECT_EQ(zip.plainLength, bodyOf(zip.packet).size());
  // The length of the new body is still sent, followed by a zero stream length, eight bytes in
  // all.
  EXPECT_EQ(wire, Bytes().u32(zip.plainLength).u32(0).str());
  EXPECT_EQ(decodeError<PGetChannelInfoResZip>(wire), "zip data is zero");
  EXPECT_NE(readFile(logtest::currentFileName()).find("zip error"), std::string::npos);

  // The next compression that works sends the new body.
  const PGetChannelInfoResZip again = decode<PGetChannelInfoResZip>(bodyOf(zip));
  EXPECT_EQ(again.packet.sid, 5000u);

  logtest::reset();
  logtest::setFolders("", "");
  os::MessageLoop::current().pumpPending();
  // The folder goes last, after the log has been reset and the loop's pending messages have run.
  std::filesystem::remove_all(root);
}

TEST(ZipMarshal, EmptyBodyRoundTrips) {
  using Zip = ZipMarshal<sox::Voidmable, 3>;
  Zip zip;
  const std::string wire = bodyOf(zip);
  EXPECT_EQ(zip.plainLength, 0u);
  // Even zero bytes compress to a stream with header and checksum. An empty body therefore differs
  // from a failed compression, whose stream is empty and gets refused.
  EXPECT_FALSE(zip.compressed.empty());
  EXPECT_NO_THROW(decode<Zip>(wire));
}

}  // namespace
