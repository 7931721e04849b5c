// ctest-label: threaded
// Numbered channels served side by side: the login server's lbs answer names each channel's own
// sid and signal proxies, which serve that channel's information and members; the options.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "lists/member_list_packets.h"
#include "session/packets/channel_info_packets.h"
#include "session/packets/login_packets.h"
#include "session/packets/proxy_packets.h"
#include "session/session_lbs_packets.h"
#include "sim/sim_options.h"
#include "sim/simulator.h"
#include "tests/sim/sim_test_client.h"

namespace {

using namespace proxysim;
using namespace protocol::session;
using simtest::decodeBody;
using simtest::LbsAnswer;
using simtest::TcpClient;

constexpr uint32_t kUid = 1000;

// What a client learns of one channel: the lbs answer's sid and first signal proxy, then the
// channel information and the members that proxy serves.
struct Served {
  uint32_t lbsSid = 0;
  uint16_t signalPort = 0;
  uint32_t infoSid = 0;
  std::vector<uint32_t> subChannels;
  std::set<uint32_t> members;  // the local user left out
  std::set<std::string> nicks;
};

class SimChannelsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(parseSimOptions({"--channels", "2"}, config_, error)) << error;
    ASSERT_TRUE(sim_.start(config_, error)) << error;
    ASSERT_TRUE(login_.connect(sim_.ports().login));
  }

  // The first visit of uid to the channel the lbs answer for sid names.
  void serve(uint32_t sid, Served& out, uint32_t uid = kUid) {
    PSessionLbs lbs;
    lbs.sid = sid;
    ASSERT_TRUE(login_.send(framePacket(PSessionLbs::uri, lbs)));
    const auto answer = login_.readPacket();
    ASSERT_TRUE(answer);
    const auto res = decodeBody<LbsAnswer>(*answer);
    out.lbsSid = res.sid;
    ASSERT_EQ(res.values.count("session"), 1u);
    const auto proxies = decodeBody<PSessionRes>(res.values.at("session"));
    ASSERT_FALSE(proxies.proxies3.empty());
    ASSERT_FALSE(proxies.proxies3[0].tcpPorts.empty());
    out.signalPort = proxies.proxies3[0].tcpPorts[0];

    TcpClient signal;
    ASSERT_TRUE(signal.connect(out.signalPort));
    PLoginSignalProxy2 login;
    login.uid = uid;
    login.sid = res.sid;
    login.infoText1 = "me";
    ASSERT_TRUE(signal.send(framePacket(PLoginSignalProxy2::uri, login)));
    ASSERT_TRUE(signal.readPacket());
    PGetSessionInfo ask;
    ask.sid = res.sid;
    ask.uid = uid;
    ASSERT_TRUE(signal.send(framePacket(PGetSessionInfo::uri, ask)));
    const auto info = signal.readPacket();
    ASSERT_TRUE(info);
    ASSERT_EQ(simtest::uriOf(*info), PGetChannelInfoRes::uri);
    const auto channel = decodeBody<PGetChannelInfoRes>(*info);
    out.infoSid = channel.sid;
    out.subChannels = channel.subChannelIds;
    const auto ids = signal.readPacket();
    ASSERT_TRUE(ids);
    ASSERT_EQ(simtest::uriOf(*ids), PPushPartnerIDs::uri);
    PQuerySpecPartnerInfos query;
    query.uid = uid;
    query.sid = res.sid;
    for (const auto& [sub, uids] : decodeBody<PPushPartnerIDs>(*ids).channels) {
      for (uint32_t member : uids) {
        if (member != uid) {
          out.members.insert(member);
          query.uids.push_back(member);
        }
      }
    }
    ASSERT_TRUE(signal.send(framePacket(PQuerySpecPartnerInfos::uri, query)));
    const auto records = signal.readPacket();
    ASSERT_TRUE(records);
    ASSERT_EQ(simtest::uriOf(*records), PQuerySpecPartnerInfosRes::uri);
    for (const POnMemberAdd& r : decodeBody<PQuerySpecPartnerInfosRes>(*records).records)
      out.nicks.insert(r.nick);
  }

  SimConfig config_;
  Simulator sim_;
  TcpClient login_;
};

