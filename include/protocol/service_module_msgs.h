// The messages the service bridge of a session sends to the host's service module. Each travels
// inside a ServiceMsg_CommonMsg (4000) on the service channel, with the session's top sid; the
// host owns the wrapper and the message once it has them.
//
// Icon values: each i32 carries two 12-bit icon ids, bits 0 to 11 and bits 16 to 27. My two
// icon values travel packed as two u32 (first, then second, little-endian): 8 bytes, or an empty
// string when both are 0.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "protocol/module_exchange_msg.h"
#include "protocol/service_proxy_records.h"

namespace protocol {

// 4003: my icon values changed.
struct ServiceMsg_IconUpdated : ModuleExchangeMsg {
  static constexpr int32_t kType = 4003;
  ServiceMsg_IconUpdated() : ModuleExchangeMsg(kType) {}

  std::string icons;  // packed, or empty
};

// 4004: the service addresses a signal proxy sent (35|88), as received; none when the session
// reports a result without a packet.
struct ServiceMsg_ServiceAddr : ModuleExchangeMsg {
  static constexpr int32_t kType = 4004;
  ServiceMsg_ServiceAddr() : ModuleExchangeMsg(kType) {}

  int32_t resCode = 0;
  std::unique_ptr<session::PType2ServiceAddr> addr;  // null: none received
};

// 4005: my own member record arrived.
struct ServiceMsg_NotifyLoadedMe : ModuleExchangeMsg {
  static constexpr int32_t kType = 4005;
  ServiceMsg_NotifyLoadedMe() : ModuleExchangeMsg(kType) {}

  std::string icons;        // packed, or empty
  std::set<uint32_t> uids;  // every member the list knows, and me
};

// 4006: the result of one comparison of what the session and the service module hold.
struct ServiceMsg_NotifyCmpRes : ModuleExchangeMsg {
  static constexpr int32_t kType = 4006;
  // The kinds compared, and what total, countA and countB hold for each.
  static constexpr int32_t kIconValues = 1;         // members, session-only, differing
  static constexpr int32_t kUserValues = 2;         // members, session-only, differing
  static constexpr int32_t kBulletin = 3;           // 0, 0, 0: a bulletin differs
  static constexpr int32_t kChannelProperties = 5;  // state, channel, property key
  static constexpr int32_t kMemberInfos = 6;        // members, session-only, differing
  // The states of kind 5.
  static constexpr int32_t kPropertiesDiffer = 0;
  static constexpr int32_t kChannelSetsDiffer = 1;
  static constexpr int32_t kPropertiesEqual = 2;
  ServiceMsg_NotifyCmpRes() : ModuleExchangeMsg(kType) {}

  int32_t kind = 0;
  int32_t reserved = 0;
  int32_t total = 0;  // kind 5: the state
  int32_t countA = 0;
  int32_t countB = 0;
};

// 4007: the member list has loaded every member's information.
struct ServiceMsg_NotifyLoadedAll : ModuleExchangeMsg {
  static constexpr int32_t kType = 4007;
  ServiceMsg_NotifyLoadedAll() : ModuleExchangeMsg(kType) {}

  std::set<uint32_t> uids;
  bool flag = false;
};

// 4008: I moved to another sub-channel.
struct ServiceMsg_NotifyUserMove : ModuleExchangeMsg {
  static constexpr int32_t kType = 4008;
  ServiceMsg_NotifyUserMove() : ModuleExchangeMsg(kType) {}

  uint32_t subSid = 0;
};

// 4009: the service proxies of the channel and the service types they serve. loginCookie is the
// local user's login cookie, a secret: show or store no more than its length.
struct ServiceMsg_NotifyServiceProxyAddr : ModuleExchangeMsg {
  static constexpr int32_t kType = 4009;
  ServiceMsg_NotifyServiceProxyAddr() : ModuleExchangeMsg(kType) {}

  uint32_t uid = 0;
  uint32_t localUid = 0;  // the uid of the local user record
  uint32_t sid = 0;
  uint8_t inRange = 0;  // the sid lies in the list's range, or the list's own flag
  uint8_t kind = 0;     // the list's kind byte
  std::string loginCookie;
  std::string infoStr1;
  std::string infoStr2;
  int32_t infoInt = 0;
  std::set<uint16_t> serviceTypes;                      // those supported for this channel
  std::map<uint16_t, session::PServiceProxys> proxies;  // by service type
};

// 4010: my nick (text1), sign (text2) or byte attribute (value) changed.
struct ServiceMsg_NotifyUInfoChanged : ModuleExchangeMsg {
  static constexpr int32_t kType = 4010;
  ServiceMsg_NotifyUInfoChanged() : ModuleExchangeMsg(kType) {}

  std::string text1;
  std::string text2;
  int32_t value = 0;
};

// 4011: members added, queried, removed, or to be queried first.
struct ServiceMsg_NotifyPushUids : ModuleExchangeMsg {
  static constexpr int32_t kType = 4011;
  static constexpr uint8_t kAdded = 0;
  static constexpr uint8_t kQueried = 1;
  static constexpr uint8_t kRemoved = 2;
  static constexpr uint8_t kQueryFirst = 3;
  ServiceMsg_NotifyPushUids() : ModuleExchangeMsg(kType) {}

  uint8_t kind = 0;
  std::vector<uint32_t> uids;
};

// 4012: the members' information is loaded; value is the load time in milliseconds.
struct ServiceMsg_NotifyQueryFinished : ModuleExchangeMsg {
  static constexpr int32_t kType = 4012;
  ServiceMsg_NotifyQueryFinished() : ModuleExchangeMsg(kType) {}

  int32_t value = 0;
};

// 4013: the member list asks for the corps information. No payload.
struct ServiceMsg_NotifyGetCorpsInfo : ModuleExchangeMsg {
  static constexpr int32_t kType = 4013;
  ServiceMsg_NotifyGetCorpsInfo() : ModuleExchangeMsg(kType) {}
};

}  // namespace protocol
