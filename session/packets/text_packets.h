// The packets that carry text and messages between the users of a channel: public, private and
// broadcast chat, custom messages, the wrappers that carry whole packets inside others (user
// messages, service messages, command, client and session broadcasts), the command-communication
// messages, the image url, and the channel password check. The chat text record is the host's
// (protocol/text_chat.h), and so is the session notice (protocol/notify_session.h).
//
// Little-endian throughout. A packed text is a short string holding a TextChat body with no
// header. A whole packet is the 10-byte header followed by the body; wrapped, it keeps its own
// URI and result code, and the receiver treats it like a packet from a link. Short strings carry
// a u16 length, long strings a u32 length, containers a u32 count (never used to reserve memory).
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "packing/out_packet.h"
#include "packing/pack.h"
#include "protocol/notify_session.h"
#include "protocol/text_chat.h"
#include "session/packets/session_control_packets.h"
#include "transport/link_packets.h"

namespace protocol::session {

// The wire form of a whole packet, header and body, as the wrappers carry it. Throws
// sox::PackError when the body cannot be built.
inline std::string wholePacket(uint32_t uri, const sox::Marshallable& body) {
  core::OutPacket out(uri, body);
  out.packHeader();
  return std::string(out.data(), out.packetSize());
}

// The id of a command-communication message or an image url: the sender's uid in the high word,
// its timeGetTime at sending in the low word.
inline constexpr uint64_t makeMessageId(uint32_t uid, uint32_t time) {
  return (uint64_t{uid} << 32) | time;
}

// --- Chat.

// Public text: from uid to the sub-channel subSid.
struct PChatText : public sox::Marshallable {
  static constexpr uint32_t uri = uriOf(36, 2);  // 9218

  uint32_t uid = 0;
  uint32_t subSid = 0;
  std::string packedText;

  void marshal(sox::Pack& p) const override { p << uid << subSid << packedText; }
  void unmarshal(const sox::Unpack& up) override { up >> uid >> subSid >> packedText; }
};

// Private text between two users.
struct POneChatText : public sox::Marshallable {
  static constexpr uint32_t uri = uriOf(37, 2);  // 9474

  uint32_t fromUid = 0;
  uint32_t toUid = 0;
  std::string packedText;

  void marshal(sox::Pack& p) const override { p << fromUid << toUid << packedText; }
  void unmarshal(const sox::Unpack& up) override { up >> fromUid >> toUid >> packedText; }
};

// A text broadcast as the servers deliver it; value holds the permission flags that decide
// whether it is shown.
struct PBroadcastText2 : public sox::Marshallable {
  static constexpr uint32_t uri = uriOf(201, 2);  // 51458

  uint32_t uid = 0;
  uint32_t subSid = 0;  // the channel the broadcast is for
  std::string packedText;
  uint32_t value = 0;

  void marshal(sox::Pack& p) const override { p << uid << subSid << packedText << value; }
  void unmarshal(const sox::Unpack& up) override { up >> uid >> subSid >> packedText >> value; }
};

// A text broadcast as a client sends it, with the users it is for.
struct PBroadcastText3 : public PBroadcastText2 {
  static constexpr uint32_t uri = uriOf(1201, 2);  // 307458

  std::vector<uint32_t> targets;

  void marshal(sox::Pack& p) const override {
    PBroadcastText2::marshal(p);
    p << targets;
  }
  void unmarshal(const sox::Unpack& up) override {
    PBroadcastText2::unmarshal(up);
    up >> targets;
  }
};

// --- Messages between clients and from the service side.

// The caller's bytes unchanged; toUid 0 means everybody. Travels inside PUserMessage.
struct PCustomMessage : public sox::Marshallable {
  static constexpr uint32_t uri = uriOf(900, 2);  // 230402

  uint32_t fromUid = 0;
  uint32_t toUid = 0;
  std::string text;

  void marshal(sox::Pack& p) const override { p << fromUid << toUid << text; }
  void unmarshal(const sox::Unpack& up) override { up >> fromUid >> toUid >> text; }
};

// One whole packet carried to other clients.
struct PUserMessage : public sox::Marshallable {
  static constexpr uint32_t uri = uriOf(150, 2);  // 38402

  std::string innerPacket;

  void marshal(sox::Pack& p) const override { p << innerPacket; }
  void unmarshal(const sox::Unpack& up) override { up >> innerPacket; }
};

// A service message. Sent, targetUid is the target user and sid the channel; received,
// targetUid is the sending user. Kinds 1 and 2 carry service user values and kind 4 an
// invitation to the sender's channel, each as a packed pair of u32 (for kind 4 the inviter's
// sub-channel and uid); other kinds are ignored.
struct PUserMessage4 : public sox::Marshallable {
  static constexpr uint32_t uri = uriOf(31, 88);  // 8024
  static constexpr uint32_t kKindUserValue1 = 1;
  static constexpr uint32_t kKindUserValue2 = 2;
  static constexpr uint32_t kKindInvite = 4;
  static constexpr size_t kPairPayloadSize = 8;

  std::string payload;
  uint32_t sid = 0;
  uint32_t targetUid = 0;
  uint32_t kind = 0;

  void marshal(sox::Pack& p) const override { p << payload << sid << targetUid << kind; }
  void unmarshal(const sox::Unpack& up) override { up >> payload >> sid >> targetUid >> kind; }
};

// The layout of the two service-message wrappers: a whole packet for the channel's intake.
struct DLServiceMsgBody : public sox::Marshallable {
  uint16_t value1 = 0;  // carried, not read
  uint32_t value2 = 0;  // carried, not read
  std::string innerPacket;

