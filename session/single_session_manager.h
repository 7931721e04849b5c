// One joined sid of the session manager: its session object and what the manager drives of it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "media/audio_handler_manager.h"
#include "protocol/isession.h"
#include "userstore/comptr.h"
#include "userstore/userstore.h"

namespace protocol {
class WinEventHandler;
class ModuleExchangeMsg;
}  // namespace protocol

namespace protocol::session {

class ISessionEvent;
class SessionManager;
class SingleSessionManager;
struct PAppsInfoRes;

// The session's top channel as the host's channel list shows it.
struct TopChannelInfo {
  uint8_t prop259 = 0;
  std::u16string displaySid;  // decimal
  std::u16string sid;         // decimal
  int32_t guildLogoIndex = 0;
  std::u16string guildLogoUrl;
  std::u16string name;
};

// Stand-in, replaced by the real session object: it keeps what the session manager hands it and
// records every call in `calls` (one text per call, e.g. "setSids 12345 100"), so that the
// manager's behaviour can be checked without a transport.
class SessionImp final : public ISession {
 public:
  SessionImp(uint32_t sid, uint32_t uid, ISessionEvent* sink,
             Userstore::comptr<Userstore::IChannelData> channelData);
  ~SessionImp();
  SessionImp(const SessionImp&) = delete;
  SessionImp& operator=(const SessionImp&) = delete;

  ISessionEvent* getSink() const { return sink_; }
  uint32_t getSid() const { return sid_; }
  uint32_t getAsid() const { return asid_; }
  uint32_t getUid() const { return uid_; }
  // Sids from 3,000,000,000 up are dynamic sessions.
  bool isDynamicSid() const { return sid_ >= 3000000000u; }

  void setSids(uint32_t sid, uint32_t asid);
  void setTargetSubSid(uint32_t subSid);
  void setAppsRequestValue(uint32_t value);
  uint32_t getAppsRequestValue() const { return appsRequestValue_; }
  void setRedirectAsid(uint32_t asid);
  void setFrozen(uint32_t value);
  void setLocked(uint32_t value);
  void unpackServiceProxyAddr(const std::string& text);
  void onAppsInfo(const PAppsInfoRes& answer);
  void changePersonalInfo(const std::string& info1, int32_t infoInt, const std::string& info2);
  void onHostServiceMsg(ModuleExchangeMsg* inner);
  void applyGuild();
  void syncUserRole();
  void setSettle(uint32_t sid, uint8_t flag);
  void reportNetworkStatus();

  // The proxy answer of an lbs reply. Sets the owner's seen flag on entry and, unless the test
  // knob rejectProxyAnswer is set, accepts the addresses (the owner's proxy-applied mark).
  void onGetProxyAddrInfo(SingleSessionManager& owner);

  // The statistic records of the transport, {key, text}.
  void getStatRecords(std::vector<std::pair<uint32_t, std::u16string>>& records) const {
    records = statRecords;
  }
  AudioHandler* getAudioHandler() const { return audioHandler.get(); }
  const TopChannelInfo& getTopChannelInfo() const { return topChannel; }

  // Test knobs and records.
  std::vector<std::string> calls;
  std::vector<std::pair<uint32_t, std::u16string>> statRecords;
  std::unique_ptr<AudioHandler> audioHandler;
  TopChannelInfo topChannel;
  bool rejectProxyAnswer = false;

 private:
  uint32_t sid_;
  uint32_t asid_ = 0;
  uint32_t uid_;
  ISessionEvent* sink_;
  uint32_t appsRequestValue_ = 0;
  Userstore::comptr<Userstore::IChannelData> channelData_;
};

// Stand-in, replaced by the real single-session manager (intake, transport, login and reconnect
// timers): it owns the session, keeps the flags the session manager reads and writes, and
// writes what happens to it into the process-wide journal() ("stopRecv 42", "stopChannel 42",
// "shutdown 42", "delete 42", "bigReconnect 42", "stopTimers 42", "feed 42 <n>"), so that tests
// can check the order of the steps.
class SingleSessionManager {
 public:
  // The URI of the proxy answer an lbs reply carries.
  static constexpr uint32_t kProxyAnswerUri = (312 << 8) | 2;

  SingleSessionManager(WinEventHandler* eventHandler, SessionManager* manager);
  ~SingleSessionManager();
  SingleSessionManager(const SingleSessionManager&) = delete;
  SingleSessionManager& operator=(const SingleSessionManager&) = delete;

  void setUserStore(Userstore::comptr<Userstore::IChannelData> channelData);
  SessionImp* join(uint32_t sid, uint32_t uid, uint32_t subSid, SessionManager* manager,
                   ISessionEvent* sink);

  void startBigReconnect();
  void stopTimers();
  void stopRecvPacketWithSeq();
  // Hands the bytes to the intake as if received; a whole proxy answer reaches the session.
  void feedData(const char* data, size_t length);
  void deleteSession();
  void shutdown();
  void stopChannel();

  SessionImp* getSession() const { return session_; }
  uint32_t getKeySid() const { return keySid_; }
  void setKeySid(uint32_t sid) { keySid_ = sid; }
  uint32_t getTargetSubSid() const { return targetSubSid_; }
  bool isWaiting() const { return waiting_; }
  void setWaiting(bool waiting) { waiting_ = waiting; }
  bool isProxyApplied() const { return proxyApplied_; }
  void setProxyApplied(bool applied) { proxyApplied_ = applied; }
  // Set on entry to the session's proxy-answer handler.
  bool isProxyAnswerSeen() const { return proxyAnswerSeen_; }
  void setProxyAnswerSeen(bool seen) { proxyAnswerSeen_ = seen; }
  uint8_t getReloginFlag() const { return reloginFlag_; }
  void setReloginFlag(uint8_t flag) { reloginFlag_ = flag; }
  WinEventHandler* getEventHandler() const { return eventHandler_; }
  SessionManager* getManager() const { return manager_; }

  static std::vector<std::string>& journal();
  static int liveCount();

 private:
  void note(const char* what);

  WinEventHandler* eventHandler_;
  SessionManager* manager_;
  SessionImp* session_ = nullptr;
  uint32_t keySid_ = 0;
  uint32_t targetSubSid_ = 0;
  bool waiting_ = false;
  bool proxyApplied_ = false;
  bool proxyAnswerSeen_ = false;
  uint8_t reloginFlag_ = 0;
  Userstore::comptr<Userstore::IChannelData> channelData_;
};

}  // namespace protocol::session
