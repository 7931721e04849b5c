// The packets the simulated servers send, built from the channel description and the ports the
// servers listen on. Pure functions: the servers call them on their thread and tests call them
// directly.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "lists/member_list_packets.h"
#include "session/packets/app_packets.h"
#include "session/packets/channel_info_packets.h"
#include "session/packets/find_channel_packets.h"
#include "session/packets/login_packets.h"
#include "session/packets/proxy_packets.h"
#include "session/packets/role_packets.h"
#include "session/packets/service_proxy_packets.h"
#include "sim/channel_config.h"
#include "sim/roster.h"
#include "sim/sim_packets.h"

namespace proxysim {

// The module version the simulator asks for: the one the module is, so the check passes.
inline constexpr uint32_t kModuleVersion = 3570301;
// The module id named in the answer's version list.
inline constexpr uint32_t kModuleId = 401;
// The result kind of an accepted signal login: any kind but 0, 1 and 2 accepts.
inline constexpr uint8_t kLoginAccepted = 3;

// One media proxy: its name, its address (network byte order), its ports and its ISP.
struct MediaPorts {
  std::string name;
  uint32_t ip = 0;
  uint16_t tcp = 0;
  uint16_t udp = 0;
  uint32_t isp = 1;
};

// An app whose server the signal proxies are (--app ID:V), of SDK version 2 or 3.
struct SimApp {
  uint32_t id = 0;
  int version = 2;
};

// Where the servers listen: the login server and the signal proxies on 127.0.0.1, the media
// proxies each on an address of its own.
// One ISP test address: the ISP's id and the address (network byte order) its responder
// answers probes on.
struct IspPorts {
  uint32_t id = 0;
  uint32_t ip = 0;
};

struct SimPorts {
  uint16_t login = 0;
  uint16_t signal[2] = {0, 0};
  std::vector<MediaPorts> media;
  // The ISP responders, all on the port `isp`.
  std::vector<IspPorts> isps;
  uint16_t isp = 0;
  // The statistics receiver on 127.0.0.1.
  uint16_t stats = 0;
};

// A list names at most this many media proxies.
inline constexpr size_t kListedMediaProxies = 2;

// 312|2: the two signal proxies as candidates (proxies3) and as the non-empty signalProxies
// list; version 3; the module-version list names the module's own version.
protocol::session::PSessionRes buildProxyAnswer(const SimPorts& ports);

// The service-proxy list of the lbs answer for the service types: every type supported for
// every sid, one loopback proxy (the signal proxy's port) on each side; no types, no proxies.
protocol::session::PServiceProxyAddrList2 buildServiceProxyList(const SimPorts& ports,
                                                                const std::set<uint16_t>& types);

// 35|88: one loopback service address of each service type.
protocol::session::PType2ServiceAddr buildServiceAddrs(const SimPorts& ports,
                                                       const std::set<uint16_t>& types);

// The body of 281|8 as the host decodes it: u32 status; u32 sid; u32 asid; u32 apps request
// value; a map of varstr key to varstr32 value. `values` must be in key order (a std::map).
std::string buildLbsAnswerBody(uint32_t status, uint32_t sid, uint32_t asid,
                               uint32_t appsRequestValue,
                               const std::vector<std::pair<std::string, std::string>>& values);

// 802|2 accepting the login with `loginValue`, or refusing with `kind`.
protocol::session::PLoginSignalProxyRes buildLoginAnswer(uint32_t loginValue,
                                                         uint8_t kind = kLoginAccepted);

// 822|2 sending the client to the signal proxy on `port`.
protocol::session::PSessionDirect4 buildRedirect(uint16_t port);

// 821|2 with the first two of the live media proxies, in order, each over TCP and UDP.
protocol::session::POnGetMediaProxyInfo buildMediaProxyInfo(const std::vector<MediaPorts>& live);
// 13501|2 with every live media proxy as a full record with its ISP.
protocol::session::PGetAllMediaProxyInfoRes buildAllMediaProxyInfo(
    const std::vector<MediaPorts>& live);
// 825|2 with both signal proxies.
protocol::session::POnGetSignalProxyInfo buildSignalProxyInfo(const SimPorts& ports);

// 806|2 for the channel with its permission triples; the joining user is placed in
// `entrySubSid`.
protocol::session::PGetChannelInfoRes buildChannelInfo(const ChannelConfig& channel,
                                                       uint32_t entrySubSid);

// 62|2: the managers of one channel, in the order the channel file lists them.
protocol::session::POnSyncManagers buildManagers(const ChannelConfig& channel, uint32_t channelId);

// 853|2 over the members present, grouped by sub-channel in ascending id, each group in the
// order the members came.
protocol::session::PPushPartnerIDs buildPartnerIds(const Roster& present);

// 855|2 with the records of those of `uids` that are present, in the order asked.
protocol::session::PQuerySpecPartnerInfosRes buildUserInfos(
    const Roster& present, const std::vector<uint32_t>& uids, uint32_t sid,
    const std::vector<RoleStatement>& roles = {});

// One member record as the lists carry it: the member role in the top channel, then the
// user's roles of the channel file.
protocol::session::POnMemberAdd memberRecord(const Member& m, uint32_t sid,
                                             const std::vector<RoleStatement>& roles = {});

// 100|2 with the record of every present member, as a reconnected user's re-sync gets it.
protocol::session::PPushSessData buildResyncPush(const Roster& present, uint32_t sid,
                                                 const std::vector<RoleStatement>& roles = {});

// 33|2 announcing a sub-channel added by actorUid (its name, id and parent properties).
protocol::session::POnSubChannelAdd buildSubChannelAdd(const SubChannel& sub, uint32_t sid,
                                                       uint32_t actorUid);

// 834|2 around a whole inner packet.
std::string wrapSerial2(uint32_t seq, const std::string& innerPacket);

// The answer body of the 6|7 channel search: u16 request id; u16 result code; a vector of
// {u32 channel id; varstr name; u32 uid; u8 first flag; u8 second flag}. The channel, its
// sub-channels (under the uid of the first member, flags 0) and the directory entries are
// searched: by id, by a name that contains the asked one, by three ids, or by id and name. Code
// 200 with the matches in that order, or 404 with none (also for an unknown kind).
std::string buildFindAnswerBody(const ChannelConfig& channel,
                                const protocol::session::PFindChannel& request);
// The search as the login server logs it: its kind and fields.
std::string describeFind(const protocol::session::PFindChannel& request);

// The body of the 1003|210 apps answer: u32 sid, then an add request without apps.
std::string buildAppsAnswerBody(uint32_t sid, uint32_t requestValue,
                                const std::vector<SimApp>& apps = {});

// The app server of an app (--app): its server id, its add after a login, and its echo of the
// client's data, each with the sequence given.
uint64_t appServerId(uint32_t appId);
protocol::session::PUserMsg3 buildAppMsgV2(uint32_t appId, uint32_t seq, uint8_t type,
                                           const std::string& data);
protocol::session::PAppMsgToClient buildAppMsgV3(uint32_t appId, uint32_t seq, uint16_t type,
                                                 const std::string& data);
// The add message of the app's version.
std::string framedAppAdd(const SimApp& app, uint32_t seq);

}  // namespace proxysim
