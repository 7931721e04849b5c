// The session's messaging: what each slot sends, and what the received text, broadcasts,
// custom messages, command communication, image urls and guild applications show to the media
// listeners and the watchers.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "packing/pack.h"
#include "platform/os/clock.h"
#include "platform/os/text.h"
#include "protocol/imedia_listener.h"
#include "protocol/sub_channel_record.h"
#include "session/packets/channel_prop_packets.h"
#include "session/packets/text_packets.h"
#include "session/session_imp.h"
#include "tests/support/joined_session_fixture.h"
#include "tests/support/log_file.h"
#include "tests/support/recording_session_watcher.h"
#include "transport/sess_data_handler.h"
#include "wire/packet.h"

namespace {

using namespace protocol::session;

constexpr uint32_t kSid = 42;
constexpr uint32_t kMe = 5005;  // the fixture's local user
constexpr uint32_t kOther = 6001;

// Writes each text it hears as "<name>: <sender> <place> <text> <font> <a> <b> <c> <extra>".
class RecordingListener : public IMediaListener {
 public:
  // The journal is borrowed by reference. Several listeners can share one, so the order of its
  // lines shows who was called first, and it must outlive them.
  RecordingListener(std::string name, std::vector<std::string>& journal)
      : name_(std::move(name)), journal_(journal) {}
  void onText(const std::u16string& sender, const std::u16string& place,
              const TextChat& t) override {
    journal_.push_back(name_ + ": " + os::wideToUtf8(sender) + " " + os::wideToUtf8(place) + " " +
                       os::wideToUtf8(t.text) + " " + os::wideToUtf8(t.fontName) + " " +
                       std::to_string(t.formatA) + " " + std::to_string(t.formatB) + " " +
                       std::to_string(t.formatC) + " " + std::to_string(t.extra));
    // Runs after the line is written, so a listener that changes the session's listener set from
    // here is already on record as called.
    if (onCall)
      onCall();
  }
  void onVoicePlayed(const std::u16string&, const std::u16string&, uint32_t, uint32_t) override {}
  void onVoiceStopped(const std::u16string&) override {}
  void onResendRequested(uint32_t) override {}
  void onVoiceLost(uint32_t, uint32_t, uint32_t) override {}
  void onOwnVoiceSent(uint32_t) override {}
  void onResendSent(uint32_t) override {}
  std::function<void()> onCall;

 private:
  std::string name_;
  std::vector<std::string>& journal_;
};

// Sets the text alone. The other fields keep their defaults, which is why expected lines show
// Arial and zeros where a test set nothing.
TextChat chatOf(std::u16string text) {
  TextChat t;
  t.text = std::move(text);
  return t;
}

// Unpacks a body whose header is already cut off, and requires that no byte is left over, so an
// added or widened field fails here even when the known fields still match.
template <class P>
P decode(const std::string& body) {
  P p;
  sox::Unpack up(body.data(), body.size());
  p.unmarshal(up);
  EXPECT_TRUE(up.empty());
  return p;
}

// Connects the two observers the tests read: a_ writes received texts into texts_, the watcher
// writes notices into watched_. b_ takes part only in the test that registers it. Packets enter
// through deliver, and what the session sends is read back through sent.
class SessionTextTest : public test::JoinedSessionFixture {
 protected:
  void SetUp() override {
    JoinedSessionFixture::SetUp();
    session_->addMediaListener(&a_);
    session_->watch(&watcher_);
  }
  void TearDown() override {
    // The base teardown may end the session, so the watcher is revoked while session_ can still
    // take the call.
    session_->revoke(&watcher_);
    JoinedSessionFixture::TearDown();
  }

  // Delivers a whole packet as a link would.
  void deliver(uint32_t uri, const sox::Marshallable& body, uint16_t resCode = 200) {
    deliverRaw(test::framedPacket(uri, body.packToString(), resCode));
  }
  // Takes bytes that already begin with a header, which lets a test feed nested or shortened
  // packets that deliver could not frame from an object.
  void deliverRaw(const std::string& whole) {
    instance(kSid)->getIntake()->onRawData(whole.data(), static_cast<uint32_t>(whole.size()),
                                           nullptr);
  }
  // The bodies the session sent, with their URIs.
  std::vector<std::pair<uint32_t, std::string>> sent() const {
    std::vector<std::pair<uint32_t, std::string>> out;
    for (const auto& s : channel_->sent)
      out.emplace_back(s.uri, s.bytes.substr(core::kHeaderSize));
    return out;
  }
  void setMyRole(int32_t role) { session_->setUserRoles(kMe, {{kSid, role}}); }
  void putTopProperty(uint16_t key, const std::u16string& value) { put(kSid, key, value); }

