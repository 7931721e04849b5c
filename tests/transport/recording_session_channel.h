// An owner of channel handlers that records the notices it gets and does
// nothing else. A test may hook one notice to act inside it.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "protocol/session_channel.h"

// Stands in for the owner of channel handlers so that a handler can be tested alone. Notices about
// links being added, closed, removed or reconnected become one line of text each, in order of
// arrival, and go through note(), which then runs the hook. The remaining operations are inert:
// they ignore their arguments and return false, zero, empty or null. A test therefore compares the
// list of texts with the one it expects, and uses the hook to call back into the handler in the
// middle of a notice.
class RecordingSessionChannel : public protocol::channel::ISessionChannel {
 public:
  using IConnectionBase = protocol::channel::IConnectionBase;
  using IChannelHandler = protocol::channel::IChannelHandler;
  using IpInfo = protocol::session::IpInfo;
  using MediaProxyInfo = protocol::session::MediaProxyInfo;

  // Each entry is the method name followed by its ids, separated by spaces, so a closed signal
  // link 3 reads "onSignalProxyClosed 3". Tests compare these texts exactly, which makes the
  // format part of the contract.
  std::vector<std::string> calls;
  // Runs after each notice is recorded, with its text.
  std::function<void(const std::string&)> hook;

  // The text is stored before the hook runs, so a hook that causes further notices finds them
  // listed after this one. The hook gets the local string and not the stored element, because a
  // nested notice may grow the list and move its elements.
  void note(std::string text) {
    calls.push_back(text);
    if (hook)
      hook(text);
  }

