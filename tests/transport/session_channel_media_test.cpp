// The channel's media proxy lists and styles against the scripted network library: which proxies
// become links in the media TCP and UDP handlers, under which ids, which one is main and which
// one is kept as the spare; then the statistics text and answers on links the channel does not
// hold.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "frame/log.h"
#include "platform/os/clock.h"
#include "platform/os/message_loop.h"
#include "tests/support/fake_sockhub.h"
#include "transport/session_channel.h"
#include "transport/win_event_handler.h"
#include "wire/win_data_handler.h"

namespace {

using namespace protocol::channel;
using protocol::session::IpInfo;
using Links = std::map<int32_t, uint32_t>;  // link id -> proxy address

// Feeds proxy lists, single updates and login answers straight into a SessionChannel and reads
// back the state they leave. FakeSockhub stands in for the network and no packet is received, so
// the tests play the server by calling the channel's own methods. Most checks compare the link
// maps of the media TCP and UDP handlers, where the link id shows whether a link was kept,
// replaced or rebuilt. Other tests cover the opening count, the voice styles, answers on unknown
// links and the statistics text.
constexpr uint32_t kUid = 11;
constexpr uint32_t kSid = 22;

// The last octet goes in the top byte and 127 in the lowest, which is network order as a
// little-endian host reads it. ipOf(10) is 0x0A00007F, stored as 7F 00 00 0A, or 127.0.0.10.
uint32_t ipOf(uint8_t last) {
  return 0x0000007Fu | (uint32_t{last} << 24);
}

// Proxy `last` on 127.0.0.last with one TCP and one UDP port.
IpInfo proxy(uint8_t last, uint16_t tcp = 80, uint16_t udp = 90) {
  // The ports let two entries share one address but not the other: proxy(10) and proxy(10, 81, 90)
  // have the same UDP address and different TCP addresses.
  return IpInfo(ipOf(last), {tcp}, {udp});
}

struct NullData : IDataHandler {
  void onRawData(const char*, uint32_t, IConnectionBase*) override {}
};

// Works on either media handler. Ports are left out, so proxy(11, 80, 90) and proxy(11, 81, 90)
// look alike here and just the link id tells them apart.
template <typename Handler>
Links linksOf(const Handler& handler) {
  Links out;
  for (const auto& [id, entry] : handler.links()) {
    out[id] = entry->address.ip;
  }
  return out;
}

// The members are public because the table's lambdas call mainLoggedIn through a MediaListTest
// reference, which protected access from the derived test class would not allow.
class MediaListTest : public ::testing::Test {
 public:
  MediaListTest() {
    WriteLog(kLogInfo, "media list test start");  // opens the log
    channel->attachHandlers(nullptr);
    channel->setLoginInfo(kUid, kSid, "ck");
    channel->setSignalLoginValue(77);
  }
  ~MediaListTest() override {
    // Destroyed by hand while the network, the pump and the clock still exist, so that the loop
    // can be pumped after it.
    channel.reset();
    os::MessageLoop::current().pumpPending();  // frees the links
  }

  Links tcpLinks() { return linksOf(channel->mediaTcpChannel()); }
  Links udpLinks() { return linksOf(channel->mediaUdpChannel()); }
  // The session's answer on M: its TCP login was accepted.
  void mainLoggedIn() {
    // The main link is looked up at the time of the call, so a list must have been set before, and
    // a rebuilt handler gives its new main link.
    auto& tcp = channel->mediaTcpChannel();
    channel->onLoginMediaProxyRes(tcp.find(tcp.getMainLinkId()));
  }
  // Every UDP link shares its id with the TCP link of the same proxy.
  void expectAligned() {
    const Links tcp = tcpLinks();
    for (const auto& [id, ip] : udpLinks()) {
      auto it = tcp.find(id);
      // An id held by UDP alone passes here. The table's comparison of whole maps is what catches
      // a missing or extra link.
      if (it != tcp.end()) {
        EXPECT_EQ(it->second, ip) << "udp link " << id;
      }
    }
  }