  // The journals are declared ahead of the listeners and the watcher. Members are destroyed in
  // reverse order, so the journals outlive the objects that hold references to them.
  std::vector<std::string> texts_;
  RecordingListener a_{"a", texts_};
  RecordingListener b_{"b", texts_};
  std::vector<std::string> watched_;
  test::RecordingWatcher watcher_{"w", watched_};
};

// A packed text is 24 bytes plus two per code unit: "Arial" takes 10, so a text of n units
// packs into 34 + 2n bytes.
TEST_F(SessionTextTest, ChatAndBroadcastTextLimits) {
  // With 34 + 2n, 2543 units give 5120 bytes and 2544 give 5122. Chat accepts exactly 5120, while
  // a broadcast already refuses it and passes 5118, so the two limits cannot share one comparison.
  const struct {
    const char* name;
    size_t units;
    bool broadcast;
    bool sent;
  } cases[] = {
      {"chat of 5120 bytes", 2543, false, true},
      {"chat of 5122 bytes", 2544, false, false},
      {"broadcast of 5118 bytes", 2542, true, true},
      {"broadcast of 5120 bytes", 2543, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    channel_->sent.clear();
    const TextChat text = chatOf(std::u16string(c.units, u'x'));
    if (c.broadcast) {
      // For a broadcast the test sees a refusal only as a missing packet; sendText also reports it
      // in its result.
      session_->broadcastText(text, u"77", 1, {kOther});
    } else {
      EXPECT_EQ(session_->sendText(text), !c.sent);  // true: refused
    }
    ASSERT_EQ(channel_->sent.size(), c.sent ? 1u : 0u);
    if (c.sent) {
      EXPECT_EQ(channel_->sent[0].uri, c.broadcast ? PBroadcastText3::uri : PChatText::uri);
    }
  }
}

TEST_F(SessionTextTest, EachSlotSendsItsPacket) {
  TextChat text = chatOf(u"hi");
  // Two fields besides the text are set, so that comparing the packed bytes shows them travelling
  // along with it.
  text.formatA = 3;
  text.extra = 9;
  const std::string packed = packTextChat(text);

  // Public chat to the current sub-channel, then private chat to a target the channel does not
  // know (one who left), then public again.
  EXPECT_FALSE(session_->sendText(text));
  // A target in the option turns the next sendText into a private POneChatText; the 0xFFFFFFFF
  // below takes the target away again.
  session_->setOption({777, 0}, 2);
  EXPECT_FALSE(session_->sendText(text));
  session_->setOption({0xFFFFFFFF, 4}, 2);
  EXPECT_FALSE(session_->sendText(text));
  auto s = sent();
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[0].first, PChatText::uri);
  const auto pub = decode<PChatText>(s[0].second);
  EXPECT_EQ(pub.uid, kMe);
  EXPECT_EQ(pub.subSid, kSid);
  EXPECT_EQ(pub.packedText, packed);
  EXPECT_EQ(s[1].first, POneChatText::uri);
  const auto priv = decode<POneChatText>(s[1].second);
  EXPECT_EQ(priv.fromUid, kMe);
  EXPECT_EQ(priv.toUid, 777u);
  EXPECT_EQ(priv.packedText, packed);
  EXPECT_EQ(s[2].first, PChatText::uri);

  // The broadcast's channel text is read like wcstoul; the fields it does not fill are 0.
  const struct {
    // Leading blanks and a sign are accepted, and reading stops at the first other character, so a
    // tab and 7x give 7. -1 wraps to 0xFFFFFFFF, a number too large for 32 bits ends there
    // whatever its sign, and text without digits gives 0.
    std::u16string text;
    uint32_t subSid;
  } channels[] = {
      {u"  +12", 12},
      {u"\t7x", 7},
      {u"-1", 0xFFFFFFFF},
      {u"4294967295", 0xFFFFFFFF},
      {u"99999999999", 0xFFFFFFFF},
      {u"-99999999999", 0xFFFFFFFF},
      {u"abc", 0},
      {u"", 0},
      {u"-", 0},
  };
  for (const auto& c : channels) {
    channel_->sent.clear();
    session_->broadcastText(text, c.text, 0x12, {7, 8});
    ASSERT_EQ(channel_->sent.size(), 1u);
    const auto b = decode<PBroadcastText3>(sent()[0].second);
    EXPECT_EQ(b.subSid, c.subSid) << os::wideToUtf8(c.text);
    EXPECT_EQ(b.uid, kMe);
    EXPECT_EQ(b.value, 0x12u);
    EXPECT_EQ(b.targets, (std::vector<uint32_t>{7, 8}));
    EXPECT_EQ(b.packedText, packed);
  }

  channel_->sent.clear();
  session_->checkChannelPassword("sesame");
  session_->dismissSubChannel({77, 1});
  SubChannelRecord record;
  record.name = u"Lounge \u00e9";
  record.flagA = 1;
  record.password = u"pw";
  record.text3 = "t3";
  // The parent is given as a key in text form. The number in front of _@S is what arrives as
  // parentId, here 77.
  record.parentKey = u"77_@S";
  record.kind = 9;  // not read
  session_->createSubChannel(record);
  s = sent();
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[0].first, PcheckChannelPasswd::uri);
  EXPECT_EQ(decode<PcheckChannelPasswd>(s[0].second).password, "sesame");
  EXPECT_EQ(s[1].first, PDismissSubChannel::uri);
  EXPECT_EQ(decode<PDismissSubChannel>(s[1].second).subSid, 77u);
  EXPECT_EQ(s[2].first, PCreateSubChannel::uri);
  const auto create = decode<PCreateSubChannel>(s[2].second);
  // The UTF-16 name travels as UTF-8, so the single unit 00e9 becomes the two bytes c3 a9.
  EXPECT_EQ(create.name, "Lounge \xc3\xa9");
  EXPECT_TRUE(create.flagA);
  EXPECT_FALSE(create.flagB);
  EXPECT_EQ(create.password, "pw");
  EXPECT_EQ(create.text3, "t3");
  EXPECT_EQ(create.parentId, 77u);
  // The packet carries 1 although the record said 9.
  EXPECT_EQ(create.kind, 1);
  // Texts too long for their short strings are logged and not sent.
  channel_->sent.clear();
  // A short string can hold at most 65,535 bytes, so this is the smallest password that cannot be
  // packed.
  session_->checkChannelPassword(std::string(65536, 'p'));
  record.password = u"pw";
  record.name = std::u16string(65536, u'n');
  session_->createSubChannel(record);
  // The name is made short again so that only the password can cause the second failure.
  record.name = u"n";
  // The limit counts packed bytes, not code units: 40,000 units alone would fit, but each of them
  // takes two bytes.
  record.password = std::u16string(40000, u'\u00e9');  // 80,000 bytes of UTF-8
  session_->createSubChannel(record);
  EXPECT_TRUE(channel_->sent.empty());
  EXPECT_EQ(test::logCount("Pack error, uri: 170 - 2"), 1u);
  EXPECT_EQ(test::logCount("Pack error, uri: 33 - 2"), 2u);
  // Passwords reach no log line.
  EXPECT_EQ(test::logCount("sesame"), 0u);

