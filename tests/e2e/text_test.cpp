// ctest-label: threaded
// Text and messages through sessionhost and the simulator, with a second user in the channel:
// a scripted client that logs in to the simulator itself. What the host sends reaches that user
// once; what the user sends reaches the host's events once, in order and with its sender's key,
// although the host's two signal links both carry a copy of the plain relays.
#include "session/packets/login_packets.h"
#include "session/packets/text_packets.h"
#include "tests/e2e/text_channel.h"
#include "tests/sim/sim_test_client.h"
#include "transport/link_packets.h"
#include "transport/serial_packets.h"

namespace e2e {
namespace {

using namespace protocol::session;
using proxysim::Where;
using simtest::decodeBody;

constexpr uint32_t kPeer = 3000;

class E2eText : public TextChannelTest {
 protected:
  // The host joins and is ready for ordered delivery; then the peer logs in on a signal proxy
  // and on the first media proxy's TCP link.
  void joinWithPeer() {
    joinUntilReady();
    if (HasFatalFailure())
      return;
    ASSERT_TRUE(signal_.connect(sim_.ports().signal[0]));
    PLoginSignalProxy2 login;
    login.uid = kPeer;
    login.sid = kChannelSid;
    login.cookie = "cookie";
    ASSERT_TRUE(signal_.send(proxysim::framePacket(PLoginSignalProxy2::uri, login)));
    ASSERT_TRUE(pumpUntil([&] { return peerGot(PLoginSignalProxyRes::uri) == 1; })) << context();
    const proxysim::MediaPorts media = sim_.ports().media[0];
    ASSERT_TRUE(media_.connect(media.tcp, media.ip));
    PLoginMediaProxy mediaLogin;
    mediaLogin.uid = kPeer;
    mediaLogin.sid = kChannelSid;
    mediaLogin.loginValue = proxysim::SimConfig().loginValue;
    ASSERT_TRUE(media_.send(proxysim::framePacket(PLoginMediaProxy::uri, mediaLogin)));
    ASSERT_TRUE(pumpUntil([&] { return simLines("login of uid " + std::to_string(kPeer)) >= 2; }))
        << context();
  }

  // Reads what has arrived for the peer without blocking the host's loop; the packets by URI,
  // wrapped ones by their inner URI.
  size_t peerGot(uint32_t uri) {
    while (signal_.readable(0)) {
      std::optional<std::string> p = signal_.readPacket();
      if (!p)
        break;
      if (simtest::uriOf(*p) == PSerialPack2::uri)
        p = decodeBody<PSerialPack2>(*p).payload;
      peerPackets_.push_back(*p);
    }
    size_t n = 0;
    for (const std::string& p : peerPackets_)
      n += simtest::uriOf(p) == uri ? 1 : 0;
    return n;
  }
  std::vector<std::string> peerPacketsOf(uint32_t uri) {
    peerGot(uri);
    std::vector<std::string> out;
    for (const std::string& p : peerPackets_) {
      if (simtest::uriOf(p) == uri)
        out.push_back(p);
    }
    return out;
  }
  bool host(sessionhost::Command::Kind kind, const std::string& text, uint32_t uid = 0) {
    sessionhost::Command c;
    c.kind = kind;
    c.text = text;
    c.ids[0] = uid;
    c.field = std::to_string(uid);
    return execute(c);
  }
  // The peer's wrapped requests carry its own counter.
  bool peerSendsWrapped(uint32_t uri, const sox::Marshallable& body) {
    return signal_.send(simtest::wrapped(++counter_, proxysim::framePacket(uri, body)));
  }
  static std::string packed(const std::u16string& text) {
    TextChat t;
    t.text = text;
    return packTextChat(t);
  }
  std::string hostKey() const { return key(uid_); }

