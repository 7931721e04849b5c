// The messages of the host's service module for one session: the inner message of host message
// 1000 (HostMsg_ServiceMsg). The host builds and keeps them; the module reads them during the
// call only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "packing/out_packet.h"
#include "protocol/module_exchange_msg.h"

namespace protocol {

// One member's information as the service module knows it: nick (text1) and sign (text2) in
// UTF-8, the byte attribute (value1) and a further value of the host's (value2).
struct ServiceMemberInfo {
  ServiceMemberInfo() = default;
  ServiceMemberInfo(uint32_t u, std::string t1, std::string t2, int32_t v1, int32_t v2)
      : uid(u), text1(std::move(t1)), text2(std::move(t2)), value1(v1), value2(v2) {}
  virtual ~ServiceMemberInfo() = default;
  ServiceMemberInfo(const ServiceMemberInfo&) = default;
  ServiceMemberInfo& operator=(const ServiceMemberInfo&) = default;

  uint32_t uid = 0;
  std::string text1;
  std::string text2;
  int32_t value1 = 0;
  int32_t value2 = 0;
};

// A member of a corps: blob is a marshalled corpsservice::UserAdditionProperty
// (protocol/service_proxy_records.h) whose key 1 holds the member's title.
struct CorpsMemberInfo {
  CorpsMemberInfo() = default;
  CorpsMemberInfo(uint32_t u, int32_t v, std::string b) : uid(u), value(v), blob(std::move(b)) {}
  virtual ~CorpsMemberInfo() = default;
  CorpsMemberInfo(const CorpsMemberInfo&) = default;
  CorpsMemberInfo& operator=(const CorpsMemberInfo&) = default;

  uint32_t uid = 0;
  int32_t value = 0;
  std::string blob;
};

struct CorpsInfo {
  std::string name;
  std::vector<CorpsMemberInfo> members;
};

// Corps by their key.
using CorpsMap = std::map<std::string, CorpsInfo>;

// 1002: a packet for the session to send through its signal proxies (after the login only).
struct HostServiceMsg_SendPacket : ModuleExchangeMsg {
  static constexpr int32_t kType = 1002;
  HostServiceMsg_SendPacket() : ModuleExchangeMsg(kType) {}

  std::unique_ptr<core::OutPacket> packet;  // URI and body; null sends nothing
};

// 1003: an event of the service module.
struct HostServiceMsg_Event : ModuleExchangeMsg {
  static constexpr int32_t kType = 1003;
  // Send my icon values to the service proxy.
  static constexpr int32_t kSendIcons = 0;
  // The service module has the members' icon values.
  static constexpr int32_t kIconsReady = 1;
  // Compare the members' two user values now.
  static constexpr int32_t kCompareUserValues = 2;
  // The service module has the members' information.
  static constexpr int32_t kMemberInfosReady = 3;
  // The service module has the channel properties.
  static constexpr int32_t kPropertiesReady = 4;
  HostServiceMsg_Event() : ModuleExchangeMsg(kType) {}
  explicit HostServiceMsg_Event(int32_t e) : ModuleExchangeMsg(kType), event(e) {}

  int32_t event = 0;
};

// 1004: the members' icon values (kind 1) or their two user values (kind 2).
struct HostServiceMsg_UserValues : ModuleExchangeMsg {
  static constexpr int32_t kType = 1004;
  static constexpr int32_t kIconValues = 1;
  static constexpr int32_t kUserValues = 2;
  struct Entry {
    uint32_t uid = 0;
    int32_t first = 0;
    int32_t second = 0;
  };
  HostServiceMsg_UserValues() : ModuleExchangeMsg(kType) {}

  int32_t kind = 0;
  std::vector<Entry> values;
};

// 1005: the bulletin of a channel as the service module has it; with notify set the session's
// watchers hear that uid changed it.
struct HostServiceMsg_Bulletin : ModuleExchangeMsg {
  static constexpr int32_t kType = 1005;
  HostServiceMsg_Bulletin() : ModuleExchangeMsg(kType) {}

  uint8_t notify = 0;
  uint32_t uid = 0;
  uint32_t channel = 0;
  std::u16string bulletin;
};

// 1006: the information of many members.
struct HostServiceMsg_UserInfoList : ModuleExchangeMsg {
  static constexpr int32_t kType = 1006;
  HostServiceMsg_UserInfoList() : ModuleExchangeMsg(kType) {}

  std::vector<ServiceMemberInfo> infos;
  uint8_t flag = 0;
};

// 1007: the information of one member changed.
struct HostServiceMsg_UserInfo : ModuleExchangeMsg {
  static constexpr int32_t kType = 1007;
  HostServiceMsg_UserInfo() : ModuleExchangeMsg(kType) {}

  ServiceMemberInfo info;
};

// 1008: the channel information as the service module has it: the sub-channel ids and the
// properties (key -> UTF-8 value) of each channel.
struct HostServiceMsg_ChannelInfo : ModuleExchangeMsg {
  static constexpr int32_t kType = 1008;
  HostServiceMsg_ChannelInfo() : ModuleExchangeMsg(kType) {}

  uint32_t source = 0;  // the host's; shown in the module's log only
  std::vector<uint32_t> channelIds;
  std::map<uint32_t, std::map<uint16_t, std::string>> properties;
};

// 1010: the corps information anew: what the session knew of corps is forgotten first.
struct HostServiceMsg_CorpsReset : ModuleExchangeMsg {
  static constexpr int32_t kType = 1010;
  HostServiceMsg_CorpsReset() : ModuleExchangeMsg(kType) {}

  uint32_t reserved = 0;  // the host's; not read
  CorpsMap corps;
};

// 1011: more corps information.
struct HostServiceMsg_CorpsInfo : ModuleExchangeMsg {
  static constexpr int32_t kType = 1011;
  HostServiceMsg_CorpsInfo() : ModuleExchangeMsg(kType) {}

  uint32_t reserved = 0;  // the host's; not read
  CorpsMap corps;
};

}  // namespace protocol
