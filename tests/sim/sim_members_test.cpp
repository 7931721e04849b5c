// The simulator's members: the pushed moves and sub-channels of a channel file, generated
// channels and their options, the re-sync a reconnecting user gets, and the test hook that
// changes the members without a push.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "lists/member_list_packets.h"
#include "lists/queue_packets.h"
#include "session/packets/channel_info_packets.h"
#include "session/packets/login_packets.h"
#include "sim/answers.h"
#include "sim/sim_options.h"
#include "sim/simulator.h"
#include "tests/sim/sim_test_client.h"
#include "transport/serial_packets.h"

namespace {

using namespace proxysim;
using namespace protocol::session;
using simtest::decodeBody;
using simtest::TcpClient;

constexpr uint32_t kUid = 1000;
// Must match the "sid 500" line of the channel text in SimMemberExchangeTest, or the login there
// would name another channel.
constexpr uint32_t kSid = 500;

// The push lines are kept in lists of their own, apart from the members and sub-channels the
// channel starts with. A name may hold spaces, as "Corner room" shows, because it runs to the end
// of the line.
TEST(SimMembersTest, ChannelFilesPushMovesAndSubChannels) {
  const auto ok = parseChannel(
      "sid 500\n"
      "sub 501 0 Lobby\n"
      "member 7 501 seven\n"
      "push-move 7 502\n"
      "push-sub 502 501 Corner room\n"
      "push-sub-remove 501\n");
  ASSERT_TRUE(ok.channel) << ok.error;
  ASSERT_EQ(ok.channel->pushMoves.size(), 1u);
  EXPECT_EQ(ok.channel->pushMoves[0].uid, 7u);
  EXPECT_EQ(ok.channel->pushMoves[0].subSid, 502u);
  ASSERT_EQ(ok.channel->pushSubs.size(), 1u);
  EXPECT_EQ(ok.channel->pushSubs[0].name, "Corner room");
  EXPECT_EQ(ok.channel->pushSubRemoves, std::vector<uint32_t>{501});

  const struct {
    const char* text;
    const char* error;
  } bad[] = {
      {"sid 1\npush-move 7\n", "line 2: push-move needs a uid and a sub-channel"},
      {"sid 1\npush-sub 2 0\n", "line 2: push-sub needs a name"},
      {"sid 1\nsub 2 0 a\npush-sub 2 0 b\n", "pushed sub-channel 2 repeated or 0"},
      {"sid 1\npush-sub-remove x\n", "line 2: push-sub-remove needs a number"},
  };
  for (const auto& c : bad) {
    const auto r = parseChannel(c.text);
    EXPECT_FALSE(r.channel) << c.text;
    EXPECT_EQ(r.error, c.error) << c.text;
  }
}

TEST(SimMembersTest, GeneratedChannelsAreTheSameForTheSameNumbers) {
  const ChannelConfig c = generatedChannel(500, 10, false);
  EXPECT_EQ(c.members.size(), 500u);
  EXPECT_EQ(c.subChannels.size(), 10u);
  EXPECT_EQ(c.subChannels[0].parent, 0u);
  // Sub-channel 0 sits directly under the channel and sub-channel 4 under sub-channel 3, so
  // generated channels have nesting to show.
  EXPECT_EQ(c.subChannels[4].parent, c.subChannels[3].id);  // two deep
  EXPECT_EQ(c.members[0].nick, "member" + std::to_string(c.members[0].uid));
  std::set<uint32_t> uids;
  std::map<uint32_t, size_t> perSub;
  for (const Member& m : c.members) {
    uids.insert(m.uid);
    ++perSub[m.subSid];
  }
  // Collecting the uids in a set drops repeats, so 500 entries mean that no uid was given twice.
  EXPECT_EQ(uids.size(), 500u);
  EXPECT_EQ(perSub.size(), 10u);
  // Members are spread evenly: 500 over 10 sub-channels gives 50, checked for the one with the
  // lowest id.
  EXPECT_EQ(perSub.begin()->second, 50u);
  const ChannelConfig again = generatedChannel(500, 10, false);
  // The last member is compared because a difference anywhere in the running sequence is most
  // likely to show at its end.
  EXPECT_EQ(again.members.back().uid, c.members.back().uid);
  EXPECT_EQ(again.members.back().subSid, c.members.back().subSid);
  EXPECT_FALSE(c.props.count(c.sid));

  const ChannelConfig big = generatedChannel(1500, 3, true);
  // A big channel is marked by property 312 on the channel's own sid; without the flag there is no
  // property entry for that sid, as checked above.
  EXPECT_EQ(big.props.at(big.sid).at(312), "1");
  size_t inFirst = 0;
  for (const Member& m : big.members)
    inFirst += m.subSid == big.subChannels[0].id ? 1 : 0;
  // An even spread of 1500 over 3 would put 500 in each sub-channel. With the big flag, more than
  // 1000 go to the first one.
  EXPECT_GT(inFirst, 1000u);
}

TEST(SimMembersTest, GeneratedChannelOptions) {
  SimConfig config;
  std::string error;
  // Values may follow an equals sign or stand as the next argument; both forms are used here in
  // one call.
  ASSERT_TRUE(parseSimOptions({"--members=1200", "--subs", "4", "--big-channel"}, config, error))
      << error;
  EXPECT_EQ(config.channel.members.size(), 1200u);
  EXPECT_EQ(config.channel.subChannels.size(), 4u);
  EXPECT_EQ(config.channel.props.at(config.channel.sid).at(312), "1");
  SimConfig defaults;
  ASSERT_TRUE(parseSimOptions({"--members=30"}, defaults, error)) << error;
  // Leaving out --subs falls back to a default number of sub-channels instead of generating none.
  EXPECT_EQ(defaults.channel.subChannels.size(), kDefaultGeneratedSubs);

  // Some options depend on each other: --subs and --big-channel mean nothing without --members,
  // and a big channel needs at least 1001 members, so 1000 is just refused.
  const struct {
    std::vector<std::string> args;
    const char* error;
  } bad[] = {
      {{"--members=0"}, "--members needs a number from 1 to 1000000"},
      {{"--members=20", "--subs=10001"}, "--subs needs a number from 1 to 10000"},
      {{"--subs=3"}, "--subs needs --members"},
      {{"--big-channel"}, "--big-channel needs --members"},
      {{"--members=1000", "--big-channel"}, "--big-channel needs more than 1000 members"},
      {{"--big-channel=1"}, "option --big-channel takes no value"},
  };
  for (const auto& c : bad) {
    SimConfig ignored;
    EXPECT_FALSE(parseSimOptions(c.args, ignored, error)) << c.args[0];
    EXPECT_EQ(error, c.error);
  }
}

TEST(SimMembersTest, AnswersFindMembersByUid) {
  Roster present({{7, 501, "seven"}, {8, 502, "eight"}});
  // Putting a uid that is already present replaces the member: 7 ends up in 503 with the new nick,
  // and 501 no longer lists it.
  present.put({7, 503, "Seven"});
  present.move(8, 501);
  // Moving an unknown uid reports failure and does not create a member.
  EXPECT_FALSE(present.move(9, 501));
  const auto ids = buildPartnerIds(present);
  EXPECT_EQ(ids.channels.at(501), std::vector<uint32_t>{8});
  EXPECT_EQ(ids.channels.at(503), std::vector<uint32_t>{7});
  // The answer follows the request's order, skips the unknown 99 and repeats 8 as asked. The
  // records are therefore 8, 7, 8, and record 1 is member 7.
  const auto infos = buildUserInfos(present, {8, 99, 7, 8}, kSid);
  ASSERT_EQ(infos.records.size(), 3u);
  EXPECT_EQ(infos.records[1].nick, "Seven");
  EXPECT_EQ(buildResyncPush(present, kSid).records.size(), 2u);
  EXPECT_TRUE(present.remove(7));
  EXPECT_EQ(present.find(7), nullptr);
}

class SimMemberExchangeTest : public ::testing::Test {
 protected:
  // Starts the simulator on a small channel with one pushed move, one new sub-channel and one
  // removal. Parsing comes first so that a mistake in the text is reported with its own message.
  void SetUp() override {
    const auto parsed = parseChannel(
        "sid 500\n"
        "sub 501 0 Lobby\n"
        "sub 502 0 Side\n"
        "member 7 501 seven\n"
        "member 8 501 eight\n"
        "push-move 7 502\n"
        "push-sub 503 502 Corner\n"
        "push-sub-remove 501\n");
    ASSERT_TRUE(parsed.channel) << parsed.error;
    SimConfig config;
    config.channel = *parsed.channel;
    std::string error;
    ASSERT_TRUE(sim_.start(config, error)) << error;
  }
  void logIn(TcpClient& c) {
    ASSERT_TRUE(c.connect(sim_.ports().signal[0]));
    PLoginSignalProxy2 login;
    login.uid = kUid;
    login.sid = kSid;
    login.infoText1 = "me";
    ASSERT_TRUE(c.send(framePacket(PLoginSignalProxy2::uri, login)));
    ASSERT_TRUE(c.readPacket());
  }
  // Asks for the channel information; the URIs of the answers up to the member ids.
  std::vector<uint32_t> askInfo(TcpClient& c, PPushSessData* resync = nullptr) {
    PGetSessionInfo info;
    info.sid = kSid;
    info.uid = kUid;
    EXPECT_TRUE(c.send(framePacket(PGetSessionInfo::uri, info)));
    std::vector<uint32_t> uris;
    while (uris.empty() || uris.back() != PPushPartnerIDs::uri) {
      auto p = c.readPacket();
      if (!p)
        break;
      uris.push_back(simtest::uriOf(*p));
      if (uris.back() == PPushSessData::uri && resync != nullptr)
        *resync = decodeBody<PPushSessData>(*p);
    }
    return uris;
  }
  Simulator sim_;
};

TEST_F(SimMemberExchangeTest, PushesThenAReSyncOfWhatChangedUnseen) {
  TcpClient a;
  logIn(a);
  // A first login gets no re-sync, since there is nothing yet that this user could have missed.
  EXPECT_EQ(askInfo(a), (std::vector<uint32_t>{PGetChannelInfoRes::uri, PPushPartnerIDs::uri}));
  // Ordered delivery starts with the microphone list: the queue, then the pushes in order.
  SerialPack wrapper;
  wrapper.counter = 1;
  GetMicrophoneList mic;
  wrapper.packet = framePacket(kUriGetMicrophoneList, mic);
  ASSERT_TRUE(a.send(framePacket(kUriSerialPack, wrapper)));
  std::vector<uint32_t> inner;
  // Five wrapped packets follow: the queue, the move, the new sub-channel, its removal notice and
  // a data push. The removal of 501 is thus told twice, by the last two.
  for (int i = 0; i < 5; ++i) {
    auto p = a.readPacket();
    ASSERT_TRUE(p);
    const auto w = decodeBody<PSerialPack2>(*p);
    inner.push_back(simtest::uriOf(w.payload));
    if (i == 1) {
      EXPECT_EQ(decodeBody<PPushSessData>(w.payload).moves,
                (std::vector<std::pair<uint32_t, uint32_t>>{{7, 502}}));
    } else if (i == 2) {
      const auto add = decodeBody<POnSubChannelAdd>(w.payload);
      EXPECT_EQ(add.subSid, 503u);
      // Property 262 holds the parent as text: the pushed line placed 503 under 502.
      EXPECT_EQ(add.properties.props.at(262), "502");
    } else if (i == 3) {
      const auto removed = decodeBody<POnSubChannelRemove>(w.payload);
      EXPECT_EQ(removed.channelA, 501u);
      EXPECT_EQ(removed.channelB, kSid);
    } else if (i == 4) {
      EXPECT_EQ(decodeBody<PPushSessData>(w.payload).removedSubChannels,
                std::vector<uint32_t>{501});
    }
  }
  EXPECT_EQ(inner,
            (std::vector<uint32_t>{PMaixuJoin::uri, PPushSessData::uri, POnSubChannelAdd::uri,
                                   POnSubChannelRemove::uri, PPushSessData::uri}));

  // Changes the user is not told of, then its links close; its reconnect re-syncs them.
  Simulator::HiddenChanges hidden;
  hidden.joins = {{9, 502, "nine"}};
  hidden.leaves = {8};
  hidden.moves = {{7, 503}};
  // The changes are applied before the links close, so the user can learn of them through the
  // re-sync alone.
  sim_.hideChangesAndDropSignalLinks(hidden);
  EXPECT_FALSE(a.readPacket());  // closed
  TcpClient b;
  // The same uid logs in again, which is what makes this a reconnect and brings the extra push
  // between the channel information and the member ids.
  logIn(b);
  PPushSessData resync;
  EXPECT_EQ(askInfo(b, &resync), (std::vector<uint32_t>{PGetChannelInfoRes::uri, PPushSessData::uri,
                                                        PPushPartnerIDs::uri}));
  std::map<uint32_t, uint32_t> where;
  for (const POnMemberAdd& r : resync.records)
    where[r.uid] = r.subSid;
  // Member 7 is in 503, past the 502 that was pushed earlier; 9 has joined, and 8 is missing
  // because it left. The user itself is listed too, in the channel's own sid.
  EXPECT_EQ(where, (std::map<uint32_t, uint32_t>{{7, 503}, {9, 502}, {kUid, kSid}}));
}

}  // namespace