  // A guild application, framed whole inside a client broadcast to the current sub-channel.
  channel_->sent.clear();
  session_->applyGuild();
  ASSERT_EQ(sent().size(), 1u);
  EXPECT_EQ(sent()[0].first, PClientBroadcast::uri);
  const auto client = decode<PClientBroadcast>(sent()[0].second);
  EXPECT_EQ(client.uid, kMe);
  EXPECT_EQ(client.sid, kSid);
  EXPECT_FALSE(client.flag);
  EXPECT_EQ(client.subSids, (std::set<uint32_t>{kSid}));
  PBroadcastApplyGuild apply;
  apply.uid = kMe;
  apply.subSid = kSid;
  // Compared byte for byte with a packet framed here, which covers the header of the inner
  // application as well as its body.
  EXPECT_EQ(client.innerPacket, wholePacket(PBroadcastApplyGuild::uri, apply));

  // An image url carries a message id of the sender and the time.
  channel_->sent.clear();
  session_->broadcastImageUrl("http://127.0.0.1/a.png");
  ASSERT_EQ(sent().size(), 1u);
  const auto image = decode<PBroadcastImageUrl>(sent()[0].second);
  EXPECT_EQ(image.uid, kMe);
  // The id can be recomputed because the test has not advanced the fixture's clock, so the time is
  // still the one the session used.
  EXPECT_EQ(image.messageId, makeMessageId(kMe, os::timeGetTime()));
  EXPECT_EQ(image.url, "http://127.0.0.1/a.png");
  // The OR is 0 only when both values are 0.
  EXPECT_EQ(image.value1 | image.value2, 0u);

  // The gate closed: nothing leaves, and chat still reports a text as not refused.
  channel_->sent.clear();
  session_->setLoginState(SessionImp::kLoginNone);
  // False is no proof that the text went out: sendText answers true for a text refused for its
  // size, and a text stopped by the gate is not reported that way.
  EXPECT_FALSE(session_->sendText(text));
  session_->broadcastText(text, u"1", 1, {});
  session_->checkChannelPassword("x");
  session_->applyGuild();
  // Here false means not sent, the reverse of sendText. An empty target with a one-byte payload is
  // valid otherwise, so the gate is the only cause.
  EXPECT_FALSE(session_->sendCustomMessage(u"", "x"));
  EXPECT_TRUE(channel_->sent.empty());
}

