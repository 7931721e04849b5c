// The bridge between a joined channel and the host's service module.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "protocol/host_service_msgs.h"

namespace protocol::session {

class SessionImp;
class SessionMemberListImp;
struct PServiceProxys;
struct PType2ServiceAddr;

// The session's end of its relation with the host's service module, which keeps a second copy
// of some of the channel's data (icon values, two user values per member, member information,
// bulletins, corps) and sends packets through the session's proxies. The bridge posts the
// module messages 4002 to 4013 to the host (each inside 4000, on the service channel), reads the
// host's service messages for the session (host message 1000), keeps both sides' copies side
// by side, compares them once both sides are complete and reports each comparison (4006). It
// answers the member list's questions about the service side's values, bulletins and corps.
//
// One per SessionImp, created first and deleted last but one of its objects; no timers, no
// threads: everything runs on the user-interface thread.
class SessionServiceBridge {
 public:
  // An icon or user-value pair: (first, second).
  using ValuePair = std::pair<int32_t, int32_t>;
  using ValueMap = std::map<uint32_t, ValuePair>;
  // (uid, icon value) as the servers push them.
  using IconList = std::vector<std::pair<uint32_t, uint32_t>>;

  explicit SessionServiceBridge(SessionImp* session);
  ~SessionServiceBridge();
  SessionServiceBridge(const SessionServiceBridge&) = delete;
  SessionServiceBridge& operator=(const SessionServiceBridge&) = delete;

  void setMemberList(SessionMemberListImp* list) { memberList_ = list; }
  SessionImp* getSession() const { return session_; }

  // --- Senders.

  // The channel's information was loaded (first load and re-sync): the icon and user values of
  // both sides and the service bulletins start afresh, the icon and member-information sides are
  // no longer ready, and ServiceMsg_initService (4002) goes to the host.
  void sendInitService();
  // 4003: my packed icon values (empty when both are 0).
  void sendIconUpdated(const std::string& packedIcons);
  // 4004: the service addresses a signal proxy sent, or none.
  void sendServiceAddr(const PType2ServiceAddr* addr, int32_t resCode);
  // 4005: my own record arrived; with my packed icon values (empty while both are 0).
  void sendNotifyLoadedMe(const std::string& packedIcons = std::string());
  // 4007: every member's information is loaded. With flag set the service side's user values
  // become the member list's two extra values of every member it knows.
  void sendNotifyLoadedAll(bool flag);
  // 4008 with my current sub-channel, while service type 17 is enabled, or type 3 is and no
  // service bulletin is kept for that sub-channel; otherwise nothing.
  void sendNotifyUserMove();
  // 4009: the chosen service proxies and the supported service types.
  void sendNotifyServiceProxyAddr(uint8_t kind, uint8_t inRange,
                                  const std::map<uint16_t, PServiceProxys>& proxies,
                                  const std::set<uint16_t>& serviceTypes);
  // 4010: my nick, sign or byte attribute changed.
  void sendNotifyUInfoChanged(const std::string& text1, const std::string& text2, int32_t value);
  // 4011 with kinds 0 (added), 1 (queried), 3 (query first) and, after forgetting the uids on
  // both sides, 2 (removed).
  void pushAddedUids(const std::vector<uint32_t>& uids);
  void pushQueriedUids(const std::vector<uint32_t>& uids);
  void removeUids(const std::set<uint32_t>& uids);
  void pushPriorityUids(const std::set<uint32_t>& uids);
  // 4012; the session side of the member information is then ready.
  void sendNotifyQueryFinished(int32_t loadMs);
  // 4013.
  void sendNotifyGetCorpsInfo();
  // 4006.
  void sendCmpRes(int32_t kind, int32_t total, int32_t countA, int32_t countB);

  // --- Queries of the member list and the channel views.

  // The first or second service-side user value; 0 when the service side has none.
  int32_t getServiceUserValue(uint32_t uid, bool first) const;
  // The low (bits 0 to 11) or high (bits 16 to 27) icon id of the first or second service-side
  // icon value; -1 when the service side has none.
  int32_t getServiceIcon(uint32_t uid, bool first, bool low) const;
  // (low, high) of the first or second value; (-1, -1) when there is none.
  std::pair<int32_t, int32_t> getServiceIconPair(uint32_t uid, bool first) const;
  // The name of the user's corps, and the user's title in it; empty when unknown.
  std::string getCorpsName(uint32_t uid) const;
  std::string getCorpsTitle(uint32_t uid) const;
  // Empty when there is none.
  std::u16string getServiceBulletin(uint32_t channel) const;

