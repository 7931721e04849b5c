// A transport for session tests: it links nothing and records what the session asks of it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "packing/out_packet.h"
#include "packing/pack.h"
#include "protocol/session_channel.h"
#include "transport/ip_info.h"
#include "transport/media_stat_packets.h"
#include "wire/packet.h"

namespace test {

// Every operation does nothing, sends nothing and answers as a channel without links.
class NullSessionChannel : public protocol::channel::ISessionChannel {
 public:
  void setDoubleVoice(bool /*on*/) override {}
  void setForceSingleVoice(bool /*on*/) override {}
  void setLossRateParameter(uint32_t /*doubleParam*/, uint32_t /*singleParam*/) override {}
  void onVoicePkgNum(protocol::channel::IConnectionBase* /*link*/, uint32_t /*count*/) override {}
  bool isP2pPingPending() override { return false; }
  void clearP2pPingPending() override {}
  void getProxyNames(std::set<std::string>& /*names*/) override {}
  std::string getMediaProxyIp() override { return {}; }
  uint16_t getMediaProxyPort() override { return 0; }
  bool isUdpMedia() override { return false; }
  uint32_t getMediaRtt() override { return 0; }
  void addStatRecord(uint32_t /*type*/) override {}
  void setSignalProxyRtts(const std::vector<uint32_t>* /*rtts*/) override {}
  void setSignalProxyList(const std::vector<protocol::session::IpInfo>& /*list*/) override {}
  void setMediaProxyList(const std::vector<protocol::session::IpInfo>& /*list*/) override {}
  void updateSignalProxy(bool /*add*/, const protocol::session::IpInfo& /*proxy*/) override {}
  void updateMediaProxy(bool /*add*/, const protocol::session::IpInfo& /*proxy*/) override {}
  void addSignalProxies(const std::vector<protocol::session::IpInfo>& /*list*/) override {}
  void onMediaProxyInfo(const std::vector<protocol::session::IpInfo>& /*list*/) override {}
  void forceConnectMediaProxy(const std::vector<protocol::session::IpInfo>& /*list*/) override {}
  void closeMediaChannels() override {}
  bool openSignalChannel() override { return false; }
  void onLoginMediaProxyRes(protocol::channel::IConnectionBase* /*link*/) override {}
  void closeAllChannels() override {}
  void onMediaProxyCheckRes(uint32_t /*rtt*/,
                            protocol::channel::IConnectionBase* /*link*/) override {}
  void onMediaProxyPingRes(uint32_t /*rtt*/,
                           protocol::channel::IConnectionBase* /*link*/) override {}
  void onMediaProxyPingRes2(uint32_t /*rtt*/, uint32_t /*recvDelta*/,
                            protocol::channel::IConnectionBase* /*link*/) override {}
  void onSignalProxyPingRes(uint32_t /*rtt*/,
                            protocol::channel::IConnectionBase* /*link*/) override {}
  void setOneLinkUris(const std::set<uint32_t>& /*uris*/) override {}
  void setLoginInfo(uint32_t /*uid*/, uint32_t /*sid*/, const std::string& /*cookie*/) override {}
  void setSessionInfoLinkLost(bool /*lost*/) override {}
  void setSignalLoginValue(uint32_t /*value*/) override {}
  void setState(uint32_t /*state*/) override {}
  void setMediaStyle(uint32_t /*style*/) override {}
  void getMediaProxyInfo() override {}
  void attachHandlers(protocol::IProxySettingProvider* /*proxySetting*/) override {}
  bool onSignalProxyConnected(protocol::channel::IConnectionBase* /*link*/) override {
    return false;
  }
  bool isUdpMediaActive() override { return false; }
  bool isSessionInfoLinkLost() override { return false; }
  bool anySignalLinkReady() override { return false; }
  bool anySignalLinkActive() override { return false; }
  bool isMediaListFlagSet() override { return false; }
  uint32_t getState() override { return 0; }
  void openMediaTcpChannel() override {}
  void closeSignalChannel() override {}
  void closeMediaChannel() override {}
  void resetSerialCounter() override {}
  void onVoiceFromConn(int32_t /*connId*/, uint32_t /*uid*/, uint32_t /*seq*/) override {}
  void onVoiceFromLink(protocol::channel::IConnectionBase* /*link*/, uint32_t /*uid*/,
                       uint32_t /*seq*/) override {}
  void postVoicePlayed(uint32_t /*a*/, uint32_t /*b*/) override {}
  void postFrameArrived(uint32_t /*a*/, uint32_t /*b*/) override {}
  void postFrameLate(uint32_t /*a*/, uint32_t /*b*/) override {}
  void postVoiceLost() override {}
  void postFrameMissing() override {}
  void postLossReset() override {}
  // Null stands for no history, so code under test has to check the pointer before reading it.
  const protocol::channel::RttHistory* getRttHistory() override { return nullptr; }
  // Out parameters in this class are left as they came: the caller reads back whatever it put in
  // before the call.
  void getStatRecords(std::vector<std::pair<uint32_t, std::u16string>>& /*records*/) override {}
  void getProxyStatistics(std::u16string& /*text*/) override {}
  void trySwitchToDoubleMedia() override {}
  void onVoiceSent() override {}
  bool sendMsg(core::OutPacket* /*packet*/) override { return false; }
  void resetChannels() override {}
  void setChannelHandler(protocol::channel::IChannelHandler* /*listener*/) override {}
  void onPacketLossReport() override {}
  void onSignalProxyClosed(int32_t /*linkId*/) override {}
  void onSignalProxyAdded(int32_t /*linkId*/) override {}
  void onSignalProxyReconnect(int32_t /*linkId*/) override {}
  bool onMediaUdpClosed(int32_t /*linkId*/) override { return false; }
  void onMediaTcpAdded(int32_t /*linkId*/) override {}
  bool onMainMediaTcpClosed(int32_t /*mainId*/, int32_t /*checkId*/) override { return false; }
  bool onSlaveMediaTcpClosed(int32_t /*checkId*/) override { return false; }
  void onMediaProxyRemoved(int32_t /*linkId*/) override {}
  void onMediaTcpReconnect() override {}
  void loginMediaProxy() override {}
  void countVoicePlayed() override {}
  uint32_t getVoiceSentCount() override { return 0; }
  uint32_t getVoicePlayedCount() override { return 0; }
  void getRttStat(protocol::session::PRTTStat& /*stat*/) override {}
  void setAckRttLimit(uint32_t /*limit*/, bool /*enabled*/) override {}
  bool isRttBelowAckLimit() override { return false; }
  void setDoubleSendResend(bool /*on*/) override {}
  void getAllMediaProxyInfo() override {}
  void onAllMediaProxyInfo(
      const std::vector<protocol::session::MediaProxyInfo>& /*list*/) override {}
  void selectMediaProxies(const std::map<uint32_t, uint32_t>& /*ispRtts*/) override {}
  void getMediaChosenStat(protocol::session::PMediaChosenStat& /*stat*/) override {}
  void setIspPingEnabled(bool /*on*/) override {}
  void setVoiceCountV3(bool /*on*/) override {}
  // Not replaced by FakeSessionChannel either, so ip and isMain keep the caller's values and must
  // be initialised before the call.
  void getConnInfo(int32_t /*connId*/, uint32_t& /*ip*/, bool& /*isMain*/) override {}
  uint32_t getMinRecentUdpRtt() override { return 0; }
};

// Records the packets, resets and handler registrations of a session; a test sets what the
// getters answer.
class FakeSessionChannel : public NullSessionChannel {
 public:
  // One packet handed to sendMsg: its URI and its bytes as they went out (header included).
  struct Sent {
    uint32_t uri;
    std::string bytes;
  };

