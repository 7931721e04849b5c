/*
 * Pins the byte layout of the video signalling packets by comparing encoded bodies with bytes
 * written out by hand, and by decoding such bytes back into fields. The expected bodies are built
 * independently of the packets' own marshalling, so a mistake made equally in writing and reading
 * still shows. The last test turns to malformed input and looks at the error text of the decoder.
 */
#include "media/video_signal_packets.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "tests/session/packets_bytes.h"

namespace {

using namespace protocol::session;
using namespace packets_test;

// One proxy entry of 16 bytes: the address word, then two port lists, each a 32-bit count of 1
// followed by a 16-bit port.
const std::string kProxy = Bytes().u32(0x0100007F).u32(1).u16(5000).u32(1).u16(5001);

TEST(VideoSignalPackets, ProxyRequestCarriesZeroInItsSecondWord) {
  PGetVideoProxyInfo2 ask;
  ask.uid = 7;
  ask.appId = 90052;
  ask.codeRate = 300;
  EXPECT_EQ(bodyOf(ask), Bytes().u32(7).u32(0).u32(90052).u32(300).str());
  EXPECT_EQ(PGetVideoProxyInfo2::uri, 2568962u);
}

TEST(VideoSignalPackets, StreamListsAreStreamIdThenAppId) {
  PNotifyCurrentStream3 streams;
  streams.uid = 7;
  streams.sid = 10001;
  streams.subSid = 10002;
  // The 64-bit key goes out low half first: (7 << 32) | 1 is expected as the words 1 and 7,
  // followed by the app id.
  streams.streams = {{(uint64_t{7} << 32) | 1, 90052}};
  const std::string body =
      Bytes().u32(7).u32(10001).u32(10002).u32(1).u32(1).u32(7).u32(90052).str();
  EXPECT_EQ(toHex(bodyOf(streams)), toHex(body));
  PNotifyRemoveStream2 removed;
  // Assigning through the base reference copies the shared fields; the removal packet has the same
  // body and differs by its URI.
  static_cast<PNotifyCurrentStream3&>(removed) = streams;
  EXPECT_EQ(bodyOf(removed), body);
  EXPECT_EQ(PNotifyRemoveStream2::uri, 2569730u);
  EXPECT_EQ(roundTrip(streams).streams, streams.streams);
}

TEST(VideoSignalPackets, ProxyAnswerHoldsProxiesThenConfiguration) {
  const std::string body =
      Bytes().u32(90052).u32(1).raw(kProxy).u32(2).u8(1).u32(300).u8(2).u32(15).str();
  const auto answer = decode<PGetVideoProxyInfoRes2>(body);
  EXPECT_EQ(answer.appId, 90052u);
  EXPECT_EQ(answer.proxies, std::vector<IpInfo>{IpInfo(0x0100007F, {5000}, {5001})});
  EXPECT_EQ(answer.config, (std::map<uint8_t, uint32_t>{{1, 300}, {2, 15}}));
  EXPECT_EQ(bodyOf(answer), body);

  const auto update = decode<PUpdateVideoConfig2>(Bytes().u32(90058).u32(1).u8(3).u32(9));
  EXPECT_EQ(update.appId, 90058u);
  EXPECT_EQ(update.config, (std::map<uint8_t, uint32_t>{{3, 9}}));
}

// A count from the wire never sizes memory: a huge count over a few bytes fails at the first
// element that is not there.
TEST(VideoSignalPackets, HugeCountsFailAtTheMissingElement) {
  const struct {
    const char* name;
    std::string bytes;
    // A function pointer lets one table hold cases for different packet types.
    std::string (*decodeAs)(const std::string&);
  } cases[] = {
      {"streams", Bytes().u32(7).u32(1).u32(2).u32(0xFFFFFFFF).u32(1).u32(7).u32(90052),
       &decodeError<PNotifyCurrentStream3>},
      {"proxies", Bytes().u32(90052).u32(0xFFFFFFFF).raw(kProxy),
       &decodeError<PGetVideoProxyInfoRes2>},
      {"ports", Bytes().u32(90052).u32(1).u32(1).u32(0xFFFFFFFF).u16(80),
       &decodeError<PGetVideoProxyInfoRes2>},
      {"configuration", Bytes().u32(90052).u32(0).u32(0xFFFFFFFF).u8(1).u32(300),
       &decodeError<PGetVideoProxyInfoRes2>},
      {"update", Bytes().u32(90052).u32(0xFFFFFFFF).u8(1).u32(300),
       &decodeError<PUpdateVideoConfig2>},
  };
  for (const auto& c : cases)
    EXPECT_NE(c.decodeAs(c.bytes).find("not enough data"), std::string::npos) << c.name;
}

}  // namespace