TEST_F(SessionTextTest, CustomMessageTargetsAndSizes) {
  const struct {
    // Digits are read from the first character and stop at the first other one, so 123abc is 123.
    // Empty text and zeros give target 0. Unlike broadcastText, a leading blank, text without
    // digits and a number above 4294967295 are refused instead of being turned into some value.
    std::u16string uidText;
    // The wrapper sets the tighter limit: a payload of 65,503 bytes grows by 32 to 65,535 as a
    // user message, and one byte more no longer fits.
    size_t payload;
    bool sent;
    uint32_t toUid;
  } cases[] = {
      {u"", 3, true, 0},
      {u"0", 3, true, 0},
      {u"000", 3, true, 0},
      {u"123abc", 3, true, 123},
      {u"4294967295", 3, true, 0xFFFFFFFF},
      {u"abc", 3, false, 0},
      {u" 12", 3, false, 0},
      {u"4294967296", 3, false, 0},
      {u"5", 65503, true, 5},   // the user message is 65,535 bytes
      {u"5", 65504, false, 0},  // 65,536: the proxies' wrapper could not carry it
      {u"5", 65536, false, 0},  // beyond the custom message's own short string
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(os::wideToUtf8(c.uidText) + " " + std::to_string(c.payload));
    channel_->sent.clear();
    EXPECT_EQ(session_->sendCustomMessage(c.uidText, std::string(c.payload, 'p')), c.sent);
    ASSERT_EQ(channel_->sent.size(), c.sent ? 1u : 0u);
    if (!c.sent)
      continue;
    EXPECT_EQ(channel_->sent[0].uri, PUserMessage::uri);
    const auto outer = decode<PUserMessage>(sent()[0].second);
    // The custom message is a whole packet inside the user message. Its header is unpacked first
    // to learn the uri, then the bytes after the header are decoded as the body.
    core::Request inner(outer.innerPacket.data(), static_cast<uint32_t>(outer.innerPacket.size()));
    inner.unpackHeader();
    EXPECT_EQ(inner.uri, PCustomMessage::uri);
    const auto message = decode<PCustomMessage>(outer.innerPacket.substr(core::kHeaderSize));
    EXPECT_EQ(message.fromUid, kMe);
    EXPECT_EQ(message.toUid, c.toUid);
    EXPECT_EQ(message.text.size(), c.payload);
  }
}

TEST_F(SessionTextTest, ReceivedTextReachesTheListenersWhenAllowed) {
  TextChat text = chatOf(u"hello");
  // Nonzero values in formatB and extra make the expected line end in 0 2 0 7, so a mixed-up field
  // would show.
  text.formatB = 2;
  text.extra = 7;
  const std::string packed = packTextChat(text);
  auto chat = [&](uint32_t from) {
    PChatText p;
    p.uid = from;
    // This is not the sub-channel the local user is in, so the 77_@S in the expected line must
    // come from the packet.
    p.subSid = 77;
    p.packedText = packed;
    return p;
  };
  auto broadcast = [&](uint32_t value) {
    PBroadcastText2 p;
    p.uid = kOther;
    p.subSid = 77;
    p.packedText = packed;
    // The value holds the audience bits, which the table tries against different roles of the
    // local user.
    p.value = value;
    return p;
  };
  POneChatText one;
  one.fromUid = kOther;
  // For private text the place shown is the receiver's uid, 5005_@U, instead of a sub-channel.
  one.toUid = kMe;
  one.packedText = packed;
  const std::string shown = "a: 6001_@U 77_@S hello Arial 0 2 0 7";

  // The rows hold packets of different types, so each lives on the heap behind its base pointer
  // and is deleted after its one delivery. Leaving the loop early would leak the rest.
  const struct {
    const char* name;
    uint32_t uri;
    sox::Marshallable* packet;
    uint16_t resCode;
    // Decides whether a broadcast shows: bit 0x02 admits 150 but not 100, and 0x10 admits 25 but
    // not 50. With none of the five low bits set, 255 is turned away while 400 still sees the
    // text.
    int32_t myRole;
    std::string journal;  // empty: nothing shown
  } cases[] = {
      {"public text", PChatText::uri, new PChatText(chat(kOther)), 200, 25, shown},
      {"public text, not 200", PChatText::uri, new PChatText(chat(kOther)), 404, 25, ""},
      {"public text of an ignored user", PChatText::uri, new PChatText(chat(6002)), 200, 25, ""},
      {"private text", POneChatText::uri, new POneChatText(one), 200, 25,
       "a: 6001_@U 5005_@U hello Arial 0 2 0 7"},
      {"private text, not 200", POneChatText::uri, new POneChatText(one), 500, 25, ""},
      {"broadcast to everybody", PBroadcastText2::uri, new PBroadcastText2(broadcast(0x01)), 200,
       25, shown},
      {"broadcast, not 200", PBroadcastText2::uri, new PBroadcastText2(broadcast(0x01)), 404, 25,
       ""},
      {"broadcast to managers, role 150", PBroadcastText2::uri,
       new PBroadcastText2(broadcast(0x02)), 200, 150, shown},
      {"broadcast to managers, role 100", PBroadcastText2::uri,
       new PBroadcastText2(broadcast(0x02)), 200, 100, ""},
      {"broadcast to role 100", PBroadcastText2::uri, new PBroadcastText2(broadcast(0x04)), 200,
       100, shown},
      {"broadcast to 88 and 66, role 66", PBroadcastText2::uri,
       new PBroadcastText2(broadcast(0x08)), 200, 66, shown},
      {"broadcast to guests, role 25", PBroadcastText2::uri, new PBroadcastText2(broadcast(0x10)),
       200, 25, shown},
      {"broadcast to guests, role 50", PBroadcastText2::uri, new PBroadcastText2(broadcast(0x10)),
       200, 50, ""},
      {"broadcast without flags", PBroadcastText2::uri, new PBroadcastText2(broadcast(0x100)), 200,
       255, ""},
      {"broadcast without flags, top role 400", PBroadcastText2::uri,
       new PBroadcastText2(broadcast(0)), 200, 400, shown},
  };
  session_->setIgnoreText(6002, true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    texts_.clear();
    setMyRole(c.myRole);
    deliver(c.uri, *c.packet, c.resCode);
    EXPECT_EQ(texts_,
              c.journal.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.journal});
    delete c.packet;
  }
  EXPECT_TRUE(session_->isTextIgnored(6002));
  // The same sender is heard once the ignore is lifted, so the silent row above was due to the
  // ignore setting and not to the uid.
  session_->setIgnoreText(6002, false);
  texts_.clear();
  deliver(PChatText::uri, chat(6002));
  EXPECT_EQ(texts_.size(), 1u);
}