  // Runs the callback in the destructor body, before the members are destroyed, so it can still
  // read what was recorded here. Calling an empty std::function throws, hence the test.
  ~FakeSessionChannel() override {
    if (onDestroy)
      onDestroy();
  }

  // The voice worker sends too: the list is changed under a lock, and tests that let the
  // worker run read it through sentCopy.
  bool sendMsg(core::OutPacket* packet) override {
    std::lock_guard<std::mutex> lock(sentMutex_);
    // Copies the bytes, so the record does not depend on the packet's lifetime. The packet must
    // not be null.
    sent.push_back({packet->uri, std::string(packet->data(), packet->packetSize())});
    // Comes after the record is made: with sendResult false the session sees a failure, yet the
    // attempt is still in the list.
    return sendResult;
  }
  std::vector<Sent> sentCopy() const {
    std::lock_guard<std::mutex> lock(sentMutex_);
    return sent;
  }
  // The bodies of the packets of Packet's URI sent so far, decoded, in order.
  template <class Packet>
  std::vector<Packet> sentOf() const {
    std::vector<Packet> out;
    // Walks a snapshot, so sentMutex_ is free while bodies are decoded, and packets sent meanwhile
    // are not in the result. The temporary vector lives until the loop ends, which keeps s valid.
    for (const Sent& s : sentCopy()) {
      // Packet needs a static uri, a default constructor and an unmarshal that takes an Unpack.
      // With sent URIs 7, 9, 7 and Packet::uri 7, the result holds the first and the third.
      if (s.uri != Packet::uri)
        continue;
      Packet p;
      // Decoding starts after the header: a record of kHeaderSize + 12 bytes gives a 12-byte body.
      // The size is unsigned, so a record must hold at least a full header or the subtraction
      // wraps.
      sox::Unpack up(s.bytes.data() + core::kHeaderSize, s.bytes.size() - core::kHeaderSize);
      p.unmarshal(up);
      out.push_back(p);
    }
    return out;
  }
  // Atomic load, so a test can flip the flag while another thread asks.
  bool isUdpMediaActive() override { return udpMediaActive.load(); }
  void resetChannels() override {
    // Drops the opened count but keeps signalProxies, so links to the same list can be opened
    // again without a new setSignalProxyList.
    ++resetCount;
    openedSignalLinks = 0;
  }
  void setChannelHandler(protocol::channel::IChannelHandler* listener) override {
    // Keeps the latest pointer without owning it. handlerCalls keeps the whole sequence, nulls
    // included, so a test can check that a handler was registered and later removed.
    handler = listener;
    handlerCalls.push_back(listener);
  }
  void getStatRecords(std::vector<std::pair<uint32_t, std::u16string>>& records) override {
    records = statRecords;
  }
  bool isUdpMedia() override { return udpMedia; }
  std::string getMediaProxyIp() override { return mediaProxyIp; }
  void attachHandlers(protocol::IProxySettingProvider* provider) override {
    // Set even for a null provider, which tells a call with null from no call.
    attached = true;
    proxySetting = provider;
  }
  void setLoginInfo(uint32_t uid, uint32_t sid, const std::string& /*cookie*/) override {
    loginUid = uid;
    loginSid = sid;
  }
  // Signal links: one per listed proxy can be opened; they stay connecting until a reset.
  void setSignalProxyList(const std::vector<protocol::session::IpInfo>& list) override {
    signalProxies = list;
    openedSignalLinks = 0;
  }
  bool openSignalChannel() override {
    // One link per successful call. With two proxies listed, three calls return true, true, false;
    // after resetChannels the next one returns true again. An empty list refuses the first call.
    if (openedSignalLinks >= signalProxies.size())
      return false;
    ++openedSignalLinks;
    return true;
  }
  // Follows the opened count, so a list with nothing opened yet answers false. anySignalLinkReady
  // keeps the base's false, so an opened link is active but not ready.
  bool anySignalLinkActive() override { return openedSignalLinks > 0; }
  // The settings the channel information gives the transport, as "name value".
  void setMediaStyle(uint32_t style) override {
    // settings has no lock, unlike sent and hooks, so these setters must run on the thread that
    // reads the list, or the test must wait for them. Calls are appended in order, repeats
    // included.
    settings.push_back("mediaStyle " + std::to_string(style));
  }
  void setDoubleSendResend(bool on) override {
    // std::to_string turns the bool into an integer, so the entry reads "doubleSendResend 1" or
    // "doubleSendResend 0".
    settings.push_back("doubleSendResend " + std::to_string(on));
  }
  void setIspPingEnabled(bool on) override { settings.push_back("ispPing " + std::to_string(on)); }
  void setVoiceCountV3(bool on) override {
    settings.push_back("voiceCountV3 " + std::to_string(on));
  }
  void setOneLinkUris(const std::set<uint32_t>& uris) override { oneLinkUris = uris; }