  simtest::TcpClient signal_;
  simtest::TcpClient media_;
  std::vector<std::string> peerPackets_;
  uint32_t counter_ = 0;
};

TEST_F(E2eText, TextsArriveOnceInOrderWithTheSendersKey) {
  joinWithPeer();
  // From the peer: public text through its media link, a text broadcast, five private texts.
  PChatText chat;
  chat.subSid = kChannelSid;
  chat.packedText = packed(u"public one");
  ASSERT_TRUE(media_.send(proxysim::framePacket(PChatText::uri, chat)));
  PBroadcastText3 broadcast;
  broadcast.subSid = kChannelSid;
  broadcast.packedText = packed(u"hear ye");
  broadcast.value = 0x01;
  ASSERT_TRUE(media_.send(proxysim::framePacket(PBroadcastText3::uri, broadcast)));
  ASSERT_TRUE(pumpUntil([&] { return count("onText") >= 2; })) << context();
  for (int i = 1; i <= 5; ++i) {
    POneChatText one;
    one.toUid = uid_;
    one.packedText = packed(u"private " + std::u16string(1, char16_t(u'0' + i)));
    ASSERT_TRUE(peerSendsWrapped(POneChatText::uri, one));
  }
  ASSERT_TRUE(pumpUntil([&] { return count("onText") >= 7; })) << context();
  EXPECT_FALSE(pumpAndWatch([&] { return count("onText") > 7; })) << context();
  const std::string peerKey = std::to_string(kPeer) + "_@U";
  EXPECT_TRUE(linesInOrder(
      {peerKey + " to 12345_@S: public one", peerKey + " to 12345_@S: hear ye",
       peerKey + " to " + hostKey() + ": private 1", peerKey + " to " + hostKey() + ": private 2",
       peerKey + " to " + hostKey() + ": private 3", peerKey + " to " + hostKey() + ": private 4",
       peerKey + " to " + hostKey() + ": private 5"}))
      << context();

  // From the host: public and private text reach the peer once, its own copy never returns.
  ASSERT_TRUE(host(sessionhost::Command::Kind::kSay, "hello peer"));
  ASSERT_TRUE(host(sessionhost::Command::Kind::kTell, "just you", kPeer));
  ASSERT_TRUE(pumpUntil([&] {
    return peerGot(PChatText::uri) >= 1 && peerGot(POneChatText::uri) >= 1;
  })) << context();
  EXPECT_FALSE(pumpAndWatch([&] {
    return peerGot(PChatText::uri) > 1 || peerGot(POneChatText::uri) > 1;
  })) << context();
  const auto said = decodeBody<PChatText>(peerPacketsOf(PChatText::uri)[0]);
  EXPECT_EQ(said.uid, uid_);
  EXPECT_EQ(unpackTextChat(said.packedText).text, u"hello peer");
  const auto told = decodeBody<POneChatText>(peerPacketsOf(POneChatText::uri)[0]);
  EXPECT_EQ(told.fromUid, uid_);
  EXPECT_EQ(unpackTextChat(told.packedText).text, u"just you");
  EXPECT_EQ(count("onText"), 7u) << context();
}

TEST_F(E2eText, MessagesReachEverybodyOrOneUserAndRepeatedOnesShowOnce) {
  joinWithPeer();
  // Custom messages from the host, to everybody and to the peer; and one the module refuses.
  ASSERT_TRUE(host(sessionhost::Command::Kind::kCustom, "to all", 0));
  ASSERT_TRUE(host(sessionhost::Command::Kind::kCustom, "to you", kPeer));
  ASSERT_TRUE(pumpUntil([&] { return peerGot(PCustomMessage::uri) >= 2; })) << context();
  const auto messages = peerPacketsOf(PCustomMessage::uri);
  EXPECT_EQ(decodeBody<PCustomMessage>(messages[0]).text, "to all");
  EXPECT_EQ(decodeBody<PCustomMessage>(messages[1]).toUid, kPeer);

  // From the peer: custom messages to everybody, to the host and to somebody else.
  for (uint32_t to : {0u, uid_, 4444u}) {
    PCustomMessage m;
    m.toUid = to;
    m.text = "from the peer";
    PUserMessage wrapper;
    wrapper.innerPacket = proxysim::framePacket(PCustomMessage::uri, m);
    ASSERT_TRUE(peerSendsWrapped(PUserMessage::uri, wrapper));
  }
  ASSERT_TRUE(pumpUntil([&] { return count("onCustomMessage") >= 2; })) << context();

  // An echo of a command communication and an image url: the host's two signal links each get
  // a copy; the host shows each once.
  PEchoInOtherCmdCommunication echo;
  echo.uid = kPeer;
  echo.messageId = makeMessageId(kPeer, 1);
  PCommandBroadcast command;
  command.senderUid = kPeer;
  command.targets = {uid_};
  command.innerPacket = wholePacket(PEchoInOtherCmdCommunication::uri, echo);
  ASSERT_TRUE(signal_.send(proxysim::framePacket(PCommandBroadcast::uri, command)));
  PBroadcastImageUrl image;
  image.messageId = makeMessageId(kPeer, 2);
  image.url = "http://127.0.0.1/picture.png";
  ASSERT_TRUE(signal_.send(proxysim::framePacket(PBroadcastImageUrl::uri, image)));
  ASSERT_TRUE(pumpUntil([&] { return saw("onEchoInOtherCmdCommunication") && saw("onImageUrl"); }))
      << context();
  // The simulator writes its line after the relay went out.
  EXPECT_TRUE(pumpUntil([&] { return simLines("image url of uid 3000, relayed to 1 users") == 1; }))
      << context();

  // The password check is answered.
  ASSERT_TRUE(host(sessionhost::Command::Kind::kPassword, "sesame"));
  ASSERT_TRUE(pumpUntilSeen("onChannelPasswordChecked")) << context();
  EXPECT_FALSE(pumpAndWatch([&] {
    return count("onCustomMessage") > 2 || count("onEchoInOtherCmdCommunication") > 1 ||
           count("onImageUrl") > 1 || count("onChannelPasswordChecked") > 1;
  })) << context();
  EXPECT_TRUE(output_.contains("channel password checked: 1")) << context();
  EXPECT_TRUE(output_.contains("image from 3000: \"http://127.0.0.1/picture.png\"")) << context();
  // Neither the host's output nor the simulator's lines show the password.
  EXPECT_FALSE(output_.contains("sesame")) << context();
  EXPECT_EQ(simLines("sesame"), 0u) << context();
}

}  // namespace
}  // namespace e2e
