// The host's record of a sub-channel to create, for ISession::createSubChannel. The session
// reads the fields in this order; the meaning of the two flags is the host's.
#pragma once

#include <cstdint>
#include <string>

namespace protocol::session {

struct SubChannelRecord {
  std::u16string name;
  uint8_t flagA = 0;
  uint8_t flagB = 0;
  std::u16string password;
  std::string text3;
  std::u16string parentKey;  // the parent channel's key text
  // Carried for the host; the session always creates sub-channels of kind 1 and reads it not.
  int32_t kind = 0;
};

}  // namespace protocol::session
