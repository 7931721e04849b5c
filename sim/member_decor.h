// The members' decoration the simulator serves: VIP information and the users on mobile
// clients from the channel file, and the icon values a member announces for itself.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace proxysim {

// `vip UID LEVEL VALUE [KEY=TEXT]...`: one user's VIP level (0 to 255), value and properties.
struct VipStatement {
  uint32_t uid = 0;
  uint8_t level = 0;
  uint32_t value = 0;
  std::map<uint16_t, std::string> properties;
};

struct ChannelDecor {
  std::vector<VipStatement> vips;
  // `mobile UID`
  std::set<uint32_t> mobiles;
  bool empty() const { return vips.empty() && mobiles.empty(); }
};

// Reads a `vip` or `mobile` statement (the words after the first) into decor. False with the
// reason in `error` when it is malformed.
bool isDecorStatement(const std::string& word);
bool parseDecorStatement(const std::string& word, std::istringstream& in, ChannelDecor& decor,
                         std::string& error);

// Framed pushes: 90|2 with every VIP statement, 91|2 with every mobile uid (none when empty).
std::vector<std::string> decorPushes(const ChannelDecor& decor);

// The framed 176|2 everybody hears when a member announces one of its icon values (the body of
// the PUserGaming2 it sent inside 150|2); empty when the body is broken or the value of no kind.
std::string iconNoticeFor(const std::string& gamingBody, uint32_t senderUid);

// A framed packet inside 112|88, as a service proxy sends a server push down.
std::string dlWrapped(const std::string& framed);

}  // namespace proxysim
