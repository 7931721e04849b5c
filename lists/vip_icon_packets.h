// The members' decoration on the wire: VIP information, the users on mobile clients, and the
// two icon values of each user.
//
// Integers are little-endian; a short string is a u16 length then its bytes; a list, set or map
// is a u32 count, then the elements in order. A count is never used to reserve memory: a count
// larger than the data fails at the first missing element.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "packing/pack.h"
#include "transport/link_packets.h"

namespace protocol::session {

// One user's VIP information, carried as the bytes of a short string inside PPushSessVipInfo.
struct UserVipInfo : public sox::Marshallable {
  uint8_t level = 0;
  uint32_t value = 0;
  uint8_t secondByte = 0;  // read, not used
  std::map<uint16_t, std::string> properties;

  void marshal(sox::Pack& p) const override;
  void unmarshal(const sox::Unpack& up) override;
  // What a user info keeps of it (the second byte is not compared).
  bool sameAs(uint8_t otherLevel, uint32_t otherValue,
              const std::map<uint16_t, std::string>& otherProperties) const {
    return level == otherLevel && value == otherValue && properties == otherProperties;
  }
};

// The VIP information of some users: (uid, the bytes of a UserVipInfo), each entry decoded on
// its own so that one broken entry leaves the others.
struct PPushSessVipInfo : public sox::Marshallable {
  static constexpr uint32_t uri = uriOf(90, 2);  // 23042

  std::vector<std::pair<uint32_t, std::string>> entries;

  void marshal(sox::Pack& p) const override;
  void unmarshal(const sox::Unpack& up) override;
};

// The users on mobile clients.
struct PPushSessMobileUserList : public sox::Marshallable {
  static constexpr uint32_t uri = uriOf(91, 2);  // 23298

  std::set<uint32_t> uids;

  void marshal(sox::Pack& p) const override;
  void unmarshal(const sox::Unpack& up) override;
};

// One icon value of a user; the client also sends its own inside PUserMessage (150|2), leaving
// the third word 0.
struct PUserGaming2 : public sox::Marshallable {
  static constexpr uint32_t uri = uriOf(155, 2);  // 39682

  uint32_t uid = 0;
  uint32_t value = 0;
  uint32_t unused = 0;  // not read

  void marshal(sox::Pack& p) const override;
  void unmarshal(const sox::Unpack& up) override;
};

// (uid, icon value) as the servers push them.
using UserIconList = std::vector<std::pair<uint32_t, uint32_t>>;

// The kind-0 icon values of some users.
struct PNotifyUserGaming2 : public sox::Marshallable {
  static constexpr uint32_t uri = uriOf(156, 2);  // 39938

  UserIconList values;

  void marshal(sox::Pack& p) const override;
  void unmarshal(const sox::Unpack& up) override;
};

// The kind-0 values of some users, then the kind-1 values of some users.
struct PNotifyUserGaming3 : public sox::Marshallable {
  static constexpr uint32_t uri = uriOf(176, 2);  // 45058

  UserIconList kind0;
  UserIconList kind1;

  void marshal(sox::Pack& p) const override;
  void unmarshal(const sox::Unpack& up) override;
};

}  // namespace protocol::session
