// The records and packets of the app platform: what the app servers send (SDK versions 2 and
// 3), what the session sends to them, and the app manager's add and delete requests.
//
// Strings are short (u16 length) unless they are named long (u32 length); a bool reads any
// non-zero byte as true; maps are written in ascending key order and a key read twice keeps its
// first value; u64 fields go low word first.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "packing/pack.h"
#include "protocol/app_info.h"
#include "transport/link_packets.h"

namespace protocol::session {

// The wire forms of the app manager's plain records (protocol/app_info.h): the field order of
// each record lives here, once, for the records below and for the containers that hold them.
sox::Pack& operator<<(sox::Pack& p, const PluginVersionInfo& v);
const sox::Unpack& operator>>(const sox::Unpack& up, PluginVersionInfo& v);
sox::Pack& operator<<(sox::Pack& p, const PluginSidAttrInfo& v);
const sox::Unpack& operator>>(const sox::Unpack& up, PluginSidAttrInfo& v);
sox::Pack& operator<<(sox::Pack& p, const PluginAppInfo& v);
const sox::Unpack& operator>>(const sox::Unpack& up, PluginAppInfo& v);
sox::Pack& operator<<(sox::Pack& p, const PluginSidAppsInfo& v);
const sox::Unpack& operator>>(const sox::Unpack& up, PluginSidAppsInfo& v);

}  // namespace protocol::session

namespace protocol::session {

// A wire record over one of the plain records: its fields and field order are the plain one's.
template <class Plain>
struct PlainRecord : public sox::Marshallable, public Plain {
  void marshal(sox::Pack& p) const override { p << static_cast<const Plain&>(*this); }
  void unmarshal(const sox::Unpack& up) override { up >> static_cast<Plain&>(*this); }
};

}  // namespace protocol::session

namespace ovraplugin::appMgr {

// u32 value1; text1; text2; text3; u32 value2; u32 value3; text4.
using PluginVerItem = protocol::session::PlainRecord<protocol::session::PluginVersionInfo>;
// u32 value; text.
using PluginSidAttr = protocol::session::PlainRecord<protocol::session::PluginSidAttrInfo>;
// u32 app id; text1; text2; text3; u32 value1; u16 value2; u16 value3; u16 value4; versions;
// u32 value5; bool flag; u64 server ids; u16 SDK version; text4.
using PluginAppPack = protocol::session::PlainRecord<protocol::session::PluginAppInfo>;
// sid -> app ids; key -> attribute.
using PluginSid2AppsMap = protocol::session::PlainRecord<protocol::session::PluginSidAppsInfo>;

// The app ids of one channel.
struct PluginSid2Apps : public sox::Marshallable {
  std::vector<uint32_t> appIds;

  void marshal(sox::Pack& p) const override { p << appIds; }
  void unmarshal(const sox::Unpack& up) override { up >> appIds; }
};

// app id -> app.
struct PluginAppPackMap : public sox::Marshallable {
  std::map<uint32_t, protocol::session::PluginAppInfo> packs;

  void marshal(sox::Pack& p) const override { p << packs; }
  void unmarshal(const sox::Unpack& up) override { up >> packs; }
};

}  // namespace ovraplugin::appMgr

namespace protocol::session {

// One version of an app as an app server describes it.
struct VersionItem : public sox::Marshallable {
  uint32_t value1 = 0;
  uint32_t value2 = 0;
  uint32_t value3 = 0;
  std::string text1;  // UTF-8
  std::string text2;  // UTF-8, shown to the host as wide text

  void marshal(sox::Pack& p) const override;
  void unmarshal(const sox::Unpack& up) override;
};

// An app as an SDK version 2 server adds or deletes it: its one server.
struct AppInfoPack : public sox::Marshallable {
  uint32_t appId = 0;
  uint64_t serverId = 0;
  std::string text1;
  std::string text2;
  uint32_t value = 0;
  std::vector<VersionItem> versions;
  bool flag = false;

  void marshal(sox::Pack& p) const override;
  void unmarshal(const sox::Unpack& up) override;
};

// An app as an SDK version 3 server adds or deletes it: every server of the app.
struct AppInfoPack3 : public sox::Marshallable {
  uint32_t appId = 0;
  std::vector<uint64_t> serverIds;
  std::string text1;
  std::string text2;
  uint32_t value = 0;
  std::vector<VersionItem> versions;
  bool flag = false;

  void marshal(sox::Pack& p) const override;
  void unmarshal(const sox::Unpack& up) override;
};

// The servers of an app after an SDK version 3 server update.
struct PAppSdkInfo : public sox::Marshallable {
  std::vector<uint64_t> serverIds;

  void marshal(sox::Pack& p) const override { p << serverIds; }
  void unmarshal(const sox::Unpack& up) override { up >> serverIds; }
};

// The host's record of an app added by an app server.
AppInfo appInfoOf(const AppInfoPack& pack);
AppInfo appInfoOf(const AppInfoPack3& pack);

// --- SDK version 2: app messages travel as the long payload of PUserMsg3.

// Both directions. The payload is app-platform data when the platform flag is 1.
struct PUserMsg3 : public sox::Marshallable {
  static constexpr uint32_t uri = uriOf(10100, 2);  // 2585602
  static constexpr uint16_t kAppPlatform = 1;

