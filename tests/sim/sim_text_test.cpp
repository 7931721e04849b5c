// ctest-label: threaded
// The simulator's text and message relays between two clients: each request goes out once,
// never to its sender, wrapped in order or as plain copies on every signal link of the
// recipient; members joining and leaving are told to the others; the password check answers.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "lists/member_list_packets.h"
#include "session/packets/login_packets.h"
#include "session/packets/text_packets.h"
#include "sim/simulator.h"
#include "tests/sim/sim_test_client.h"
#include "transport/link_packets.h"
#include "transport/serial_packets.h"

namespace {

using namespace proxysim;
using namespace protocol::session;
using simtest::decodeBody;
using simtest::TcpClient;
using simtest::wrapped;

constexpr uint32_t kSid = 12345;
constexpr uint32_t kRoom = 12346;  // where the simulator places a joining user
constexpr uint32_t kX = 3001;
constexpr uint32_t kY = 3002;
// Long enough for a packet already sent to arrive on loopback.
constexpr int kNothingMoreMs = 150;
// How long an answer may take, and how often a wait on two links looks at each.
constexpr int kAnswerMs = 5000;
constexpr int kPollMs = 20;

class SimTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config_.channel.password = "sesame";
    std::string error;
    ASSERT_TRUE(sim_.start(config_, error)) << error;
    ports_ = sim_.ports();
  }

  void logIn(TcpClient& c, int index, uint32_t uid) {
    ASSERT_TRUE(c.connect(ports_.signal[index]));
    PLoginSignalProxy2 login;
    login.uid = uid;
    login.sid = kSid;
    login.cookie = "cookie";
    ASSERT_TRUE(c.send(framePacket(PLoginSignalProxy2::uri, login)));
    auto answer = c.readPacket();
    ASSERT_TRUE(answer);
    ASSERT_EQ(simtest::uriOf(*answer), PLoginSignalProxyRes::uri);
  }
  // The next packet must be a 834|2: its inner packet and sequence number.
  static std::pair<uint32_t, std::string> nextWrapped(TcpClient& c) {
    auto p = c.readPacket();
    if (!p)
      return {0, std::string()};
    EXPECT_EQ(simtest::uriOf(*p), PSerialPack2::uri);
    const auto w = decodeBody<PSerialPack2>(*p);
    return {w.seq, w.payload};
  }
  static std::string nextPlain(TcpClient& c) {
    auto p = c.readPacket();
    return p ? *p : std::string();
  }
  static bool quiet(TcpClient& c) { return !c.readable(kNothingMoreMs); }
  // The one answer to a request sent on both links: it comes on the link whose copy the
  // simulator read first, which the sending order does not decide.
  static std::pair<uint32_t, std::string> nextWrappedOnEither(TcpClient& a, TcpClient& b) {
    for (int waited = 0; waited < kAnswerMs; waited += kPollMs) {
      if (a.readable(kPollMs))
        return nextWrapped(a);
      if (b.readable(0))
        return nextWrapped(b);
    }
    return {0, std::string()};
  }
  // Sends a request wrapped on both links of a client, as the module does.
  static void onBoth(TcpClient& a, TcpClient& b, uint32_t counter, const std::string& inner) {
    ASSERT_TRUE(a.send(wrapped(counter, inner)));
    ASSERT_TRUE(b.send(wrapped(counter, inner)));
  }

  SimConfig config_;
  Simulator sim_;
  SimPorts ports_;
};

