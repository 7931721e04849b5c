// One joined sid of the session manager: the channel's intake, transport and session object,
// and the two timers that repeat the lbs request.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "session/session_imp.h"
#include "userstore/comptr.h"
#include "userstore/userstore.h"
#include "wire/timer_handler.h"

namespace protocol {
class WinEventHandler;
class SessDataHandler;
namespace channel {
class ISessionChannel;
}
}  // namespace protocol

namespace protocol::session {

class ISessionEvent;
class SessionManager;

// Created by SessionManager::join and deleted by the session manager's tick. It owns the
// intake (SessDataHandler), the transport (ISessionChannel) and the session (SessionImp), wires
// them together and registers the session's six form maps. The login timer repeats the lbs
// request after a join, the reconnect timer after a big reconnect (the session lost its
// proxies), until an lbs answer stops them or they give up.
//
// Everything runs on the user-interface thread. No locks.
class SingleSessionManager {
 public:
  static constexpr uint32_t kLbsRetryMs = 10000;
  // Login timer firings: the lbs request goes out again on the first five; the sixth gives up.
  static constexpr uint32_t kLoginTries = 6;
  // Reconnect timer firings and big reconnects in a row before giving up.
  static constexpr uint32_t kReconnectTries = 6;
  static constexpr uint32_t kBigReconnects = 6;
  // How deep packets fed back into the intake may nest (a fed packet whose handler feeds one).
  static constexpr int kMaxFeedDepth = 8;

  // Makes the transport of a new instance over its intake and the event pump.
  using ChannelFactory =
      std::function<channel::ISessionChannel*(SessDataHandler* intake, WinEventHandler* pump)>;
  // Hears each step of every instance as "<step> <key sid>" ("stopTimers 42", "stopRecv 42",
  // "stopChannel 42", "shutdown 42", "delete 42", "bigReconnect 42", "feed 42 <bytes>").
  using StepObserver = std::function<void(const std::string& step)>;

  SingleSessionManager(WinEventHandler* eventHandler, SessionManager* manager);
  ~SingleSessionManager();
  SingleSessionManager(const SingleSessionManager&) = delete;
  SingleSessionManager& operator=(const SingleSessionManager&) = delete;

  void setUserStore(Userstore::comptr<Userstore::IChannelData> channelData);
  SessionImp* join(uint32_t sid, uint32_t uid, uint32_t subSid, SessionManager* manager,
                   ISessionEvent* sink);

  void startBigReconnect();
  void resetReconnectCount() { bigReconnectCount_ = 0; }
  void stopTimers();
  void expectPacket(uint32_t uri);
  void startRecvPacketWithSeq();
  void stopRecvPacketWithSeq();
  // Hands a whole packet to the intake as if received, with no link. Bytes whose length field
  // disagrees with their count, and packets nested deeper than kMaxFeedDepth, are dropped.
  void feedData(const char* data, size_t length);
  void deleteSession();
  void shutdown();
  void stopChannel();

  SessionImp* getSession() const { return session_; }
  SessDataHandler* getIntake() const { return intake_; }
  channel::ISessionChannel* getChannel() const { return transport_; }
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
  // Set by the session manager when it lets go of this instance (delay list or logout): from
  // then on its timers and its big reconnect do nothing, and a handler that called the sink
  // stops there, so a left session neither tells its sink more nor ends a rejoin of its sid.
  bool isReleased() const { return released_; }
  void markReleased() { released_ = true; }
  uint8_t getReloginFlag() const { return reloginFlag_; }
  void setReloginFlag(uint8_t flag) { reloginFlag_ = flag; }
  WinEventHandler* getEventHandler() const { return eventHandler_; }
  SessionManager* getManager() const { return manager_; }
  uint32_t getLoginTries() const { return loginTries_; }
  uint32_t getReconnectTries() const { return reconnectTries_; }
  uint32_t getBigReconnectCount() const { return bigReconnectCount_; }
  bool isLoginTimerRunning() const { return loginTimer_.isRunning(); }
  bool isReconnectTimerRunning() const { return reconnectTimer_.isRunning(); }

  // Null restores the default transport.
  static void setChannelFactory(ChannelFactory factory);
  // Null removes the observer.
  static void setStepObserver(StepObserver observer);
  // Instances alive in the process.
  static int liveCount();

 private:
  void onLoginTimer();
  void onReconnectTimer();
  // The sink hears that the session gave up; the session goes to deferred deletion.
  void giveUp(bool reportGaveUp);
  void note(const char* step);

  SessionImp* session_ = nullptr;  // owned
  SessionManager* manager_;
  SessDataHandler* intake_ = nullptr;  // owned
  WinEventHandler* eventHandler_;
  channel::ISessionChannel* transport_ = nullptr;  // owned
  TimerHandler<SingleSessionManager> reconnectTimer_;
  TimerHandler<SingleSessionManager> loginTimer_;
  uint32_t reconnectTries_ = 0;
  uint32_t bigReconnectCount_ = 0;
  uint32_t loginTries_ = 0;
  uint32_t targetSubSid_ = 0;
  uint32_t keySid_ = 0;
  bool proxyApplied_ = false;
  bool proxyAnswerSeen_ = false;
  bool waiting_ = false;
  bool released_ = false;
  uint8_t reloginFlag_ = 0;
  int feedDepth_ = 0;
  Userstore::comptr<Userstore::IChannelData> channelData_;
};

}  // namespace protocol::session
