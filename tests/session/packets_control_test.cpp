// The session's control packets: each one's bytes, a round trip, a body one byte short, the
// bodiless ones with trailing bytes (also through a dispatch table shaped like the session's),
// and wire counts larger than the data.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "packets_bytes.h"
#include "session/packets/session_control_packets.h"
#include "wire/form_entry.h"
#include "wire/packet.h"
#include "wire/win_data_handler.h"

namespace {

using namespace protocol::session;
using namespace packets_test;

TEST(ControlPackets, EveryPacketLayoutRoundTripAndOneByteShort) {
  {
    // Each kick-off form extends the one before it.
    POnSessKickOff2 kick;
    kick.uid = 1;
    kick.channelId = 2;
    kick.reason = "spam";
    kick.seconds = 59;
    kick.actorUid = 3;
    kick.toSubSid = 4;
    kick.value = 5;
    const Bytes sent = Bytes().u32(1).u32(2).str("spam").u32(59);
    checkLayout("PSessKickOff", PSessKickOff(kick), sent);
    checkLayout("POnSessKickOff", POnSessKickOff(kick), Bytes(sent).u32(3).u32(4));
    checkLayout("POnSessKickOff2", kick, Bytes(sent).u32(3).u32(4).u32(5));
    // A reason too long for its short string cannot be packed; senders go through
    // makeOutPacket, which logs it and sends nothing.
    kick.reason.assign(65536, 'x');
    EXPECT_THROW(bodyOf(PSessKickOff(kick)), sox::PackError);
    kick.reason.clear();
    checkLayout("POnSessKickOff2 without reason", kick,
                Bytes().u32(1).u32(2).str("").u32(59).u32(3).u32(4).u32(5));
  }
  {
    PDisableVoice voice;
    voice.uid = 7;
    voice.disabled = true;
    voice.subSid = 8;
    voice.actorUid = 9;
    checkLayout("PDisableVoice", voice, Bytes().u32(7).u8(1).u32(8).u32(9));
    PDisableText text;
    text.uid = 7;
    text.subSid = 8;
    checkLayout("PDisableText", text, Bytes().u32(7).u8(0).u32(8).u32(0));
  }
  {
    PSetKeyActive key;
    key.uid = 10;
    key.subSid = 11;
    checkLayout("PSetKeyActive", key, Bytes().u32(10).u32(11));
    PSetRoomKeyActive room;
    room.uid = 12;
    checkLayout("PSetRoomKeyActive", room, Bytes().u32(12).u32(0));
  }
  {
    PStartBroadcastVoice start;
    start.uid = 1;
    start.sid = 100;
    start.targetSids = {300, 200};
    checkLayout("PStartBroadcastVoice", start, Bytes().u32(1).u32(100).u32(2).u32(300).u32(200));
    PStartBroadcastVoice none;
    none.uid = 1;
    none.sid = 100;
    checkLayout("PStartBroadcastVoice without targets", none, Bytes().u32(1).u32(100).u32(0));
    PStopBroadcastVoice stop;
    stop.uid = 1;
    checkLayout("PStopBroadcastVoice", stop, Bytes().u32(1));
  }
  {
    PVoiceAckParams params;
    params.mode = 2;
    params.limit = 300;
    checkLayout("PVoiceAckParams", params, Bytes().u16(2).u16(300));
    PVoiceAckParamsRes res;
    res.uid = 0x01020304;
    res.mode = 2;
    checkLayout("PVoiceAckParamsRes", res, hex("04 03 02 01 02 00"));
  }
  {
    PApplyMediaDoubleRes res;
    res.permit = PApplyMediaDoubleRes::kPermitGranted;
    checkLayout("PApplyMediaDoubleRes", res, hex("01"));
  }
  {
    PNotifyVoicePkgLoss2 loss;
    loss.uid = 1;
    loss.sid = 2;
    loss.value1 = 3;
    loss.value2 = 4;
    loss.sendCount = 500;
    loss.recvCount = 480;
    checkLayout("PNotifyVoicePkgLoss2", loss,
                Bytes().u32(1).u32(2).u32(3).u32(4).u32(500).u32(480));
  }
  {
    PSingleUPMessage single;
    single.uris = {uriOf(98, 2), uriOf(43, 2)};
    // A set goes out in ascending order.
    checkLayout("PSingleUPMessage", single, Bytes().u32(2).u32(11010).u32(25090));
    checkLayout("PSingleUPMessage without URIs", PSingleUPMessage(), Bytes().u32(0));
  }
}

TEST(ControlPackets, UrisAreNumberAndServiceByte) {
  const std::pair<uint32_t, uint32_t> uris[] = {
      {PSessKickOff::uri, 11010},          {POnSessKickOff::uri, 11010},
      {POnSessKickOff2::uri, 79106},       {PDisableVoice::uri, 12290},
      {PDisableText::uri, 12546},          {PRingBusy::uri, 11522},
      {PSetKeyActive::uri, 11778},         {PSetRoomKeyActive::uri, 17410},
      {PStartBroadcastVoice::uri, 307714}, {PStopBroadcastVoice::uri, 307970},
      {PVoiceAckParams::uri, 80898},       {PVoiceAckParamsRes::uri, 81154},
      {PApplyMediaDoubleRes::uri, 64514},  {PChangeMediaProxy::uri, 213250},
      {PNotifyVoicePkgLoss2::uri, 220930}, {PSingleUPMessage::uri, 3845634},
      {kReconnectErrorUri, 16386},         {kChangeFolderResUri, 25090},
  };
  for (const auto& [uri, expected] : uris)
    EXPECT_EQ(uri, expected);
}

// What the servers send the client reads; the older form of a kick-off reads as the leading
// fields of the newer one.
TEST(ControlPackets, ReceivedFieldsReadInWireOrder) {
  const std::string kick2 = Bytes().u32(5).u32(6).str("out").u32(119).u32(7).u32(0).u32(9);
  size_t left = 0;
  const POnSessKickOff2 p2 = decode<POnSessKickOff2>(kick2, &left);
  EXPECT_EQ(left, 0u);
  EXPECT_EQ(p2.uid, 5u);
  EXPECT_EQ(p2.channelId, 6u);
  EXPECT_EQ(p2.reason, "out");
  EXPECT_EQ(p2.seconds, 119u);
  EXPECT_EQ(p2.actorUid, 7u);
  EXPECT_EQ(p2.toSubSid, 0u);
  EXPECT_EQ(p2.value, 9u);
  const POnSessKickOff p1 = decode<POnSessKickOff>(kick2, &left);
  EXPECT_EQ(left, 4u);
  EXPECT_EQ(p1.actorUid, 7u);

  // Any non-zero switch byte reads as disabled and is written back as 1.
  const PDisableVoice voice = decode<PDisableVoice>(Bytes().u32(1).u8(2).u32(3).u32(4));
  EXPECT_TRUE(voice.disabled);
  EXPECT_EQ(voice.subSid, 3u);
  EXPECT_EQ(voice.actorUid, 4u);
  EXPECT_EQ(toHex(bodyOf(voice)), toHex(Bytes().u32(1).u8(1).u32(3).u32(4)));

  // A URI listed twice is kept once.
  const PSingleUPMessage single = decode<PSingleUPMessage>(Bytes().u32(3).u32(9).u32(2).u32(9));
  EXPECT_EQ(single.uris, (std::set<uint32_t>{2, 9}));

  const PVoiceAckParams params = decode<PVoiceAckParams>(hex("01 00 2c 01"));
  EXPECT_EQ(params.mode, PVoiceAckParams::kModeAckOn);
  EXPECT_EQ(params.limit, 300);
}

// A count far beyond the data fails at the first element that is missing; nothing is sized
// by it first.
TEST(ControlPackets, CountsLargerThanTheDataFail) {
  EXPECT_EQ(decodeError<PStartBroadcastVoice>(Bytes().u32(1).u32(2).u32(0xFFFFFFFF).u32(3)),
            "pop_uint32: not enough data");
  EXPECT_EQ(decodeError<PSingleUPMessage>(Bytes().u32(0xFFFFFFFF).u32(1).u32(2)),
            "pop_uint32: not enough data");
}

TEST(ControlPackets, BodilessPacketsReadNothingAndAcceptTrailingBytes) {
  for (const std::string& body : {std::string(), hex("01 02 03 04 05")}) {
    SCOPED_TRACE(body.size());
    size_t left = 0;
    decode<PRingBusy>(body, &left);
    EXPECT_EQ(left, body.size());
    decode<PChangeMediaProxy>(body, &left);
    EXPECT_EQ(left, body.size());
  }
  EXPECT_TRUE(bodyOf(PRingBusy()).empty());
  EXPECT_TRUE(bodyOf(PChangeMediaProxy()).empty());
}

// The bodiless packets as the session's form map takes them: 45|2 (kind 3) and 833|2 (kind 2)
// through the factory of their empty record, so a handler gets a packet object; 64|2 and 98|2
// (kind 1) through the factory that makes none. Trailing bytes change nothing.
class BodilessOwner : public protocol::FormFuncBase::FormFuncClass {
 public:
  struct Call {
    uint32_t uri = 0;
    bool packet = false;
    uint16_t resCode = 0;
  };
  std::vector<Call> calls;