TEST_F(SimTextTest, RequestsAreRelayedOnceAndNeverToTheSender) {
  TcpClient x0, x1, y;
  logIn(x0, 0, kX);
  logIn(x1, 1, kX);
  logIn(y, 0, kY);
  // Y's member record reaches both of X's links under one sequence number.
  const auto [seq0, rec0] = nextWrapped(x0);
  const auto [seq1, rec1] = nextWrapped(x1);
  EXPECT_EQ(seq0, seq1);
  EXPECT_EQ(rec0, rec1);
  ASSERT_EQ(simtest::uriOf(rec0), PPushSessData::uri);
  const auto push = decodeBody<PPushSessData>(rec0);
  ASSERT_EQ(push.records.size(), 1u);
  EXPECT_EQ(push.records[0].uid, kY);

  // A private text and a custom message for everybody, each sent on both of X's links: Y gets
  // one copy, X none.
  POneChatText text;
  text.fromUid = 1;  // the simulator names the real sender
  text.toUid = kY;
  text.packedText = packTextChat(TextChat());
  onBoth(x0, x1, 1, framePacket(POneChatText::uri, text));
  PCustomMessage custom;
  custom.fromUid = kX;
  custom.text = "hi all";
  PUserMessage message;
  message.innerPacket = framePacket(PCustomMessage::uri, custom);
  onBoth(x0, x1, 2, framePacket(PUserMessage::uri, message));
  auto [seqText, got] = nextWrapped(y);
  ASSERT_EQ(simtest::uriOf(got), POneChatText::uri);
  EXPECT_EQ(decodeBody<POneChatText>(got).fromUid, kX);
  auto [seqCustom, gotCustom] = nextWrapped(y);
  EXPECT_GT(seqCustom, seqText);
  ASSERT_EQ(simtest::uriOf(gotCustom), PCustomMessage::uri);
  EXPECT_EQ(decodeBody<PCustomMessage>(gotCustom).text, "hi all");

  // Plain requests: the command broadcast's inner packet to its targets, the image url to the
  // sender's sub-channel, the client broadcast's inner packet to its sub-channels.
  PEchoInOtherCmdCommunication echo;
  echo.uid = kX;
  echo.messageId = makeMessageId(kX, 5);
  PCommandBroadcast command;
  command.senderUid = kX;
  command.targets = {kY, kX};
  command.innerPacket = wholePacket(PEchoInOtherCmdCommunication::uri, echo);
  ASSERT_TRUE(x0.send(framePacket(PCommandBroadcast::uri, command)));
  PBroadcastImageUrl image;
  image.messageId = makeMessageId(kX, 6);
  image.url = "http://127.0.0.1/i.png";
  ASSERT_TRUE(x0.send(framePacket(PBroadcastImageUrl::uri, image)));
  PBroadcastApplyGuild apply;
  apply.uid = kX;
  apply.subSid = kRoom;
  PClientBroadcast client;
  client.uid = kX;
  client.sid = kSid;
  client.subSids = {kRoom};
  client.innerPacket = wholePacket(PBroadcastApplyGuild::uri, apply);
  ASSERT_TRUE(x0.send(framePacket(PClientBroadcast::uri, client)));
  EXPECT_EQ(nextPlain(y), command.innerPacket);
  const std::string gotImage = nextPlain(y);
  ASSERT_EQ(simtest::uriOf(gotImage), PBroadcastImageUrl::uri);
  EXPECT_EQ(decodeBody<PBroadcastImageUrl>(gotImage).uid, kX);
  EXPECT_EQ(decodeBody<PBroadcastImageUrl>(gotImage).url, image.url);
  EXPECT_EQ(nextPlain(y), client.innerPacket);

  // The password check is answered once, on the link of the first copy.
  PcheckChannelPasswd check;
  check.password = "sesame";
  onBoth(x0, x1, 3, framePacket(PcheckChannelPasswd::uri, check));
  const auto [seqCheck, answer] = nextWrappedOnEither(x0, x1);
  ASSERT_FALSE(answer.empty()) << "no answer on either link";
  ASSERT_EQ(simtest::uriOf(answer), PCheckChannelPasswdRes::uri);
  EXPECT_TRUE(decodeBody<PCheckChannelPasswdRes>(answer).ok);
  check.password = "guess";
  onBoth(x0, x1, 4, framePacket(PcheckChannelPasswd::uri, check));
  const std::string refused = nextWrappedOnEither(x0, x1).second;
  ASSERT_FALSE(refused.empty()) << "no answer on either link";
  ASSERT_EQ(simtest::uriOf(refused), PCheckChannelPasswdRes::uri);
  EXPECT_FALSE(decodeBody<PCheckChannelPasswdRes>(refused).ok);

  EXPECT_TRUE(quiet(x0));
  EXPECT_TRUE(quiet(x1));
  EXPECT_TRUE(quiet(y));
  // No line names the password.
  for (const std::string& line : sim_.lines())
    EXPECT_EQ(line.find("sesame"), std::string::npos) << line;
}