TEST_F(SessionTextTest, UndecodableTextShowsNothingAndIsLogged) {
  PChatText p;
  p.uid = kOther;
  p.subSid = kSid;
  // The length is passed explicitly because the bytes contain zeros, at which a plain C string
  // would end.
  p.packedText = std::string("\0\0\0\0\xff\xff\x00\x00", 8);  // a font name beyond the bytes
  deliver(PChatText::uri, p);
  deliverRaw(test::framedPacket(POneChatText::uri, "\x01\x02"));  // short body
  EXPECT_TRUE(texts_.empty());
  // Each failure is counted under its own uri: 36 for the public text whose inner text is bad, 37
  // for the private one cut short.
  EXPECT_EQ(test::logCount("Unpack error, uri: 36 - 2"), 1u);
  EXPECT_EQ(test::logCount("Unpack error, uri: 37 - 2"), 1u);
}

// The text is decoded once; a listener removed by another's call is not called, one added is
// not called this time.
TEST_F(SessionTextTest, ListenersChangedDuringTheFanOut) {
  // A local object registered by pointer, so it has to be removed again before the test returns.
  RecordingListener c{"c", texts_};
  session_->addMediaListener(&b_);
  // Set order is pointer order: whichever of a and b comes first removes the other.
  auto* first = std::less<IMediaListener*>()(&a_, &b_) ? &a_ : &b_;
  auto* second = first == &a_ ? &b_ : &a_;
  // Changes the listener set while the session is going through it. The second listener has not
  // had its turn and c is new, so neither may hear this text.
  first->onCall = [&] {
    session_->removeMediaListener(second);
    session_->addMediaListener(&c);
  };
  PChatText p;
  p.uid = kOther;
  p.subSid = kSid;
  p.packedText = packTextChat(chatOf(u"x"));
  deliver(PChatText::uri, p);
  ASSERT_EQ(texts_.size(), 1u);
  EXPECT_EQ(texts_[0][0], first == &a_ ? 'a' : 'b');
  // The callback captures locals by reference, so it is cleared before they go out of scope.
  first->onCall = nullptr;
  session_->removeMediaListener(&c);
}