  // The voice and media hooks, as "name args" (playback threads call some of them).
  void setAckRttLimit(uint32_t limit, bool enabled) override {
    // A limit of 300 with enabled true is kept as "ackRttLimit 300 1". A test that compares the
    // text depends on the argument order and the single spaces.
    hook("ackRttLimit " + std::to_string(limit) + " " + std::to_string(enabled));
  }
  void trySwitchToDoubleMedia() override { hook("trySwitchToDoubleMedia"); }
  void getMediaProxyInfo() override { hook("getMediaProxyInfo"); }
  void onVoicePkgNum(protocol::channel::IConnectionBase*, uint32_t count) override {
    hook("voicePkgNum " + std::to_string(count));
  }
  void onVoiceFromConn(int32_t connId, uint32_t uid, uint32_t seq) override {
    // connId 3, uid 1001 and seq 42 give "voiceFromConn 3 1001 42".
    hook("voiceFromConn " + std::to_string(connId) + " " + std::to_string(uid) + " " +
         std::to_string(seq));
  }
  void onVoiceFromLink(protocol::channel::IConnectionBase*, uint32_t uid, uint32_t seq) override {
    // Holds two values against three for voiceFromConn: the link pointer is not part of the text.
    hook("voiceFromLink " + std::to_string(uid) + " " + std::to_string(seq));
  }
  void postVoicePlayed(uint32_t a, uint32_t b) override {
    hook("voicePlayed " + std::to_string(a) + " " + std::to_string(b));
  }
  void postFrameArrived(uint32_t a, uint32_t b) override {
    hook("frameArrived " + std::to_string(a) + " " + std::to_string(b));
  }
  void postFrameLate(uint32_t a, uint32_t b) override {
    hook("frameLate " + std::to_string(a) + " " + std::to_string(b));
  }
  void postVoiceLost() override { hook("voiceLost"); }
  void postFrameMissing() override { hook("frameMissing"); }
  void postLossReset() override { hook("lossReset"); }
  void countVoicePlayed() override { hook("countVoicePlayed"); }
  // Overwrites the caller's whole struct with the one the test prepared; until a test sets it,
  // that is a default-constructed rttStat.
  void getRttStat(protocol::session::PRTTStat& stat) override { stat = rttStat; }
  void getMediaChosenStat(protocol::session::PMediaChosenStat& stat) override { stat = chosenStat; }
  uint32_t getMinRecentUdpRtt() override { return minUdpRtt; }
  std::vector<std::string> hooksCopy() const {
    std::lock_guard<std::mutex> lock(sentMutex_);
    return hooks;
  }
  void clearHooks() {
    std::lock_guard<std::mutex> lock(sentMutex_);
    // Leaves sent, settings and handlerCalls alone, so a test can narrow the hooks to one step and
    // still check earlier packets.
    hooks.clear();
  }

