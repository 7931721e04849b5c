/*
 * Creates and destroys the module's three parts and turns each host message into calls on the
 * session manager or the local user record. Construction builds the parts, and init then hands the
 * session manager its proxy settings, its message path and the user record, so the host has to be
 * set before init runs. Messages are told apart by their type number alone, and the cast that
 * follows trusts it, so the number and the message class must agree.
 */
#include "frame/module_imp.h"

#include "frame/local_uinfo.h"
#include "frame/log.h"
#include "frame/perf_scope.h"
#include "frame/stats_settings.h"
#include "protocol/host_msgs.h"
#include "protocol/iprotocol_mgr.h"
#include "session/session_manager.h"
#include "sockhub/sockhub.h"
#include "transport/win_event_handler.h"

namespace protocol {

SessionModuleImp::SessionModuleImp() {
  WriteLog(kLogInfo, "create Session Module Instance");
  // Stored before the session manager is built, so the settings are already in place for whatever
  // it creates.
  setStatsSettings(readStatsSettings());
  inited_ = false;
  eventHandler_ = std::make_unique<WinEventHandler>();
  localUInfo_ = std::make_unique<uinfo::ModuleLocalUInfo>();
  // Takes a raw pointer to the event handler, which therefore has to be created first and outlive
  // the manager.
  sessionManager_ = std::make_unique<session::SessionManager>(eventHandler_.get());
  setModuleId(kSessionModuleId);
}

SessionModuleImp::~SessionModuleImp() {
  // No network event arrives from here on; then the session manager with its sessions goes, and
  // the pump they use goes last.
  core::Sockhub::UnregEvHandler(eventHandler_.get());
  sessionManager_.reset();
  // Goes after the session manager, which was given a raw pointer to this record in init.
  localUInfo_.reset();
  eventHandler_.reset();
}

bool SessionModuleImp::isIdle() {
  return sessionManager_->isIdle();
}

session::ISessionManager* SessionModuleImp::getSessionManager() {
  return sessionManager_.get();
}

void SessionModuleImp::init() {
  static const PerfFuncIds ids("protocol::SessionModuleImp::init");
  PerfScope scope(1, ids);
  // The flag is not tested here: getModule asks isInited first, and a second direct call would
  // repeat the wiring below.
  inited_ = true;
  IProtocolMgr* host = getProtocolMgr();
  sessionManager_->setHostValue(host != nullptr ? host->getProxySettingProvider() : nullptr);
  sessionManager_->setModuleMsgHandler(this);
  sessionManager_->setLocalUInfo(localUInfo_.get());
}

// Null messages and unknown types are ignored. This method does not delete msg.
void SessionModuleImp::onModuleMsg(ModuleExchangeMsg* msg) {
  if (msg == nullptr)
    return;
  session::SessionManager& manager = *sessionManager_;
  switch (msg->type) {
    case HostMsg_LocalUser::kType:
      onLocalUser(*static_cast<const HostMsg_LocalUser*>(msg));
      break;
    case HostMsg_UserInfo::kType:
      localUInfo_->setUserInfo(*static_cast<const HostMsg_UserInfo*>(msg));
      break;
    case HostMsg_LoginInfo::kType:
      onLoginInfo(*static_cast<const HostMsg_LoginInfo*>(msg));
      break;
    case HostMsg_ServiceAnswer::kType: {
      const auto& answer = *static_cast<const HostMsg_ServiceAnswer*>(msg);
      // The payload is a pointer inside the message; without one there is nothing to pass on and
      // the message is dropped.
      if (answer.answer != nullptr)
        manager.onServiceAnswer(answer.uri, answer.resCode, answer.answer);
      break;
    }
    case HostMsg_IgnoreSid::kType:
      WriteLog(kLogInfo, "set ignore sid for dynamic service");
      manager.setIgnoreSid(static_cast<const HostMsg_IgnoreSid*>(msg)->sid);
      break;
    case HostMsg_ServiceMsg::kType: {
      const auto& service = *static_cast<const HostMsg_ServiceMsg*>(msg);
      if (service.inner != nullptr)
        manager.dispatchServiceMsg(service.sid, service.inner);
      break;
    }
    case HostMsg_SetSettle::kType: {
      const auto& settle = *static_cast<const HostMsg_SetSettle*>(msg);
      manager.onSetSettle(settle.sid, settle.flag);
      break;
    }
    case HostMsg_Relogin::kType: {
      const auto& relogin = *static_cast<const HostMsg_Relogin*>(msg);
      manager.relogin(relogin.sid, relogin.flag);
      break;
    }
    case HostMsg_ApplyGuild::kType:
      manager.applyGuild(static_cast<const HostMsg_ApplyGuild*>(msg)->sid);
      break;
    case HostMsg_SyncUserRole::kType:
      manager.syncUserRole(static_cast<const HostMsg_SyncUserRole*>(msg)->sid);
      break;
    default:
      break;
  }
}

// Any nonzero attached value counts as attached. When it is zero, the uid in the message is not
// used.
void SessionModuleImp::onLocalUser(const HostMsg_LocalUser& msg) {
  if (msg.attached != 0) {
    // The record is handed over again first, so the user data is fetched for the uid it still
    // holds; the new uid is stored after.
    sessionManager_->setLocalUInfo(localUInfo_.get());
    sessionManager_->setLocalUid(msg.uid);
  } else {
    sessionManager_->detachLocalUInfo();
  }
}

void SessionModuleImp::onLoginInfo(const HostMsg_LoginInfo& msg) {
  localUInfo_->setLoginInfo(msg);
  // Without a host there is no version key.
  uint32_t extra = 0;
  uint32_t versionKey = 0;
  if (IProtocolMgr* host = getProtocolMgr()) {
    extra = host->getVersionExtra();
    versionKey = host->getVersionKey();
  }
  // Runs for every login message, also without a host; both values are then 0.
  sessionManager_->setHostVersion(versionKey, extra);
}

}  // namespace protocol
