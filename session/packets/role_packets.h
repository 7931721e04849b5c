// The packets through which a channel's roles, managers, permissions and member roles change.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "packing/pack.h"
#include "session/packets/role_records.h"
#include "transport/link_packets.h"

namespace protocol::session {

// The roles of a user changed: they replace the user's roles in the role table.
struct PNewRolers : public sox::Marshallable {
  static constexpr uint32_t uri = uriOf(84, 2);  // 21506

  uint32_t uid = 0;
  uint32_t value2 = 0;  // the operator who changed them
  uint32_t value3 = 0;  // the user's attribute 8 in the member list
  std::vector<MRolerAndCh> roles;

  void marshal(sox::Pack& p) const override;
  void unmarshal(const sox::Unpack& up) override;
};

// PNewRolers with two further values; value4 goes to the session watchers, value5 is carried.
struct PNewRolers2 : public PNewRolers {
  static constexpr uint32_t uri = uriOf(13102, 2);  // 3354114

  uint32_t value4 = 0;
  uint32_t value5 = 0;

  void marshal(sox::Pack& p) const override;
  void unmarshal(const sox::Unpack& up) override;
};

// The manager list of one channel.
struct POnSyncManagers : public sox::Marshallable {
  static constexpr uint32_t uri = uriOf(62, 2);  // 15874

  std::vector<PRolerMini> managers;
  uint32_t channelId = 0;

  void marshal(sox::Pack& p) const override;
  void unmarshal(const sox::Unpack& up) override;
};

// Asks for the manager list of a channel.
struct PSyncManagers : public sox::Marshallable {
  static constexpr uint32_t uri = uriOf(62, 2);  // 15874

  uint32_t channelId = 0;

  void marshal(sox::Pack& p) const override { p.push_uint32(channelId); }
  void unmarshal(const sox::Unpack& up) override { channelId = up.pop_uint32(); }
};

// The local user's customized permissions changed. Only a packet for the local uid counts;
// value1 and the two maps are carried.
struct PUpdateUserPermission : public sox::Marshallable {
  static constexpr uint32_t uri = uriOf(4014, 2);  // 1027586

  uint32_t value1 = 0;
  uint32_t uid = 0;
  uint64_t permission = 0;

  void marshal(sox::Pack& p) const override;
  void unmarshal(const sox::Unpack& up) override;
};

struct PSessionPermission : public PUpdateUserPermission {
  static constexpr uint32_t uri = uriOf(4015, 2);  // 1027842

  std::map<uint32_t, uint64_t> mapA;
  std::map<uint32_t, uint64_t> mapB;

  void marshal(sox::Pack& p) const override;
  void unmarshal(const sox::Unpack& up) override;
};

// Asks to give uid the role in channelId. actorUid is the server's to fill.
struct PUpdateChanelMember : public sox::Marshallable {
  static constexpr uint32_t uri = uriOf(66, 7);  // 16903
  // kind: how the new role relates to the old one.
  static constexpr uint16_t kKindAdded = 1;    // the old role was the plain member role
  static constexpr uint16_t kKindRemoved = 2;  // the new role is the plain member role
  static constexpr uint16_t kKindChanged = 3;

  uint32_t channelId = 0;
  uint32_t uid = 0;
  uint32_t actorUid = 0;
  uint16_t role = 0;
  uint16_t kind = 0;

  void marshal(sox::Pack& p) const override;
  void unmarshal(const sox::Unpack& up) override;
};

// A member's role in a channel changed; actorUid made the change.
struct POnMemberUpdated : public PUpdateChanelMember {
  std::string nick;  // UTF-8
  uint16_t flag = 0;

  void marshal(sox::Pack& p) const override;
  void unmarshal(const sox::Unpack& up) override;
};

// Asks the servers to synchronise the local user's role in sid; `value` is always 1 and
// `reserved` the server's to fill.
struct PSyncUserRole : public sox::Marshallable {
  static constexpr uint32_t uri = uriOf(13101, 2);  // 3353858

  uint32_t uid = 0;
  uint32_t sid = 0;
  uint32_t reserved = 0;
  uint32_t value = 1;

  void marshal(sox::Pack& p) const override;
  void unmarshal(const sox::Unpack& up) override;
};

// The result of a guild settlement (200 on success); value is carried.
struct PSettleGuildRes2 : public sox::Marshallable {
  static constexpr uint32_t uri = uriOf(78, 7);  // 19975

  uint32_t channelId = 0;
  uint32_t value = 0;
  uint16_t result = 0;

  void marshal(sox::Pack& p) const override;
  void unmarshal(const sox::Unpack& up) override;
};

}  // namespace protocol::session