  void onRingBusy(PRingBusy* p, uint16_t res) {
    calls.push_back({PRingBusy::uri, p != nullptr, res});
  }
  void onChangeMediaProxy(PChangeMediaProxy* p) {
    calls.push_back({PChangeMediaProxy::uri, p != nullptr, 200});
  }
  void onReconnectError(uint16_t res) { calls.push_back({kReconnectErrorUri, false, res}); }
  void onChangeFolderRes(uint16_t res) { calls.push_back({kChangeFolderResUri, false, res}); }

  static const protocol::FormTemplate& forms() {
    using namespace protocol;
    static const FormTemplate t{
        formEntry<PRingBusy, fpt_fun_vcr, &BodilessOwner::onRingBusy>(PRingBusy::uri),
        formEntry<PChangeMediaProxy, fpt_fun_vc, &BodilessOwner::onChangeMediaProxy>(
            PChangeMediaProxy::uri),
        formEntry<void, fpt_fun_vr, &BodilessOwner::onReconnectError>(kReconnectErrorUri),
        formEntry<void, fpt_fun_vr, &BodilessOwner::onChangeFolderRes>(kChangeFolderResUri),
    };
    return t;
  }
};

std::string framed(uint32_t uri, uint16_t resCode, const std::string& body) {
  std::string bytes = Bytes().u32(static_cast<uint32_t>(10 + body.size())).u32(uri).u16(resCode);
  return bytes + body;
}

TEST(ControlPackets, BodilessPacketsWithTrailingBytesReachTheirHandlers) {
  BodilessOwner owner;
  protocol::FormEntries entries(BodilessOwner::forms(), &owner);
  protocol::WinDataHandler handler;
  handler.addFormEntries(entries.data(), &owner);

  const std::string trailing = hex("de ad be ef");
  for (uint32_t uri :
       {PRingBusy::uri, PChangeMediaProxy::uri, kReconnectErrorUri, kChangeFolderResUri}) {
    const std::string bytes = framed(uri, 200, trailing);
    handler.onRawData(bytes.data(), static_cast<uint32_t>(bytes.size()), nullptr);
  }
  ASSERT_EQ(owner.calls.size(), 4u);
  EXPECT_EQ(owner.calls[0].uri, PRingBusy::uri);
  EXPECT_TRUE(owner.calls[0].packet);
  EXPECT_EQ(owner.calls[1].uri, PChangeMediaProxy::uri);
  EXPECT_TRUE(owner.calls[1].packet);
  EXPECT_EQ(owner.calls[2].uri, kReconnectErrorUri);
  EXPECT_EQ(owner.calls[3].uri, kChangeFolderResUri);
  for (const auto& c : owner.calls)
    EXPECT_EQ(c.resCode, 200);

  // A failure code reaches the kind-1 and kind-3 handlers without a packet.
  owner.calls.clear();
  for (uint32_t uri : {PRingBusy::uri, kChangeFolderResUri}) {
    const std::string bytes = framed(uri, 404, trailing);
    handler.onRawData(bytes.data(), static_cast<uint32_t>(bytes.size()), nullptr);
  }
  ASSERT_EQ(owner.calls.size(), 2u);
  EXPECT_FALSE(owner.calls[0].packet);
  EXPECT_EQ(owner.calls[0].resCode, 404);
  EXPECT_EQ(owner.calls[1].resCode, 404);
}

}  // namespace
