// A host's translation unit: built with only include/ on its include path, beside one unit per
// header there, so a header that reaches into the module's own folders fails this build.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "packing/out_packet.h"
#include "packing/pack.h"
#include "protocol/ioperator_watcher.h"
#include "protocol/iruler_checker.h"
#include "protocol/isession.h"
#include "protocol/login_request_msg.h"
#include "protocol/notify_session.h"
#include "protocol/sub_channel_record.h"
#include "protocol/text_chat.h"
#include "protocol/user_switch_packets.h"

namespace {

// 12 * 256 + 3 = 3075.
constexpr uint32_t kRequestUri = (12 << 8) | 3;

// A body a host might marshal and read back itself.
struct HostBody : sox::Marshallable {
  uint32_t id = 0;
  std::string name;
  std::vector<uint16_t> ports;

  // Both methods must name the fields in the same order, since reading takes the values in the
  // order they were written.
  void marshal(sox::Pack& pk) const override { pk << id << name << ports; }
  void unmarshal(const sox::Unpack& up) override { up >> id >> name >> ports; }
};

TEST(HostHeaders, AHostFinishesAndReadsALoginRequest) {
  HostBody body;
  body.id = 10001;
  body.name = "lobby";
  body.ports = {5001, 5002};
  // The message takes ownership of the packet, header still unfinished; whoever sends it calls
  // packHeader, as the test does below.
  protocol::LoginMsg_RequestToSend request(std::make_unique<core::OutPacket>(kRequestUri, body));
  EXPECT_EQ(request.type, protocol::LoginMsg_RequestToSend::kType);

  core::OutPacket& packet = *request.packet;
  packet.packHeader();
  ASSERT_EQ(packet.packetSize(), packet.headerSize() + packet.bodySize());
  const char* bytes = packet.data();
  // The length at the front of the packet counts header and body together, so it equals
  // packetSize.
  EXPECT_EQ(core::readPacketLength(bytes, packet.packetSize()), packet.packetSize());
  // Length in bytes 0 to 3, URI in 4 to 7, result code in 8 and 9; the body follows at
  // core::kHeaderSize.
  EXPECT_EQ(sox::loadLe32(bytes + 4), kRequestUri);
  EXPECT_EQ(sox::loadLe16(bytes + 8), core::RES_SUCCESS);

  HostBody back;
  sox::Unpack up(bytes + core::kHeaderSize, packet.bodySize());
  up >> back;
  // Nothing may be left over: spare bytes would mean that marshal and unmarshal disagree, even if
  // the fields compared below were equal.
  EXPECT_TRUE(up.empty());
  EXPECT_EQ(back.id, body.id);
  EXPECT_EQ(back.name, body.name);
  EXPECT_EQ(back.ports, body.ports);

  // Three bytes cannot hold the four of id, so the very first read throws.
  sox::Unpack shortBody(bytes + core::kHeaderSize, 3);
  EXPECT_THROW(shortBody >> back, sox::UnpackError);
}

// What a host hands to ISession::watch.
class HostOperatorWatcher : public protocol::IOperatorWatcher {
 public:
  void onOperatorFailed(int32_t kind, uint32_t resCode) override {
    lastKind = kind;
    lastResCode = resCode;
  }
  // Starts at -1 so that a call with kind 0 could be told from no call at all.
  int32_t lastKind = -1;
  uint32_t lastResCode = 0;
};

TEST(HostHeaders, AHostWatchesTheSessionsOperations) {
  // Checked by the compiler, as this test has no session to call. It fails the build if ISession
  // stops offering the watch interface.
  static_assert(std::is_base_of_v<protocol::IOperatorWatchBase, protocol::session::ISession>);
  HostOperatorWatcher watcher;
  protocol::IOperatorWatcher& face = watcher;
  // Called through the base reference, the way a caller that knows only the interface reaches the
  // host's override.
  face.onOperatorFailed(13, 403);
  EXPECT_EQ(watcher.lastKind, 13);
  EXPECT_EQ(watcher.lastResCode, 403u);
}

// A host that decodes a voice switch itself before handing it to ISession::onDisableVoice.
TEST(HostHeaders, AHostDecodesAVoiceSwitch) {
  // The session's method must accept the decoded record by pointer along with a 16-bit result
  // code. The check needs no session object.
  static_assert(std::is_invocable_v<decltype(&protocol::session::ISession::onDisableVoice),
                                    protocol::session::ISession*, protocol::session::PDisableVoice*,
                                    uint16_t>);
  protocol::session::PDisableVoice sent;
  sent.uid = 42;
  sent.disabled = true;
  sent.subSid = 7;
  core::OutPacket packet(protocol::session::PDisableVoice::uri, sent);
  packet.packHeader();
  // 12290 is 48 * 256 + 2. The number is written out so that a changed constant in the header is
  // noticed.
  EXPECT_EQ(sox::loadLe32(packet.data() + 4), 12290u);

  protocol::session::PDisableVoice read;
  sox::Unpack up(packet.data() + core::kHeaderSize, packet.bodySize());
  up >> read;
  EXPECT_TRUE(up.empty());
  EXPECT_EQ(read.uid, 42u);
  EXPECT_TRUE(read.disabled);
  EXPECT_EQ(read.subSid, 7u);
  // The sender left actorUid alone, so its default of 0 is what travels and comes back.
  EXPECT_EQ(read.actorUid, 0u);
}

// A host asks ISession slot 5's checker before it offers an action.
TEST(HostHeaders, AHostAsksThePermissionChecker) {
  static_assert(
      std::is_same_v<decltype(std::declval<protocol::session::ISession&>().getRulerChecker()),
                     protocol::session::IRulerChecker*>);
  // A host that tried to delete the checker it got from getRulerChecker would not compile.
  static_assert(!std::is_destructible_v<protocol::session::IRulerChecker>,
                "the session deletes its checker; a host cannot");
  // Answers yes to one exact request. Comparing the three fields also fixes their order in
  // RulerRequest, since the test fills them by position below.
  struct Menu : protocol::session::IRulerChecker {
    bool check(const protocol::session::RulerRequest& request) override {
      return request.op == 38 && request.uid == u"7_@U" && request.channel == u"43_@S";
    }
  } menu;
  protocol::session::IRulerChecker& checker = menu;
  EXPECT_TRUE(checker.check({38, u"7_@U", u"43_@S"}));
  // An empty request has op 0, not 38, so the first comparison already fails.
  EXPECT_FALSE(checker.check({}));
  EXPECT_EQ(protocol::session::RulerRequest{}.op, 0);
}

// A host builds the chat text it sends, reads one that arrived packed, and decodes a session
// notice before handing it to ISession::onNotifySession.
TEST(HostHeaders, AHostPacksChatTextAndDecodesANotice) {
  using namespace protocol::session;
  // The three checks let the compiler confirm that the session's methods take the records a host
  // can build from these headers.
  static_assert(
      std::is_invocable_r_v<bool, decltype(&ISession::sendText), ISession*, const TextChat&>);
  static_assert(std::is_invocable_v<decltype(&ISession::onNotifySession), ISession*,
                                    PNotifySession*, uint16_t>);
  static_assert(std::is_invocable_v<decltype(&ISession::createSubChannel), ISession*,
                                    const SubChannelRecord&>);
  TextChat chat;
  chat.text = u"hi";
  chat.formatB = 3;
  const std::string packed = packTextChat(chat);
  // Each UTF-16 unit takes two bytes: 5 for the default font name "Arial" and 2 for "hi" make 14.
  // With the 24 bytes of everything else the result is 38.
  EXPECT_EQ(packed.size(), 24u + 2 * (5 + 2));
  const TextChat read = unpackTextChat(packed);
  EXPECT_EQ(read.text, u"hi");
  EXPECT_EQ(read.fontName, u"Arial");
  EXPECT_EQ(read.formatB, 3u);
  // One byte short is enough: the reader throws instead of returning a partly filled record.
  EXPECT_THROW(unpackTextChat(packed.substr(0, packed.size() - 1)), sox::UnpackError);

  PNotifySession sent;
  sent.id = 5;
  sent.text = "notice";
  core::OutPacket packet(PNotifySession::uri, sent);
  packet.packHeader();
  // 12034 is 47 * 256 + 2.
  EXPECT_EQ(sox::loadLe32(packet.data() + 4), 12034u);
  PNotifySession notice;
  sox::Unpack up(packet.data() + core::kHeaderSize, packet.bodySize());
  up >> notice;
  EXPECT_TRUE(up.empty());
  EXPECT_EQ(notice.id, 5u);
  EXPECT_EQ(notice.text, "notice");
}

}  // namespace
