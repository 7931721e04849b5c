/*
 * Fixes the calling contract between a joined channel's transport and the code that drives it, as
 * a table of virtual calls with no state or logic of its own. Commands and settings go in through
 * the setters, open and close calls; link and proxy code reports answers, round trips and losses
 * through the on... calls; statistics come back through return values or objects the caller passes
 * in. Callers compiled separately depend on the order of the declarations, so that order is part
 * of the contract. A few calls also arrive on audio or voice threads, so an implementation cannot
 * assume a single thread.
 */
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace core {
// Forward declarations suffice because the interface handles these types only through pointers,
// references and references to vectors. Code that builds or reads such an object must include its
// definition first.
class OutPacket;
}

namespace protocol {
class IProxySettingProvider;
}

namespace protocol::session {
// A reference to std::vector<IpInfo> may be declared while IpInfo is incomplete, since naming the
// vector does not instantiate it. Creating, sizing or walking such a list needs the full type.
struct IpInfo;
struct MediaProxyInfo;
struct PRTTStat;
struct PMediaChosenStat;
}  // namespace protocol::session

namespace protocol::channel {

class IChannelHandler;
class IConnectionBase;

// Round-trip samples of one link, oldest first (at most 40).
using RttHistory = std::vector<uint32_t>;

// The transport of one joined channel, as the session, the single-session
// manager, the loss manager and the channel handlers drive it. Operations run
// on the user-interface thread unless noted.
class __attribute__((visibility("default"))) ISessionChannel {
 public:
  // Public and virtual, so deleting through this interface runs the implementation's destructor.
  // The slot numbers count declarations: under the Itanium C++ ABI a virtual destructor takes two
  // table entries, so the method numbered 1 sits at entry 2 and the one numbered 50 at entry 51.
  virtual ~ISessionChannel() = default;                                               // 0
  virtual void setDoubleVoice(bool on) = 0;                                           // 1
  virtual void setForceSingleVoice(bool on) = 0;                                      // 2
  // Both values have the same type, so swapped arguments compile silently: the double value comes
  // first.
  virtual void setLossRateParameter(uint32_t doubleParam, uint32_t singleParam) = 0;  // 3
  virtual void onVoicePkgNum(IConnectionBase* link, uint32_t count) = 0;              // 4
  // Queries here are not const members, so they cannot be called through a const reference or
  // pointer to the channel.
  virtual bool isP2pPingPending() = 0;                                                // 5
  virtual void clearP2pPingPending() = 0;                                             // 6
  virtual void getProxyNames(std::set<std::string>& names) = 0;                       // 7
  virtual std::string getMediaProxyIp() = 0;                                          // 8
  virtual uint16_t getMediaProxyPort() = 0;                                           // 9
  virtual bool isUdpMedia() = 0;                                                      // 10
  virtual uint32_t getMediaRtt() = 0;                                                 // 11
  virtual void addStatRecord(uint32_t type) = 0;                                      // 12
  // A pointer rather than a reference, so that null (use the defaults) stays distinct from an
  // empty vector.
  virtual void setSignalProxyRtts(const std::vector<uint32_t>* rtts) = 0;  // 13: null = defaults
  virtual void setSignalProxyList(const std::vector<session::IpInfo>& list) = 0;      // 14
  virtual void setMediaProxyList(const std::vector<session::IpInfo>& list) = 0;       // 15
  virtual void updateSignalProxy(bool add, const session::IpInfo& proxy) = 0;         // 16
  virtual void updateMediaProxy(bool add, const session::IpInfo& proxy) = 0;          // 17
  virtual void addSignalProxies(const std::vector<session::IpInfo>& list) = 0;        // 18
  virtual void onMediaProxyInfo(const std::vector<session::IpInfo>& list) = 0;        // 19
  virtual void forceConnectMediaProxy(const std::vector<session::IpInfo>& list) = 0;  // 20
  // Four close calls differ by little in name: this plural one, closeAllChannels,
  // closeSignalChannel and the singular closeMediaChannel. Each has its own slot, so a mistyped
  // name still compiles and reaches another operation.
  virtual void closeMediaChannels() = 0;                                              // 21
  virtual bool openSignalChannel() = 0;                                               // 22
  virtual void onLoginMediaProxyRes(IConnectionBase* link) = 0;                       // 23
  virtual void closeAllChannels() = 0;                                                // 24
  virtual void onMediaProxyCheckRes(uint32_t rtt, IConnectionBase* link) = 0;         // 25
  virtual void onMediaProxyPingRes(uint32_t rtt, IConnectionBase* link) = 0;          // 26
  // A separate name rather than an overload of onMediaProxyPingRes, so overriding one does not
  // hide the other. The round trip precedes recvDelta, and the compiler cannot catch a swap.
  virtual void onMediaProxyPingRes2(uint32_t rtt, uint32_t recvDelta,
                                    IConnectionBase* link) = 0;                          // 27
  virtual void onSignalProxyPingRes(uint32_t rtt, IConnectionBase* link) = 0;            // 28
  virtual void setOneLinkUris(const std::set<uint32_t>& uris) = 0;                       // 29
  virtual void setLoginInfo(uint32_t uid, uint32_t sid, const std::string& cookie) = 0;  // 30
  virtual void setSessionInfoLinkLost(bool lost) = 0;                                    // 31
  virtual void setSignalLoginValue(uint32_t value) = 0;                                  // 32
  virtual void setState(uint32_t state) = 0;                                             // 33
  virtual void setMediaStyle(uint32_t style) = 0;                                        // 34
  virtual void getMediaProxyInfo() = 0;                                                  // 35
  // The provider's destructor is protected and not virtual, so an implementation cannot delete it
  // through this pointer; its lifetime stays with the host.
  virtual void attachHandlers(IProxySettingProvider* proxySetting) = 0;                  // 36
  virtual bool onSignalProxyConnected(IConnectionBase* link) = 0;                        // 37
  virtual bool isUdpMediaActive() = 0;                                                   // 38
  virtual bool isSessionInfoLinkLost() = 0;                                              // 39
  virtual bool anySignalLinkReady() = 0;                                                 // 40
  virtual bool anySignalLinkActive() = 0;                                                // 41
  virtual bool isMediaListFlagSet() = 0;                                                 // 42
  virtual uint32_t getState() = 0;                                                       // 43
  virtual void openMediaTcpChannel() = 0;                                                // 44
  virtual void closeSignalChannel() = 0;                                                 // 45
  virtual void closeMediaChannel() = 0;                                                  // 46
  virtual void resetSerialCounter() = 0;                                                 // 47
  virtual void onVoiceFromConn(int32_t connId, uint32_t uid, uint32_t seq) = 0;          // 48
  virtual void onVoiceFromLink(IConnectionBase* link, uint32_t uid, uint32_t seq) = 0;   // 49
  // Slots 50 to 55 are also called on the host's audio threads.
  virtual void postVoicePlayed(uint32_t a, uint32_t b) = 0;   // 50
  // An audio thread may be inside this call while the user-interface thread is inside another
  // method. State shared between them needs a lock, atomics or a handover to one thread.
  virtual void postFrameArrived(uint32_t a, uint32_t b) = 0;  // 51
  virtual void postFrameLate(uint32_t a, uint32_t b) = 0;     // 52
  virtual void postVoiceLost() = 0;                           // 53
  virtual void postFrameMissing() = 0;                        // 54
  virtual void postLossReset() = 0;                           // 55
  // The samples run oldest first, so the latest is back(): for {40, 60, 80} it is 80. Check for
  // null and for an empty vector before reading it. The caller gets a view of a const vector and
  // must not delete it.
  virtual const RttHistory* getRttHistory() = 0;              // 56: null = none
  // A vector of pairs can hold several records with the same number and keeps their order, which a
  // map would not.
  virtual void getStatRecords(std::vector<std::pair<uint32_t, std::u16string>>& records) = 0;  // 57
  virtual void getProxyStatistics(std::u16string& text) = 0;                                   // 58
  virtual void trySwitchToDoubleMedia() = 0;                                                   // 59
  virtual void onVoiceSent() = 0;                                 // 60: also the voice worker
  // Calls from the voice worker can overlap with user-interface calls that open, close or reset
  // links, so the link used for sending must stay valid throughout the call.
  virtual bool sendMsg(core::OutPacket* packet) = 0;              // 61: also the voice worker
  virtual void resetChannels() = 0;                               // 62
  virtual void setChannelHandler(IChannelHandler* listener) = 0;  // 63
  virtual void onPacketLossReport() = 0;                          // 64
  // Links are named by id here rather than by pointer, so the report does not depend on the link
  // object still existing.
  virtual void onSignalProxyClosed(int32_t linkId) = 0;           // 65
  virtual void onSignalProxyAdded(int32_t linkId) = 0;            // 66
  virtual void onSignalProxyReconnect(int32_t linkId) = 0;        // 67
  virtual bool onMediaUdpClosed(int32_t linkId) = 0;              // 68
  virtual void onMediaTcpAdded(int32_t linkId) = 0;               // 69
  // Both ids are int32_t, so a swap goes unnoticed: the main link's id comes first. The slave
  // variant takes just the id to check.
  virtual bool onMainMediaTcpClosed(int32_t mainId, int32_t checkId) = 0;                  // 70
  virtual bool onSlaveMediaTcpClosed(int32_t checkId) = 0;                                 // 71
  virtual void onMediaProxyRemoved(int32_t linkId) = 0;                                    // 72
  virtual void onMediaTcpReconnect() = 0;                                                  // 73
  virtual void loginMediaProxy() = 0;                                                      // 74
  virtual void countVoicePlayed() = 0;                                                     // 75
  // To measure progress, subtract two readings as uint32_t, which stays right across a wrap: from
  // 4294967290 to 5 gives 11.
  virtual uint32_t getVoiceSentCount() = 0;                                                // 76
  virtual uint32_t getVoicePlayedCount() = 0;                                              // 77
  virtual void getRttStat(session::PRTTStat& stat) = 0;                                    // 78
  // The separate flag lets the check be switched off without reserving a limit such as 0 for that
  // purpose.
  virtual void setAckRttLimit(uint32_t limit, bool enabled) = 0;                           // 79
  virtual bool isRttBelowAckLimit() = 0;                                                   // 80
  virtual void setDoubleSendResend(bool on) = 0;                                           // 81
  virtual void getAllMediaProxyInfo() = 0;                                                 // 82
  virtual void onAllMediaProxyInfo(const std::vector<session::MediaProxyInfo>& list) = 0;  // 83
  virtual void selectMediaProxies(const std::map<uint32_t, uint32_t>& ispRtts) = 0;        // 84
  virtual void getMediaChosenStat(session::PMediaChosenStat& stat) = 0;                    // 85
  virtual void setIspPingEnabled(bool on) = 0;                                             // 86
  virtual void setVoiceCountV3(bool on) = 0;                                               // 87
  // Nothing is returned to show that connId was unknown, so give ip and isMain known values before
  // the call.
  virtual void getConnInfo(int32_t connId, uint32_t& ip, bool& isMain) = 0;                // 88
  // A new method belongs after this one: inserting it earlier shifts the later slots and breaks
  // callers built against the old order. Even appending moves virtual methods that a derived class
  // adds, so implementations must be rebuilt.
  virtual uint32_t getMinRecentUdpRtt() = 0;                                               // 89
};

}  // namespace protocol::channel
