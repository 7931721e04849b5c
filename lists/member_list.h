// The member list and channel tree of a joined channel.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "lists/gaming_info.h"
#include "lists/member_admin_packets.h"
#include "lists/member_list_packets.h"
#include "lists/member_uinfo_tracker.h"
#include "lists/queue_member_facts.h"
#include "lists/vip_icon_packets.h"
#include "packing/out_packet.h"
#include "protocol/isession_member_list.h"
#include "protocol/user_switch_packets.h"
#include "session/ruler_facts.h"
#include "session/session_imp.h"
#include "userstore/comptr.h"
#include "userstore/userstore.h"
#include "wire/form_entry.h"
#include "wire/op_watch_base.h"
#include "wire/timer_handler.h"
#include "wire/watch_helper.h"

namespace protocol::channel {
class IConnectionBase;
}

namespace protocol::session {

class SessionImp;
class SessionServiceBridge;
struct PGetChannelInfoRes;
struct PPInfoChanged;
struct SidMapProperties;

// One member's information as the host's service module supplies it: nick (text1) and sign
// (text2) in UTF-8, the byte attribute (value1) and a further value (value2).
struct ServiceUInfo {
  uint32_t uid = 0;
  std::string text1;
  std::string text2;
  int32_t value1 = 0;
  int32_t value2 = 0;
};

// The tree entry of a user: {uid, 0, sub-channel, 1}, or {uid, 0, 0xFFFFFFFF, 4} for a user in no
// sub-channel.
inline TreeEntry userEntry(uint32_t uid, uint32_t subSid) {
  if (subSid == Userstore::kNoSubChannel)
    return {uid, kItemUser, subSid, kItemNumber};
  return {uid, kItemUser, subSid, kItemSubChannel};
}

// The member list of one SessionImp, which creates it, hands it to the host through ISession
// slot 2 and deletes it. Sub-channels live in the host's channel table and users in its user
// table; the list creates and updates the objects there, keeps what the protocol needs beside
// them (who still waits for information, who is folded away, the channels' text and voice
// rules), loads the users' information in batches and tells the host's list watchers of every
// change. A watcher may call the list back inside a notice: the list walks copies of its own
// sets while it notifies and keeps no iterator across a notice.
//
// Everything runs on the user-interface thread (host calls, dispatch, the two timers).
class SessionMemberListImp final : public ISessionMemberList,
                                   public WatchHelper<IListWatchBaseEx, IListWatcherEx, 200>,
                                   public OpWatchBaseImp,
                                   public RulerMemberFacts,
                                   public QueueMemberFacts,
                                   public FormFuncBase::FormFuncClass {
 public:
  using Link = channel::IConnectionBase;
  using ChannelUsers = std::map<uint32_t, std::set<uint32_t>>;

  // The parent of a channel the tree does not hold, or of one under the top channel.
  static constexpr uint32_t kNoParent = Userstore::kNoParent;
  // Entries of the form map, without its terminator.
  static constexpr size_t kFormEntryCount = 19;

  SessionMemberListImp(SessionImp* session, SessionServiceBridge* bridge,
                       Userstore::IChannelTable* channels, Userstore::IUserTable* users);
  ~SessionMemberListImp();
  SessionMemberListImp(const SessionMemberListImp&) = delete;
  SessionMemberListImp& operator=(const SessionMemberListImp&) = delete;

  FormEntry* getFormMap() { return entries_.data(); }
  SessionImp* getSession() const { return session_; }
  SessionServiceBridge* getBridge() const { return bridge_; }
  MemberUInfoTracker& getTracker() { return *tracker_; }

  // --- The channel information (SessionImp).

  // After every channel-information answer: the first load, or a re-sync when the top sid is
  // the one of the last load. The rule maps are taken out of info. link may be null (a fed
  // answer); it is recorded by its connection id.
  void setChannelInfo(PGetChannelInfoRes& info, Link* link);
  // A channel object for every id that has properties; no notice.
  void buildChannelTree(const std::vector<uint32_t>& ids, const SidMapProperties& properties);
  // After a channel-information update of `sid`.
  void updateChannelProperties(uint32_t sid, const sox::Properties& properties);
  void setSessionChannelIds(const std::vector<uint32_t>& ids) { sessionChannelIds_ = ids; }
  void getSessionChannelIds(std::set<uint32_t>& out) const;
  void setServiceChannelIds(const std::vector<uint32_t>& ids) { serviceChannelIds_ = ids; }
  void getServiceChannelIds(std::set<uint32_t>& out) const;
  bool hasChannel(uint32_t sid) const;
  // kNoParent when the table lacks it.
  uint32_t getChannelParent(uint32_t sid) const override;
  // The direct sub-channels of a channel, ascending.
  std::vector<uint32_t> getChildChannels(uint32_t sid) const;
  uint32_t getTopChannelIdOfLoad() const { return topSid_; }
  bool isReconnecting() const { return reconnecting_; }

  // --- The users' information (SessionImp, the microphone list).

  void startQueryUInfo();
  void stopQueryUInfo();
  void addQueryFirst(uint32_t uid) override { queryFirst_.insert(uid); }
  void addQueryFirstList(const std::set<uint32_t>& uids) override;
  bool isQueryRunning() const { return queryTimer_.isRunning(); }
  uint32_t getQuerySequence() const { return querySeq_; }
  uint32_t getEmptyAnswerCount() const { return emptyAnswers_; }

  // --- Records from elsewhere (SessionImp, the service bridge).

  void onPInfoChange(PPInfoChanged* packet, uint16_t resCode);
  void addServiceUInfo(const std::vector<ServiceUInfo>& records, bool flag);
  void updateServiceUInfo(const ServiceUInfo& record);

  // --- Queries of the session, the permission checker, the bridge and the microphone list.

  // kNoParent without a user info.
  uint32_t getUserSubChannel(uint32_t uid) const override;
  bool isUserKnown(uint32_t uid) const { return tracker_->isKnown(uid); }
  bool hasCompleteUInfo(uint32_t uid) const;
  bool isInSameChannelKnown(uint32_t a, uint32_t b) const override;
  // The own uid and every known uid.
  void getAllMemberUids(std::set<uint32_t>& out) const;
  // Every user-table uid, and uid -> (extra value 1, extra value 2).
  void getAllMemberAttrs(std::set<uint32_t>& uids,
                         std::map<uint32_t, std::pair<uint32_t, uint32_t>>& attrs) const;
  // The user flag of every listed uid with a user info becomes value; the changed notice goes
  // for complete infos outside sub-channel 0.
  void setUsersAttr(const std::vector<uint32_t>& uids, bool value);
  // IListWatcherEx slot 1 ({uid, 0}, {its sub-channel, 1}) when the user has an info.
  void notifyUserChanged(uint32_t uid);
  // The reload notice to every list watcher (the bridge sends it too).
  void notifyReload();
  // IListWatcherEx slot 1 for the channel when it exists.
  void notifyChannelChanged(uint32_t channel);
  // IListWatcherEx slot 1 ({uid, 0}, {sub, 1}) whatever the list knows of the user.
  void notifyUserChangedIn(uint32_t uid, uint32_t sub);

  // The user flag follows the user's role: a user below 100 has its flag put to 0, and gets it
  // back when it rises to 100 or more, provided it was set when it was taken away.
  void suspendUserFlag(uint32_t uid);
  void restoreUserFlag(uint32_t uid);
  bool isUserFlagSuspended(uint32_t uid) const { return suspendedFlags_.count(uid) != 0; }
  // A user's text in channel, and voice in its own sub-channel, switched by the servers; each
  // followed by the user-changed notice. The voice switch needs the user's info.
  void setUserTextDisabled(uint32_t uid, uint32_t channel, bool enabled);
  void setUserVoiceDisabled(uint32_t uid, bool enabled);
  // The host's tree delegate is asked about entering channel (its key text), or told that the
  // channel's text is locked; nothing without a delegate.
  void setChannelTreeText(uint32_t channel);
  void notifyTreeDelegateTextLocked();
  // A peer round-trip value of uid; the list keeps the newest kMaxP2pRtts pairs.
  void addP2pRtt(uint32_t uid, uint32_t value);
  static constexpr size_t kMaxP2pRtts = 100;
  // The user's extra value 2 (ISessionMemberList slot 30) becomes value; no notice.
  void setUserAttr8(uint32_t uid, uint32_t value);
  // Whether the list's bookkeeping agrees with itself, the user table and the channel table
  // (the fuzz target asks after every step). False with the first disagreement in `why`.
  bool checkConsistency(std::string& why) const;

  // Text, and voice, switched off for a whole sub-channel: told to the permission checker as on
  // until the text and voice rules are built.
  bool isChannelTextEnabled(uint32_t channel) const override;
  bool isChannelVoiceEnabled(uint32_t channel) const override;

  // --- Rule sets, as loaded.
  const ChannelUsers& getVoiceDisabledUsers() const { return voiceDisabled_; }
  const ChannelUsers& getTextDisabledUsers() const { return textDisabled_; }
  const std::set<uint32_t>& getAllTextDisabled() const { return allTextDisabled_; }
  const std::set<uint32_t>& getTextMode3() const { return textMode3_; }
  uint32_t getReceptionSubChannel() const { return receptionSubSid_; }
  // Folding of big sub-channels.
  bool hasDisplayCounter(uint32_t sub) const { return displayCounters_.count(sub) != 0; }
  size_t foldedCount(uint32_t sub) const;

  // --- IListBaseEx.
  using WatchHelper<IListWatchBaseEx, IListWatcherEx, 200>::revoke;
  using WatchHelper<IListWatchBaseEx, IListWatcherEx, 200>::watch;
  using OpWatchBaseImp::revoke;
  using OpWatchBaseImp::watch;
  bool isFolder(const ItemId& item) override;
  std::u16string getName(const ItemId& item) override;
  void getParents(const ItemId& item, std::vector<ItemId>& out) override;
  std::u16string getItemKey(const ItemId& item) override;
  void getTreeData(std::vector<TreeEntry>& out) override;
  void getChildren(const ItemId& item, std::vector<ItemId>& out) override;
  bool hasItem(const ItemId& item) override;

  // --- ISessionMemberList (slots 20, 21 and 43 also answer the permission checker). The
  // administration's requests are in member_admin.cpp; the decorations not built yet (gaming
  // values, corps names) answer the neutral value.
  bool isSessionFlagSet() override;
  bool getChannelFlag(const uint32_t& channel) override;
  bool getTopChannelFlag() override;
  uint8_t getUserByteAttr(const uint32_t& uid) override;
  std::u16string getSign(const uint32_t& uid) override;
  void changeFolder(const uint32_t& from, const uint32_t& to, const std::u16string& text) override;
  void changeCurrentFolder(const uint32_t& to, const std::u16string& text) override;
  int32_t getRole(const uint32_t& uid, const uint32_t& channel) override;
  void setMemberRole(const uint32_t& uid, int32_t role, const uint32_t& channel) override;
  void kickOff(const uint32_t& channel, const uint32_t& uid, const std::u16string& reason,
               uint32_t minutes) override;
  void tuoRen(const uint32_t& a, const uint32_t& b, const uint32_t& c) override;
  void disableText(const uint32_t& uid, bool enable) override;
  void disableVoice(const uint32_t& uid, bool enable) override;
  bool isTextEnabled(const uint32_t& uid) override;
  bool canSpeak(const uint32_t& uid) override;
  bool isVoiceEnabled(const uint32_t& uid) override;
  bool isVoiceAllowedByRole(const uint32_t& uid) override;
  bool isSameChannel(const uint32_t& uidA, const uint32_t& uidB) override;
  void tuoRenQueue(const uint32_t& uid) override;
  void setKeyActive(const uint32_t& uid) override;
  uint32_t getUserAttr7(const uint32_t& uid) override;
  uint32_t getUserAttr8(const uint32_t& uid) override;
  uint32_t getMemberCount(const uint32_t& channel) override;
  void enableAllText(const uint32_t& channel, bool enable) override;
  void banId(const uint32_t& uid, const std::u16string& reason) override;
  void banIp(const uint32_t& uid) override;
  void banPc(const uint32_t& uid, const std::u16string& reason) override;
  void setRoomKeyActive(const uint32_t& channel) override;
  void setIgnoreText(const uint32_t& uid, bool ignore) override;
  void setIgnoreVoice(const uint32_t& uid, bool ignore) override;
  void leaveGuild() override;
  void directKickOff(const uint32_t& ignored, const uint32_t& uid, const std::u16string& reason,
                     uint32_t minutes) override;
  void getChannelTree(std::vector<std::pair<uint32_t, uint32_t>>& out) override;
  uint32_t stubSlot40(const uint32_t&) override { return 0; }
  bool isIgnoreText(const uint32_t& uid) override;
  bool isIgnoreVoice(const uint32_t& uid) override;
  bool canSendText(const uint32_t& uid, const uint32_t& channel) override;
  bool hasManySubChannels() override;
  uint32_t getChannelOrder(const uint32_t& channel) override;
  bool getUserFlag(const uint32_t& uid) override;
  void reserved47(const uint32_t&) override {}
  int32_t getGamingLow(const uint32_t& uid) override;
  void reserved49(const uint32_t&) override {}
  int32_t getGamingHigh(const uint32_t& uid) override;
  void clientSetJiedai(const uint32_t& channel, bool flag) override;
  bool isJiedaiChannel(const uint32_t& channel) override;
  bool isInJiedai(const uint32_t& channel) override;
  void setChannelText(const uint32_t& channel, const uint32_t& type) override;
  int32_t getChannelTextMode(const uint32_t& channel) override;
  void reserved56(const uint32_t&, const uint32_t&) override {}
  void reserved57(const uint32_t&, const uint32_t&) override {}
  void setMyGamingInfo(const ItemId& a, const ItemId& b, const std::u16string& c,
                       const std::u16string& d) override;
  std::pair<int32_t, int32_t> getGamingPair(int32_t kind, const uint32_t& uid) override;
  void setTreeDelegate(IChannelTreeDelegate* delegate) override;
  void clearTreeDelegate(IChannelTreeDelegate* delegate) override;
  std::u16string getCorpsName(const uint32_t& uid) override;
  std::u16string getCorpsTitle(const uint32_t& uid) override;
  uint32_t getP2pRtt(const uint32_t& uid) override;
  bool getPeopleData(const ItemId& item, Userstore::IUserInfo** out) override;
  bool getValidUids(std::vector<uint32_t>& out) override;
  void getUserAttr17(const uint32_t& uid, Userstore::VipProps& out) override;
  bool isMobileUser(const uint32_t& uid) override;
  uint32_t getUserValue20(const uint32_t& uid) override;
  bool isFoldedChannel(const uint32_t& channel) override;
  void unfoldChannel(const uint32_t& channel) override;
  // After the interface's slots.
  virtual void settleGuild(uint32_t value);

  // --- The local user's icon values (member_list_decor.cpp).

  OwnIcons getOwnIcons() const { return {myIconValues_[0], myIconValues_[1]}; }
  // My non-zero icon values to the other members, each as a PUserGaming2 inside PUserMessage.
  void sendMyIcons();
  // My packed icon values to the service proxy (PUserMessage4 kind 1), when either is set.
  void sendIconInfoToSignalProxy();

  // --- Form handlers: kind 4 (packet, link), 2 (packet), 3 (packet, resCode).
  void onMemberChanges(PPushSessData* packet, Link* link);
  void onPushPartnerIDs(PPushPartnerIDs* packet);
  void onQuerySpecPartnerInfosRes(PQuerySpecPartnerInfosRes* packet);
  void onPushSessVipInfo(PPushSessVipInfo* packet);
  void onPushSessMobileUserList(PPushSessMobileUserList* packet);
  void onNotifyUserGaming2(PNotifyUserGaming2* packet);
  void onNotifyUserGaming3(PNotifyUserGaming3* packet);
  void onUserGaming2(PUserGaming2* packet);
  void onJiedaiInfo(PJiedaiInfo* packet);
  void onChannelTextInfo(PChannelTextInfo* packet);
  void onUpdateSessionJifen(POnUpdateSessionJifen* packet);
  void onChannelRemove(POnSubChannelRemove* packet, uint16_t resCode);
  void onChannelAdd(POnSubChannelAdd* packet, uint16_t resCode);
  void onEnableAllText(PEnableAllText* packet, uint16_t resCode);
  void onEnableAllVoice(PEnableAllVoice* packet, uint16_t resCode);
  void onTuoren(POnTuoren* packet, uint16_t resCode);
  void onSyncSubSessionOrderRes(PSyncSubSessionOrderRes* packet, uint16_t resCode);
  void onClientSetJiedaiRes(PClientSetJiedaiRes* packet, uint16_t resCode);
  void onSetChannelText(PSetChannelText* packet, uint16_t resCode);

  // The static template of the form map (kFormEntryCount entries and the terminator).
  static const FormTemplate& formTemplate();

 private:
  // A sub-channel as a re-sync received it.
  struct ChannelRecord {
    uint32_t parent = kNoParent;
    std::string name;  // UTF-8
    bool flag = false;
    uint32_t order = 0;
  };
  // How an answered record is shown in a big sub-channel.
  enum FoldState { kFoldNone = 0, kFoldHide = 1, kFoldShow = 2 };

  // Loads.
  void firstLoad(PGetChannelInfoRes& info);
  void resyncLoad(PGetChannelInfoRes& info);
  void applyResync(const PPushSessData& packet);
  void analyzeChannelInfoChanges(std::vector<uint32_t>& toRemove);
  void receptionUpdate();
  void resyncRuleSet(std::set<uint32_t>& current, std::set<uint32_t>& received);
  void resyncUserMap(ChannelUsers& current, ChannelUsers& received);

  // The query loop.
  void onQueryTimer();
  void queryUserInfo();
  void onUnfoldTimer();

  // Records.
  void onMemberAdd(const POnMemberAdd& record, std::vector<TreeEntry>& entries, FoldState fold);
  void applyMemberRecord(const POnMemberAdd& record, std::vector<TreeEntry>& entries,
                         FoldState fold);
  void applyServiceRecord(const POnMemberAdd& record, std::vector<TreeEntry>& entries,
                          FoldState fold);
  void moveMember(uint32_t uid, uint32_t to);
  void updateSessionMember(const PPushSessData& packet);
  void analyzeUserInfoChanges(const PPushSessData& packet);
  void removeNultilyPeople();
  void announceMyInfo();
  // Fills info from the record: complete 1, sub-channel, nick, sign, byte attribute, both extra
  // values, VIP-only 0.
  static void fillFromRecord(Userstore::IUserInfo& info, const POnMemberAdd& record);
  static bool equalsRecord(Userstore::IUserInfo& info, const POnMemberAdd& record);
  // An editable copy of info, or a new info for uid when info is null.
  Userstore::comptr<Userstore::IUserInfo> editable(Userstore::IUserInfo* info, uint32_t uid);
  // Puts back a copy of uid's info after edit (info, copy) changed the copy; false without one.
  template <class Edit>
  bool editInfo(uint32_t uid, Edit edit);
  FoldState foldStateOf(uint32_t subSid, bool bigMode) const;
  void foldOrCount(uint32_t uid, uint32_t subSid, FoldState fold);
  // Takes uid out of the folded set it is in.
  void dropFolded(uint32_t uid);
  bool isShown(uint32_t uid) const;
  // The same for a user whose roles were just handed over from its record: the record's roles
  // decide, without a look-up in the role table.
  bool isShown(const POnMemberAdd& record) const;
  bool isOwn(uint32_t uid) const;

  // The channel table and its parent index.
  Userstore::comptr<Userstore::IChannelObject> findChannel(uint32_t id) const;
  void putChannel(uint32_t id, Userstore::IChannelObject* channel);
  bool removeChannel(uint32_t id);
  Userstore::comptr<Userstore::IChannelObject> newChannel(uint32_t id);
  ItemId parentItemOf(uint32_t channel) const;

  // Sends a text or voice switch of uid in its sub-channel, acted by the local user.
  void sendUserSwitch(uint32_t uri, UserSwitchBody& packet, uint32_t uid, bool enable);

  // VIP, mobile and icon values (member_list_decor.cpp).
  void applyVipEntry(uint32_t uid, const std::string& bytes);
  void applyVipValues(uint32_t uid, Userstore::IUserInfo& info, const UserVipInfo& vip);
  void addVipOnly(uint32_t uid, const UserVipInfo& vip);
  void resyncVip(const PPushSessVipInfo& packet);
  // Puts back a copy of the user's kind-0 or kind-1 icon value; the own value follows.
  void putIconValue(uint32_t uid, Userstore::IUserInfo& info, int kind, uint32_t value);
  void applyIconList(const UserIconList& values, int kind);

  // Notices to the list watchers.
  void notifyItemChanged(const ItemId& item, const ItemId& parent);
  void notifyItemMoved(const ItemId& item, const ItemId& from, const ItemId& to);
  void notifyItemAdded(const ItemId& item, const ItemId& parent);
  void notifyItemRemoved(const ItemId& item, const ItemId& parent);
  void notifyEntriesAdded(const std::vector<TreeEntry>& entries);
  void notifyItemsRemoved(const std::vector<TreeEntry>& entries);
  // Slot 1 for the user and the microphone list's user-changed notice.
  void notifyUserAndQueue(uint32_t uid, uint32_t subSid);

  SessionImp* session_;
  SessionServiceBridge* bridge_;
  Userstore::comptr<Userstore::IChannelTable> channels_;
  std::unique_ptr<MemberUInfoTracker> tracker_;
  FormEntries entries_;

  uint32_t topSid_ = 0;
  uint32_t receptionSubSid_ = 0;
  // The connection id of the link the last channel information came on, -1 for none.
  int32_t recordedConnId_ = -1;
  bool reconnecting_ = false;
  bool vipResync_ = false;
  // As the last re-sync received them, until the next member-change push.
  std::map<uint32_t, ChannelRecord> resyncChannels_;
  ChannelUsers resyncVoiceDisabled_;
  ChannelUsers resyncTextDisabled_;
  std::set<uint32_t> resyncAllTextDisabled_;
  std::set<uint32_t> resyncTextMode3_;
  std::vector<uint32_t> sessionChannelIds_;
  std::vector<uint32_t> serviceChannelIds_;
  // Rules.
  ChannelUsers voiceDisabled_;
  ChannelUsers textDisabled_;
  std::set<uint32_t> allTextDisabled_;
  std::set<uint32_t> allVoiceDisabled_;
  std::set<uint32_t> textMode3_;
  std::set<uint32_t> suspendedFlags_;
  IChannelTreeDelegate* treeDelegate_ = nullptr;       // the host's; not owned
  std::deque<std::pair<uint32_t, uint32_t>> p2pRtts_;  // {uid, value}, oldest first
  // The query loop.
  std::vector<uint32_t> lastBatch_;
  std::set<uint32_t> queryFirst_;
  std::set<uint32_t> vipPending_;
  std::set<uint32_t> receivedUids_;
  std::set<uint32_t> previousUids_;
  ResyncMemberCounts resyncCounts_;
  uint32_t querySeq_ = 0;
  uint32_t emptyAnswers_ = 0;
  uint32_t loadStart_ = 0;
  uint32_t loadTimeMs_ = 0;
  // Folding.
  std::map<uint32_t, uint32_t> displayCounters_;
  std::map<uint32_t, std::set<uint32_t>> foldedSets_;
  std::unordered_map<uint32_t, uint32_t> foldedOf_;
  uint32_t unfolding_ = 0;
  // The local user.
  uint32_t myIconValues_[2] = {0, 0};
  bool myInfoPending_ = false;
  // Per parent id the ids of its sub-channels.
  std::map<uint32_t, std::set<uint32_t>> childChannels_;

  TimerHandler<SessionMemberListImp> queryTimer_;
  TimerHandler<SessionMemberListImp> unfoldTimer_;
};

}  // namespace protocol::session
