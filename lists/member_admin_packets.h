// The member list's administration packets: drags, whole sub-channels' text and voice, bans,
// leaving and settling a guild, the direct kick, the reception sub-channel, text modes and the
// points of a user. The kick, key-active and voice and text switch packets the session also
// receives are in session/packets/session_control_packets.h.
//
// Short strings carry a u16 length (a longer text cannot be built, so it is not sent), containers
// a u32 count (never used to reserve memory); integers are little-endian.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "packing/pack.h"
#include "transport/link_packets.h"

namespace protocol::session {

// --- Moves.

// Asks for a drag: the three words of ISessionMemberList::tuoRen (dragged uid, its
// sub-channel, the target sub-channel) in order.
struct PTuoRen : public sox::Marshallable {
  static constexpr uint32_t uri = uriOf(44, 2);  // 11266

  uint32_t a = 0;
  uint32_t b = 0;
  uint32_t c = 0;

  void marshal(sox::Pack& p) const override { p << a << b << c; }
  void unmarshal(const sox::Unpack& up) override { up >> a >> b >> c; }
};

// The servers' answer and push of a drag: who was dragged, from channel1 to channel2, and the
// user reported to the local user's session watchers (uid2).
struct POnTuoren : public sox::Marshallable {
  static constexpr uint32_t uri = uriOf(44, 2);  // 11266

  uint32_t uid = 0;
  uint32_t channel1 = 0;
  uint32_t channel2 = 0;
  uint32_t uid2 = 0;

  void marshal(sox::Pack& p) const override { p << uid << channel1 << channel2 << uid2; }
  void unmarshal(const sox::Unpack& up) override { up >> uid >> channel1 >> channel2 >> uid2; }
};

// --- Whole sub-channels.

// Text, or voice, on or off for a whole sub-channel; the request and its push share the layout.
struct ChannelSwitchBody : public sox::Marshallable {
  uint32_t channel = 0;
  uint32_t actorUid = 0;  // the local uid in a request
  uint16_t enable = 0;    // non-zero: on

  void marshal(sox::Pack& p) const override { p << channel << actorUid << enable; }
  void unmarshal(const sox::Unpack& up) override { up >> channel >> actorUid >> enable; }
};

struct PEnableAllText : public ChannelSwitchBody {
  static constexpr uint32_t uri = uriOf(67, 2);  // 17154
};

struct PEnableAllVoice : public ChannelSwitchBody {
  static constexpr uint32_t uri = uriOf(69, 2);  // 17666
};

// The text mode of a sub-channel: 1 text for all, 2 no text for ordinary members, 3 text for
// roles above 25. The request and its push share the layout.
struct PSetChannelText : public sox::Marshallable {
  static constexpr uint32_t uri = uriOf(168, 2);  // 43010

  uint32_t channel = 0;
  uint32_t actorUid = 0;  // the local uid in a request
  uint32_t type = 0;

  void marshal(sox::Pack& p) const override { p << channel << actorUid << type; }
  void unmarshal(const sox::Unpack& up) override { up >> channel >> actorUid >> type; }
};

// The sub-channels in text mode 3.
struct PChannelTextInfo : public sox::Marshallable {
  static constexpr uint32_t uri = uriOf(169, 2);  // 43266

  std::vector<uint32_t> channels;

  void marshal(sox::Pack& p) const override { p << channels; }
  void unmarshal(const sox::Unpack& up) override { up >> channels; }
};

// --- Bans.

// Bans a user's id, with a reason (UTF-8).
struct PUpdateBanID2 : public sox::Marshallable {
  static constexpr uint32_t uri = uriOf(79, 7);  // 20231
  static constexpr uint8_t kBan = 1;

  uint32_t uid = 0;
  uint8_t ban = kBan;
  std::string reason;

  void marshal(sox::Pack& p) const override { p << uid << ban << reason; }
  void unmarshal(const sox::Unpack& up) override { up >> uid >> ban >> reason; }
};

// Bans a user's address.
struct PUpdateBanIp : public sox::Marshallable {
  static constexpr uint32_t uri = uriOf(69, 7);  // 17671

  uint32_t uid = 0;
  uint8_t ban = PUpdateBanID2::kBan;

