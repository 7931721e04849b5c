// The host's reading of a channel's media links from the module's statistics text.
#include <gtest/gtest.h>

#include <string>

#include "host/media_status.h"

namespace {

using sessionhost::MediaStatus;
using sessionhost::parseMediaStatus;

// Feeds statistics texts to parseMediaStatus, together with the UDP flag and round-trip time that
// the text does not supply, and checks the fields, the shown line and the event fields made from
// them. The loss and IsConnected keys occur twice in this text, and each belongs to the proxy
// address named before it: 4 and true to the main one, 2 and false to the other.
const std::u16string kTwoProxies =
    u"uid=11&localip=192.168.0.1&localport=0&signalProxyIp1=127.0.0.1"
    u"&MainMediaProxyIp=127.0.0.10&lossPacketRatio=4&IsConnected=true"
    u"&SlaveMediaProxyIp=127.0.0.11&lossPacketRatio=2&IsConnected=false"
    u"&IsDoubleMedia=false&ReceiveRate=0&SendRate=0";

TEST(HostMediaStatus, EachProxyKeepsItsOwnLossAndReadiness) {
  const MediaStatus s = parseMediaStatus(kTwoProxies, true, 35);
  EXPECT_EQ(s.code, MediaStatus::kUdpSingle);
  EXPECT_EQ(s.main, "127.0.0.10");
  EXPECT_EQ(s.check, "127.0.0.11");
  EXPECT_TRUE(s.mainUdpReady);
  EXPECT_FALSE(s.checkUdpReady);
  EXPECT_EQ(s.mainLoss, 4u);
  EXPECT_EQ(s.checkLoss, 2u);
  EXPECT_EQ(s.text(),
            "media: udp single; main 127.0.0.10 (udp ready, loss 4%), check 127.0.0.11 (udp not "
            "ready, loss 2%), rtt 35");
  // The event fields leave out the loss and the code, which only the shown line has.
  EXPECT_EQ(s.fields().str(),
            "{\"main\":\"127.0.0.10\",\"check\":\"127.0.0.11\",\"mainUdpReady\":true,"
            "\"checkUdpReady\":false,\"rtt\":35}");
}

TEST(HostMediaStatus, TheCodeFollowsTheUdpFlagAndDoubleMedia) {
  std::u16string twice = kTwoProxies;
  // 19 is the length of "IsDoubleMedia=false", so exactly that piece is replaced.
  twice.replace(twice.find(u"IsDoubleMedia=false"), 19, u"IsDoubleMedia=true");
  EXPECT_EQ(parseMediaStatus(kTwoProxies, false, 0).code, MediaStatus::kTcp);
  EXPECT_EQ(parseMediaStatus(twice, true, 0).code, MediaStatus::kUdpDouble);
  EXPECT_EQ(parseMediaStatus(twice, false, 0).code, MediaStatus::kTcp);
  // Pieces the text lacks keep their defaults; stray pieces are ignored.
  const MediaStatus empty = parseMediaStatus(u"&&=&lossPacketRatio=x&junk", true, 7);
  EXPECT_EQ(empty.main, "Unknown");
  // A loss that is no number leaves the default 0.
  EXPECT_EQ(empty.mainLoss, 0u);
  EXPECT_EQ(empty.code, MediaStatus::kUdpSingle);
}

TEST(HostMediaStatus, TheReportComparesAllButTheLoss) {
  const MediaStatus a = parseMediaStatus(kTwoProxies, true, 35);
  MediaStatus b = a;
  b.mainLoss = 50;
  EXPECT_TRUE(a.sameReport(b));
  b.rtt = 36;
  EXPECT_FALSE(a.sameReport(b));
  // Starts again from a, so that readiness is the only difference.
  b = a;
  b.checkUdpReady = true;
  EXPECT_FALSE(a.sameReport(b));
  EXPECT_FALSE(a.sameReport(MediaStatus()));
}

}  // namespace