TEST_F(SessionTextTest, VoiceBroadcastStartsAtMostOncePerSecond) {
  // Gathers the target lists of the starts sent so far, in sending order, and skips the stops, so
  // its size counts starts alone.
  auto starts = [&] {
    std::vector<std::vector<uint32_t>> lists;
    for (const auto& [uri, body] : sent()) {
      if (uri == PStartBroadcastVoice::uri)
        lists.push_back(decode<PStartBroadcastVoice>(body).targetSids);
    }
    return lists;
  };
  // The first start has nothing to wait for and goes out at once. The times below count from this
  // moment as 0 ms.
  session_->startBroadcastVoice({1});
  ASSERT_EQ(starts(), (std::vector<std::vector<uint32_t>>{{1}}));
  const auto first = decode<PStartBroadcastVoice>(sent()[0].second);
  EXPECT_EQ(first.uid, kMe);
  EXPECT_EQ(first.sid, kSid);
  clock_.advance(200);
  session_->startBroadcastVoice({2});
  session_->startBroadcastVoice({3});  // the last list held wins
  EXPECT_EQ(starts().size(), 1u);
  // 200 + 799 is 999 ms, one short of the full second, so {3} is still held; {2} was replaced and
  // never goes out.
  clock_.advance(799);
  EXPECT_EQ(starts().size(), 1u);
  clock_.advance(1);  // 1000 ms after the first
  EXPECT_EQ(starts(), (std::vector<std::vector<uint32_t>>{{1}, {3}}));

  // A stop goes out at once; a start right after it, within the second, is held.
  clock_.advance(100);
  // At 1100 ms the stop passes without delay, but it does not restart the interval: {4} waits
  // until 2000 ms, which is 1000 after {3} went out.
  session_->stopBroadcastVoice();
  EXPECT_FALSE(session_->isBroadcasting());
  session_->startBroadcastVoice({4});
  EXPECT_EQ(starts().size(), 2u);
  clock_.advance(900);
  EXPECT_EQ(starts(), (std::vector<std::vector<uint32_t>>{{1}, {3}, {4}}));
  EXPECT_TRUE(session_->isBroadcasting());
  // The timer fires once more with nothing held: nothing goes out.
  clock_.advance(5000);
  EXPECT_EQ(starts().size(), 3u);

  session_->stopBroadcastVoice();
  session_->stopBroadcastVoice();  // only while broadcasting
  size_t stops = 0;
  for (const auto& [uri, body] : sent()) {
    if (uri == PStopBroadcastVoice::uri) {
      ++stops;
      EXPECT_EQ(decode<PStopBroadcastVoice>(body).uid, kMe);
    }
  }
  // One stop from 1100 ms and one from 7000 ms; the repeated call added none.
  EXPECT_EQ(stops, 2u);
  // A stop while a start was held drops the held one.
  session_->startBroadcastVoice({5});
  // {5} left at once because the last start, at 2000 ms, is more than a second old. {6} follows at
  // the same clock time and is held until the stop drops it.
  session_->startBroadcastVoice({6});
  session_->stopBroadcastVoice();
  clock_.advance(1000);
  EXPECT_EQ(starts().back(), (std::vector<uint32_t>{5}));
}

TEST_F(SessionTextTest, HigherRoleTable) {
  // The answer is not a plain comparison of numbers. Equal roles pass at 175, 200 and 230 but not
  // at 150 or 255, and 255 passes over 230 but not over 100 or 25. The roles 300 and 400 do not
  // pass over 150.
  const struct {
    int32_t a;
    int32_t b;
    bool higher;
  } cases[] = {
      {175, 150, true},  {200, 200, true},  {230, 230, true},  {255, 230, true},
      {200, 230, false}, {150, 150, false}, {300, 150, false}, {400, 150, false},
      {255, 255, false}, {255, 100, false}, {255, 25, false},  {175, 175, true},
  };
  for (const auto& c : cases) {
    session_->setUserRoles(1, {{kSid, c.a}});
    session_->setUserRoles(2, {{kSid, c.b}});
    EXPECT_EQ(session_->isHigherRole(1, 2), c.higher) << c.a << " " << c.b;
  }
}