  void marshal(sox::Pack& p) const override { p << uid << ban; }
  void unmarshal(const sox::Unpack& up) override { up >> uid >> ban; }
};

// Bans a user's machine, with a reason (UTF-8); the client leaves `value` 0.
struct PUpdateBanPC2 : public sox::Marshallable {
  static constexpr uint32_t uri = uriOf(80, 7);  // 20487

  uint32_t uid = 0;
  uint8_t ban = PUpdateBanID2::kBan;
  uint32_t value = 0;
  std::string reason;

  void marshal(sox::Pack& p) const override { p << uid << ban << value << reason; }
  void unmarshal(const sox::Unpack& up) override { up >> uid >> ban >> value >> reason; }
};

// Kicks uid out of the whole channel topSid for seconds, with a reason (UTF-8).
struct PDirectKickOff : public sox::Marshallable {
  static constexpr uint32_t uri = uriOf(75, 2);  // 19202

  uint32_t uid = 0;
  uint32_t topSid = 0;
  std::string reason;
  uint32_t seconds = 0;

  void marshal(sox::Pack& p) const override { p << uid << topSid << reason << seconds; }
  void unmarshal(const sox::Unpack& up) override { up >> uid >> topSid >> reason >> seconds; }
};

// --- The guild.

// The local user leaves the channel's guild; the client leaves `value` 0.
struct PLeaveGuild : public sox::Marshallable {
  static constexpr uint32_t uri = uriOf(72, 2);  // 18434
  static constexpr uint16_t kRole = 25;
  static constexpr uint16_t kKind = 2;

  uint32_t topSid = 0;
  uint32_t uid = 0;
  uint32_t value = 0;
  uint16_t role = kRole;
  uint16_t kind = kKind;

  void marshal(sox::Pack& p) const override { p << topSid << uid << value << role << kind; }
  void unmarshal(const sox::Unpack& up) override { up >> topSid >> uid >> value >> role >> kind; }
};

struct PSettleGuild : public sox::Marshallable {
  static constexpr uint32_t uri = uriOf(85, 2);  // 21762

  uint32_t value = 0;
  uint32_t uid = 0;  // the local uid

  void marshal(sox::Pack& p) const override { p << value << uid; }
  void unmarshal(const sox::Unpack& up) override { up >> value >> uid; }
};

// --- The reception sub-channel.

// Asks for channel as the reception sub-channel (flag) or for its end.
struct PClientSetJiedai : public sox::Marshallable {
  static constexpr uint32_t uri = uriOf(165, 2);  // 42242

  uint8_t flag = 0;
  uint32_t channel = 0;

  void marshal(sox::Pack& p) const override { p << flag << channel; }
  void unmarshal(const sox::Unpack& up) override { up >> flag >> channel; }
};

// The answer: the reception sub-channel set by actorUid (the top channel: none).
struct PClientSetJiedaiRes : public PClientSetJiedai {
  static constexpr uint32_t uri = uriOf(166, 2);  // 42498

  uint32_t actorUid = 0;

  void marshal(sox::Pack& p) const override {
    PClientSetJiedai::marshal(p);
    p << actorUid;
  }
  void unmarshal(const sox::Unpack& up) override {
    PClientSetJiedai::unmarshal(up);
    up >> actorUid;
  }
};

// The reception sub-channel the servers name; the second word is not read.
struct PJiedaiInfo : public sox::Marshallable {
  static constexpr uint32_t uri = uriOf(167, 2);  // 42754

  uint32_t channel = 0;
  uint32_t value = 0;

  void marshal(sox::Pack& p) const override { p << channel << value; }
  void unmarshal(const sox::Unpack& up) override { up >> channel >> value; }
};

// --- Points.

// A user's points; the first word is not read.
struct POnUpdateSessionJifen : public sox::Marshallable {
  static constexpr uint32_t uri = uriOf(313, 7);  // 80135

  uint32_t value = 0;
  uint32_t uid = 0;
  uint32_t points = 0;

  void marshal(sox::Pack& p) const override { p << value << uid << points; }
  void unmarshal(const sox::Unpack& up) override { up >> value >> uid >> points; }
};

}  // namespace protocol::session
