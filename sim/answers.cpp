/*
 * Turns the channel description, the roster and the listening ports into the bytes the simulated
 * servers send. Most builders fill a protocol struct and leave the bytes to framePacket, which
 * marshals it through bodyOf and puts the header on through frameBody. The lbs, find and apps
 * answers are written field by field and returned as bare bodies, so they still need frameBody;
 * wrapSerial2 and framedAppAdd return whole packets. Nothing is kept between calls: sequence
 * numbers, the uid of an actor and the entry sub-channel all come from the caller.
 */
#include "sim/answers.h"

#include <map>

#include "packing/block_buffer.h"
#include "session/packets/zip_marshal.h"
#include "transport/ip_info.h"

namespace proxysim {

using namespace protocol::session;

// Channel property keys the client reads.
namespace {
constexpr uint16_t kPropName = 256;
// Ids travel as decimal text, so sid 77 is sent as the string "77".
constexpr uint16_t kPropOwnId = 257;
constexpr uint16_t kPropParent = 262;
// Set for sub-channels only, and only by buildChannelInfo.
constexpr uint16_t kPropOrder = 290;
// Keys and area of the proxy candidates: equal keys, so both get the same seed.
constexpr uint16_t kProxyKey = 100;
constexpr uint8_t kProxyNetType = 1;
constexpr uint32_t kProxyArea = 1;
// The role the members hold in the top channel (an ordinary member).
constexpr uint16_t kMemberRole = 25;
}  // namespace

// The bytes are copied out with their length because the buffer dies on return and a body may hold
// zero bytes.
std::string bodyOf(const sox::Marshallable& m) {
  sox::BlockBuffer<> buffer;
  sox::Pack pk(buffer, 0);
  m.marshal(pk);
  return std::string(pk.data(), pk.size());
}

// The header is 10 bytes, little-endian: u32 length at 0, u32 URI at 4, u16 result code at 8. The
// body is appended as it is.
std::string frameBody(uint32_t uri, const std::string& body, uint16_t resCode) {
  std::string out(10, '\0');
  // The length counts the header too: a body of 4 bytes gives 14, an empty one 10.
  sox::storeLe32(out.data(), static_cast<uint32_t>(10 + body.size()));
  sox::storeLe32(out.data() + 4, uri);
  sox::storeLe16(out.data() + 8, resCode);
  out += body;
  return out;
}

std::string framePacket(uint32_t uri, const sox::Marshallable& body, uint16_t resCode) {
  return frameBody(uri, bodyOf(body), resCode);
}

PSessionRes buildProxyAnswer(const SimPorts& ports) {
  PSessionRes res;
  res.resultValue = 0;
  res.version = PSessionRes::kVersion;
  // Each signal port becomes one entry in both lists, so the two lists name the same proxies in
  // the same order.
  for (uint16_t port : ports.signal) {
    proxyInfo p;
    p.ip = kLoopbackIp;
    p.key = kProxyKey;
    p.netType = kProxyNetType;
    p.tcpPorts = {port};
    res.signalProxies.push_back(p);

    proxyInfo3 c;
    c.ip = kLoopbackIp;
    c.key = kProxyKey;
    c.netType = kProxyNetType;
    c.areaCode = kProxyArea;
    c.tcpPorts = {port};
    res.proxies3.push_back(c);
  }
  res.moduleVersions = {{kModuleId, kModuleVersion}};
  return res;
}

PServiceProxyAddrList2 buildServiceProxyList(const SimPorts& ports,
                                             const std::set<uint16_t>& types) {
  PServiceProxyAddrList2 list;
  // Without types the default-constructed list goes out, with neither kind nor value range set.
  if (types.empty())
    return list;
  list.kind = 1;
  list.serviceTypes = types;
  PServiceProxyAddr proxy;
  proxy.ip = kLoopbackIp;
  proxy.firstPorts = {ports.signal[0]};
  for (uint16_t type : types) {
    list.proxiesA[type].proxies = {proxy};
    list.proxiesB[type].proxies = {proxy};
    // The pair spans the whole 32-bit range, as value1 and value2 do for the list.
    list.pairsByType[type] = {0, 0xFFFFFFFF};
  }
  list.value1 = 0;
  list.value2 = 0xFFFFFFFF;
  return list;
}

// Every type gets the same address, on the first signal port only; an empty set gives an empty
// map.
PType2ServiceAddr buildServiceAddrs(const SimPorts& ports, const std::set<uint16_t>& types) {
  PType2ServiceAddr addrs;
  PServiceAddr addr;
  addr.ip = kLoopbackIp;
  addr.ports = {ports.signal[0]};
  for (uint16_t type : types)
    addrs.addrs[type].firstList = {addr};
  return addrs;
}

std::string buildLbsAnswerBody(uint32_t status, uint32_t sid, uint32_t asid,
                               uint32_t appsRequestValue,
                               const std::vector<std::pair<std::string, std::string>>& values) {
  sox::BlockBuffer<> buffer;
  sox::Pack pk(buffer, 0);
  pk.push_uint32(status).push_uint32(sid).push_uint32(asid).push_uint32(appsRequestValue);
  // The count and the pairs are written by hand in the layout of a map. The vector is neither
  // sorted nor checked for duplicate keys, so its order is the order on the wire.
  pk.push_uint32(static_cast<uint32_t>(values.size()));
  for (const auto& [key, value] : values) {
    pk.push_varstr(key);
    pk.push_varstr32(value);
  }
  return std::string(pk.data(), pk.size());
}

// loginValue is sent whatever the kind is, also when the login is refused.
PLoginSignalProxyRes buildLoginAnswer(uint32_t loginValue, uint8_t kind) {
  PLoginSignalProxyRes res;
  res.loginValue = loginValue;
  res.resultKind = kind;
  return res;
}

PSessionDirect4 buildRedirect(uint16_t port) {
  PSessionDirect4 d;
  // The port goes into the list that buildMediaProxyInfo fills with TCP ports; the UDP list stays
  // empty.
  d.signalProxies.push_back(IpInfo(kLoopbackIp, {port}, {}));
  return d;
}

POnGetMediaProxyInfo buildMediaProxyInfo(const std::vector<MediaPorts>& live) {
  POnGetMediaProxyInfo info;
  // Stops at whichever ends first: of three live proxies the third is left out, one gives a list
  // of one, and none an empty list.
  for (size_t i = 0; i < live.size() && i < kListedMediaProxies; ++i)
    info.proxies.push_back(IpInfo(live[i].ip, {live[i].tcp}, {live[i].udp}));
  return info;
}

PGetAllMediaProxyInfoRes buildAllMediaProxyInfo(const std::vector<MediaPorts>& live) {
  PGetAllMediaProxyInfoRes info;
  for (const MediaPorts& m : live) {
    MediaProxyInfo proxy;
    proxy.ip = m.ip;
    proxy.tcpPorts = {m.tcp};
    proxy.udpPorts = {m.udp};
    proxy.ispId = m.isp;
    info.proxies.push_back(proxy);
  }
  return info;
}

POnGetSignalProxyInfo buildSignalProxyInfo(const SimPorts& ports) {
  POnGetSignalProxyInfo info;
  for (uint16_t port : ports.signal)
    info.proxies.push_back(IpInfo(kLoopbackIp, {port}, {}));
  return info;
}

PGetChannelInfoRes buildChannelInfo(const ChannelConfig& channel, uint32_t entrySubSid) {
  PGetChannelInfoRes info;
  info.sid = channel.sid;
  info.entrySubSid = entrySubSid;
  sox::Properties top;
  top.props[kPropName] = channel.name;
  top.props[kPropOwnId] = std::to_string(channel.sid);
  info.properties.props[channel.sid] = top;
  // The top channel is listed first, ahead of its sub-channels.
  info.subChannelIds.push_back(channel.sid);
  uint32_t order = 0;
  for (const SubChannel& s : channel.subChannels) {
    sox::Properties p;
    p.props[kPropName] = s.name;
    p.props[kPropOwnId] = std::to_string(s.id);
    // A parent of 0 in the channel description means the top channel, so the sid is sent in its
    // place.
    p.props[kPropParent] = std::to_string(s.parent == 0 ? channel.sid : s.parent);
    // One counter runs over all sub-channels in file order, whatever their parent: the first gets
    // "0", the second "1".
    p.props[kPropOrder] = std::to_string(order++);
    info.properties.props[s.id] = p;
    info.subChannelIds.push_back(s.id);
  }
  // Runs last so that properties of the channel file win over the derived ones: a value given for
  // key 256 replaces the name set above. An id that is no known channel gets a property entry here
  // but is not added to subChannelIds.
  for (const auto& [id, bag] : channel.props) {
    for (const auto& [key, value] : bag)
      info.properties.props[id].props[key] = value;
  }
  for (const AuthStatement& a : channel.auths)
    info.authCodes.emplace_back(a.roleA, a.roleB, a.code);
  return info;
}

POnSyncManagers buildManagers(const ChannelConfig& channel, uint32_t channelId) {
  POnSyncManagers answer;
  answer.channelId = channelId;
  for (const Manager& m : channel.managers) {
    // Only managers of exactly this channel count; those of its parent are not inherited. With no
    // match the answer still carries the channel id and an empty list.
    if (m.channel != channelId)
      continue;
    PRolerMini r;
    r.uid = m.uid;
    r.nick = m.nick;
    r.role = m.role;
    answer.managers.push_back(r);
  }
  return answer;
}

// Groups come into being with their first member, so a sub-channel nobody is in has no entry.
PPushPartnerIDs buildPartnerIds(const Roster& present) {
  PPushPartnerIDs ids;
  for (const Member& m : present.members())
    ids.channels[m.subSid].push_back(m.uid);
  return ids;
}

POnMemberAdd memberRecord(const Member& m, uint32_t sid, const std::vector<RoleStatement>& roles) {
  POnMemberAdd r;
  r.uid = m.uid;
  r.nick = m.nick;
  r.subSid = m.subSid;
  // The same value as AdminRules::kMemberRole; the two must change together, or the lists would
  // show another role than the one requests are judged by.
  r.roles.push_back({sid, kMemberRole});
  for (const RoleStatement& statement : roles) {
    // Statements are appended, not merged: a user with role 100 in the top channel gets {sid, 25}
    // followed by {sid, 100}.
    if (statement.uid == m.uid)
      r.roles.push_back({statement.channel, statement.role});
  }
  return r;
}

PQuerySpecPartnerInfosRes buildUserInfos(const Roster& present, const std::vector<uint32_t>& uids,
                                         uint32_t sid, const std::vector<RoleStatement>& roles) {
  PQuerySpecPartnerInfosRes res;
  for (uint32_t uid : uids) {
    // A uid that is not present is skipped without a trace, so the answer can be shorter than the
    // request; a uid asked twice gets two records.
    if (const Member* m = present.find(uid))
      res.records.push_back(memberRecord(*m, sid, roles));
  }
  return res;
}

PPushSessData buildResyncPush(const Roster& present, uint32_t sid,
                              const std::vector<RoleStatement>& roles) {
  PPushSessData push;
  push.records.reserve(present.size());
  for (const Member& m : present.members())
    push.records.push_back(memberRecord(m, sid, roles));
  return push;
}

POnSubChannelAdd buildSubChannelAdd(const SubChannel& sub, uint32_t sid, uint32_t actorUid) {
  POnSubChannelAdd add;
  add.subSid = sub.id;
  add.properties.props[kPropName] = sub.name;
  add.properties.props[kPropOwnId] = std::to_string(sub.id);
  // The parent follows the same rule as in buildChannelInfo, so both packets describe a
  // sub-channel alike, except that no order is sent here.
  add.properties.props[kPropParent] = std::to_string(sub.parent == 0 ? sid : sub.parent);
  add.actorUid = actorUid;
  return add;
}

// innerPacket must already be framed: it keeps its own header inside the outer one.
std::string wrapSerial2(uint32_t seq, const std::string& innerPacket) {
  sox::BlockBuffer<> buffer;
  sox::Pack pk(buffer, 0);
  pk.push_uint32(seq).push_varstr32(innerPacket);
  return frameBody(uriOf(834, 2), std::string(pk.data(), pk.size()));
}

std::string buildFindAnswerBody(const ChannelConfig& channel, const PFindChannel& request) {
  // A channel without members is listed under uid 0.
  const uint32_t owner = channel.members.empty() ? 0 : channel.members.front().uid;
  std::vector<DirectoryEntry> all{{channel.sid, owner, 0, 0, channel.name}};
  for (const SubChannel& s : channel.subChannels)
    all.push_back({s.id, owner, 0, 0, s.name});
  all.insert(all.end(), channel.directory.begin(), channel.directory.end());

  auto nameMatches = [&](const std::string& name) {
    // An empty search name would be found in every string, so it is made to match nothing. The
    // comparison is a case-sensitive substring search.
    return !request.name.empty() && name.find(request.name) != std::string::npos;
  };
  auto matches = [&](const DirectoryEntry& e) {
    switch (request.kind) {
      case PFindChannel::kById:
        return e.id == request.channelId;
      case PFindChannel::kByName:
        return nameMatches(e.name);
      case PFindChannel::kByIds:
        // The search goes over entries, not over the asked ids, so an entry is found once even
        // when two of the ids are equal.
        return e.id == request.id1 || e.id == request.id2 || e.id == request.id3;
      case PFindChannel::kByIdAndName:
        // The combined search takes its id from id1; channelId is used by kById alone.
        return e.id == request.id1 && nameMatches(e.name);
      default:
        return false;
    }
  };
  // These pointers lead into `all`, which must not grow from here on. The matches are collected
  // first because their number is written ahead of them.
  std::vector<const DirectoryEntry*> found;
  for (const DirectoryEntry& e : all) {
    if (matches(e))
      found.push_back(&e);
  }
  sox::BlockBuffer<> buffer;
  sox::Pack pk(buffer, 0);
  pk.push_uint16(request.requestId).push_uint16(found.empty() ? 404 : 200);
  pk.push_uint32(static_cast<uint32_t>(found.size()));
  for (const DirectoryEntry* e : found) {
    pk.push_uint32(e->id).push_varstr(e->name).push_uint32(e->uid);
    pk.push_uint8(e->firstFlag).push_uint8(e->secondFlag);
  }
  return std::string(pk.data(), pk.size());
}

// Reads the same fields for each kind as buildFindAnswerBody does, so the log shows what was
// really compared; a new kind needs a case in both.
std::string describeFind(const PFindChannel& request) {
  const std::string id = "request " + std::to_string(request.requestId) + ", ";
  const std::string name = "name \"" + request.name + "\"";
  switch (request.kind) {
    case PFindChannel::kById:
      return id + "by id " + std::to_string(request.channelId);
    case PFindChannel::kByName:
      return id + "by name, " + name;
    case PFindChannel::kByIds:
      return id + "by ids " + std::to_string(request.id1) + " " + std::to_string(request.id2) +
             " " + std::to_string(request.id3);
    case PFindChannel::kByIdAndName:
      return id + "by id " + std::to_string(request.id1) + " and " + name;
    default:
      return id + "of unknown kind " + std::to_string(request.kind);
  }
}

std::string buildAppsAnswerBody(uint32_t sid, uint32_t requestValue,
                                const std::vector<SimApp>& apps) {
  if (!apps.empty()) {
    // The packs compressed, the sid list plain.
    ovraplugin::appMgr::PluginAppPackMap packs;
    PAddAppReq req;
    req.requestValue = requestValue;
    for (const SimApp& app : apps) {
      // The map is keyed by id, so an app given twice has one pack, the later version winning,
      // while its id stands twice in appIds.
      PluginAppInfo& info = packs.packs[app.id];
      info.appId = app.id;
      info.text1 = "app " + std::to_string(app.id);
      info.serverIds = {appServerId(app.id)};
      info.sdkVersion = static_cast<uint16_t>(app.version);
      req.appIds.push_back(app.id);
    }
    const std::string plain = packs.packToString();
    zipBody(plain.data(), plain.size(), req.packText);
    req.packZipped = 1;
    // The length before compression, not the size of packText.
    req.packLength = static_cast<uint32_t>(plain.size());
    req.sidListText = ovraplugin::appMgr::PluginSid2AppsMap{}.packToString();
    req.sidListLength = static_cast<uint32_t>(req.sidListText.size());
    sox::BlockBuffer<> buffer;
    sox::Pack pk(buffer, 0);
    pk.push_uint32(sid);
    return std::string(pk.data(), pk.size()) + req.packToString();
  }
  // An empty map marshals as its zero count.
  const std::string emptyMap(4, '\0');
  sox::BlockBuffer<> buffer;
  sox::Pack pk(buffer, 0);
  pk.push_uint32(sid);
  pk.push_uint32(requestValue).push_varstr32(emptyMap).push_varstr32(emptyMap);
  pk.push_uint32(0);                                   // app ids
  // The length is that of the 4-byte empty map.
  pk.push_uint8(0).push_uint32(emptyMap.size());       // pack not zipped
  pk.push_uint8(0).push_uint32(emptyMap.size());       // sid list not zipped
  pk.push_uint32(0).push_uint32(0).push_varstr32("");  // ids, value, text
  return std::string(pk.data(), pk.size());
}

uint64_t appServerId(uint32_t appId) {
  // Bit 32 is set and the app id fills the low half: app 5 gives 4294967301. The 1 must be 64 bits
  // wide for the shift to be defined.
  return uint64_t{1} << 32 | appId;
}

PUserMsg3 buildAppMsgV2(uint32_t appId, uint32_t seq, uint8_t type, const std::string& data) {
  AppServerMsgHead head;
  head.sequence = seq;
  head.type = type;
  head.appId = appId;
  PUserMsg3 msg;
  msg.serverId = appServerId(appId);
  msg.platformFlag = PUserMsg3::kAppPlatform;
  // The head is packed straight in front of the data inside the payload, whereas buildAppMsgV3
  // carries sequence and type as fields of the message itself.
  msg.payload = head.packToString() + data;
  return msg;
}

PAppMsgToClient buildAppMsgV3(uint32_t appId, uint32_t seq, uint16_t type,
                              const std::string& data) {
  PAppMsgToClient msg;
  msg.appId = appId;
  msg.serverId = appServerId(appId);
  msg.sequence = seq;
  msg.appMsgType = type;
  msg.data = data;
  return msg;
}

std::string framedAppAdd(const SimApp& app, uint32_t seq) {
  const std::string name = "app " + std::to_string(app.id);
  // Only version 2 takes this path; any other value gets the version 3 message. The pack and the
  // message around it change together.
  if (app.version == 2) {
    AppInfoPack pack;
    pack.appId = app.id;
    pack.serverId = appServerId(app.id);
    pack.text1 = name;
    return framePacket(PUserMsg3::uri, buildAppMsgV2(app.id, seq, kAppMsgAdd, pack.packToString()));
  }
  AppInfoPack3 pack;
  pack.appId = app.id;
  pack.serverIds = {appServerId(app.id)};
  pack.text1 = name;
  return framePacket(PAppMsgToClient::uri,
                     buildAppMsgV3(app.id, seq, kAppMsgAdd, pack.packToString()));
}

}  // namespace proxysim