  void marshal(sox::Pack& p) const override { p << value1 << value2 << innerPacket; }
  void unmarshal(const sox::Unpack& up) override { up >> value1 >> value2 >> innerPacket; }
};

struct PDLServiceMsgBySid : public DLServiceMsgBody {
  static constexpr uint32_t uri = uriOf(112, 88);  // 28760
};

struct PDLServiceMsgByUid : public DLServiceMsgBody {
  static constexpr uint32_t uri = uriOf(113, 88);  // 29016
};

// --- Command communication between managers, carried inside PCommandBroadcast.

// A whole 2801|2, 2802|2 or 2803|2 packet for the target users, from the sender in its
// current sub-channel.
struct PCommandBroadcast : public sox::Marshallable {
  static constexpr uint32_t uri = uriOf(2800, 2);  // 716802

  uint32_t senderUid = 0;
  uint32_t senderSubSid = 0;
  std::vector<uint32_t> targets;
  std::string innerPacket;  // long string

  void marshal(sox::Pack& p) const override {
    p << senderUid << senderSubSid << targets;
    p.push_varstr32(innerPacket);
  }
  void unmarshal(const sox::Unpack& up) override {
    up >> senderUid >> senderSubSid >> targets;
    innerPacket = up.pop_varstr32();
  }
};

// An invitation from uid, with a value the host passes.
struct PInvite2CmdCommunication : public sox::Marshallable {
  static constexpr uint32_t uri = uriOf(2801, 2);  // 717058

  uint32_t uid = 0;
  uint32_t value = 0;
  uint64_t messageId = 0;

  void marshal(sox::Pack& p) const override { p << uid << value << messageId; }
  void unmarshal(const sox::Unpack& up) override { up >> uid >> value >> messageId; }
};

struct PNotifyLeaveCmdCommunication : public sox::Marshallable {
  static constexpr uint32_t uri = uriOf(2802, 2);  // 717314

  uint64_t messageId = 0;

  void marshal(sox::Pack& p) const override { p << messageId; }
  void unmarshal(const sox::Unpack& up) override { up >> messageId; }
};

// Goes to one target.
struct PEchoInOtherCmdCommunication : public sox::Marshallable {
  static constexpr uint32_t uri = uriOf(2803, 2);  // 717570

  uint32_t uid = 0;
  uint64_t messageId = 0;

  void marshal(sox::Pack& p) const override { p << uid << messageId; }
  void unmarshal(const sox::Unpack& up) override { up >> uid >> messageId; }
};

// --- Client and session broadcasts.

// A whole packet (a PBroadcastApplyGuild) from uid in channel sid to the sub-channels listed.
struct PClientBroadcast : public sox::Marshallable {
  static constexpr uint32_t uri = uriOf(13003, 2);  // 3328770

  uint32_t uid = 0;
  uint32_t sid = 0;
  bool flag = false;
  std::set<uint32_t> subSids;
  std::string innerPacket;  // long string

  void marshal(sox::Pack& p) const override {
    p << uid << sid << flag << subSids;
    p.push_varstr32(innerPacket);
  }
  void unmarshal(const sox::Unpack& up) override {
    up >> uid >> sid >> flag >> subSids;
    innerPacket = up.pop_varstr32();
  }
};

// A guild application of uid from the sub-channel subSid.
struct PBroadcastApplyGuild : public UserInSubChannel {
  static constexpr uint32_t uri = uriOf(12064, 2);  // 3088386
};

// Whole packets for the channel's intake, in order.
struct PSessionBroadcast : public sox::Marshallable {
  static constexpr uint32_t uri = uriOf(151, 2);  // 38658

  std::vector<std::string> packets;

  void marshal(sox::Pack& p) const override { p << packets; }
  void unmarshal(const sox::Unpack& up) override { up >> packets; }
};

// An image address (UTF-8) from uid in the sub-channel subSid.
struct PBroadcastImageUrl : public sox::Marshallable {
  static constexpr uint32_t uri = uriOf(13104, 2);  // 3354626

  uint32_t uid = 0;
  uint32_t subSid = 0;
  uint64_t messageId = 0;
  uint32_t value1 = 0;  // carried, not read; 0 when sent
  uint32_t value2 = 0;  // carried, not read; 0 when sent
  std::string url;      // long string

  void marshal(sox::Pack& p) const override {
    p << uid << subSid << messageId << value1 << value2;
    p.push_varstr32(url);
  }
  void unmarshal(const sox::Unpack& up) override {
    up >> uid >> subSid >> messageId >> value1 >> value2;
    url = up.pop_varstr32();
  }
};

// --- Channel password.

// The password never reaches a log line: no trace of its own.
struct PcheckChannelPasswd : public sox::Marshallable {
  static constexpr uint32_t uri = uriOf(170, 2);  // 43522

  std::string password;

  void marshal(sox::Pack& p) const override { p << password; }
  void unmarshal(const sox::Unpack& up) override { up >> password; }
};

struct PCheckChannelPasswdRes : public sox::Marshallable {
  static constexpr uint32_t uri = uriOf(171, 2);  // 43778

  bool ok = false;

  void marshal(sox::Pack& p) const override { p << ok; }
  void unmarshal(const sox::Unpack& up) override { up >> ok; }
};

}  // namespace protocol::session
