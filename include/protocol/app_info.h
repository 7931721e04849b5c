// What the session tells its host about the apps of a joined channel: the record of an app that
// was added, and the results of the app manager's add and delete requests.
//
// Byte strings (std::string) are handed on as the servers sent them; wide text is UTF-16.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace protocol::session {

// One version entry of an app.
struct AppVersion {
  uint32_t value1 = 0;
  uint32_t value2 = 0;
  uint32_t value3 = 0;
  std::string text1;  // UTF-8
  std::u16string text2;
};

// An app that an app server added (ISessionWatcher slot 32).
struct AppInfo {
  uint32_t appId = 0;
  std::u16string text1;
  std::u16string text2;
  uint32_t value = 0;
  std::vector<AppVersion> versions;
  bool flag = false;
};

// A version entry of an app as the app manager lists it.
struct PluginVersionInfo {
  uint32_t value1 = 0;
  std::string text1;
  std::string text2;
  std::string text3;
  uint32_t value2 = 0;
  uint32_t value3 = 0;
  std::string text4;
};

// An app as the app manager lists it, with the app servers that serve it.
struct PluginAppInfo {
  uint32_t appId = 0;
  std::string text1;
  std::string text2;
  std::string text3;
  uint32_t value1 = 0;
  uint16_t value2 = 0;
  uint16_t value3 = 0;
  uint16_t value4 = 0;
  std::vector<PluginVersionInfo> versions;
  uint32_t value5 = 0;
  bool flag = false;
  std::vector<uint64_t> serverIds;
  uint16_t sdkVersion = 0;  // 2 or 3: how the session talks to the app's servers
  std::string text4;
};

// An attribute of a channel in the app manager's lists.
struct PluginSidAttrInfo {
  uint32_t value = 0;
  std::string text;
};

// The apps of each channel, and the channels' attributes.
struct PluginSidAppsInfo {
  std::map<uint32_t, std::vector<uint32_t>> appsBySid;  // sid -> app ids
  std::map<uint32_t, PluginSidAttrInfo> attrs;
};

// Apps added by the app manager (ISessionWatcher slot 33).
struct AddAppsResult {
  uint32_t requestValue = 0;
  std::map<uint32_t, PluginAppInfo> packs;  // app id -> app
  PluginSidAppsInfo sidApps;
  std::vector<uint32_t> addedAppIds;  // in the order of the request
  std::string text;
};

// Apps removed by the app manager (ISessionWatcher slot 35).
struct DelAppsResult {
  uint32_t requestValue = 0;
  PluginSidAppsInfo sidApps;
  std::vector<uint32_t> removedAppIds;  // in the order of the request
  std::string text;
};

}  // namespace protocol::session
