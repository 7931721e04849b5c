// The host's readable form of the statistics records it forwards to the login server, read
// from the bytes the module's records write.
#include <gtest/gtest.h>

#include <string>

#include "host/stat_record_text.h"
#include "transport/media_stat_packets.h"
#include "wire/packet.h"

namespace {

using namespace protocol::session;
using sessionhost::describeStatRecord;

// Packs the record the way it is sent, then drops the first kHeaderSize bytes, since
// describeStatRecord takes the body without its packet header.
std::string bodyOf(uint32_t uri, const sox::Marshallable& record) {
  auto packet = core::makeOutPacket(uri, record);
  packet->packHeader();
  return std::string(packet->data() + core::kHeaderSize, packet->packetSize() - core::kHeaderSize);
}

PRTTStat stat() {
  PRTTStat s;
  s.uid = 5;
  s.sid = 6;
  s.value = 2;
  PRTTInfo isp;
  // The first octet sits in the low byte: 0x7F reads as 127 and the high byte 0x14 as 20. The kind
  // of this entry stays at its default, which the expected text shows as 10.
  isp.ip = 0x1400007F;  // 127.0.0.20
  isp.rtts = {40, 41};
  PRTTInfo main;
  // No round-trip times are given here, so the expected text ends in an empty pair of brackets.
  main.ip = 0x0A00007F;
  main.kind = 4;
  s.records = {isp, main};
  return s;
}

TEST(HostStatRecordText, BothRecordsReadAndOthersOrCutShortOnesSaySo) {
  std::string text;
  ASSERT_TRUE(describeStatRecord(sessionhost::kUriRttStat, bodyOf(PRTTStat::uri, stat()), text));
  EXPECT_EQ(text, "uid 5 sid 6 value 2: 127.0.0.20 kind 10 [40,41] 127.0.0.10 kind 4 []");

  PMediaChosenStat chosen;
  chosen.values = {80, 80, 10, 80, 1};
  chosen.addresses = {0x0A00007F, 0x0B00007F, 0x0C00007F};
  chosen.rttStat = stat();
  const std::string body = bodyOf(PMediaChosenStat::uri, chosen);
  ASSERT_TRUE(describeStatRecord(sessionhost::kUriMediaChosenStat, body, text));
  EXPECT_EQ(text,
            "values [80,80,10,80,1] addresses [127.0.0.10,127.0.0.11,127.0.0.12], uid 5 sid 6 "
            "value 2: 127.0.0.20 kind 10 [40,41] 127.0.0.10 kind 4 []");

  // Cut anywhere, the record says so instead of reading beyond its bytes.
  for (size_t n = 0; n < body.size(); n += 7) {
    // The call still returns true for a cut body, because the URI is a known one. The first pass,
    // n = 0, tries an empty body.
    ASSERT_TRUE(describeStatRecord(sessionhost::kUriMediaChosenStat, body.substr(0, n), text));
    // rfind with position 0 matches at the very start of the text or not at all, so it is a prefix
    // check.
    EXPECT_EQ(text.rfind("cut short: ", 0), 0u) << n;
  }
  // The body is whole here, so it is the URI alone that makes the call return false.
  EXPECT_FALSE(describeStatRecord(PApplyMediaDouble::uri, body, text));
}

}  // namespace
