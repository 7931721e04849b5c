// The app manager's requests as tests build them: managed apps, their packs and sid lists as
// the two strings of an add request, and add and delete requests around them.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "session/packets/app_packets.h"

namespace test {

using protocol::session::PAddAppReq;
using protocol::session::PDelAppReq;
using protocol::session::PluginAppInfo;

inline PluginAppInfo managedApp(uint32_t appId, std::vector<uint64_t> servers, uint16_t sdk) {
  PluginAppInfo app;
  app.appId = appId;
  app.text1 = "managed";
  app.serverIds = std::move(servers);
  app.sdkVersion = sdk;
  return app;
}

// The key is const because that is the element type of std::map, which lets the list be assigned
// to the map directly.
inline std::string packsText(
    std::initializer_list<std::pair<const uint32_t, PluginAppInfo>> packs) {
  ovraplugin::appMgr::PluginAppPackMap map;
  map.packs = packs;
  return map.packToString();
}

// Keyed by sid, each with the app ids that belong to it.
inline std::string sidListText(std::map<uint32_t, std::vector<uint32_t>> appsBySid) {
  ovraplugin::appMgr::PluginSid2AppsMap map;
  map.appsBySid = std::move(appsBySid);
  return map.packToString();
}

// Each length is taken from the string already stored in the request, because the parameter has
// been moved from by then and its size can no longer be relied on. The lengths therefore always
// match the texts.
inline PAddAppReq addRequest(std::vector<uint32_t> appIds, std::string packs, std::string sidList) {
  PAddAppReq req;
  req.requestValue = 77;
  req.packText = std::move(packs);
  req.packLength = static_cast<uint32_t>(req.packText.size());
  req.sidListText = std::move(sidList);
  req.sidListLength = static_cast<uint32_t>(req.sidListText.size());
  req.appIds = std::move(appIds);
  req.text = "trailer";
  return req;
}

// Without a sid list the text is empty and its length 0. The request value, 78, differs from the
// 77 of an add request, so a test can tell their answers apart.
inline PDelAppReq delRequest(std::vector<uint32_t> appIds, std::string sidList = "") {
  PDelAppReq req;
  req.requestValue = 78;
  req.sidListText = std::move(sidList);
  req.sidListLength = static_cast<uint32_t>(req.sidListText.size());
  req.appIds = std::move(appIds);
  req.text = "bye";
  return req;
}

}  // namespace test