  void setDoubleVoice(bool) override {}
  void setForceSingleVoice(bool) override {}
  void setLossRateParameter(uint32_t, uint32_t) override {}
  void onVoicePkgNum(IConnectionBase*, uint32_t) override {}
  // Empty braces give the zero value of the return type, here false.
  bool isP2pPingPending() override { return {}; }
  void clearP2pPingPending() override {}
  // The set passed in is left as it was, so a caller sees no names added.
  void getProxyNames(std::set<std::string>&) override {}
  std::string getMediaProxyIp() override { return {}; }
  uint16_t getMediaProxyPort() override { return {}; }
  bool isUdpMedia() override { return {}; }
  uint32_t getMediaRtt() override { return {}; }
  void addStatRecord(uint32_t) override {}
  void setSignalProxyRtts(const std::vector<uint32_t>*) override {}
  void setSignalProxyList(const std::vector<protocol::session::IpInfo>&) override {}
  void setMediaProxyList(const std::vector<protocol::session::IpInfo>&) override {}
  void updateSignalProxy(bool, const protocol::session::IpInfo&) override {}
  void updateMediaProxy(bool, const protocol::session::IpInfo&) override {}
  void addSignalProxies(const std::vector<protocol::session::IpInfo>&) override {}
  void onMediaProxyInfo(const std::vector<protocol::session::IpInfo>&) override {}
  void forceConnectMediaProxy(const std::vector<protocol::session::IpInfo>&) override {}
  void closeMediaChannels() override {}
  // Reports that no channel was opened, so code under test that depends on success takes its
  // failure path.
  bool openSignalChannel() override { return {}; }
  void onLoginMediaProxyRes(IConnectionBase*) override {}
  void closeAllChannels() override {}
  void onMediaProxyCheckRes(uint32_t, IConnectionBase*) override {}
  void onMediaProxyPingRes(uint32_t, IConnectionBase*) override {}
  void onMediaProxyPingRes2(uint32_t, uint32_t, IConnectionBase*) override {}
  void onSignalProxyPingRes(uint32_t, IConnectionBase*) override {}
  void setOneLinkUris(const std::set<uint32_t>&) override {}
  void setLoginInfo(uint32_t, uint32_t, const std::string&) override {}
  void setSessionInfoLinkLost(bool) override {}
  void setSignalLoginValue(uint32_t) override {}
  void setState(uint32_t) override {}
  void setMediaStyle(uint32_t) override {}
  void getMediaProxyInfo() override {}
  void attachHandlers(protocol::IProxySettingProvider*) override {}
  bool onSignalProxyConnected(IConnectionBase*) override { return {}; }
  bool isUdpMediaActive() override { return {}; }
  bool isSessionInfoLinkLost() override { return {}; }
  bool anySignalLinkReady() override { return {}; }
  bool anySignalLinkActive() override { return {}; }
  bool isMediaListFlagSet() override { return {}; }
  // The state stays 0 whatever setState was given, because nothing is remembered.
  uint32_t getState() override { return {}; }
  void openMediaTcpChannel() override {}
  void closeSignalChannel() override {}
  void closeMediaChannel() override {}
  void resetSerialCounter() override {}
  void onVoiceFromConn(int32_t, uint32_t, uint32_t) override {}
  void onVoiceFromLink(IConnectionBase*, uint32_t, uint32_t) override {}
  void postVoicePlayed(uint32_t, uint32_t) override {}
  void postFrameArrived(uint32_t, uint32_t) override {}
  void postFrameLate(uint32_t, uint32_t) override {}
  void postVoiceLost() override {}
  void postFrameMissing() override {}
  void postLossReset() override {}
  // There is no history object behind this, so code that reads it has to cope with null.
  const protocol::channel::RttHistory* getRttHistory() override { return nullptr; }
  void getStatRecords(std::vector<std::pair<uint32_t, std::u16string>>&) override {}
  void getProxyStatistics(std::u16string&) override {}
  void trySwitchToDoubleMedia() override {}
  void onVoiceSent() override {}
  // Reports failure and leaves the packet alone; what a handler sends through its owner is neither
  // recorded nor passed on.
  bool sendMsg(core::OutPacket*) override { return {}; }
  void resetChannels() override {}
  void setChannelHandler(IChannelHandler*) override {}
  void onPacketLossReport() override {}
  void onSignalProxyClosed(int32_t linkId) override {
    note(std::string("onSignalProxyClosed") + " " + std::to_string(linkId));
  }
  void onSignalProxyAdded(int32_t linkId) override {
    note(std::string("onSignalProxyAdded") + " " + std::to_string(linkId));
  }
  void onSignalProxyReconnect(int32_t linkId) override {
    note(std::string("onSignalProxyReconnect") + " " + std::to_string(linkId));
  }
  // The notices that return a value answer true. Code that branches on the answer is therefore
  // only tested with that outcome, and the hook cannot change it.
  bool onMediaUdpClosed(int32_t linkId) override {
    note(std::string("onMediaUdpClosed") + " " + std::to_string(linkId));
    return true;
  }
  void onMediaTcpAdded(int32_t linkId) override {
    note(std::string("onMediaTcpAdded") + " " + std::to_string(linkId));
  }
  bool onMainMediaTcpClosed(int32_t mainId, int32_t checkId) override {
    // The main link id comes first, then the check link id: ids 4 and 5 give "onMainMediaTcpClosed
    // 4 5". Swapping them would go unnoticed by the compiler, since both are plain integers.
    note(std::string("onMainMediaTcpClosed") + " " + std::to_string(mainId) + " " +
         std::to_string(checkId));
    return true;
  }
  bool onSlaveMediaTcpClosed(int32_t checkId) override {
    // Only the check link id is known here, so the text carries a single number.
    note(std::string("onSlaveMediaTcpClosed") + " " + std::to_string(checkId));
    return true;
  }
  void onMediaProxyRemoved(int32_t linkId) override {
    note(std::string("onMediaProxyRemoved") + " " + std::to_string(linkId));
  }
  // This notice has no link id, so its text is the bare name without a trailing space.
  void onMediaTcpReconnect() override { note(std::string("onMediaTcpReconnect")); }
  void loginMediaProxy() override {}
  void countVoicePlayed() override {}
  uint32_t getVoiceSentCount() override { return {}; }
  uint32_t getVoicePlayedCount() override { return {}; }
  // The structure is not filled in; a caller sees whatever it held before the call.
  void getRttStat(protocol::session::PRTTStat&) override {}
  void setAckRttLimit(uint32_t, bool) override {}
  bool isRttBelowAckLimit() override { return {}; }
  void setDoubleSendResend(bool) override {}
  void getAllMediaProxyInfo() override {}
  void onAllMediaProxyInfo(const std::vector<protocol::session::MediaProxyInfo>&) override {}
  void selectMediaProxies(const std::map<uint32_t, uint32_t>&) override {}
  void getMediaChosenStat(protocol::session::PMediaChosenStat&) override {}
  void setIspPingEnabled(bool) override {}
  void setVoiceCountV3(bool) override {}
  // Both output references stay untouched, so callers need to initialize them beforehand.
  void getConnInfo(int32_t, uint32_t&, bool&) override {}
  uint32_t getMinRecentUdpRtt() override { return {}; }
};