  // --- Feeds.

  // Inserts, or replaces when the text differs; true when something changed.
  bool setServiceBulletin(uint32_t channel, const std::u16string& text);
  // The members' icon values the servers pushed: list A sets the first value (the second
  // becomes 0), list B the second. Then the session side of the icon values is ready.
  void setSessionIcons(const IconList& first, const IconList& second);
  // A member's nick, sign and byte attribute as the member list loaded them.
  void addSessionUserInfo(uint32_t uid, const std::string& text1, const std::string& text2,
                          int32_t value1);
  // Kind 1 (icon values) or 2 (user values) of uid on the service side; the member list hears
  // of a change while the service type of the kind is open. Other kinds do nothing.
  void setServiceUserValue(int32_t kind, uint32_t uid, int32_t first, int32_t second);
  // A host service message (the inner message of host message 1000); null, an unknown type and
  // a packet message without a packet are ignored. The message stays the host's.
  void onServiceMsg(const ModuleExchangeMsg* msg);
  // The session applied a channel information: the session side of the channel properties is
  // ready.
  void onSessionChannelInfoReady();
  bool isSessionChannelInfoReady() const { return propertiesReady_.session; }

  // --- For tests and benchmarks.
  const ValueMap& serviceIcons() const { return serviceIcons_; }
  const ValueMap& sessionIcons() const { return sessionIcons_; }
  const ValueMap& serviceUserValues() const { return serviceUserValues_; }
  ValueMap& sessionUserValuesForTest() { return sessionUserValues_; }
  size_t sessionInfoCount() const { return sessionInfos_.size(); }
  size_t serviceInfoCount() const { return serviceInfos_.size(); }
  size_t corpsMemberCount() const { return corpsMembers_.size(); }
  // The six ready flags: {icons session, icons service, infos session, infos service,
  // properties session, properties service}.
  std::vector<bool> readyFlags() const;

 private:
  // A member's information: text1 nick, text2 sign, value1 byte attribute; value2 only on the
  // service side, and never compared.
  struct MemberInfo {
    std::string text1;
    std::string text2;
    int32_t value1 = 0;
    int32_t value2 = 0;
  };
  struct CorpsMember {
    std::string key;
    int32_t value = 0;
    std::string title;
  };
  // The two sides of one comparison kind.
  struct ReadyPair {
    bool session = false;
    bool service = false;
  };

  void post(std::unique_ptr<ModuleExchangeMsg> inner);
  void pushUids(uint8_t kind, std::vector<uint32_t> uids);

  // Host service messages.
  void onEvent(int32_t event);
  void onUserValues(int32_t kind, const ModuleExchangeMsg& msg);
  void onBulletin(const ModuleExchangeMsg& msg);
  void onUserInfoList(const ModuleExchangeMsg& msg);
  void onUserInfo(const ModuleExchangeMsg& msg);
  void onCorps(const CorpsMap& corps);

  // One side of a kind is ready; its comparison runs when the other side is too.
  void markIconsSessionReady();
  void markIconsServiceReady();
  void markInfosSessionReady();
  void markInfosServiceReady();
  void markPropertiesServiceReady();
  void compareServiceUserValues(int32_t kind);
  void compareUserInfos();
  void compareChannelProperties();

  SessionImp* session_;
  SessionMemberListImp* memberList_ = nullptr;

  ValueMap serviceIcons_;
  ValueMap sessionIcons_;
  ValueMap serviceUserValues_;
  ValueMap sessionUserValues_;  // nothing in the module fills it; it is compared and emptied
  std::map<uint32_t, std::u16string> bulletins_;
  std::map<uint32_t, MemberInfo> sessionInfos_;
  std::map<uint32_t, MemberInfo> serviceInfos_;
  std::map<std::string, std::string> corpsNames_;
  std::map<uint32_t, CorpsMember> corpsMembers_;
  ReadyPair iconsReady_;
  ReadyPair infosReady_;
  ReadyPair propertiesReady_;
};

}  // namespace protocol::session
