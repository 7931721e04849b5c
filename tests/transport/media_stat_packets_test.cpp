// Wire forms of the probe, statistics and double-media records, as the statistics servers and
// the media proxies read them.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/session/packets_bytes.h"
#include "transport/media_stat_packets.h"
#include "wire/packet.h"
#include "wire/win_data_handler.h"

namespace {

using namespace protocol::session;
using namespace packets_test;

PRTTInfo info(uint32_t ip, uint8_t kind, std::vector<uint16_t> rtts) {
  PRTTInfo r;
  r.ip = ip;
  r.kind = kind;
  r.rtts = std::move(rtts);
  return r;
}

// Each uri is the packet's number times 256 plus the service byte: 12090 * 256 + 2 = 3095042 and 6
// * 256 + 13 = 1549.
TEST(MediaStatPackets, UrisAreNumberAndServiceByte) {
  EXPECT_EQ(PIspTest::uri, 3095042u);
  EXPECT_EQ(PRTTStat::uri, 1549u);
  EXPECT_EQ(PRTTNotify::uri, 1805u);
  EXPECT_EQ(PMediaChosenStat::uri, 2317u);
  EXPECT_EQ(PApplyMediaDouble::uri, 64258u);
}

TEST(MediaStatPackets, ProbeIsFourteenBytesWithItsHeader) {
  PIspTest probe;
  probe.sendTime = 0x01020304;
  core::OutPacket out(PIspTest::uri, probe);
  // The packet is complete only after this call, so the bytes are read afterwards. They are the
  // length of 14, the uri, two more header bytes and the four-byte time, each lowest byte first.
  out.packHeader();
  EXPECT_EQ(toHex(std::string(out.data(), out.packetSize())),
            "0e 00 00 00 02 3a 2f 00 c8 00 04 03 02 01");
}

// The samples follow a 32-bit count, two bytes each, and 65535 is the largest that fits. lastEcho
// is local state: the 99 is not written, so the decoded copy has 0.
TEST(MediaStatPackets, RttInfoKeepsItsLastEchoOutOfTheWire) {
  PRTTInfo r = info(0x0100007F, 10, {40, 65535});
  r.lastEcho = 99;
  EXPECT_EQ(bodyOf(r), Bytes().u32(0x0100007F).u8(10).u32(2).u16(40).u16(65535).str());
  EXPECT_EQ(roundTrip(r).lastEcho, 0u);
}

TEST(MediaStatPackets, StatAndChosenStatNestInFieldOrder) {
  PRTTStat stat;
  stat.uid = 1;
  stat.sid = 2;
  stat.value = 3;
  // The second entry has no samples and still writes its count of 0, without which a reader could
  // not find the end of the list.
  stat.records = {info(7, 10, {5}), info(8, 0, {})};
  const std::string statBody =
      Bytes().u32(1).u32(2).u32(3).u32(2).u32(7).u8(10).u32(1).u16(5).u32(8).u8(0).u32(0).str();
  EXPECT_EQ(toHex(bodyOf(stat)), toHex(statBody));
  roundTrip(stat);

  PMediaChosenStat chosen;
  chosen.values = {10, 20};
  chosen.addresses = {0xFFFFFFFF};
  // The nested record is appended as it is, with no length of its own in front.
  chosen.rttStat = stat;
  EXPECT_EQ(toHex(bodyOf(chosen)),
            toHex(Bytes().u32(2).u32(10).u32(20).u32(1).u32(0xFFFFFFFF).raw(statBody).str()));
  roundTrip(chosen);
}

// sid comes before uid here, the other way round than in PRTTStat.
TEST(MediaStatPackets, ApplyDoubleCarriesSidUidRate) {
  PApplyMediaDouble p;
  p.sid = 22;
  p.uid = 11;
  p.rate = 56138;
  EXPECT_EQ(bodyOf(p), Bytes().u32(22).u32(11).u32(56138).str());
  EXPECT_EQ(roundTrip(p).rate, 56138u);
}

TEST(MediaStatPackets, EveryRecordOneByteShortFails) {
  PRTTStat stat;
  // The samples give these bodies a variable part at the end, so cutting a byte splits the last
  // sample, for PMediaChosenStat deep inside the nested record.
  stat.records = {info(7, 10, {5, 6})};
  PMediaChosenStat chosen;
  chosen.values = {1};
  chosen.rttStat = stat;
  struct Case {
    const char* name;
    std::string body;
    // A plain function pointer, so packets of different types can share one table.
    std::string (*decodeError)(const std::string&);
  };
  const Case cases[] = {
      {"PIspTest", bodyOf(PIspTest()), &decodeError<PIspTest>},
      {"PRTTNotify", bodyOf(PRTTNotify()), &decodeError<PRTTNotify>},
      {"PApplyMediaDouble", bodyOf(PApplyMediaDouble()), &decodeError<PApplyMediaDouble>},
      {"PRTTInfo", bodyOf(stat.records[0]), &decodeError<PRTTInfo>},
      {"PRTTStat", bodyOf(stat), &decodeError<PRTTStat>},
      {"PMediaChosenStat", bodyOf(chosen), &decodeError<PMediaChosenStat>},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The whole body has to decode first, or the failure of the shortened one would prove nothing.
    EXPECT_EQ(c.decodeError(c.body), "no error");
    EXPECT_NE(c.decodeError(c.body.substr(0, c.body.size() - 1)), "no error");
  }
}

TEST(MediaStatPackets, NotifyReachesTheIntakeWholeWithNoLink) {
  struct Intake : protocol::channel::IDataHandler {
    std::string bytes;
    // Starts as true, so a false afterwards shows that the handler was called and got no link.
    bool withLink = true;
    void onRawData(const char* data, uint32_t size,
                   protocol::channel::IConnectionBase* link) override {
      bytes.assign(data, size);
      withLink = link != nullptr;
    }
  } intake;
  injectRttNotify(&intake, PRTTNotify::kMediaChosen);
  // 0d 07 is the uri 1805 with its lowest byte first, and the last four bytes are the number given
  // to the call, 1.
  EXPECT_EQ(toHex(intake.bytes), "0e 00 00 00 0d 07 00 00 c8 00 01 00 00 00");
  EXPECT_FALSE(intake.withLink);
  injectRttNotify(nullptr, PRTTNotify::kMediaChosen);  // no intake: nothing happens
}

}  // namespace
