// The answer objects of host message 4: the host decodes each answer of its login connection
// into the object of its URI and hands it to the module for the duration of the call.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace protocol::session {

// URIs of the answers (number << 8 | service byte).
inline constexpr int32_t kUriServiceProxyListRes = (15 << 8) | 8;  // 3848
inline constexpr int32_t kUriSessionLbsRes = (281 << 8) | 8;       // 71944
inline constexpr int32_t kUriFindChannelRes = (6 << 8) | 7;        // 1543
inline constexpr int32_t kUriAppsInfoRes = (1003 << 8) | 210;      // 256978

// 281|8: the answer to the lbs request. Strings are UTF-8; the "session" value holds a whole
// proxy-answer packet, header included.
struct PSessionLbsRes4 {
  uint32_t status = 0;
  uint32_t sid = 0;
  uint32_t asid = 0;
  uint32_t appsRequestValue = 0;
  std::map<std::string, std::string> props;
};

// 15|8: the service proxies of a session.
struct PServiceProxyListRes {
  uint32_t sid = 0;
  uint32_t status = 0;
  std::string blob;
};

// 6|7: one channel of a directory search answer.
struct PFindChannelEntry {
  uint32_t channelId = 0;
  std::string name;  // UTF-8
  uint32_t uid = 0;
  uint8_t firstFlag = 0;
  uint8_t secondFlag = 0;
};

struct PFindChannelRes {
  uint16_t requestId = 0;
  uint16_t code = 0;
  std::vector<PFindChannelEntry> entries;
};

// 1003|210: the apps of a session; the session reads the rest of the body.
struct PAppsInfoRes {
  uint32_t sid = 0;
  std::string body;
};

}  // namespace protocol::session
