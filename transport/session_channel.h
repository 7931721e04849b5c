// The transport of one joined channel: its signal, media TCP and media UDP links, the route of
// every outgoing packet, and the channel's 1000 ms tick.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/os/window.h"
#include "protocol/session_channel.h"
#include "transport/ip_info.h"
#include "transport/loss_rate_tracker.h"
#include "transport/media_proxy_selector.h"
#include "transport/media_stat_reports.h"
#include "transport/media_tcp_channel.h"
#include "transport/media_udp_channel.h"
#include "transport/multi_media_ping_channel.h"
#include "transport/multi_port_link.h"
#include "transport/packet_loss_manager.h"
#include "transport/signal_tcp_channel.h"
#include "transport/stat_texts.h"
#include "wire/timer_handler.h"

namespace protocol {
class WinEventHandler;
}

namespace protocol::channel {

class IDataHandler;

constexpr uint32_t kChannelTickMs = 1000;
constexpr std::size_t kIpHistoryMax = 4;
constexpr uint32_t kSignalRttDefaultBase = 600;
constexpr uint32_t kSignalRttDefaultStep = 10;
constexpr uint32_t kMaxReadySignalLinks = 2;
// A signal link added while the channel holds at most this many is opened at once.
constexpr std::size_t kOpenOnAddMaxLinks = 2;
// At most this many media proxies of a list become links.
constexpr std::size_t kMaxMediaProxies = 2;
// Every this many media openings (TCP, and UDP apart) leave a statistics record.
constexpr uint32_t kMediaOpenReportCount = 4;
// Beside the host executable, this file keeps media traffic on TCP.
constexpr const char kForceTcpMarker[] = "force-tcp.fbg";

// The addresses of one proxy record for the TCP and the UDP handlers.
inline ProxyAddress tcpAddress(const session::IpInfo& info) {
  return ProxyAddress{info.ip, info.tcpPorts};
}
inline ProxyAddress udpAddress(const session::IpInfo& info) {
  return ProxyAddress{info.ip, info.udpPorts};
}

// One per joined channel; created by the single-session manager with the channel's intake and
// the module's event pump, which both outlive it.
//
// It is also the loss manager's owner and the face the loss decisions and the statistics records
// read (LossRateTracker::Channel, MediaStatReports::Channel); those names are implemented once.
//
// Locking: lock_ (recursive) guards the handlers, their links and every counter and flag below.
// The voice worker holds it in sendMsg and onVoiceSent; every link event, handler timer and the
// tick enter it too. Notices to the listener are posted to noticeWindow_ and go out on a later
// loop turn, after the lock is released, so the session may take its own locks inside them.
class SessionChannel final : public ISessionChannel,
                             private PacketLossManager::Owner,
                             private LossRateTracker::Channel,
                             private MediaStatReports::Channel {
 public:
  SessionChannel(IDataHandler* dataHandler, WinEventHandler* eventPump);
  ~SessionChannel() override;
  SessionChannel(const SessionChannel&) = delete;
  SessionChannel& operator=(const SessionChannel&) = delete;

  // ISessionChannel, in slot order.
  void setDoubleVoice(bool on) override;                                           // 1
  void setForceSingleVoice(bool on) override;                                      // 2
  void setLossRateParameter(uint32_t doubleParam, uint32_t singleParam) override;  // 3
  void onVoicePkgNum(IConnectionBase* link, uint32_t count) override;              // 4
  bool isP2pPingPending() override;                                                // 5
  void clearP2pPingPending() override;                                             // 6
  void getProxyNames(std::set<std::string>& names) override;                       // 7
  std::string getMediaProxyIp() override;                                          // 8
  uint16_t getMediaProxyPort() override;                                           // 9
  bool isUdpMedia() override;                                                      // 10
  uint32_t getMediaRtt() override;                                                 // 11
  void addStatRecord(uint32_t type) override;                                      // 12
  void setSignalProxyRtts(const std::vector<uint32_t>* rtts) override;             // 13
  void setSignalProxyList(const std::vector<session::IpInfo>& list) override;      // 14
  void setMediaProxyList(const std::vector<session::IpInfo>& list) override;       // 15
  void updateSignalProxy(bool add, const session::IpInfo& proxy) override;         // 16
  void updateMediaProxy(bool add, const session::IpInfo& proxy) override;          // 17
  void addSignalProxies(const std::vector<session::IpInfo>& list) override;        // 18
  void onMediaProxyInfo(const std::vector<session::IpInfo>& list) override;        // 19
  void forceConnectMediaProxy(const std::vector<session::IpInfo>& list) override;  // 20
  void closeMediaChannels() override;                                              // 21
  bool openSignalChannel() override;                                               // 22
  void onLoginMediaProxyRes(IConnectionBase* link) override;                       // 23
  void closeAllChannels() override;                                                // 24
  void onMediaProxyCheckRes(uint32_t rtt, IConnectionBase* link) override;         // 25
  void onMediaProxyPingRes(uint32_t rtt, IConnectionBase* link) override;          // 26
  void onMediaProxyPingRes2(uint32_t rtt, uint32_t recvDelta,
                            IConnectionBase* link) override;                                // 27
  void onSignalProxyPingRes(uint32_t rtt, IConnectionBase* link) override;                  // 28
  void setOneLinkUris(const std::set<uint32_t>& uris) override;                             // 29
  void setLoginInfo(uint32_t uid, uint32_t sid, const std::string& cookie) override;        // 30
  void setSessionInfoLinkLost(bool lost) override;                                          // 31
  void setSignalLoginValue(uint32_t value) override;                                        // 32
  void setState(uint32_t state) override;                                                   // 33
  void setMediaStyle(uint32_t style) override;                                              // 34
  void getMediaProxyInfo() override;                                                        // 35
  void attachHandlers(IProxySettingProvider* proxySetting) override;                        // 36
  bool onSignalProxyConnected(IConnectionBase* link) override;                              // 37
  bool isUdpMediaActive() override;                                                         // 38
  bool isSessionInfoLinkLost() override;                                                    // 39
  bool anySignalLinkReady() override;                                                       // 40
  bool anySignalLinkActive() override;                                                      // 41
  bool isMediaListFlagSet() override;                                                       // 42
  uint32_t getState() override;                                                             // 43
  void openMediaTcpChannel() override;                                                      // 44
  void closeSignalChannel() override;                                                       // 45
  void closeMediaChannel() override;                                                        // 46
  void resetSerialCounter() override;                                                       // 47
  void onVoiceFromConn(int32_t connId, uint32_t uid, uint32_t seq) override;                // 48
  void onVoiceFromLink(IConnectionBase* link, uint32_t uid, uint32_t seq) override;         // 49
  void postVoicePlayed(uint32_t a, uint32_t b) override;                                    // 50
  void postFrameArrived(uint32_t a, uint32_t b) override;                                   // 51
  void postFrameLate(uint32_t a, uint32_t b) override;                                      // 52
  void postVoiceLost() override;                                                            // 53
  void postFrameMissing() override;                                                         // 54
  void postLossReset() override;                                                            // 55
  const RttHistory* getRttHistory() override;                                               // 56
  void getStatRecords(std::vector<std::pair<uint32_t, std::u16string>>& records) override;  // 57
  void getProxyStatistics(std::u16string& text) override;                                   // 58
  void trySwitchToDoubleMedia() override;                                                   // 59
  void onVoiceSent() override;                                                              // 60
  bool sendMsg(core::OutPacket* packet) override;                                           // 61
  void resetChannels() override;                                                            // 62
  void setChannelHandler(IChannelHandler* listener) override;                               // 63
  void onPacketLossReport() override;                                                       // 64
  void onSignalProxyClosed(int32_t linkId) override;                                        // 65
  void onSignalProxyAdded(int32_t linkId) override;                                         // 66
  void onSignalProxyReconnect(int32_t linkId) override;                                     // 67
  bool onMediaUdpClosed(int32_t linkId) override;                                           // 68
  void onMediaTcpAdded(int32_t linkId) override;                                            // 69
  bool onMainMediaTcpClosed(int32_t mainId, int32_t checkId) override;                      // 70
  bool onSlaveMediaTcpClosed(int32_t checkId) override;                                     // 71
  void onMediaProxyRemoved(int32_t linkId) override;                                        // 72
  void onMediaTcpReconnect() override;                                                      // 73
  void loginMediaProxy() override;                                                          // 74
  void countVoicePlayed() override;                                                         // 75
  uint32_t getVoiceSentCount() override;                                                    // 76
  uint32_t getVoicePlayedCount() override;                                                  // 77
  void getRttStat(session::PRTTStat& stat) override;                                        // 78
  void setAckRttLimit(uint32_t limit, bool enabled) override;                               // 79
  bool isRttBelowAckLimit() override;                                                       // 80
  void setDoubleSendResend(bool on) override;                                               // 81
  void getAllMediaProxyInfo() override;                                                     // 82
  void onAllMediaProxyInfo(const std::vector<session::MediaProxyInfo>& list) override;      // 83
  void selectMediaProxies(const std::map<uint32_t, uint32_t>& ispRtts) override;            // 84
  void getMediaChosenStat(session::PMediaChosenStat& stat) override;                        // 85
  void setIspPingEnabled(bool on) override;                                                 // 86
  void setVoiceCountV3(bool on) override;                                                   // 87
  void getConnInfo(int32_t connId, uint32_t& ip, bool& isMain) override;                    // 88
  uint32_t getMinRecentUdpRtt() override;                                                   // 89

  // The work of sendMsg: routes the packet by its URI. Always true. Also the voice worker.
  bool sendMsgToMultiProxy(core::OutPacket* packet);

  // Voice travels over the UDP media links; set when a UDP main link logs in, cleared when
  // none is left or the media links are closed.
  void setUdpMedia(bool on);

  // Inspection, for the session's reports and for tests. Take the lock themselves.
  uint32_t tcpOpenCount();
  uint32_t udpOpenCount();
  uint32_t mediaStyle() override;
  session::IpInfo spareMediaProxy();
  int32_t udpMainLinkId();
  int32_t tcpMainLinkId();
  uint32_t serialCounter();
  int32_t sessionInfoLinkId();
  uint32_t tickCount();
  uint32_t ispTick();
  bool isTimerRunning();
  std::vector<uint32_t> signalIpHistory();
  std::vector<uint32_t> mediaIpHistory();
  std::vector<uint32_t> signalRttDefaults();
  uint32_t createdAt() const { return createdAt_; }
  int32_t pendingTargetLinkId();

  // The loss measurement, the proxy selection and the ISP probes; the user-interface thread,
  // holding lock() around calls that change them.
  PacketLossManager& lossManager() { return *lossManager_; }
  const LossRateTracker& lossRates() const { return lossRates_; }
  MediaProxySelector& selector() { return selector_; }
  MultiMediaPingChannel& ispProbe() { return ispProbe_; }

  // The handlers; hold lock() while using them from outside the user-interface thread.
  MultiSignalTcpChannel& signalChannel() { return *signal_; }
  MultiMediaTcpChannel& mediaTcpChannel() { return *mediaTcp_; }
  MultiMediaUdpChannel& mediaUdpChannel() { return *mediaUdp_; }
  ChannelLock& lock() { return lock_; }

 private:
  enum Notice : uint32_t {
    kNoticeReconnect = 1,
    kNoticeClose = 2,
  };

  void onTick();
  void startTimer();
  void stopTimer();
  void updateSessionInfoLinkLost(int32_t linkId);
  void postNotice(Notice notice);
  void onNotice(uint32_t msg, bool sessionInfoLinkLost);
  void requestProxyInfo();
  void checkUdpLinks();
  void checkForceDouble();

  // Media proxies: lists and opening. Under lock_.
  bool updateMediaProxyInfo(const session::IpInfo& entry, bool keepMain);
  bool addMediaProxy(const session::IpInfo& entry);
  void openMediaTcpCheck();
  void tryLocalMediaProxy();
  bool isMediaForcedToTcp();
  bool openMediaUdpLink(int32_t tcpId, bool asMain, const char* logLine);
  void openMediaUdpChannel();
  void openMediaUdpCheck();
  void sendLeaveMediaUdp(bool onCheckLink);
  void orderMediaStyle(uint32_t style, bool on);

  // Media link answers, failures and switching. Under lock_.
  void onMediaTcpConnected(int32_t id);
  void onTcpCheckConnected(int32_t id, uint32_t rtt);
  void onMediaUdpConnected(int32_t id);
  void onUdpCheckConnected(int32_t id, uint32_t rtt);
  void switchChannel(int32_t a, int32_t b) override;
  bool keepUdpMediaFlag();
  void onMediaPingAnswer(uint32_t rtt, IConnectionBase* link, bool withReceiveRtt,
                         uint32_t receiveRtt);
  // Loss bookkeeping of the media links and the steps of a proxy decision. Under lock_.
  void eraseLossRecord(int32_t id);
  void forgetLinkLoss(int32_t id);  // the record and the loss manager's counts of the link
  void emptyLossWindow();
  void clearLossManager();
  void applyProxyDecision(uint32_t done);
  void appendMediaStatistics(std::string& text, const char* role, int32_t tcpId);
  void runIspSchedule();

  // The faces of the loss manager, the loss decisions and the statistics records. Under lock_
  // (they take it themselves where a call can come from outside).
  int32_t mainLinkId() override;
  int32_t checkLinkId() override;
  uint32_t linkAddress(int32_t linkId) override;
  bool isSingleWithSlave() override;
  bool isDoubleMain() override;
  void sendOnSlave(core::OutPacket* packet) override;
  void switchBackToSingle(int32_t checkId) override;
  void addLossStatRecord(const LossStatRecord& record) override;
  const std::vector<uint32_t>* udpRttHistory(int32_t linkId) override;
  void sendWrapped(core::OutPacket* packet, bool one);
  static void pushHistory(std::deque<uint32_t>& history, uint32_t ip);
  // The statistics text of a history of addresses (types 0 and 1); empties the history.
  std::u16string formatStatRecord(uint32_t type, std::deque<uint32_t>& history);

  // Declared first, so it is destroyed last.
  ChannelLock lock_;

  IDataHandler* dataHandler_;   // not owned
  WinEventHandler* eventPump_;  // not owned
  IChannelHandler* listener_ = nullptr;

  std::unique_ptr<MultiSignalTcpChannel> signal_;
  std::unique_ptr<MultiMediaTcpChannel> mediaTcp_;
  std::unique_ptr<MultiMediaUdpChannel> mediaUdp_;
  TimerHandler<SessionChannel> timer_;
  os::Window noticeWindow_;
  // Its hidden window belongs to the thread that made the channel (the user-interface thread).
  std::unique_ptr<PacketLossManager> lossManager_;
  LossRateTracker lossRates_;
  MediaProxySelector selector_;
  MultiMediaPingChannel ispProbe_;
  MediaStatReports statReports_;

  // Identity and login.
  uint32_t uid_ = 0;
  uint32_t sid_ = 0;
  std::string loginCookie_;  // a secret: never logged
  uint32_t signalLoginValue_ = 0;

  // State and flags.
  uint32_t state_ = 0;
  uint32_t mediaStyle_ = 0;
  bool udpMedia_ = false;
  bool p2pPingPending_ = true;
  bool mediaListFlag_ = false;
  int32_t sessionInfoLinkId_ = -1;
  bool sessionInfoLinkLost_ = false;
  uint32_t serialCounter_ = 0;
  std::set<uint32_t> oneLinkUris_;

  // Counters and histories.
  uint32_t tickCount_ = 0;
  uint32_t ispTick_ = 0;
  std::deque<uint32_t> signalIpHistory_;
  std::deque<uint32_t> mediaIpHistory_;
  StatReportList reportList_;
  uint32_t voiceSentCount_ = 0;
  uint32_t voicePlayedCount_ = 0;
  std::vector<uint32_t> signalRttDefaults_;
  uint32_t createdAt_ = 0;

  // Media and loss state, kept for the media, selection and loss operations.
  std::string mediaProxyName_ = "Unknown";
  uint16_t mediaProxyPort_ = 0;
  int32_t udpMainLinkId_ = -1;
  int32_t tcpMainLinkId_ = -1;
  session::IpInfo spareMediaProxy_;  // ip 0: none
  uint32_t tcpOpenCount_ = 0;
  uint32_t udpOpenCount_ = 0;
  // The UDP link whose login completes the running step of a proxy decision, -1 none.
  int32_t pendingTargetLinkId_ = -1;
  uint32_t ackRttLimit_ = 0;
  bool ackRttLimitEnabled_ = false;
  bool ispProbeEnabled_ = false;
};

}  // namespace protocol::channel