  // The channel is declared last: it is built on data and pump, and members are destroyed in
  // reverse order, so all of these outlive it.
  os::ManualClock clock;
  test::FakeSockhub net;
  NullData data;
  protocol::WinEventHandler pump;
  std::unique_ptr<SessionChannel> channel = std::make_unique<SessionChannel>(&data, &pump);
};

// Each row runs its steps on a new channel, so ids start at 0, and then compares complete maps. A
// link that should have gone fails the row just as a missing one does.
TEST_F(MediaListTest, ListsUpdatesAndStylesTable) {
  struct Case {
    const char* name;
    std::function<void(MediaListTest&, SessionChannel&)> steps;
    Links tcp;
    Links udp;
    int32_t mainId;
    uint32_t spare;  // ip of the spare proxy, 0 none
  };
  const Case cases[] = {
      {"three entries make two links",
       [](MediaListTest&, SessionChannel& c) {
         // The third entry neither becomes a link nor is kept as the spare.
         c.setMediaProxyList({proxy(10), proxy(11), proxy(12)});
       },
       {{0, ipOf(10)}, {1, ipOf(11)}},
       {{0, ipOf(10)}, {1, ipOf(11)}},
       0,
       0},
      {"one link that is M: entry 1 is added",
       [](MediaListTest&, SessionChannel& c) {
         c.setMediaProxyList({proxy(10)});
         c.onMediaProxyInfo({proxy(10), proxy(11)});
       },
       {{0, ipOf(10)}, {1, ipOf(11)}},
       {{0, ipOf(10)}, {1, ipOf(11)}},
       0,
       0},
      {"one link and a new entry 0: it is added, entry 1 is the spare",
       [](MediaListTest&, SessionChannel& c) {
         c.setMediaProxyList({proxy(10)});
         // Proxy 10 keeps id 0 although the new list does not name it. Proxy 11 fills the second
         // place and 12 waits as the spare.
         c.onMediaProxyInfo({proxy(11), proxy(12)});
       },
       {{0, ipOf(10)}, {1, ipOf(11)}},
       {{0, ipOf(10)}, {1, ipOf(11)}},
       0,
       ipOf(12)},
      {"two new entries over two links rebuild both handlers",
       [](MediaListTest&, SessionChannel& c) {
         c.setMediaProxyList({proxy(10), proxy(11)});
         // The ids start at 0 again, which shows a rebuild. Replacing a single link would have
         // given the newcomer id 2, as in the next row.
         c.onMediaProxyInfo({proxy(12), proxy(13)});
       },
       {{0, ipOf(12)}, {1, ipOf(13)}},
       {{0, ipOf(12)}, {1, ipOf(13)}},
       0,
       0},
      {"a new proxy over M and C takes the place of C in both handlers",
       [](MediaListTest& t, SessionChannel& c) {
         c.setMediaProxyList({proxy(10), proxy(11)});
         t.mainLoggedIn();
         // Proxy 12 gets id 2, not the 1 that proxy 11 had: an id is not used again while the
         // handler lives on. The main link keeps id 0.
         c.onMediaProxyInfo({proxy(10), proxy(12)});
       },
       {{0, ipOf(10)}, {2, ipOf(12)}},
       {{0, ipOf(10)}, {2, ipOf(12)}},
       0,
       0},
      {"one entry over two links adds nothing when known",
       [](MediaListTest&, SessionChannel& c) {
         c.setMediaProxyList({proxy(10), proxy(11)});
         c.onMediaProxyInfo({proxy(11)});
       },
       {{0, ipOf(10)}, {1, ipOf(11)}},
       {{0, ipOf(10)}, {1, ipOf(11)}},
       0,
       0},
      {"an entry sharing the TCP address of an earlier one is dropped from the list",
       [](MediaListTest&, SessionChannel& c) {
         // Both entries use TCP port 80 on the same address and differ in the UDP port alone,
         // which is enough to drop the second.
         c.setMediaProxyList({proxy(10, 80, 90), proxy(10, 80, 91)});
       },
       {{0, ipOf(10)}},
       {{0, ipOf(10)}},
       0,
       0},
      {"an entry sharing the UDP address of an earlier one is dropped from the list",
       [](MediaListTest&, SessionChannel& c) {
         // The second entry repeats UDP port 90 of the first. Proxy 11 does not move up into its
         // place, so one link is left.
         c.setMediaProxyList({proxy(10, 80, 90), proxy(10, 81, 90), proxy(11)});
       },
       {{0, ipOf(10)}},
       {{0, ipOf(10)}},
       0,
       0},
      {"a new proxy whose UDP address is held drops no victim",
       [](MediaListTest& t, SessionChannel& c) {
         c.setMediaProxyList({proxy(10), proxy(11, 80, 90)});
         t.mainLoggedIn();
         // The TCP port 81 is new, but UDP port 90 on that address belongs to link 1. The
         // unchanged id 1 proves that the old link stayed, since a replacement would carry 2.
         c.onMediaProxyInfo({proxy(10), proxy(11, 81, 90)});
       },
       {{0, ipOf(10)}, {1, ipOf(11)}},
       {{0, ipOf(10)}, {1, ipOf(11)}},
       0,
       0},
      {"a spare whose UDP address is held is not added",
       [](MediaListTest& t, SessionChannel& c) {
         c.setMediaProxyList({proxy(10)});
         // Proxy 11 becomes link 1 and the second entry becomes the spare, although its UDP
         // address is the one link 0 holds.
         c.onMediaProxyInfo({proxy(11), proxy(10, 81, 90)});
         c.updateMediaProxy(false, proxy(11));
         // The spare is used up even though it is refused: the row expects 0 for it afterwards.
         t.mainLoggedIn();  // no idle link for the check: the spare is tried
       },
       {{0, ipOf(10)}},
       {{0, ipOf(10)}},
       0,
       0},
      {"the spare is added when no idle link is left for the check",
       [](MediaListTest& t, SessionChannel& c) {
         c.setMediaProxyList({proxy(10)});
         c.onMediaProxyInfo({proxy(11), proxy(12)});
         c.updateMediaProxy(false, proxy(11));
         // Link 1 went with proxy 11, so this login brings in the spare. Proxy 12 takes id 2 and
         // the spare reads 0 from then on.
         t.mainLoggedIn();
       },
       {{0, ipOf(10)}, {2, ipOf(12)}},
       {{0, ipOf(10)}, {2, ipOf(12)}},
       0,
       0},
      {"a forced list naming M and C changes nothing",
       [](MediaListTest&, SessionChannel& c) {
         c.setMediaProxyList({proxy(10), proxy(11)});
         c.forceConnectMediaProxy({proxy(10), proxy(11)});
         // Naming the main proxy alone is no reason to drop the other link.
         c.forceConnectMediaProxy({proxy(10)});
       },
       {{0, ipOf(10)}, {1, ipOf(11)}},
       {{0, ipOf(10)}, {1, ipOf(11)}},
       0,
       0},
      {"a forced list with M and C swapped rebuilds",
       [](MediaListTest&, SessionChannel& c) {
         c.setMediaProxyList({proxy(10), proxy(11)});
         // The order of a forced list counts: its first entry has to be the main proxy. Here 11
         // must take over from 10, so both handlers start again with 11 as id 0.
         c.forceConnectMediaProxy({proxy(11), proxy(10)});
       },
       {{0, ipOf(11)}, {1, ipOf(10)}},
       {{0, ipOf(11)}, {1, ipOf(10)}},
       0,
       0},
      {"a removed proxy leaves both handlers; an added one is refused",
       [](MediaListTest&, SessionChannel& c) {
         c.setMediaProxyList({proxy(10), proxy(11)});
         c.updateMediaProxy(false, proxy(11));
         // One link is left at this point, yet the single addition is refused. In the second row
         // onMediaProxyInfo does fill such a gap.
         c.updateMediaProxy(true, proxy(12));
       },
       {{0, ipOf(10)}},
       {{0, ipOf(10)}},
       0,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The new channel is built before the assignment destroys the old one, so both exist for a
    // moment on the same network and pump.
    channel = std::make_unique<SessionChannel>(&data, &pump);
    channel->attachHandlers(nullptr);
    channel->setLoginInfo(kUid, kSid, "ck");
    c.steps(*this, *channel);
    EXPECT_EQ(tcpLinks(), c.tcp);
    EXPECT_EQ(udpLinks(), c.udp);
    EXPECT_EQ(channel->mediaTcpChannel().getMainLinkId(), c.mainId);
    // 0 means no spare, so a row also fails when a spare that was taken is still remembered.
    EXPECT_EQ(channel->spareMediaProxy().ip, c.spare);
    expectAligned();
  }
}

// Every fourth opening of a media TCP link resets the count (and leaves a statistics record).
TEST_F(MediaListTest, TheFourthOpeningResetsTheCount) {
  channel->setMediaProxyList({proxy(10), proxy(11)});
  EXPECT_EQ(channel->tcpOpenCount(), 1u);
  // Setting the list made the first opening, so these calls are the second to the fourth and the
  // count runs 1, 2, 3, 0.
  channel->openMediaTcpChannel();
  channel->openMediaTcpChannel();
  EXPECT_EQ(channel->tcpOpenCount(), 3u);
  channel->openMediaTcpChannel();
  EXPECT_EQ(channel->tcpOpenCount(), 0u);
  // A new list starts the count again.
  channel->setMediaProxyList({proxy(10)});
  EXPECT_EQ(channel->tcpOpenCount(), 1u);
  // The history begins anew with the list too: it holds just the address opened for this one.
  EXPECT_EQ(channel->mediaIpHistory(), std::vector<uint32_t>{ipOf(10)});
}

TEST_F(MediaListTest, StylesFollowTheServersOrders) {
  struct Case {
    bool doubleFirst;
    bool on;
    bool viaDouble;  // the second order is setDoubleVoice, else setForceSingleVoice
    uint32_t style;
  };
  // An off order undoes its own style and leaves the other alone: double on then double off gives
  // free, while double on then force single off stays forced double. In the last row an on order
  // replaces the style set before it.
  const Case cases[] = {
      {true, false, false, kMediaStyleForceDouble},  // force single off at style 2
      {true, false, true, kMediaStyleFree},
      {false, false, true, kMediaStyleForceSingle},  // double off at style 1
      {false, false, false, kMediaStyleFree},
      {true, true, false, kMediaStyleForceSingle},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.doubleFirst << c.on << c.viaDouble);
    // One channel serves all rows, so the style left by the row before must be cleared first.
    channel->setMediaStyle(kMediaStyleFree);
    if (c.doubleFirst) {
      channel->setDoubleVoice(true);
    } else {
      channel->setForceSingleVoice(true);
    }
    if (c.viaDouble) {
      channel->setDoubleVoice(c.on);
    } else {
      channel->setForceSingleVoice(c.on);
    }
    EXPECT_EQ(channel->mediaStyle(), c.style);
  }
}

// Answers that arrive on a link no media handler holds, or fed back without a link, change
// nothing.
TEST_F(MediaListTest, AnswersOnStrangeLinksChangeNothing) {
  channel->setMediaProxyList({proxy(10), proxy(11)});
  // These have the same classes as real links, so the channel can refuse them only by finding that
  // no handler holds them.
  TcpMultiPortLink stranger;
  MediaUdpLink udpStranger;
  for (IConnectionBase* link :
       {static_cast<IConnectionBase*>(&stranger), static_cast<IConnectionBase*>(&udpStranger),
        static_cast<IConnectionBase*>(nullptr)}) {
    channel->onLoginMediaProxyRes(link);
    channel->onMediaProxyCheckRes(5, link);
    channel->onMediaProxyPingRes(5, link);
    channel->onMediaProxyPingRes2(5, 3, link);
  }
  // The two real media links must still be waiting: an answer credited to the wrong link would
  // show up as a ready one.
  EXPECT_EQ(channel->mediaTcpChannel().countReady(), 0u);
  EXPECT_EQ(channel->mediaUdpChannel().countReady(), 0u);
  EXPECT_EQ(channel->getMediaProxyIp(), "Unknown");
  EXPECT_EQ(channel->getMediaRtt(), 0u);
  EXPECT_EQ(net.count(test::FakeSockhub::Call::kCreate), 1u) << "only M was opened";
}

TEST_F(MediaListTest, ProxyStatisticsWithTwoSignalLinksAndNoMediaLink) {
  // The signal links are listed but not opened, and their addresses still appear in the text. The
  // absent media links read Unknown, with zero loss and not connected.
  channel->setSignalProxyList({IpInfo(ipOf(1), {80}, {}), IpInfo(ipOf(2), {80}, {})});
  std::u16string text;
  channel->getProxyStatistics(text);
  EXPECT_EQ(text,
            u"uid=11&localip=192.168.0.1&localport=0&signalProxyIp1=127.0.0.1"
            u"&signalProxyIp2=127.0.0.2&MainMediaProxyIp=Unknown&lossPacketRatio=0"
            u"&IsConnected=false&SlaveMediaProxyIp=Unknown&lossPacketRatio=0&IsConnected=false"
            u"&IsDoubleMedia=false&ReceiveRate=0&SendRate=0");

  // With media links, M and C are named by their addresses.
  channel->setMediaProxyList({proxy(10), proxy(11)});
  channel->getProxyStatistics(text);
  // Searches for a fragment, since just the media part matters here. Both links are named while
  // still unconnected.
  EXPECT_NE(text.find(u"&MainMediaProxyIp=127.0.0.10&lossPacketRatio=0&IsConnected=false"
                      u"&SlaveMediaProxyIp=127.0.0.11&"),
            std::u16string::npos);
}

}  // namespace