TEST_F(SimTextTest, MediaChatGoesToTheSubChannelAndBroadcastsComeInASessionBroadcast) {
  TcpClient x0, x1, y, media;
  logIn(x0, 0, kX);
  logIn(x1, 1, kX);
  logIn(y, 0, kY);
  nextWrapped(x0);  // Y's member record
  nextWrapped(x1);
  ASSERT_TRUE(media.connect(ports_.media[0].tcp, ports_.media[0].ip));
  PLoginMediaProxy login;
  login.uid = kY;
  login.sid = kSid;
  login.loginValue = config_.loginValue;
  ASSERT_TRUE(media.send(framePacket(PLoginMediaProxy::uri, login)));
  ASSERT_TRUE(media.readPacket());

  PChatText chat;
  chat.uid = 1;  // the media login names the sender
  chat.subSid = kRoom;
  chat.packedText = packTextChat(TextChat());
  ASSERT_TRUE(media.send(framePacket(PChatText::uri, chat)));
  PBroadcastText3 broadcast;
  broadcast.subSid = 777;  // nobody sits there: only the listed user hears it
  broadcast.packedText = chat.packedText;
  broadcast.value = 0x11;
  broadcast.targets = {kX, kY};
  ASSERT_TRUE(media.send(framePacket(PBroadcastText3::uri, broadcast)));

  for (TcpClient* link : {&x0, &x1}) {
    const std::string text = nextWrapped(*link).second;
    ASSERT_EQ(simtest::uriOf(text), PChatText::uri);
    EXPECT_EQ(decodeBody<PChatText>(text).uid, kY);
    EXPECT_EQ(decodeBody<PChatText>(text).subSid, kRoom);
    const std::string outer = nextWrapped(*link).second;
    ASSERT_EQ(simtest::uriOf(outer), PSessionBroadcast::uri);
    const auto packets = decodeBody<PSessionBroadcast>(outer).packets;
    ASSERT_EQ(packets.size(), 1u);
    ASSERT_EQ(simtest::uriOf(packets[0]), PBroadcastText2::uri);
    const auto inner = decodeBody<PBroadcastText2>(packets[0]);
    EXPECT_EQ(inner.uid, kY);
    EXPECT_EQ(inner.subSid, 777u);
    EXPECT_EQ(inner.value, 0x11u);
    EXPECT_EQ(inner.packedText, chat.packedText);
  }
  EXPECT_TRUE(quiet(y));
}

TEST_F(SimTextTest, ALeaveIsToldAndALoginAgainForgetsTheOldCounters) {
  TcpClient x, y;
  logIn(x, 0, kX);
  logIn(y, 0, kY);
  nextWrapped(x);  // Y's member record
  POneChatText text;
  text.toUid = kX;
  text.packedText = packTextChat(TextChat());
  const std::string inner = framePacket(POneChatText::uri, text);
  ASSERT_TRUE(y.send(wrapped(7, inner)));
  ASSERT_TRUE(y.send(wrapped(7, inner)));  // a copy: nothing more
  EXPECT_EQ(simtest::uriOf(nextWrapped(x).second), POneChatText::uri);

  // Y's last link closes: X hears of the removal; Y logs in again and its counter starts over.
  y.close();
  const auto removal = decodeBody<PPushSessData>(nextWrapped(x).second);
  EXPECT_EQ(removal.removedUids, std::vector<uint32_t>{kY});
  TcpClient again;
  logIn(again, 1, kY);
  EXPECT_EQ(decodeBody<PPushSessData>(nextWrapped(x).second).records.size(), 1u);
  ASSERT_TRUE(again.send(wrapped(7, inner)));
  EXPECT_EQ(simtest::uriOf(nextWrapped(x).second), POneChatText::uri);
  EXPECT_TRUE(quiet(x));
}

}  // namespace
