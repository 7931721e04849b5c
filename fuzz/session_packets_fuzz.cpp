// Decodes the input as every session entry, control, role, channel-property, text, app, voice,
// video, microphone-queue, member-decoration, member-list and member-administration packet in
// turn, and the packed text of a chat packet as a chat text record. A packet that decodes is
// written back, decoded again and written again: the two bodies must be equal. Malformed input may only fail with sox::UnpackError,
// and the compressed envelopes never get more room than their stream could expand to.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "lists/member_admin_packets.h"
#include "lists/member_list_packets.h"
#include "lists/queue_packets.h"
#include "lists/vip_icon_packets.h"
#include "media/video_link_packets.h"
#include "media/video_signal_packets.h"
#include "media/voice_packets.h"
#include "packing/pack.h"
#include "session/packets/app_packets.h"
#include "session/packets/channel_info_packets.h"
#include "session/packets/channel_prop_packets.h"
#include "session/packets/find_channel_packets.h"
#include "session/packets/login_packets.h"
#include "session/packets/proxy_packets.h"
#include "session/packets/role_packets.h"
#include "session/packets/role_records.h"
#include "session/packets/service_proxy_packets.h"
#include "session/packets/session_control_packets.h"
#include "session/packets/text_packets.h"
#include "transport/media_proxy_info.h"
#include "transport/media_stat_packets.h"
#include "transport/p2p_packets.h"

