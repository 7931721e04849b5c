// The session's control packets: kick-offs, key-active notices and the ring-busy notice, the
// start and stop of broadcast voice, the voice acknowledgement parameters, the answer to the
// double-media request, the media proxy change, the up-link voice counts and the URIs the
// servers want on one signal proxy only. The voice and text switches of one user are declared
// in protocol/user_switch_packets.h, where a host sees them too.
//
// Short strings carry a u16 length, containers a u32 count (never used to reserve memory); a
// bool reads any non-zero byte as true. A bodiless packet reads nothing, so whatever follows its
// header is accepted.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "packing/pack.h"
#include "protocol/user_switch_packets.h"
#include "transport/link_packets.h"

namespace protocol::session {

// --- Kick-offs.

// Sent by the member list: kicks uid out of channelId for seconds.
struct PSessKickOff : public sox::Marshallable {
  static constexpr uint32_t uri = uriOf(43, 2);  // 11010

  uint32_t uid = 0;  // the kicked user
  uint32_t channelId = 0;
  std::string reason;  // UTF-8
  uint32_t seconds = 0;

  void marshal(sox::Pack& p) const override { p << uid << channelId << reason << seconds; }
  void unmarshal(const sox::Unpack& up) override { up >> uid >> channelId >> reason >> seconds; }
};

// The servers' notice of a kick-off. toSubSid is the sub-channel the user was moved into; 0
// means out of the whole channel.
struct POnSessKickOff : public PSessKickOff {
  uint32_t actorUid = 0;  // who kicked
  uint32_t toSubSid = 0;

  void marshal(sox::Pack& p) const override {
    PSessKickOff::marshal(p);
    p << actorUid << toSubSid;
  }
  void unmarshal(const sox::Unpack& up) override {
    PSessKickOff::unmarshal(up);
    up >> actorUid >> toSubSid;
  }
};

// The newer form of the notice; value goes to the kick-off notice as its last argument.
struct POnSessKickOff2 : public POnSessKickOff {
  static constexpr uint32_t uri = uriOf(309, 2);  // 79106

  uint32_t value = 0;

  void marshal(sox::Pack& p) const override {
    POnSessKickOff::marshal(p);
    p << value;
  }
  void unmarshal(const sox::Unpack& up) override {
    POnSessKickOff::unmarshal(up);
    up >> value;
  }
};

// --- Notices about one user.

// The ring-busy notice for the session's watchers. No body.
struct PRingBusy : public sox::Voidmable {
  static constexpr uint32_t uri = uriOf(45, 2);  // 11522
};

// A user and a sub-channel: the layout of the key-active notices.
struct UserInSubChannel : public sox::Marshallable {
  uint32_t uid = 0;
  uint32_t subSid = 0;

  void marshal(sox::Pack& p) const override { p << uid << subSid; }
  void unmarshal(const sox::Unpack& up) override { up >> uid >> subSid; }
};

struct PSetKeyActive : public UserInSubChannel {
  static constexpr uint32_t uri = uriOf(46, 2);  // 11778
};

// Shown only when subSid is the local user's current sub-channel. The member list's request
// fills only uid.
struct PSetRoomKeyActive : public UserInSubChannel {
  static constexpr uint32_t uri = uriOf(68, 2);  // 17410
};

// --- Broadcast voice.

// Starts broadcasting uid's voice from sid to the channels of targetSids.
struct PStartBroadcastVoice : public sox::Marshallable {
  static constexpr uint32_t uri = uriOf(1202, 2);  // 307714

  uint32_t uid = 0;
  uint32_t sid = 0;
  std::vector<uint32_t> targetSids;

  void marshal(sox::Pack& p) const override { p << uid << sid << targetSids; }
  void unmarshal(const sox::Unpack& up) override { up >> uid >> sid >> targetSids; }
};

struct PStopBroadcastVoice : public sox::Marshallable {
  static constexpr uint32_t uri = uriOf(1203, 2);  // 307970

  uint32_t uid = 0;

  void marshal(sox::Pack& p) const override { p << uid; }
  void unmarshal(const sox::Unpack& up) override { up >> uid; }
};

// --- Voice acknowledgements.

// Mode 1 switches acknowledgements on; any other mode sets the limit with them off. limit is
// the round-trip limit (ms) under which acknowledgements are used.
struct PVoiceAckParams : public sox::Marshallable {
  static constexpr uint32_t uri = uriOf(316, 2);  // 80898
  static constexpr uint16_t kModeAckOn = 1;

  uint16_t mode = 0;
  uint16_t limit = 0;

  void marshal(sox::Pack& p) const override { p << mode << limit; }
  void unmarshal(const sox::Unpack& up) override { up >> mode >> limit; }
};

// The answer to PVoiceAckParams: the local uid and the mode received.
struct PVoiceAckParamsRes : public sox::Marshallable {
  static constexpr uint32_t uri = uriOf(317, 2);  // 81154

  uint32_t uid = 0;
  uint16_t mode = 0;

  void marshal(sox::Pack& p) const override { p << uid << mode; }
  void unmarshal(const sox::Unpack& up) override { up >> uid >> mode; }
};

// --- Media proxies and media statistics.

// The answer to PApplyMediaDouble (251|2); only permit 1 grants double media.
struct PApplyMediaDoubleRes : public sox::Marshallable {
  static constexpr uint32_t uri = uriOf(252, 2);  // 64514
  static constexpr uint8_t kPermitGranted = 1;

  uint8_t permit = 0;

  void marshal(sox::Pack& p) const override { p << permit; }
  void unmarshal(const sox::Unpack& up) override { up >> permit; }
};

// Orders a change of media proxy. No body.
struct PChangeMediaProxy : public sox::Voidmable {
  static constexpr uint32_t uri = uriOf(833, 2);  // 213250
};

// The servers' up-link voice counts of the local user.
struct PNotifyVoicePkgLoss2 : public sox::Marshallable {
  static constexpr uint32_t uri = uriOf(863, 2);  // 220930

  uint32_t uid = 0;
  uint32_t sid = 0;
  uint32_t value1 = 0;  // not read
  uint32_t value2 = 0;  // not read
  uint32_t sendCount = 0;
  uint32_t recvCount = 0;

  void marshal(sox::Pack& p) const override {
    p << uid << sid << value1 << value2 << sendCount << recvCount;
  }
  void unmarshal(const sox::Unpack& up) override {
    up >> uid >> sid >> value1 >> value2 >> sendCount >> recvCount;
  }
};

// --- Routing.

// The URIs the servers want sent to one signal proxy only.
struct PSingleUPMessage : public sox::Marshallable {
  static constexpr uint32_t uri = uriOf(15022, 2);  // 3845634

  std::set<uint32_t> uris;

  void marshal(sox::Pack& p) const override { p << uris; }
  void unmarshal(const sox::Unpack& up) override { up >> uris; }
};

// --- Packets without a body; the form map decodes them with misc::VoidFormHandle.

inline constexpr uint32_t kReconnectErrorUri = uriOf(64, 2);   // 16386
inline constexpr uint32_t kChangeFolderResUri = uriOf(98, 2);  // 25090

}  // namespace protocol::session