  std::vector<Sent> sent;
  std::set<uint32_t> oneLinkUris;  // the last set the session gave
  std::vector<std::string> hooks;  // guarded by sentMutex_
  protocol::session::PRTTStat rttStat;
  protocol::session::PMediaChosenStat chosenStat;
  uint32_t minUdpRtt = 0;
  // A plain bool that sendMsg reads on the sending thread, so set it before the voice worker runs.
  bool sendResult = true;
  int resetCount = 0;
  protocol::channel::IChannelHandler* handler = nullptr;
  std::vector<protocol::channel::IChannelHandler*> handlerCalls;
  std::vector<std::pair<uint32_t, std::u16string>> statRecords;
  bool udpMedia = false;
  // Differs from the base's empty string, so a test that needs an empty IP has to clear it.
  std::string mediaProxyIp = "Unknown";
  bool attached = false;
  protocol::IProxySettingProvider* proxySetting = nullptr;
  uint32_t loginUid = 0;
  uint32_t loginSid = 0;
  std::vector<protocol::session::IpInfo> signalProxies;
  size_t openedSignalLinks = 0;
  // Called from the destructor, so whatever it captures by reference must still be alive when the
  // channel goes.
  std::function<void()> onDestroy;
  std::vector<std::string> settings;
  std::atomic<bool> udpMediaActive{false};

 private:
  // The text is built before the lock is taken, so the lock covers just the append. A caller must
  // not already hold sentMutex_, as std::mutex is not recursive.
  void hook(std::string text) {
    std::lock_guard<std::mutex> lock(sentMutex_);
    hooks.push_back(std::move(text));
  }

  // Mutable so that the const copy methods can lock it. It guards both sent and hooks; the other
  // fields have no lock, and of them just udpMediaActive is atomic.
  mutable std::mutex sentMutex_;
};

}  // namespace test