namespace {

using namespace protocol::session;

std::string bodyOf(const sox::Marshallable& m) {
  sox::BlockBuffer<> buffer;
  sox::Pack pk(buffer, 0);
  m.marshal(pk);
  return std::string(pk.data(), pk.size());
}

// False when the bytes do not decode as a P.
template <class P>
bool tryDecode(const uint8_t* data, size_t size, P& out) {
  try {
    sox::Unpack up(data, size);
    out.unmarshal(up);
  } catch (const sox::UnpackError&) {
    return false;
  }
  return true;
}

template <class P>
void decodeAs(const uint8_t* data, size_t size) {
  P first;
  if (!tryDecode(data, size, first))
    return;
  const std::string once = bodyOf(first);
  P second;
  sox::Unpack again(once.data(), once.size());
  second.unmarshal(again);
  if (!again.empty() || bodyOf(second) != once)
    std::abort();
}

template <class... P>
void decodeAll(const uint8_t* data, size_t size) {
  (decodeAs<P>(data, size), ...);
}

// The VIP record inside every entry of a VIP push that decodes.
void decodeVipEntries(const uint8_t* data, size_t size) {
  PPushSessVipInfo push;
  if (!tryDecode(data, size, push))
    return;
  for (const auto& [uid, bytes] : push.entries)
    decodeAs<UserVipInfo>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// The chat text record inside a chat packet that decodes.
template <class P>
void decodePackedText(const uint8_t* data, size_t size) {
  P chat;
  if (tryDecode(data, size, chat))
    decodeAs<TextChat>(reinterpret_cast<const uint8_t*>(chat.packedText.data()),
                       chat.packedText.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  decodeAll<PSessionRes, PLoginSignalProxy2, PLoginSignalProxyRes, PGetSessionInfo,
            PLeaveSignalProxy, ChannelRefuseType, PDenyAccessSession, PReconnectSess,
            PSessionDirect4, PSessionProxyUpdate3, POnGetMediaProxyInfo, PForceConnectMediaProxy,
            POnGetSignalProxyInfo, PGetAllMediaProxyInfoRes, PGetMediaProxyInfo,
            PGetSignalProxyInfo, PGetAllMediaProxyInfo, PSetProxyParameter, PSignalProxyPingRes,
            PMediaProxyPingRes, PMediaProxyCheckRes, PMediaProxyPingRes2, PLoginMediaProxyRes,
            PGetChannelInfoRes, PGetChannelInfoResZip, PServiceProxyAddrList2,
            PServiceProxyAddrList2Zip, PType2ServiceAddr, PServiceProxys,
            protocol::corpsservice::UserAdditionProperty, SidMapProperties, ChannelUserMap,
            proxyInfo, proxyInfo2, proxyInfo3, MediaProxyInfo>(data, size);
  decodeAll<MRolerAndCh, PListMini, PRolerMini, PNewRolers, PNewRolers2, POnSyncManagers,
            PSyncManagers, PSessionPermission, PUpdateUserPermission, PUpdateChanelMember,
            POnMemberUpdated, PSyncUserRole, PSettleGuildRes2, PUpdateChanelInfo,
            POnChanelInfoUpdated, PChangePInfo, PPInfoChanged, PCreateChanel, PDismissSubChannel>(
      data, size);
  // The app platform.
  decodeAll<VersionItem, AppInfoPack, AppInfoPack3, PAppSdkInfo, PUserMsg3, PAppMsgToClient,
            PAppMsgToSDK, PAddAppReq, PDelAppReq, AppServerMsgHead, AppServerData, AppClientMsg,
            ovraplugin::appMgr::PluginVerItem, ovraplugin::appMgr::PluginSidAttr,
            ovraplugin::appMgr::PluginSid2Apps, ovraplugin::appMgr::PluginAppPack,
            ovraplugin::appMgr::PluginSid2AppsMap, ovraplugin::appMgr::PluginAppPackMap>(data,
                                                                                         size);
  // Kick-offs, user switches, key-active notices, broadcast voice, voice acknowledgements,
  // media orders and answers, up-link counts and single-proxy URIs.
  decodeAll<PSessKickOff, POnSessKickOff, POnSessKickOff2, PDisableVoice, PDisableText, PRingBusy,
            PSetKeyActive, PSetRoomKeyActive, PStartBroadcastVoice, PStopBroadcastVoice,
            PVoiceAckParams, PVoiceAckParamsRes, PApplyMediaDoubleRes, PChangeMediaProxy,
            PNotifyVoicePkgLoss2, PSingleUPMessage>(data, size);
  // Chat text, messages, wrappers of whole packets and broadcasts.
  decodeAll<TextChatFormat, TextChat, PChatText, POneChatText, PBroadcastText2, PBroadcastText3,
            PCustomMessage, PUserMessage, PUserMessage4, PDLServiceMsgBySid, PDLServiceMsgByUid,
            PCommandBroadcast, PInvite2CmdCommunication, PNotifyLeaveCmdCommunication,
            PEchoInOtherCmdCommunication, PClientBroadcast, PBroadcastApplyGuild, PSessionBroadcast,
            PBroadcastImageUrl, PNotifySession, PcheckChannelPasswd, PCheckChannelPasswdRes>(data,
                                                                                             size);
  decodePackedText<PChatText>(data, size);
  decodePackedText<POneChatText>(data, size);
  decodePackedText<PBroadcastText2>(data, size);
  // The video signalling, the local video link and the voice packet it relays.
  decodeAll<PNotifyCurrentStream3, PGetVideoProxyInfo2, PGetVideoProxyInfoRes2, PUpdateVideoConfig2,
            PNotifyRemoveStream2, PLoginVideoServer, PLoginVideoServerRes, PSyncTopQueue,
            PSyncVideoProxyInfo, PRefetchVideoInfo, PSendStreamId, PSyncVideoConfig,
            PUpdateVideoProxyInfo, PSendingStatus, PStylechange, PVideoServiceReady,
            PGetAudioJitter, PGetAudioJitterRes, PRecvingStatus, PVideoResendStat, PVideoUplinkStat,
            PVideoDownlinkStat, PChatQualityVoice>(data, size);
  // The probe, statistics and double-media records of the transport.
  decodeAll<PApplyMediaDouble, PIspTest, PRTTInfo, PRTTStat, PRTTNotify, PMediaChosenStat>(data,
                                                                                           size);
  // The microphone queue: its state, requests, pushes and chorus.
  decodeAll<ChannelQueueMar, PJoinQueue, PLeaveQueue, PTimeOutQueue, PTopQueue, PJoinQueueRes,
            PLeaveQueueBatch, PKickOffQueue, PTuoRenQueue, PKickAllQueue, PMoveQueue, PMoveQueue2,
            PTopQueue2, PTurnQueue, PDoubleTimeQueue, PMuteQueue, PDisableQueue, PGetMicrophoneList,
            PMaixuJoin, PInviteChorus, PAddChorus, PRemoveChorus, PInviteChorusRes,
            PGetChorusListRes>(data, size);
  // The members' VIP information, mobile clients and icon values.
  decodeAll<UserVipInfo, PPushSessVipInfo, PPushSessMobileUserList, PUserGaming2,
            PNotifyUserGaming2, PNotifyUserGaming3>(data, size);
  decodeVipEntries(data, size);
  // The member list.
  decodeAll<POnMemberAdd, PPushSessData, PPushPartnerIDs, PQuerySpecPartnerInfos,
            PQuerySpecPartnerInfosRes, POnSubChannelAdd, POnSubChannelRemove,
            PSyncSubSessionOrderRes>(data, size);
  // The member list's administration.
  decodeAll<PChangeFolder, PTuoRen, POnTuoren, PEnableAllText, PEnableAllVoice, PSetChannelText,
            PChannelTextInfo, PUpdateBanID2, PUpdateBanIp, PUpdateBanPC2, PDirectKickOff,
            PLeaveGuild, PSettleGuild, PClientSetJiedai, PClientSetJiedaiRes, PJiedaiInfo,
            POnUpdateSessionJifen>(data, size);
  // The channel search and the peer round-trip probes.
  decodeAll<PFindChannel, PP2pPing2, PP2pPing3, MeasureValueType>(data, size);
  // The voice packets.
  decodeAll<PChatVoice, PChatQualityVoiceRes, PChatQualityVoiceExRes, PBroadcastVoice2,
            PBroadcastVoice3, PStopVoice, PReSendVoice, PReSendVoice2, PChatQualityVoiceAck,
            VoiceChat, VoiceChatEx>(data, size);
  return 0;
}
