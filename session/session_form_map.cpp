// The session's form map: every session packet the proxies send and the handler it goes to.
#include "protocol/notify_session.h"
#include "session/session_imp.h"

#include "session/packets/app_packets.h"
#include "session/packets/session_control_packets.h"
#include "session/packets/text_packets.h"
#include "transport/link_packets.h"

namespace protocol::session {

// The packets whose layout is not read here yet arrive as UndecodedBody; their handlers do
// nothing with them. 64|2 and 98|2 have no body.
const FormTemplate& SessionImp::formTemplate() {
  // Built once, on the first call, and shared by all sessions; the constructor of SessionImp binds
  // it to one session through FormEntries. A row ties a uri to the packet type to read, the form
  // of the handler call and the handler, so these must be changed together. Both numbers of a uri
  // count: 66|7 leads to onMemberUpdated, 66|2 to onStopVoice. Different packets may share a
  // handler name, as 38|2 and 180|2 do with onChatVoice. The destructor's walk over the entries
  // ends at uri 0, so no row may use that value.
  static const FormTemplate t{
      formEntry<PBroadcastVoice2, fpt_fun_vccr, &SessionImp::onBroadcastVoice>(uriOf(200, 2)),
      formEntry<PChatVoice, fpt_fun_vccr, &SessionImp::onChatVoice>(uriOf(38, 2)),
      formEntry<PChatQualityVoiceRes, fpt_fun_vccr, &SessionImp::onChatVoice>(uriOf(180, 2)),
      formEntry<PChatQualityVoiceExRes, fpt_fun_vccr, &SessionImp::onChatQualityVoiceExRes>(
          uriOf(280, 2)),
      formEntry<PLoginSignalProxyRes, fpt_fun_vccr, &SessionImp::onLoginSignalProxy>(uriOf(802, 2)),
      formEntry<PVoiceAckParams, fpt_fun_vccr, &SessionImp::onVoiceAckParams>(uriOf(316, 2)),
      formEntry<PChatQualityVoiceAck, fpt_fun_vccr, &SessionImp::onChatQualityVoiceAck>(
          uriOf(315, 2)),
      formEntry<PChatText, fpt_fun_vcr, &SessionImp::onChatText>(uriOf(36, 2)),
      formEntry<PBroadcastText2, fpt_fun_vcr, &SessionImp::onBroadcastText>(uriOf(201, 2)),
      formEntry<PBroadcastApplyGuild, fpt_fun_vcr, &SessionImp::onBroadcastApplyGuild>(
          uriOf(12064, 2)),
      formEntry<POneChatText, fpt_fun_vcr, &SessionImp::onOneChatText>(uriOf(37, 2)),
      formEntry<POnSessKickOff, fpt_fun_vcr, &SessionImp::onSessKickOff>(uriOf(43, 2)),
      formEntry<POnSessKickOff2, fpt_fun_vcr, &SessionImp::onSessKickOff2>(uriOf(309, 2)),
      formEntry<PRingBusy, fpt_fun_vcr, &SessionImp::onRingBusy>(uriOf(45, 2)),
      formEntry<PSetKeyActive, fpt_fun_vcr, &SessionImp::onSetKeyActive>(uriOf(46, 2)),
      formEntry<PSetRoomKeyActive, fpt_fun_vcr, &SessionImp::onSetRoomKeyActive>(uriOf(68, 2)),
      formEntry<PPInfoChanged, fpt_fun_vcr, &SessionImp::onPInfoChanged>(uriOf(99, 2)),
      formEntry<PNotifySession, fpt_fun_vcr, &SessionImp::onNotifySession>(uriOf(47, 2)),
      formEntry<PDisableVoice, fpt_fun_vcr, &SessionImp::onDisableVoice>(uriOf(48, 2)),
      formEntry<PDisableText, fpt_fun_vcr, &SessionImp::onDisableText>(uriOf(49, 2)),
      formEntry<PCheckChannelPasswdRes, fpt_fun_vcr, &SessionImp::onCheckChannelPasswdRes>(
          uriOf(171, 2)),
      formEntry<PSessionDirect4, fpt_fun_vcr, &SessionImp::onSessionDirect4>(uriOf(822, 2)),
      formEntry<PSessionRes, fpt_fun_vcr, &SessionImp::onGetProxyAddrInfo>(uriOf(312, 2)),
      formEntry<ChannelRefuseType, fpt_fun_vcr, &SessionImp::onChannelRefuse>(uriOf(310, 2)),
      formEntry<POnMemberUpdated, fpt_fun_vcr, &SessionImp::onMemberUpdated>(uriOf(66, 7)),
      formEntry<POnChanelInfoUpdated, fpt_fun_vcr, &SessionImp::onChannelInfoUpdated>(uriOf(65, 7)),
      formEntry<POnSyncManagers, fpt_fun_vcr, &SessionImp::onSyncManagers>(uriOf(62, 2)),
      formEntry<PDenyAccessSession, fpt_fun_vcr, &SessionImp::onDenyAccessSession>(uriOf(851, 2)),
      formEntry<PCustomMessage, fpt_fun_vcr, &SessionImp::onCustomMessage>(uriOf(900, 2)),
      formEntry<PApplyMediaDoubleRes, fpt_fun_vcr, &SessionImp::onApplyMediaDoubleRes>(
          uriOf(252, 2)),
      formEntry<PType2ServiceAddr, fpt_fun_vcr, &SessionImp::onType2ServiceAddr>(uriOf(35, 88)),
      formEntry<PDLServiceMsgBySid, fpt_fun_vcr, &SessionImp::onDLServiceMsg>(uriOf(112, 88)),
      formEntry<PDLServiceMsgByUid, fpt_fun_vcr, &SessionImp::onDLServiceMsg>(uriOf(113, 88)),
      formEntry<PSingleUPMessage, fpt_fun_vcr, &SessionImp::onSingleUPMessage>(uriOf(15022, 2)),
      formEntry<PGetAllMediaProxyInfoRes, fpt_fun_vc, &SessionImp::onGetAllMediaProxyInfoRes>(
          uriOf(13501, 2)),
      formEntry<PStopVoice, fpt_fun_vc, &SessionImp::onStopVoice>(uriOf(66, 2)),
      formEntry<PReSendVoice, fpt_fun_vc, &SessionImp::onReSendVoice>(uriOf(73, 2)),
      formEntry<PReconnectSess, fpt_fun_vc, &SessionImp::onReconnectSess>(uriOf(74, 2)),
      formEntry<PNewRolers, fpt_fun_vc, &SessionImp::onNewRolers>(uriOf(84, 2)),
      formEntry<PNewRolers2, fpt_fun_vc, &SessionImp::onNewRolers2>(uriOf(13102, 2)),
      formEntry<PSettleGuildRes2, fpt_fun_vc, &SessionImp::onSettleGuildRes2>(uriOf(78, 7)),
      formEntry<PSessionBroadcast, fpt_fun_vc, &SessionImp::onSessionBroadcast>(uriOf(151, 2)),
      formEntry<PSessionProxyUpdate3, fpt_fun_vc, &SessionImp::onSessionProxyUpdate3>(
          uriOf(13004, 2)),
      formEntry<POnGetMediaProxyInfo, fpt_fun_vc, &SessionImp::onGetMediaProxyInfo>(uriOf(821, 2)),
      formEntry<PForceConnectMediaProxy, fpt_fun_vc, &SessionImp::onForceConnectMediaProxy>(
          uriOf(837, 2)),
      formEntry<POnGetSignalProxyInfo, fpt_fun_vc, &SessionImp::onGetSignalProxyInfo>(
          uriOf(825, 2)),
      formEntry<PDoubleVoice, fpt_fun_vc, &SessionImp::onDoubleVoice>(uriOf(830, 2)),
      formEntry<PForceSingleVoice, fpt_fun_vc, &SessionImp::onForceSingleVoice>(uriOf(836, 2)),
      formEntry<PChangeMediaProxy, fpt_fun_vc, &SessionImp::onChangeMediaProxy>(uriOf(833, 2)),
      formEntry<PSetProxyParameter, fpt_fun_vc, &SessionImp::onSetProxyParameter>(uriOf(838, 2)),
      formEntry<PUserMessage4, fpt_fun_vc, &SessionImp::onGetServiceMsg>(uriOf(31, 88)),
      formEntry<PSessionPermission, fpt_fun_vc, &SessionImp::onSessionPermission>(uriOf(4015, 2)),
      formEntry<PUpdateUserPermission, fpt_fun_vc, &SessionImp::onUpdateUserPermission>(
          uriOf(4014, 2)),
      formEntry<PInvite2CmdCommunication, fpt_fun_vc, &SessionImp::onInvite2CmdCommunication>(
          uriOf(2801, 2)),
      formEntry<PNotifyLeaveCmdCommunication, fpt_fun_vc,
                &SessionImp::onNotifyLeaveCmdCommunication>(uriOf(2802, 2)),
      formEntry<PEchoInOtherCmdCommunication, fpt_fun_vc,
                &SessionImp::onEchoInOtherCmdCommunication>(uriOf(2803, 2)),
      formEntry<PBroadcastImageUrl, fpt_fun_vc, &SessionImp::onBroadcastImageUrl>(uriOf(13104, 2)),
      formEntry<PAddAppReq, fpt_fun_vc, &SessionImp::onAddAppReq>(PAddAppReq::uri),
      formEntry<PDelAppReq, fpt_fun_vc, &SessionImp::onDelAppReq>(PDelAppReq::uri),
      formEntry<PRTTNotify, fpt_fun_vc, &SessionImp::onRTTNotify>(uriOf(7, 13)),
      formEntry<void, fpt_fun_vr, &SessionImp::onChangeFolderRes>(uriOf(98, 2)),
      formEntry<void, fpt_fun_vr, &SessionImp::onReconnectError>(uriOf(64, 2)),
      formEntry<PNotifyVoicePkgNum, fpt_fun_vcc, &SessionImp::onNotifyVoicePkgNum>(uriOf(860, 2)),
      formEntry<UndecodedBody, fpt_fun_vcc, &SessionImp::onNotifyVoicePkgLoss>(uriOf(861, 2)),
      formEntry<PNotifyVoicePkgLoss2, fpt_fun_vcc, &SessionImp::onNotifyVoicePkgLoss2>(
          uriOf(863, 2)),
      formEntry<PLoginMediaProxyRes, fpt_fun_vcc, &SessionImp::onLoginMediaProxyRes>(uriOf(804, 2)),
      formEntry<PSignalProxyPingRes, fpt_fun_vcc, &SessionImp::onSignalProxyPingRes>(uriOf(813, 2)),
      formEntry<PMediaProxyPingRes, fpt_fun_vcc, &SessionImp::onMediaProxyPingRes>(uriOf(815, 2)),
      formEntry<PMediaProxyPingRes2, fpt_fun_vcc, &SessionImp::onMediaProxyPingRes2>(uriOf(840, 2)),
      formEntry<PMediaProxyCheckRes, fpt_fun_vcc, &SessionImp::onMediaProxyCheckRes>(uriOf(817, 2)),
      formEntry<PGetChannelInfoRes, fpt_fun_vcc, &SessionImp::onGetChannelInfo>(uriOf(806, 2)),
      formEntry<PGetZipChannelInfoRes, fpt_fun_vcc, &SessionImp::onGetZipChannelInfo>(
          uriOf(832, 2)),
  };
  // The table is a function-local static, so the reference outlives the call and can be used by
  // sessions created later. It is const and holds no session pointer; the session is supplied
  // separately when FormEntries is made.
  return t;
}

}  // namespace protocol::session
