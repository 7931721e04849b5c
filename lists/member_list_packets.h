// The packets of the member list: member records and their pushes, the member ids, the
// user-information query and its answer, sub-channel pushes and orders.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "packing/pack.h"
#include "session/packets/role_records.h"
#include "transport/link_packets.h"
#include "wire/properties.h"

namespace protocol::session {

// One user's information: nick and sign (UTF-8), the sub-channel the user is in (0 none,
// 0xFFFFFFFF no sub-channel), two extra values, a byte attribute and the user's roles.
struct POnMemberAdd : public sox::Marshallable {
  uint32_t uid = 0;
  std::string nick;
  std::string sign;
  uint32_t subSid = 0;
  uint32_t extra1 = 0;
  uint32_t extra2 = 0;
  uint8_t byteAttr = 0;
  std::vector<MRolerAndCh> roles;

  void marshal(sox::Pack& p) const override {
    p << uid << nick << sign << subSid << extra1 << extra2 << byteAttr << roles;
  }
  void unmarshal(const sox::Unpack& up) override {
    up >> uid >> nick >> sign >> subSid >> extra1 >> extra2 >> byteAttr >> roles;
  }
};

// Members added or changed, members gone, moves (uid, sub-channel), sub-channels removed, and
// the uids whose user flag becomes 1 and 0.
struct PPushSessData : public sox::Marshallable {
  static constexpr uint32_t uri = uriOf(100, 2);

  std::vector<POnMemberAdd> records;
  std::vector<uint32_t> removedUids;
  std::vector<std::pair<uint32_t, uint32_t>> moves;
  std::vector<uint32_t> removedSubChannels;
  std::vector<uint32_t> flagSet;
  std::vector<uint32_t> flagClear;

  void marshal(sox::Pack& p) const override {
    p << records << removedUids << moves << removedSubChannels << flagSet << flagClear;
  }
  void unmarshal(const sox::Unpack& up) override {
    up >> records >> removedUids >> moves >> removedSubChannels >> flagSet >> flagClear;
  }
};

// The member ids of the channel, per sub-channel in ascending id (a repeated sub-channel keeps
// its first list).
struct PPushPartnerIDs : public sox::Marshallable {
  static constexpr uint32_t uri = uriOf(853, 2);

  std::map<uint32_t, std::vector<uint32_t>> channels;

  void marshal(sox::Pack& p) const override { p << channels; }
  void unmarshal(const sox::Unpack& up) override { up >> channels; }
};

// Asks for the information of at most 50 users.
struct PQuerySpecPartnerInfos : public sox::Marshallable {
  static constexpr uint32_t uri = uriOf(854, 2);
  static constexpr uint32_t kKind = 1;

  uint32_t uid = 0;
  uint32_t subSid = 0;
  uint32_t sid = 0;
  uint32_t sequence = 0;
  uint32_t kind = kKind;
  std::vector<uint32_t> uids;
  std::vector<uint32_t> extra;

  void marshal(sox::Pack& p) const override {
    p << uid << subSid << sid << sequence << kind << uids << extra;
  }
  void unmarshal(const sox::Unpack& up) override {
    up >> uid >> subSid >> sid >> sequence >> kind >> uids >> extra;
  }
};

// The answer: the lists of a member-change push, then one word the client does not read.
struct PQuerySpecPartnerInfosRes : public PPushSessData {
  static constexpr uint32_t uri = uriOf(855, 2);

  uint32_t trailer = 0;

  void marshal(sox::Pack& p) const override {
    PPushSessData::marshal(p);
    p << trailer;
  }
  void unmarshal(const sox::Unpack& up) override {
    PPushSessData::unmarshal(up);
    up >> trailer;
  }
};

// A sub-channel was added by actorUid, with its properties.
struct POnSubChannelAdd : public sox::Marshallable {
  static constexpr uint32_t uri = uriOf(33, 2);

  uint32_t subSid = 0;
  sox::Properties properties;
  uint32_t actorUid = 0;

  void marshal(sox::Pack& p) const override { p << subSid << properties << actorUid; }
  void unmarshal(const sox::Unpack& up) override { up >> subSid >> properties >> actorUid; }
};

// A sub-channel was removed by actorUid; the two channel ids are told to the host in order.
struct POnSubChannelRemove : public sox::Marshallable {
  static constexpr uint32_t uri = uriOf(34, 2);

  uint32_t channelA = 0;
  uint32_t channelB = 0;
  uint32_t actorUid = 0;

  void marshal(sox::Pack& p) const override { p << channelA << channelB << actorUid; }
  void unmarshal(const sox::Unpack& up) override { up >> channelA >> channelB >> actorUid; }
};

// The new orders of sub-channels, (sub-channel, order) each.
struct PSyncSubSessionOrderRes : public sox::Marshallable {
  static constexpr uint32_t uri = uriOf(77, 7);

  uint32_t reserved = 0;
  std::vector<std::pair<uint32_t, uint32_t>> orders;

  void marshal(sox::Pack& p) const override { p << reserved << orders; }
  void unmarshal(const sox::Unpack& up) override { up >> reserved >> orders; }
};

// Moves the local user from one sub-channel to another; text is UTF-8 (a password or note).
struct PChangeFolder : public sox::Marshallable {
  static constexpr uint32_t uri = uriOf(98, 2);  // 25090

  uint32_t from = 0;
  uint32_t to = 0;
  std::string text;

  void marshal(sox::Pack& p) const override { p << from << to << text; }
  void unmarshal(const sox::Unpack& up) override { up >> from >> to >> text; }
};

}  // namespace protocol::session