  std::vector<uint32_t> listA;  // carried
  std::vector<uint32_t> listB;  // carried
  uint64_t serverId = 0;
  uint32_t value1 = 0;  // carried
  uint16_t platformFlag = 0;
  uint32_t value2 = 0;  // carried
  uint32_t value3 = 0;  // carried
  std::string payload;  // long

  void marshal(sox::Pack& p) const override;
  void unmarshal(const sox::Unpack& up) override;
};

// App message types, in both SDK versions.
inline constexpr uint8_t kAppMsgDelete = 2;
inline constexpr uint8_t kAppMsgData = 3;
inline constexpr uint8_t kAppMsgAdd = 4;
inline constexpr uint8_t kAppMsgServerUpdate = 5;  // SDK version 3 only

// The start of an app server's payload; by type there follow an AppInfoPack (2 and 4) or an
// AppServerData (3).
struct AppServerMsgHead : public sox::Marshallable {
  uint32_t sequence = 0;
  uint8_t type = 0;
  uint32_t appId = 0;

  void marshal(sox::Pack& p) const override { p << sequence << type << appId; }
  void unmarshal(const sox::Unpack& up) override { up >> sequence >> type >> appId; }
};

// The app data in an app server's payload of type 3.
struct AppServerData : public sox::Marshallable {
  uint32_t value1 = 0;  // not read
  uint32_t value2 = 0;  // not read
  std::string data;

  void marshal(sox::Pack& p) const override { p << value1 << value2 << data; }
  void unmarshal(const sox::Unpack& up) override { up >> value1 >> value2 >> data; }
};

// The payload of the session's app message to an SDK version 2 server. The data is a short
// string: 65,535 bytes at most.
struct AppClientMsg : public sox::Marshallable {
  uint32_t counter = 0;
  uint8_t type = kAppMsgData;
  uint32_t appId = 0;
  uint32_t uid = 0;
  uint32_t sid = 0;
  std::string data;

  void marshal(sox::Pack& p) const override { p << counter << type << appId << uid << sid << data; }
  void unmarshal(const sox::Unpack& up) override {
    up >> counter >> type >> appId >> uid >> sid >> data;
  }
};

// --- SDK version 3.

// An app server's message. The long data is, by type: 2 and 4 an AppInfoPack3, 3 the app data
// itself, 5 a PAppSdkInfo.
struct PAppMsgToClient : public sox::Marshallable {
  static constexpr uint32_t uri = uriOf(10200, 2);  // 2611202

  uint16_t value1 = 0;         // carried
  std::vector<uint32_t> list;  // carried
  uint32_t value2 = 0;         // carried
  uint32_t appId = 0;
  uint64_t serverId = 0;
  uint64_t value3 = 0;  // carried
  uint32_t value4 = 0;  // carried
  uint32_t value5 = 0;  // carried
  uint32_t sequence = 0;
  uint16_t appMsgType = 0;
  std::string data;  // long

  void marshal(sox::Pack& p) const override;
  void unmarshal(const sox::Unpack& up) override;
};

// The session's app message to the servers of an SDK version 3 app.
struct PAppMsgToSDK : public sox::Marshallable {
  static constexpr uint32_t uri = uriOf(10201, 2);  // 2611458

  uint32_t topSid = 0;
  uint32_t senderUid = 0;
  uint32_t appId = 0;
  uint32_t counter = 0;
  uint64_t value = 0;  // 0 when sent
  std::vector<uint64_t> serverIds;
  uint32_t value2 = 0;  // 0 when sent
  std::string text;     // empty when sent
  std::string data;     // long

  void marshal(sox::Pack& p) const override;
  void unmarshal(const sox::Unpack& up) override;
  // The bytes of the marshalled body.
  uint64_t bodySize() const;
};

// --- The app manager's requests (service byte 210).

// Apps to add. packText holds a PluginAppPackMap and sidListText a PluginSid2AppsMap; each is
// zlib-compressed when its zipped byte is non-zero, and its length is then the expanded size.
struct PAddAppReq : public sox::Marshallable {
  static constexpr uint32_t uri = uriOf(1003, 210);  // 256978

  uint32_t requestValue = 0;
  std::string packText;     // long
  std::string sidListText;  // long
  std::vector<uint32_t> appIds;
  uint8_t packZipped = 0;
  uint32_t packLength = 0;
  uint8_t sidListZipped = 0;
  uint32_t sidListLength = 0;
  std::set<uint32_t> ids;  // decoded, not read
  uint32_t value = 0;      // decoded, not read
  std::string text;        // long

  void marshal(sox::Pack& p) const override;
  void unmarshal(const sox::Unpack& up) override;
};

// Apps to remove; sidListText as in PAddAppReq.
struct PDelAppReq : public sox::Marshallable {
  static constexpr uint32_t uri = uriOf(1005, 210);  // 257490

  uint32_t requestValue = 0;
  std::string sidListText;  // long
  std::vector<uint32_t> appIds;
  uint8_t sidListZipped = 0;
  uint32_t sidListLength = 0;
  std::string text;  // long

  void marshal(sox::Pack& p) const override;
  void unmarshal(const sox::Unpack& up) override;
};

}  // namespace protocol::session
