// The module's one owner of sessions.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "frame/module_msg_handler_aware.h"
#include "protocol/isession_manager.h"
#include "protocol/uinfo_watch.h"
#include "userstore/comptr.h"
#include "userstore/userstore.h"
#include "wire/timer_handler.h"

namespace sox {
class Marshallable;
}

namespace protocol {
class WinEventHandler;
class IProxySettingProvider;
class ModuleExchangeMsg;
namespace uinfo {
class ModuleLocalUInfo;
}
}  // namespace protocol

namespace protocol::session {

class AudioHandlerManager;
class SessionFinder;
class SessionImp;
class SingleSessionManager;
struct PSessionLbsRes4;
struct PServiceProxyListRes;
struct PAppsInfoRes;

// Keeps one SingleSessionManager per joined sid, performs the lbs step of every join through
// the host's login connection, defers the deletion of sessions to its tick, sends the periodic
// statistics and builds the module messages the sessions send to the host.
//
// Everything runs on the host's user-interface thread. Sessions are never freed inside a call
// that came from them or from one of their sinks: they go to the delay list (freed by the next
// tick), or, on logout, are freed once the outermost call has returned.
class SessionManager final : public ISessionManager,
                             public uinfo::IUInfoWatcher,
                             public ModuleMsgHandlerAware {
 public:
  // A module version the servers may ask for by the host's version key.
  struct ModuleVersion {
    uint32_t key = 0;
    uint32_t version = 0;
  };

  explicit SessionManager(WinEventHandler* eventHandler);
  ~SessionManager();
  SessionManager(const SessionManager&) = delete;
  SessionManager& operator=(const SessionManager&) = delete;

  // ISessionManager.
  ISession* join(const std::u16string& sidText, ISessionEvent* sink,
                 const std::u16string& subText) override;
  void findChannelById(const std::u16string& idText, IFindChannelCallback* callback) override;
  void findChannelByName(const std::u16string& name, IFindChannelCallback* callback) override;
  void findChannelByIds(uint32_t id1, uint32_t id2, uint32_t id3,
                        IFindChannelCallback* callback) override;
  void findChannelByIdAndName(uint32_t id, const std::u16string& name,
                              IFindChannelCallback* callback) override;
  void cancelFind(IFindChannelCallback* callback) override;

  void setHostValue(IProxySettingProvider* provider) { proxyProvider_ = provider; }
  IProxySettingProvider* getHostValue() const { return proxyProvider_; }
  WinEventHandler* getEventHandler() const { return eventHandler_; }

  // True when no session is joined (sessions waiting for deletion do not count).
  bool isIdle() const { return instances_.empty(); }

  // Host messages, as the module object forwards them.
  void setLocalUInfo(uinfo::ModuleLocalUInfo* info);
  void setLocalUid(uint32_t uid);
  void detachLocalUInfo();
  void setHostVersion(uint32_t versionKey, uint32_t extra);
  void onServiceAnswer(int32_t uri, int32_t resCode, const void* answer);
  void setIgnoreSid(uint32_t sid);
  void dispatchServiceMsg(uint32_t sid, ModuleExchangeMsg* inner);
  void onSetSettle(uint32_t sid, uint8_t flag);
  void relogin(uint32_t sid, uint8_t flag);
  void applyGuild(uint32_t sid);
  void syncUserRole(uint32_t sid);

  void onUInfoChanged() override;
  // The local user's record while the host has it attached, else null.
  uinfo::ModuleLocalUInfo* getLocalUInfo() const { return localUInfo_; }

  // For the sessions and the finder.

  // Hands the packet to the host for its login connection. False when the packet cannot be
  // built (a text too long for its field): nothing is sent and the failure is logged.
  bool send(uint32_t uri, const sox::Marshallable& packet);
  void sendSessionLbs(uint32_t sid);
  void requestApps(uint32_t sid);
  // Moves the instance under sid to the delay list; the next tick frees it.
  void putIntoDelayDelete(uint32_t sid);
  // False when the servers want another module version for sid: the host has been told.
  bool checkModuleVersion(uint32_t sid, const std::vector<ModuleVersion>& versions);
  void sendInstanceManage(uint32_t sid, uint32_t asid, uint8_t alive, uint8_t relogin,
                          const std::vector<uint32_t>& list);
  void sendSetSettleRes(int32_t value, int32_t result, int32_t flag);
  void sendDownloadUrl(const std::string& url);
  void sendSyncMyList(int32_t role, uint8_t flag, SessionImp* session);
  void sendInitialChannels(uint32_t sid);
  void sendStatisticsMsg(int32_t key, const std::u16string& text);
  SessionImp* findSession(uint32_t sid) const;
  SingleSessionManager* findInstance(uint32_t sid, uint32_t asid) const;
  void setSessionSids(SessionImp* session, uint32_t sid, uint32_t asid);
  // Voice bytes for the receive path; the local video process's voice comes with connection id
  // 0xFFFFFFFF.
  void injectAudio(const char* data, uint32_t length, uint32_t sid, int32_t connId);

  // The channel of the most recent member-role request of any session; 0 before the first.
  void setLastMemberUpdateChannel(uint32_t channel) { lastMemberUpdateChannel_ = channel; }
  uint32_t getLastMemberUpdateChannel() const { return lastMemberUpdateChannel_; }

  SessionFinder* getFinder() const { return finder_.get(); }
  AudioHandlerManager* getAudioHandlerManager() const { return audioManager_.get(); }
  uint32_t getTickCount() const { return tickCount_; }
  size_t delayListSize() const { return delayList_.size(); }

 private:
  // Marks a call from outside that may reach a session or a sink; logout inside it frees the
  // sessions only when the outermost one returns.
  class EntryScope;

  void onTimer();
  void onTimerTick();
  void doDelayDeleteSession();
  // Lets go of an instance: marked released, timers and waiting stopped, intake and transport
  // reset. It is freed later (the tick, or after the call that logged out).
  void release(SingleSessionManager* instance);
  // The deferred deletion that follows a sink call, unless the sink let go of the session.
  void endAfterSinkCall(SingleSessionManager* instance);
  void deleteAllSession(bool atOnce);
  void sendStatistics(SessionImp* session);
  void sendAudioStat();

  void onServiceProxyList(const PServiceProxyListRes& answer, int32_t resCode);
  void onAppsInfo(const PAppsInfoRes& answer, int32_t resCode);
  void onLbsResponse(const PSessionLbsRes4& answer, int32_t resCode);
  SingleSessionManager* takeLbsTarget(uint32_t sid, uint32_t asid);
  void onLbsSession(uint32_t appsValue, uint32_t sid, uint32_t asid, uint32_t redirectAsid,
                    const std::string& blob);
  void rekeyInstance(SingleSessionManager* instance, uint32_t sid, uint32_t asid);
  void onLbsServiceProxy(uint32_t sid, uint32_t asid, const std::string& text);
  void onLbsFrozen(uint32_t sid, uint32_t asid, uint32_t value);
  void onLbsLocked(uint32_t sid, uint32_t asid, uint32_t value);
  void onLbsName(uint32_t sid, uint32_t asid, const std::string& text);
  void onLbsError(uint32_t sid, uint32_t asid, int32_t code);

  uint32_t localUid() const;
  void freeReleased();

  std::map<uint32_t, SingleSessionManager*> instances_;  // owned
  std::vector<SingleSessionManager*> delayList_;         // owned
  // Taken out of the map by a logout inside a call; freed when the outermost call returns.
  std::vector<SingleSessionManager*> released_;  // owned
  int entryDepth_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

  TimerHandler<SessionManager> tickTimer_;
  uint32_t tickCount_ = 0;
  WinEventHandler* eventHandler_;
  Userstore::comptr<Userstore::IUserData> userData_;
  std::unique_ptr<SessionFinder> finder_;
  std::string infoStr1_;
  std::string infoStr2_;
  int32_t infoInt_ = 0;
  uinfo::ModuleLocalUInfo* localUInfo_ = nullptr;
  std::set<uint32_t> ignoreSids_;
  uint32_t versionKey_ = 0;
  IProxySettingProvider* proxyProvider_ = nullptr;
  std::unique_ptr<AudioHandlerManager> audioManager_;
  uint32_t lastMemberUpdateChannel_ = 0;
};

}  // namespace protocol::session