TEST_F(SessionTextTest, CommandCommunicationGoesToTheTargetsItMay) {
  // With 200 the local user may invite 6001 at 150, but not 6003 at 230, nor 6002, whose role 25
  // is lower and still does not qualify. Only 6001 remains in the packet.
  session_->setUserRoles(kMe, {{kSid, 200}});
  session_->setUserRoles(6001, {{kSid, 150}});
  session_->setUserRoles(6003, {{kSid, 230}});
  // 6002 is unknown: role 25.
  session_->inviteToCmdCommunication(kMe, 77, {6001, 6002, 6003});
  session_->inviteToCmdCommunication(kMe, 77, {6002});  // nobody left: nothing sent
  // Leave and echo are not filtered by role: 6002 and 6003, both left out of the invitation,
  // arrive here as targets.
  session_->notifyLeaveCmdCommunication(kMe, 0, {6002, 6003});
  session_->echoInOtherCmdCommunication(kMe, 6003);
  const auto s = sent();
  ASSERT_EQ(s.size(), 3u);
  // One id fits the invitation and the leave notice because the sender is the same and the clock
  // has not moved between them.
  const uint64_t id = makeMessageId(kMe, os::timeGetTime());
  const struct {
    uint32_t innerUri;
    std::vector<uint32_t> targets;
  } expected[] = {{PInvite2CmdCommunication::uri, {6001}},
                  {PNotifyLeaveCmdCommunication::uri, {6002, 6003}},
                  {PEchoInOtherCmdCommunication::uri, {6003}}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(s[i].first, PCommandBroadcast::uri);
    const auto wrapper = decode<PCommandBroadcast>(s[i].second);
    EXPECT_EQ(wrapper.senderUid, kMe);
    EXPECT_EQ(wrapper.targets, expected[i].targets);
    core::Request inner(wrapper.innerPacket.data(),
                        static_cast<uint32_t>(wrapper.innerPacket.size()));
    inner.unpackHeader();
    EXPECT_EQ(inner.uri, expected[i].innerUri);
    EXPECT_EQ(inner.resCode, 200);
  }
  // The 10 bytes cut off are the inner packet's header, so decode sees the body alone.
  const auto invite = decode<PInvite2CmdCommunication>(
      decode<PCommandBroadcast>(s[0].second).innerPacket.substr(10));
  EXPECT_EQ(invite.uid, kMe);
  EXPECT_EQ(invite.value, 77u);
  EXPECT_EQ(invite.messageId, id);
  EXPECT_EQ(decode<PNotifyLeaveCmdCommunication>(
                decode<PCommandBroadcast>(s[1].second).innerPacket.substr(10))
                .messageId,
            id);
}

TEST_F(SessionTextTest, RepeatedMessagesShowOnce) {
  // A sender at 200 may invite a user at 150, so at first only the message id decides what is
  // shown.
  session_->setUserRoles(kOther, {{kSid, 200}});
  setMyRole(150);
  auto invite = [&](uint32_t time) {
    PInvite2CmdCommunication p;
    p.uid = kOther;
    p.value = time;
    p.messageId = makeMessageId(kOther, time);
    deliver(PInvite2CmdCommunication::uri, p);
  };
  invite(1);
  invite(1);
  EXPECT_EQ(watched_, std::vector<std::string>{"w:43 6001 1"});
  // Ten more distinct ids push the first out: it is taken again.
  for (uint32_t t = 2; t <= 11; ++t)
    invite(t);
  // Together with time 1 that makes eleven ids, one more than the memory keeps. The ten new lines
  // are cleared so that only the effect of the old id is left to see.
  watched_.clear();
  invite(1);
  EXPECT_EQ(watched_, std::vector<std::string>{"w:43 6001 1"});
  // An inviter who may not invite the local user is not shown.
  setMyRole(230);
  watched_.clear();
  // The time is one not used before, so the silence comes from role 230 and not from the duplicate
  // check.
  invite(100);
  EXPECT_TRUE(watched_.empty());

  // Each kind has its own memory: the same id as leave, echo and image url shows once each.
  watched_.clear();
  PNotifyLeaveCmdCommunication leave;
  // An invitation above already used this id, yet the leave notice still shows. The local role is
  // also still 230, so these three kinds do not depend on the inviter's check.
  leave.messageId = makeMessageId(kOther, 1);
  PEchoInOtherCmdCommunication echo;
  echo.uid = kOther;
  echo.messageId = leave.messageId;
  PBroadcastImageUrl image;
  image.uid = kOther;
  image.messageId = leave.messageId;
  image.url = "http://127.0.0.1/\xff.png";  // not UTF-8: U+FFFD
  for (int copy = 0; copy < 2; ++copy) {
    deliver(PNotifyLeaveCmdCommunication::uri, leave);
    deliver(PEchoInOtherCmdCommunication::uri, echo);
    deliver(PBroadcastImageUrl::uri, image);
  }
  EXPECT_EQ(watched_, (std::vector<std::string>{"w:44", "w:45 6001",
                                                "w:46 http://127.0.0.1/\xef\xbf\xbd.png 6001"}));
}

TEST_F(SessionTextTest, CustomMessagesAndThePasswordAnswer) {
  // A message shows when it is addressed to 0 or to the local user and its result code is 200.
  const struct {
    uint32_t toUid;
    uint16_t resCode;
    bool shown;
  } cases[] = {{0, 200, true}, {kMe, 200, true}, {kOther, 200, false}, {0, 404, false}};
  for (const auto& c : cases) {
    watched_.clear();
    PCustomMessage m;
    m.fromUid = kOther;
    m.toUid = c.toUid;
    m.text = "ping";
    deliver(PCustomMessage::uri, m, c.resCode);
    EXPECT_EQ(watched_.size(), c.shown ? 1u : 0u) << c.toUid << " " << c.resCode;
    if (c.shown) {
      EXPECT_EQ(watched_[0], "w:37 6001 ping");
    }
  }
  watched_.clear();
  PCheckChannelPasswdRes answer;
  // The answer reaches the watcher as 1 or 0. The copy with code 403 adds no line, so a failed
  // request is not shown as a wrong password.
  answer.ok = true;
  deliver(PCheckChannelPasswdRes::uri, answer);
  answer.ok = false;
  deliver(PCheckChannelPasswdRes::uri, answer);
  deliver(PCheckChannelPasswdRes::uri, answer, 403);
  EXPECT_EQ(watched_, (std::vector<std::string>{"w:24 1", "w:24 0"}));
}