TEST_F(SimChannelsTest, EachChannelAnswersItsOwnSidWithItsOwnMembers) {
  Served first, second;
  ASSERT_NO_FATAL_FAILURE(serve(10001, first));
  ASSERT_NO_FATAL_FAILURE(serve(10002, second));
  EXPECT_EQ(first.lbsSid, 10001u);
  EXPECT_EQ(first.infoSid, 10001u);
  EXPECT_EQ(second.lbsSid, 10002u);
  EXPECT_EQ(second.infoSid, 10002u);
  EXPECT_NE(first.signalPort, second.signalPort);
  EXPECT_EQ(first.subChannels, (std::vector<uint32_t>{10001, 1000101, 1000102}));
  EXPECT_EQ(second.subChannels, (std::vector<uint32_t>{10002, 1000201, 1000202}));
  std::set<uint32_t> firstUids, secondUids;
  std::set<std::string> firstNicks;
  for (uint32_t j = 0; j < kNumberedMembers; ++j) {
    firstUids.insert(100010 + j);
    secondUids.insert(100020 + j);
    firstNicks.insert("member" + std::to_string(100010 + j));
  }
  EXPECT_EQ(first.members, firstUids);
  EXPECT_EQ(second.members, secondUids);
  EXPECT_EQ(first.nicks, firstNicks);

  // Any other sid gets the first channel, as the one channel of a simulator without more.
  Served other;
  ASSERT_NO_FATAL_FAILURE(serve(777, other, kUid + 1));
  EXPECT_EQ(other.lbsSid, 10001u);
  EXPECT_EQ(other.signalPort, first.signalPort);
}

TEST_F(SimChannelsTest, CommandsReachEveryChannelsServers) {
  // Each channel has its own proxy A: killing it there kills both, and a second kill finds
  // none alive.
  const CommandResult killed = sim_.command("media A kill");
  EXPECT_TRUE(killed.ok) << killed.reply;
  EXPECT_FALSE(sim_.command("media A kill").ok);
  // The ISP responders are the first channel's alone; the command still succeeds.
  EXPECT_TRUE(sim_.command("isp 1 delay=5").ok);
  EXPECT_FALSE(sim_.command("isp 9 delay=5").ok);
}

TEST(SimChannelsOptionsTest, ChannelsAndTheirConflicts) {
  SimConfig config;
  std::string error;
  ASSERT_TRUE(parseSimOptions({"--channels=3"}, config, error)) << error;
  EXPECT_EQ(config.channel.sid, 10001u);
  ASSERT_EQ(config.moreChannels.size(), 2u);
  EXPECT_EQ(config.moreChannels[1].sid, 10003u);
  EXPECT_EQ(config.moreChannels[1].members.size(), kNumberedMembers);
  SimConfig single;
  ASSERT_TRUE(parseSimOptions({"--channels=1"}, single, error)) << error;
  EXPECT_TRUE(single.moreChannels.empty());

  const struct {
    std::vector<std::string> args;
    const char* error;
  } bad[] = {
      {{"--channels=0"}, "--channels needs a number from 1 to 50"},
      {{"--channels=51"}, "--channels needs a number from 1 to 50"},
      {{"--channels=2", "--members=20"}, "--channels and --members exclude each other"},
      {{"--channels=2", "--subs=3"}, "--subs needs --members"},
  };
  for (const auto& c : bad) {
    SimConfig ignored;
    EXPECT_FALSE(parseSimOptions(c.args, ignored, error)) << c.args[0];
    EXPECT_EQ(error, c.error);
  }
}

}  // namespace
