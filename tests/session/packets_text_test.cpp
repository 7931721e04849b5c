// The chat text record and its wide strings, and the text, message and broadcast packets: each
// one's bytes, a round trip and a body one byte short; whole packets carried inside the
// wrappers keep their own headers.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "packets_bytes.h"
#include "session/packets/text_packets.h"
#include "wire/packet.h"

namespace {

using namespace protocol::session;
using namespace packets_test;

// A wide string's wire form: its byte length, then the UTF-16LE units.
std::string wide(const std::u16string& text) {
  Bytes b;
  // The length is in bytes, not code units, and there is no terminator: "Sans" gives 8.
  b.u32(static_cast<uint32_t>(2 * text.size()));
  for (char16_t unit : text)
    b.u16(unit);
  return b;
}

// The header of a whole packet carried as a string, and its body decoded as P.
template <class P>
P readWhole(const std::string& whole, uint32_t uri) {
  core::Request request(whole.data(), static_cast<uint32_t>(whole.size()));
  // Length, URI and result code are filled from the header, so this has to run before they are
  // checked and before the body is read.
  request.unpackHeader();
  // The length in the header covers the header itself as well as the body.
  EXPECT_EQ(request.length, whole.size());
  EXPECT_EQ(request.uri, uri);
  EXPECT_EQ(request.resCode, core::RES_SUCCESS);
  P body;
  request.unpack() >> body;
  // Nothing may be left over, which shows that P is the right type for these bytes and reads them
  // to the end.
  EXPECT_TRUE(request.unpack().empty());
  return body;
}

TEST(TextChatRecord, DefaultPacksAsArialWithZeroNumbers) {
  const TextChat chat;
  const std::string packed = packTextChat(chat);
  EXPECT_EQ(packed.size(), 34u);
  // In order: formatA, the font's byte length 10 with "Arial", formatB, formatC, a text length of
  // zero, and extra. That is 4 + 4 + 10 + 4 + 4 + 4 + 4 = 34 bytes.
  EXPECT_EQ(toHex(packed), toHex(hex("00000000 0A000000 4100 7200 6900 6100 6C00"
                                     "00000000 00000000 00000000 00000000")));
  checkLayout("TextChat", chat, packed);
  // The format record is the front part of the chat record. It leaves out the text and extra, here
  // two zero words, so 34 - 8 = 26 bytes remain.
  checkLayout("TextChatFormat", TextChatFormat(), packed.substr(0, 26));

  const TextChat back = unpackTextChat(packed);
  EXPECT_EQ(back.fontName, u"Arial");
  EXPECT_TRUE(back.text.empty());
  EXPECT_EQ(back.extra, 0u);
}

TEST(TextChatRecord, PackedSizeIsTwentyFourPlusTwoPerCodeUnit) {
  TextChat chat;
  chat.formatA = 0x11;
  chat.fontName = u"Sans";
  chat.formatB = 0x22;
  chat.formatC = 0x33;
  chat.text = u"h\u00e9 \U0001F600";  // the emoji is a surrogate pair: two code units
  chat.extra = 0x44;
  ASSERT_EQ(chat.text.size(), 5u);
  const std::string packed = packTextChat(chat);
  // The fixed 24 bytes are six words: the three format values, extra and the two string lengths.
  // Four font units and five text units add 18, giving 42.
  EXPECT_EQ(packed.size(), 24u + 2 * (4 + 5));
  checkLayout(
      "TextChat", chat,
      Bytes().u32(0x11).raw(wide(u"Sans")).u32(0x22).u32(0x33).raw(wide(chat.text)).u32(0x44));

  const TextChat back = unpackTextChat(packed);
  EXPECT_EQ(back.fontName, chat.fontName);
  EXPECT_EQ(back.text, chat.text);
  EXPECT_EQ(back.formatA, 0x11u);
  EXPECT_EQ(back.formatB, 0x22u);
  EXPECT_EQ(back.formatC, 0x33u);
  EXPECT_EQ(back.extra, 0x44u);
  // Bytes after the record are ignored.
  EXPECT_EQ(unpackTextChat(packed + "xyz").text, chat.text);
}

TEST(TextChatRecord, OddWideLengthReadsWholeUnitsAndConsumesEveryByte) {
  // A font of byte length 5 reads "AB"; its fifth byte is dropped and formatB follows it.
  const std::string bytes =
      Bytes().u32(1).u32(5).raw(hex("41 00 42 00 43")).u32(7).u32(8).u32(0).u32(9);
  const TextChat chat = unpackTextChat(bytes);
  EXPECT_EQ(chat.fontName, u"AB");
  // If the fifth byte stayed unread, formatB would start with it and become 0x743 instead of 7,
  // and the fields after it would shift as well.
  EXPECT_EQ(chat.formatB, 7u);
  EXPECT_EQ(chat.formatC, 8u);
  EXPECT_EQ(chat.extra, 9u);
  // Written back it is even again.
  EXPECT_EQ(packTextChat(chat).size(), 24u + 2 * 2);

  // Skips formatA and hands over just the string: four bytes of length and five of data.
  sox::Unpack up(bytes.data() + 4, 9);
  EXPECT_EQ(up.pop_wstr32(), u"AB");
  // The odd byte is consumed although it yields no character.
  EXPECT_TRUE(up.empty());
}

TEST(TextChatRecord, LengthsBeyondTheBytesFailBeforeAnythingIsAllocated) {
  // The first body fails in the font and the second in the text, after a valid font: six bytes are
  // announced and two are there. The empty one lacks even formatA.
  const std::pair<const char*, std::string> cases[] = {
      {"font claims 4 GiB", Bytes().u32(0).u32(0xFFFFFFFF).raw("abc")},
      {"text claims more than remains",
       Bytes().u32(0).raw(wide(u"A")).u32(0).u32(0).u32(6).raw("ab")},
      {"empty", ""},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    EXPECT_THROW(unpackTextChat(bytes), sox::UnpackError);
  }
  // The message comes from fetching the string's bytes, so the announced length is compared with
  // what remains rather than used to size a buffer first.
  EXPECT_EQ(decodeError<TextChat>(cases[0].second), "pop_fetch_ptr: not enough data");
}

TEST(TextPackets, EveryPacketLayoutRoundTripAndOneByteShort) {
  const std::string packed = packTextChat(TextChat());
  {
    PChatText chat;
    chat.uid = 1;
    chat.subSid = 2;
    chat.packedText = packed;
    // The packed record travels as an opaque byte string behind its own 16-bit length. The chat
    // packets do not look inside it.
    checkLayout("PChatText", chat, Bytes().u32(1).u32(2).str(packed));
    POneChatText one;
    one.fromUid = 3;
    one.toUid = 4;
    one.packedText = packed;
    checkLayout("POneChatText", one, Bytes().u32(3).u32(4).str(packed));
  }
  {
    PBroadcastText3 out;
    out.uid = 1;
    out.subSid = 500;
    out.packedText = packed;
    out.value = 0x02;
    out.targets = {7, 8};
    // The part common to both packets. The longer one appends its target list to it, which is why
    // a copy of these bytes is extended below.
    const Bytes received = Bytes().u32(1).u32(500).str(packed).u32(2);
    // Building the shorter packet from the longer one keeps the shared fields and drops the
    // targets.
    checkLayout("PBroadcastText2", PBroadcastText2(out), received);
    checkLayout("PBroadcastText3", out, Bytes(received).u32(2).u32(7).u32(8));
  }
  {
    PCustomMessage custom;
    custom.fromUid = 5;
    // The explicit size is needed because the text begins with a zero byte; without it the string
    // would be empty. Neither that byte nor 0xff may be altered on the way.
    custom.text = std::string("\x00\xff raw", 6);
    checkLayout("PCustomMessage", custom, Bytes().u32(5).u32(0).str(custom.text));
  }
  {
    PUserMessage4 service;
    // The payload is packed words held as a string, so its eight bytes go out behind a length and
    // the outer packet does not interpret them.
    service.payload = Bytes().u32(30).u32(5);
    service.sid = 100;
    service.targetUid = 6;
    service.kind = PUserMessage4::kKindInvite;
    checkLayout("PUserMessage4", service, Bytes().str(service.payload).u32(100).u32(6).u32(4));
    checkLayout("PUserMessage4 empty", PUserMessage4(), Bytes().str("").u32(0).u32(0).u32(0));
  }
  {
    PDLServiceMsgBySid bySid;
    bySid.value1 = 0x0102;
    bySid.value2 = 3;
    bySid.innerPacket = "inner";
    // The first value is 16 bits wide and the second 32, so the string length starts at offset 6.
    checkLayout("PDLServiceMsgBySid", bySid, Bytes().u16(0x0102).u32(3).str("inner"));
    PDLServiceMsgByUid byUid;
    byUid.innerPacket = "x";
    checkLayout("PDLServiceMsgByUid", byUid, Bytes().u16(0).u32(0).str("x"));
  }
  {
    PInvite2CmdCommunication invite;
    invite.uid = 9;
    invite.value = 10;
    // The first argument becomes the upper half of the 64-bit id and the second the lower.
    // Little-endian order puts the lower half first, so 0x01020304 precedes the 9 on the wire.
    invite.messageId = makeMessageId(9, 0x01020304);
    checkLayout("PInvite2CmdCommunication", invite, Bytes().u32(9).u32(10).u32(0x01020304).u32(9));
    PNotifyLeaveCmdCommunication leave;
    leave.messageId = makeMessageId(0x05060708, 0x01020304);
    checkLayout("PNotifyLeaveCmdCommunication", leave, hex("04 03 02 01 08 07 06 05"));
    PEchoInOtherCmdCommunication echo;
    echo.uid = 9;
    echo.messageId = makeMessageId(9, 1);
    checkLayout("PEchoInOtherCmdCommunication", echo, Bytes().u32(9).u32(1).u32(9));
  }
  {
    PCommandBroadcast cmd;
    cmd.senderUid = 1;
    cmd.senderSubSid = 2;
    cmd.targets = {3};
    cmd.innerPacket = "whole";
    // The inner packet has a 32-bit length here, while the chat texts above have a 16-bit one. The
    // two forms are not interchangeable.
    checkLayout("PCommandBroadcast", cmd, Bytes().u32(1).u32(2).u32(1).u32(3).str32("whole"));
    PClientBroadcast client;
    client.uid = 1;
    client.sid = 100;
    client.subSids = {30, 20};
    client.innerPacket = "whole";
    // A set goes out in ascending order.
    checkLayout("PClientBroadcast", client,
                Bytes().u32(1).u32(100).u8(0).u32(2).u32(20).u32(30).str32("whole"));
    PBroadcastApplyGuild guild;
    guild.uid = 1;
    guild.subSid = 20;
    checkLayout("PBroadcastApplyGuild", guild, Bytes().u32(1).u32(20));
  }
  {
    PSessionBroadcast session;
    // The empty string in the middle still counts as a packet and writes its zero length; skipping
    // it would break the count of three.
    session.packets = {"one", "", "three"};
    checkLayout("PSessionBroadcast", session, Bytes().u32(3).str("one").str("").str("three"));
    checkLayout("PSessionBroadcast empty", PSessionBroadcast(), Bytes().u32(0));
  }
  {
    PBroadcastImageUrl image;
    image.uid = 1;
    image.subSid = 2;
    // The id takes two words, 77 and then 1. The two zero words after it are not set by this test,
    // and the URL then has a 32-bit length.
    image.messageId = makeMessageId(1, 77);
    image.url = "http://127.0.0.1/a.png";
    checkLayout("PBroadcastImageUrl", image,
                Bytes().u32(1).u32(2).u32(77).u32(1).u32(0).u32(0).str32(image.url));
  }
  {
    PNotifySession notice;
    notice.id = 12;
    // The accented letter is two UTF-8 bytes, so the length written is 5 for four characters.
    notice.text = "caf\xc3\xa9";
    checkLayout("PNotifySession", notice, Bytes().u32(12).str(notice.text));
    PcheckChannelPasswd check;
    check.password = "secret";
    checkLayout("PcheckChannelPasswd", check, Bytes().str("secret"));
    PCheckChannelPasswdRes res;
    res.ok = true;
    checkLayout("PCheckChannelPasswdRes", res, hex("01"));
    // The flag is written as 1, but a received 7 also reads as true.
    EXPECT_TRUE(decode<PCheckChannelPasswdRes>(hex("07")).ok);
  }
}

TEST(TextPackets, HostTextsTooLongForAShortStringCannotBePacked) {
  PcheckChannelPasswd check;
  // A 16-bit length reaches 65535, so this text is one byte too long. Packing has to throw, since
  // a length cut to 16 bits would be 0.
  check.password.assign(65536, 'p');
  EXPECT_THROW(bodyOf(check), sox::PackError);
  PCustomMessage custom;
  custom.text.assign(65535, 'c');
  // The longest text that fits: two words, the two-byte length and 65535 bytes of text. One more
  // character tips it over.
  EXPECT_EQ(bodyOf(custom).size(), 8u + 2 + 65535);
  custom.text.push_back('c');
  EXPECT_THROW(bodyOf(custom), sox::PackError);
}

TEST(TextPackets, WrappedWholePacketsKeepTheirOwnHeaders) {
  {
    PInvite2CmdCommunication invite;
    invite.uid = 9;
    invite.value = 3;
    invite.messageId = makeMessageId(9, 1000);
    PCommandBroadcast cmd;
    cmd.senderUid = 9;
    cmd.senderSubSid = 20;
    cmd.targets = {4, 5};
    cmd.innerPacket = wholePacket(PInvite2CmdCommunication::uri, invite);
    // The body is two words and a 64-bit id, 16 bytes, and the packet's own header stands before
    // it.
    EXPECT_EQ(cmd.innerPacket.size(), core::kHeaderSize + 16);
    const PCommandBroadcast back = roundTrip(cmd);
    // The expected URI is a literal, 2801 * 256 + 2, and not the constant used for packing, so a
    // changed constant is noticed here.
    const auto inner = readWhole<PInvite2CmdCommunication>(back.innerPacket, 717058);
    EXPECT_EQ(inner.uid, 9u);
    EXPECT_EQ(inner.value, 3u);
    EXPECT_EQ(inner.messageId, invite.messageId);
  }
  {
    PBroadcastApplyGuild guild;
    guild.uid = 9;
    guild.subSid = 20;
    PClientBroadcast client;
    client.uid = 9;
    client.sid = 100;
    client.subSids = {20};
    client.innerPacket = wholePacket(PBroadcastApplyGuild::uri, guild);
    // The wrapper has its own round trip first, and the inner packet is then read from the decoded
    // copy, not from the bytes that were put in.
    const auto inner = readWhole<PBroadcastApplyGuild>(roundTrip(client).innerPacket, 3088386);
    EXPECT_EQ(inner.uid, 9u);
    EXPECT_EQ(inner.subSid, 20u);
  }
  {
    PCustomMessage custom;
    custom.fromUid = 9;
    custom.text = "hello";
    PUserMessage user;
    user.innerPacket = wholePacket(PCustomMessage::uri, custom);
    EXPECT_EQ(readWhole<PCustomMessage>(roundTrip(user).innerPacket, 230402).text, "hello");
  }
  {
    PChatText chat;
    chat.uid = 9;
    chat.packedText = packTextChat(TextChat());
    PDLServiceMsgByUid service;
    service.innerPacket = wholePacket(PChatText::uri, chat);
    const auto inner = readWhole<PChatText>(roundTrip(service).innerPacket, 9218);
    // Three layers are opened in turn: the service message, the chat packet with its header, and
    // the text record inside that.
    EXPECT_EQ(unpackTextChat(inner.packedText).fontName, u"Arial");
  }
  {
    // Two whole packets side by side, each with its own URI, in order.
    PBroadcastText2 text;
    text.uid = 9;
    text.packedText = packTextChat(TextChat());
    PBroadcastImageUrl image;
    image.url = "u";
    PSessionBroadcast session;
    session.packets = {wholePacket(PBroadcastText2::uri, text),
                       wholePacket(PBroadcastImageUrl::uri, image)};
    const PSessionBroadcast back = roundTrip(session);
    // The size is asserted so that a failed decode stops the test before the two elements are
    // indexed.
    ASSERT_EQ(back.packets.size(), 2u);
    EXPECT_EQ(readWhole<PBroadcastText2>(back.packets[0], 51458).uid, 9u);
    EXPECT_EQ(readWhole<PBroadcastImageUrl>(back.packets[1], 3354626).url, "u");
  }
}

TEST(TextPackets, UrisAreNumberAndServiceByte) {
  // Dividing by 256 gives the packet number and the remainder is the service byte: 9218 is 36 and
  // 2. PUserMessage4 and the two service messages have remainder 88, as in 8024 = 31 * 256 + 88;
  // the others have 2.
  const std::pair<uint32_t, uint32_t> uris[] = {
      {PChatText::uri, 9218},
      {POneChatText::uri, 9474},
      {PBroadcastText2::uri, 51458},
      {PBroadcastText3::uri, 307458},
      {PCustomMessage::uri, 230402},
      {PUserMessage::uri, 38402},
      {PUserMessage4::uri, 8024},
      {PDLServiceMsgBySid::uri, 28760},
      {PDLServiceMsgByUid::uri, 29016},
      {PCommandBroadcast::uri, 716802},
      {PInvite2CmdCommunication::uri, 717058},
      {PNotifyLeaveCmdCommunication::uri, 717314},
      {PEchoInOtherCmdCommunication::uri, 717570},
      {PClientBroadcast::uri, 3328770},
      {PBroadcastApplyGuild::uri, 3088386},
      {PSessionBroadcast::uri, 38658},
      {PBroadcastImageUrl::uri, 3354626},
      {PNotifySession::uri, 12034},
      {PcheckChannelPasswd::uri, 43522},
      {PCheckChannelPasswdRes::uri, 43778},
  };
  for (const auto& [uri, expected] : uris)
    EXPECT_EQ(uri, expected);
}

}  // namespace