TEST_F(SessionTextTest, GuildApplicationShowsDropsShows) {
  // Role 200 and property 321 set to 1 let the application show; the rows further down take away
  // one condition at a time.
  setMyRole(200);
  putTopProperty(321, u"1");
  PBroadcastApplyGuild apply;
  apply.uid = kOther;
  apply.subSid = kSid;
  for (int i = 0; i < 3; ++i)
    deliver(PBroadcastApplyGuild::uri, apply);
  // The first copy shows and is remembered, the second is dropped and clears that memory, and the
  // third counts as new.
  EXPECT_EQ(watched_, (std::vector<std::string>{"w:41 6001_@U", "w:41 6001_@U"}));

  // Not shown: another sub-channel, a lower role, property 321 off; each is still remembered.
  const struct {
    const char* name;
    uint32_t subSid;
    int32_t role;
    const char16_t* prop321;
  } hidden[] = {{"other sub-channel", 77, 200, u"1"},
                {"role 175", kSid, 175, u"1"},
                {"property 321 off", kSid, 200, u"0"}};
  for (const auto& h : hidden) {
    SCOPED_TRACE(h.name);
    watched_.clear();
    setMyRole(h.role);
    putTopProperty(321, h.prop321);
    // This uid was not used above. Two copies in each row leave nothing remembered for it, so the
    // next row again begins with a first copy.
    apply.uid = 7000;
    apply.subSid = h.subSid;
    deliver(PBroadcastApplyGuild::uri, apply);
    deliver(PBroadcastApplyGuild::uri, apply);
    EXPECT_TRUE(watched_.empty());
  }
}

TEST_F(SessionTextTest, GuildApplicationsWithoutSecondCopyAreBounded) {
  PBroadcastApplyGuild apply;
  apply.subSid = kSid;
  // No uid gets a second copy here, so only the cap holds the count down: uid 1025 pushes out uid
  // 1.
  for (uint32_t uid = 1; uid <= 1025; ++uid) {
    apply.uid = uid;
    deliver(PBroadcastApplyGuild::uri, apply);
  }
  EXPECT_EQ(session_->guildApplicationCount(), 1024u);
  // The oldest was forgotten: its second copy counts as new; the second oldest's is dropped.
  apply.uid = 1;
  deliver(PBroadcastApplyGuild::uri, apply);
  // Taking uid 1 back in pushed out uid 2, so the count stays at the cap and uid 3 is now the
  // oldest one left.
  EXPECT_EQ(session_->guildApplicationCount(), 1024u);
  apply.uid = 3;
  deliver(PBroadcastApplyGuild::uri, apply);
  EXPECT_EQ(session_->guildApplicationCount(), 1023u);
}

TEST_F(SessionTextTest, SessionBroadcastFeedsItsPacketsInOrder) {
  auto text = [](const char16_t* t) {
    PChatText p;
    p.uid = kOther;
    p.subSid = kSid;
    p.packedText = packTextChat(chatOf(t));
    return wholePacket(PChatText::uri, p);
  };
  PSessionBroadcast broadcast;
  broadcast.packets = {text(u"one"), "\x05\x00", text(u"two")};  // a broken one between
  deliver(PSessionBroadcast::uri, broadcast);
  // The broken packet is passed over without ending the batch, so the text after it still arrives.
  ASSERT_EQ(texts_.size(), 2u);
  EXPECT_NE(texts_[0].find(" one "), std::string::npos);
  EXPECT_NE(texts_[1].find(" two "), std::string::npos);

  // Nested ten deep, the text inside is dropped at the nesting limit.
  texts_.clear();
  std::string whole = text(u"deep");
  for (int level = 0; level < 10; ++level) {
    PSessionBroadcast wrapper;
    wrapper.packets = {whole};
    whole = wholePacket(PSessionBroadcast::uri, wrapper);
  }
  // The bytes were already framed by wholePacket, so they go in raw; deliver would add another
  // header.
  deliverRaw(whole);
  EXPECT_TRUE(texts_.empty());
  EXPECT_EQ(test::logCount("nested too deep"), 1u);
}

}  // namespace
