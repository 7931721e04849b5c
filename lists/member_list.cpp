// The member list: its life, form map, channel table, notices and host slots. The loads are in
// member_list_load.cpp, the query loop in member_list_query.cpp, the records and folding in
// member_list_records.cpp.
#include "lists/member_list.h"

#include <algorithm>

#include "frame/perf_scope.h"
#include "frame/text_helpers.h"
#include "lists/microphone_list.h"
#include "session/packets/channel_info_packets.h"
#include "session/packets/channel_prop_packets.h"
#include "session/packets/role_records.h"
#include "session/roler_table.h"
#include "session/service_bridge.h"
#include "session/session_imp.h"
#include "session/session_info_imp.h"

namespace protocol::session {

namespace {

// More sub-channels than this make a channel a big one for the host.
constexpr uint32_t kManySubChannels = 2000;

}  // namespace

// The table is built once, on the first call, and shared by all lists; each list binds it to
// itself through entries_(formTemplate(), this) in the constructor.
const FormTemplate& SessionMemberListImp::formTemplate() {
  using L = SessionMemberListImp;
  // The fpt kind of an entry has to fit its handler's parameters: vcc passes packet and link, vc
  // the packet alone, vcr the packet and its result code. An entry added or dropped here also
  // changes kFormEntryCount, which is 19 for the 11 entries without a result code and the 8 with
  // one.
  static const FormTemplate t{
      formEntry<PPushSessData, fpt_fun_vcc, &L::onMemberChanges>(PPushSessData::uri),
      formEntry<PPushPartnerIDs, fpt_fun_vc, &L::onPushPartnerIDs>(PPushPartnerIDs::uri),
      formEntry<PQuerySpecPartnerInfosRes, fpt_fun_vc, &L::onQuerySpecPartnerInfosRes>(
          PQuerySpecPartnerInfosRes::uri),
      formEntry<PPushSessVipInfo, fpt_fun_vc, &L::onPushSessVipInfo>(PPushSessVipInfo::uri),
      formEntry<PPushSessMobileUserList, fpt_fun_vc, &L::onPushSessMobileUserList>(
          PPushSessMobileUserList::uri),
      formEntry<PNotifyUserGaming2, fpt_fun_vc, &L::onNotifyUserGaming2>(PNotifyUserGaming2::uri),
      formEntry<PNotifyUserGaming3, fpt_fun_vc, &L::onNotifyUserGaming3>(PNotifyUserGaming3::uri),
      formEntry<PUserGaming2, fpt_fun_vc, &L::onUserGaming2>(PUserGaming2::uri),
      formEntry<PJiedaiInfo, fpt_fun_vc, &L::onJiedaiInfo>(PJiedaiInfo::uri),
      formEntry<PChannelTextInfo, fpt_fun_vc, &L::onChannelTextInfo>(PChannelTextInfo::uri),
      formEntry<POnUpdateSessionJifen, fpt_fun_vc, &L::onUpdateSessionJifen>(
          POnUpdateSessionJifen::uri),
      formEntry<POnSubChannelRemove, fpt_fun_vcr, &L::onChannelRemove>(POnSubChannelRemove::uri),
      formEntry<POnSubChannelAdd, fpt_fun_vcr, &L::onChannelAdd>(POnSubChannelAdd::uri),
      formEntry<PEnableAllText, fpt_fun_vcr, &L::onEnableAllText>(PEnableAllText::uri),
      formEntry<PEnableAllVoice, fpt_fun_vcr, &L::onEnableAllVoice>(PEnableAllVoice::uri),
      formEntry<POnTuoren, fpt_fun_vcr, &L::onTuoren>(POnTuoren::uri),
      formEntry<PSyncSubSessionOrderRes, fpt_fun_vcr, &L::onSyncSubSessionOrderRes>(
          PSyncSubSessionOrderRes::uri),
      formEntry<PClientSetJiedaiRes, fpt_fun_vcr, &L::onClientSetJiedaiRes>(
          PClientSetJiedaiRes::uri),
      formEntry<PSetChannelText, fpt_fun_vcr, &L::onSetChannelText>(PSetChannelText::uri),
  };
  return t;
}

// The timers only learn their owner here and are not started. The tracker needs the user table
// before any method asks it for an info, so it is handed over in the body at once.
SessionMemberListImp::SessionMemberListImp(SessionImp* session, SessionServiceBridge* bridge,
                                           Userstore::IChannelTable* channels,
                                           Userstore::IUserTable* users)
    : session_(session),
      bridge_(bridge),
      channels_(channels),
      tracker_(std::make_unique<MemberUInfoTracker>()),
      entries_(formTemplate(), this) {
  tracker_->setUserTable(users);
  queryTimer_.setOwner(this, &SessionMemberListImp::onQueryTimer);
  unfoldTimer_.setOwner(this, &SessionMemberListImp::onUnfoldTimer);
}

// The timers stop first, so that no tick can reach a list whose tracker or channel table is
// already gone.
SessionMemberListImp::~SessionMemberListImp() {
  queryTimer_.stop();
  unfoldTimer_.stop();
  tracker_.reset();
  channels_.reset();
}

// ---------------------------------------------------------------------------------------------
// The channel table and its parent index

Userstore::comptr<Userstore::IChannelObject> SessionMemberListImp::findChannel(uint32_t id) const {
  // The result stays null without a table as well as for an id the table lacks, so callers need
  // one test for both cases.
  Userstore::comptr<Userstore::IChannelObject> channel;
  if (channels_)
    channels_->get(channel.out(), id);
  return channel;
}

// The new object is not in childChannels_ yet; putChannel files it there, and reads its parent
// then, so the parent has to be set before that call.
Userstore::comptr<Userstore::IChannelObject> SessionMemberListImp::newChannel(uint32_t id) {
  Userstore::comptr<Userstore::IChannelObject> channel;
  if (channels_)
    channels_->createWithId(channel.out(), id);
  return channel;
}

// Adds a channel or replaces the one with the same id, and keeps childChannels_ in step. If
// channel 7 moves from parent 1 to parent 2, the old object still says 1, so 7 leaves
// childChannels_[1] and then enters childChannels_[2]. This works only when the caller passes a
// changed copy: had the stored object been edited in place, old->parent() would already say 2 and
// the entry under 1 would stay behind.
void SessionMemberListImp::putChannel(uint32_t id, Userstore::IChannelObject* channel) {
  if (!channels_ || channel == nullptr)
    return;
  if (Userstore::comptr<Userstore::IChannelObject> old = findChannel(id)) {
    auto it = childChannels_.find(old->parent());
    if (it != childChannels_.end()) {
      it->second.erase(id);
      // A parent without sub-channels keeps no set, because checkConsistency reports an empty
      // child set as an error.
      if (it->second.empty())
        childChannels_.erase(it);
    }
  }
  const uint32_t parent = channel->parent();
  channels_->add(id, channel);
  childChannels_[parent].insert(id);
}

// Takes out this one channel only. The set filed under its own id, its sub-channels, is left
// alone, so a caller that removes a whole branch has to remove the descendants too.
bool SessionMemberListImp::removeChannel(uint32_t id) {
  Userstore::comptr<Userstore::IChannelObject> old = findChannel(id);
  if (!old)
    return false;
  // The parent must be read from the old object before the table lets go of it, as nothing else
  // tells which child set holds the id.
  auto it = childChannels_.find(old->parent());
  if (it != childChannels_.end()) {
    it->second.erase(id);
    if (it->second.empty())
      childChannels_.erase(it);
  }
  // A non-null old object proves that channels_ is set, so the table is called here without
  // another test.
  return channels_->remove(id);
}

// The ids are returned as a copy, so a caller may add or remove channels while it walks them.
std::vector<uint32_t> SessionMemberListImp::getChildChannels(uint32_t sid) const {
  auto it = childChannels_.find(sid);
  if (it == childChannels_.end())
    return {};
  return {it->second.begin(), it->second.end()};
}

// For an unknown channel the item carries kNoParent but still the sub-channel kind, so callers
// tell the case by the id and not by the kind.
ItemId SessionMemberListImp::parentItemOf(uint32_t channel) const {
  Userstore::comptr<Userstore::IChannelObject> c = findChannel(channel);
  return {c ? c->parent() : kNoParent, kItemSubChannel};
}

bool SessionMemberListImp::hasChannel(uint32_t sid) const {
  return channels_ && channels_->contains(sid);
}

uint32_t SessionMemberListImp::getChannelParent(uint32_t sid) const {
  Userstore::comptr<Userstore::IChannelObject> c = findChannel(sid);
  return c ? c->parent() : kNoParent;
}

// Earlier contents of out are dropped, and an id that the stored vector holds twice comes out
// once.
void SessionMemberListImp::getSessionChannelIds(std::set<uint32_t>& out) const {
  out.clear();
  out.insert(sessionChannelIds_.begin(), sessionChannelIds_.end());
}

void SessionMemberListImp::getServiceChannelIds(std::set<uint32_t>& out) const {
  out.clear();
  out.insert(serviceChannelIds_.begin(), serviceChannelIds_.end());
}

// ---------------------------------------------------------------------------------------------
// Notices

void SessionMemberListImp::notifyReload() {
  forEach(&IListWatcherEx::onListReload);
}

void SessionMemberListImp::notifyItemChanged(const ItemId& item, const ItemId& parent) {
  forEach(&IListWatcherEx::onItemChanged, item, parent);
}

void SessionMemberListImp::notifyItemMoved(const ItemId& item, const ItemId& from,
                                           const ItemId& to) {
  forEach(&IListWatcherEx::onItemMoved, item, from, to);
}

void SessionMemberListImp::notifyItemAdded(const ItemId& item, const ItemId& parent) {
  forEach(&IListWatcherEx::onItemAdded, item, parent);
}

void SessionMemberListImp::notifyItemRemoved(const ItemId& item, const ItemId& parent) {
  forEach(&IListWatcherEx::onItemRemoved, item, parent);
}

void SessionMemberListImp::notifyEntriesAdded(const std::vector<TreeEntry>& entries) {
  forEach(&IListWatcherEx::onEntriesAdded, entries);
}

void SessionMemberListImp::notifyItemsRemoved(const std::vector<TreeEntry>& entries) {
  forEach(&IListWatcherEx::onItemsRemoved, entries);
}

// The parent in the notice is the one the table holds at this moment, so a changed channel has to
// be put into the table before this call.
void SessionMemberListImp::notifyChannelChanged(uint32_t channel) {
  Userstore::comptr<Userstore::IChannelObject> c = findChannel(channel);
  if (c)
    notifyItemChanged({channel, kItemSubChannel}, {c->parent(), kItemSubChannel});
}

// Nothing is sent for a user without an info, since its sub-channel, the second half of the
// notice, would be unknown. notifyUserChangedIn serves callers that know the sub-channel
// themselves.
void SessionMemberListImp::notifyUserChanged(uint32_t uid) {
  Userstore::comptr<Userstore::IUserInfo> info = tracker_->findInfo(uid);
  if (info)
    notifyItemChanged({uid, kItemUser}, {info->subChannel(), kItemSubChannel});
}

void SessionMemberListImp::notifyUserChangedIn(uint32_t uid, uint32_t sub) {
  notifyItemChanged({uid, kItemUser}, {sub, kItemSubChannel});
}

namespace {

// The lowest role that still writes in a sub-channel whose text is off for everybody.
constexpr int32_t kRoleTextInSilence = 150;

// The sets list who is switched off, so a missing channel means that nobody is. The search uses
// find, as operator[] would create an empty set for each channel asked about.
bool inSet(const SessionMemberListImp::ChannelUsers& sets, uint32_t channel, uint32_t uid) {
  auto it = sets.find(channel);
  return it != sets.end() && it->second.count(uid) != 0;
}

// The flag is the reverse of membership: enabled false inserts the user, true erases it. From
// empty sets, switching user 9 off in channel 5 gives {5: {9}}, and switching it on again leaves
// {5: {}}, which inSet reads the same as no entry.
void switchUser(SessionMemberListImp::ChannelUsers& sets, uint32_t channel, uint32_t uid,
                bool enabled) {
  if (!enabled) {
    sets[channel].insert(uid);
    return;
  }
  auto it = sets.find(channel);
  if (it != sets.end())
    it->second.erase(uid);
}

}  // namespace

// Despite the name, true for enabled lifts the ban. The ban is filed under the channel passed in,
// so it is recorded even for a user without an info; only the notice is then left out.
void SessionMemberListImp::setUserTextDisabled(uint32_t uid, uint32_t channel, bool enabled) {
  switchUser(textDisabled_, channel, uid, enabled);
  notifyUserChanged(uid);
}

// The ban is filed under the sub-channel the user is in now. Without an info there is no channel
// to file it under, so the switch is dropped.
void SessionMemberListImp::setUserVoiceDisabled(uint32_t uid, bool enabled) {
  Userstore::comptr<Userstore::IUserInfo> info = tracker_->findInfo(uid);
  if (!info)
    return;
  switchUser(voiceDisabled_, info->subChannel(), uid, enabled);
  notifyUserChanged(uid);
}

template <class Edit>
bool SessionMemberListImp::editInfo(uint32_t uid, Edit edit) {
  Userstore::comptr<Userstore::IUserInfo> info = tracker_->findInfo(uid);
  if (!info)
    return false;
  // The edit goes to a copy while the stored object keeps its values, so the callback can still
  // read the state before the change. No notice is sent; a caller that wants one sends it after
  // the return.
  Userstore::comptr<Userstore::IUserInfo> copy = editable(info.get(), uid);
  edit(*info, *copy);
  tracker_->putInfo(uid, copy.get());
  return true;
}

// Only a flag that was really set is remembered. A second call finds the flag already false and
// adds nothing, but the mark of the first call stays, so a later restore still works.
void SessionMemberListImp::suspendUserFlag(uint32_t uid) {
  editInfo(uid, [&](Userstore::IUserInfo& info, Userstore::IUserInfo& copy) {
    if (info.userFlag())
      suspendedFlags_.insert(uid);
    copy.setUserFlag(false);
  });
}

void SessionMemberListImp::restoreUserFlag(uint32_t uid) {
  // Erasing the mark is also the test for it: a user whose flag was off before the suspension gets
  // nothing switched on, and a second restore does nothing. The mark is used up even if the user
  // has no info at that time.
  if (suspendedFlags_.erase(uid) != 0)
    editInfo(uid,
             [](Userstore::IUserInfo&, Userstore::IUserInfo& copy) { copy.setUserFlag(true); });
}

void SessionMemberListImp::setUserAttr8(uint32_t uid, uint32_t value) {
  editInfo(uid, [value](Userstore::IUserInfo&, Userstore::IUserInfo& copy) {
    copy.setExtraValue2(value);
  });
}

void SessionMemberListImp::notifyUserAndQueue(uint32_t uid, uint32_t subSid) {
  notifyItemChanged({uid, kItemUser}, {subSid, kItemSubChannel});
  session_->getMicrophoneListImp()->notifyUserChanged(uid);
}

// ---------------------------------------------------------------------------------------------
// Queries of the module

bool SessionMemberListImp::isOwn(uint32_t uid) const {
  return uid == session_->getUid();
}

// The local user is shown whatever its role; others are hidden while isTopRole400 holds for them.
bool SessionMemberListImp::isShown(uint32_t uid) const {
  return isOwn(uid) || !session_->isTopRole400(uid);
}

// The record's roles are weighed for the channel of getSid(), whatever sub-channel the record puts
// the user in.
bool SessionMemberListImp::isShown(const POnMemberAdd& record) const {
  return isOwn(record.uid) || session_->getEffectiveRole(record.roles, session_->getSid()) !=
                                  RolerTable::kRoleAbsoluteHigh;
}

uint32_t SessionMemberListImp::getUserSubChannel(uint32_t uid) const {
  Userstore::comptr<Userstore::IUserInfo> info = tracker_->findInfo(uid);
  return info ? info->subChannel() : kNoParent;
}

bool SessionMemberListImp::hasCompleteUInfo(uint32_t uid) const {
  Userstore::comptr<Userstore::IUserInfo> info = tracker_->findInfo(uid);
  return info && info->complete();
}

bool SessionMemberListImp::isInSameChannelKnown(uint32_t a, uint32_t b) const {
  uint32_t subA = 0;
  uint32_t subB = 0;
  // Both lookups have to succeed before the comparison counts. The two variables start at 0, so
  // without those tests two unknown users could pass for being in the same channel.
  return tracker_->lookup(a, subA) && tracker_->lookup(b, subB) && subA == subB;
}

void SessionMemberListImp::getAllMemberUids(std::set<uint32_t>& out) const {
  out.clear();
  // The own uid goes in first, so it is in the result even while the tracker does not know the
  // local user.
  out.insert(session_->getUid());
  // The end hint makes the inserts cheap when the users come in ascending uid order. In any other
  // order the set is still right, only slower to build.
  for (const MemberUInfoTracker::KnownUser& u : tracker_->listUsers(true))
    out.insert(out.end(), u.uid);
}

void SessionMemberListImp::getAllMemberAttrs(
    std::set<uint32_t>& uids, std::map<uint32_t, std::pair<uint32_t, uint32_t>>& attrs) const {
  uids.clear();
  attrs.clear();
  // listUsers(false) has to deliver users with an info object, since u.info is read here without a
  // test; getTreeData relies on the same.
  for (const MemberUInfoTracker::KnownUser& u : tracker_->listUsers(false)) {
    uids.insert(uids.end(), u.uid);
    attrs.emplace_hint(attrs.end(), u.uid,
                       std::make_pair(u.info->extraValue1(), u.info->extraValue2()));
  }
}

// Watchers are called inside this loop, so uids must be a vector that no watcher can change
// meanwhile.
void SessionMemberListImp::setUsersAttr(const std::vector<uint32_t>& uids, bool value) {
  for (uint32_t uid : uids) {
    Userstore::comptr<Userstore::IUserInfo> info = tracker_->findInfo(uid);
    if (!info)
      continue;
    Userstore::comptr<Userstore::IUserInfo> copy = editable(info.get(), uid);
    copy->setUserFlag(value);
    // The put comes before the notice, so a watcher that calls getUserFlag from its callback finds
    // the new value.
    tracker_->putInfo(uid, copy.get());
    // info is still the object from before the edit. Its completeness and sub-channel serve as
    // well as the copy's, because only the flag was changed.
    if (info->complete() && info->subChannel() != 0)
      notifyItemChanged({uid, kItemUser}, {info->subChannel(), kItemSubChannel});
  }
}

size_t SessionMemberListImp::foldedCount(uint32_t sub) const {
  auto it = foldedSets_.find(sub);
  return it == foldedSets_.end() ? 0 : it->second.size();
}

// Stops at the first disagreement and leaves why to describe it. The tracker's own check runs
// first, then the folding maps and the channel index are each compared in both directions.
bool SessionMemberListImp::checkConsistency(std::string& why) const {
  if (!tracker_->checkConsistency(why))
    return false;
  for (const auto& [uid, sub] : foldedOf_) {
    auto it = foldedSets_.find(sub);
    if (it == foldedSets_.end() || it->second.count(uid) == 0) {
      why = "folded uid " + std::to_string(uid) + " outside its folded set";
      return false;
    }
  }
  // The loop above proved that each folded uid is in its set; equal totals now prove that the sets
  // hold nothing more. With foldedOf_ {5: 1, 6: 1} and foldedSets_ {1: {5, 6, 7}} the loop passes,
  // but 3 against 2 shows the stray uid 7.
  size_t folded = 0;
  for (const auto& [sub, set] : foldedSets_)
    folded += set.size();
  if (folded != foldedOf_.size()) {
    why = "folded sets and folded uids differ";
    return false;
  }
  // The same counting argument serves the channels. An id passes only under its object's real
  // parent, so it cannot be counted twice, and a total equal to the table's count means that no
  // channel is missing from the index.
  size_t indexed = 0;
  for (const auto& [parent, ids] : childChannels_) {
    if (ids.empty()) {
      why = "empty child set of " + std::to_string(parent);
      return false;
    }
    for (uint32_t id : ids) {
      Userstore::comptr<Userstore::IChannelObject> c = findChannel(id);
      if (!c || c->parent() != parent) {
        why = "sub-channel " + std::to_string(id) + " filed under another parent";
        return false;
      }
    }
    indexed += ids.size();
  }
  if (indexed != (channels_ ? channels_->count() : 0)) {
    why = "channels outside the parent index";
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// IListBaseEx

bool SessionMemberListImp::isFolder(const ItemId& item) {
  // A known channel counts as a folder even when it has neither sub-channels nor members.
  return item.kind != kItemUser && hasChannel(item.id);
}

std::u16string SessionMemberListImp::getName(const ItemId& item) {
  if (item.kind != kItemUser) {
    Userstore::comptr<Userstore::IChannelObject> c = findChannel(item.id);
    return c ? c->name() : std::u16string();
  }
  Userstore::comptr<Userstore::IUserInfo> info = tracker_->getUInfo(item.id);
  // A nick is given only from a complete info, so a user still waiting for its information has an
  // empty name. getSign makes no such test and returns whatever the info holds.
  return info && info->complete() ? info->nick() : std::u16string();
}

// The parent is appended and out is not cleared. A channel that is unknown or has kNoParent adds
// nothing, so an unchanged out means that there is no parent to show.
void SessionMemberListImp::getParents(const ItemId& item, std::vector<ItemId>& out) {
  if (item.kind != kItemUser) {
    Userstore::comptr<Userstore::IChannelObject> c = findChannel(item.id);
    if (c && c->parent() != kNoParent)
      out.push_back({c->parent(), kItemSubChannel});
    return;
  }
  Userstore::comptr<Userstore::IUserInfo> info = tracker_->getUInfo(item.id);
  if (info)
    out.push_back({info->subChannel(), kItemSubChannel});
}

std::u16string SessionMemberListImp::getItemKey(const ItemId& item) {
  // The session's top channel gets its key from getAsid(), so the key text need not match item.id.
  if (item.id == session_->getSid())
    return UIntToWString(session_->getAsid());
  return formatItemKey(item);
}

// Replaces out with the flat tree, channels before users, so a user's entry never comes ahead of
// its sub-channel's. The channels themselves keep the table's order, and a sub-channel may come
// before its parent.
void SessionMemberListImp::getTreeData(std::vector<TreeEntry>& out) {
  static const PerfFuncIds ids("protocol::session::SessionMemberListImp::getTreeData");
  PerfScope scope(1, ids);
  out.clear();
  Userstore::comptr<Userstore::IChannelObjectList> list;
  if (channels_)
    channels_->list(list.out());
  const std::vector<MemberUInfoTracker::KnownUser> users = tracker_->listUsers(false);
  const uint32_t channelCount = list ? list->count() : 0;
  // This is an upper bound: null list items and users without a place in the tree are skipped
  // below.
  out.reserve(channelCount + users.size());
  for (uint32_t i = 0; i < channelCount; ++i) {
    Userstore::comptr<Userstore::IChannelObject> c;
    list->item(c.out(), i);
    if (c)
      out.push_back({c->id(), kItemSubChannel, c->parent(), kItemSubChannel});
  }
  for (const MemberUInfoTracker::KnownUser& u : users) {
    // Users with an incomplete info and users in sub-channel 0 stay out of the tree; setUsersAttr
    // holds back its notice for the same two cases.
    if (u.info->complete() && u.subSid != 0)
      out.push_back(userEntry(u.uid, u.subSid));
  }
}

// Appends the members of a channel only; its sub-channels come from getChildChannels. The set
// belongs to the tracker, so nothing in this loop may send a notice or move a user.
void SessionMemberListImp::getChildren(const ItemId& item, std::vector<ItemId>& out) {
  if (const std::set<uint32_t>* members = tracker_->membersOf(item.id)) {
    out.reserve(out.size() + members->size());
    for (uint32_t uid : *members)
      out.push_back({uid, kItemUser});
  }
}

// The kind of the item plays no part: a complete user or a channel with this id is enough.
bool SessionMemberListImp::hasItem(const ItemId& item) {
  Userstore::comptr<Userstore::IUserInfo> info = tracker_->getUInfo(item.id);
  if (info && info->complete())
    return true;
  return hasChannel(item.id);
}

// ---------------------------------------------------------------------------------------------
// ISessionMemberList: the tree and the users

bool SessionMemberListImp::isSessionFlagSet() {
  return session_->getTopChannelFlag259();
}

bool SessionMemberListImp::getChannelFlag(const uint32_t& channel) {
  // The top channel answers false here whatever its object says; its flag is read through
  // getTopChannelFlag.
  if (channel == session_->getSid())
    return false;
  Userstore::comptr<Userstore::IChannelObject> c = findChannel(channel);
  return c && c->flag();
}

bool SessionMemberListImp::getTopChannelFlag() {
  Userstore::comptr<Userstore::IChannelObject> c = findChannel(session_->getSid());
  return c && c->flag();
}

uint8_t SessionMemberListImp::getUserByteAttr(const uint32_t& uid) {
  Userstore::comptr<Userstore::IUserInfo> info = tracker_->getUInfo(uid);
  return info && info->complete() ? info->byteAttr() : 0;
}

std::u16string SessionMemberListImp::getSign(const uint32_t& uid) {
  Userstore::comptr<Userstore::IUserInfo> info = tracker_->getUInfo(uid);
  return info ? info->sign() : std::u16string();
}

int32_t SessionMemberListImp::getRole(const uint32_t& uid, const uint32_t& channel) {
  return session_->getUserRole(uid, channel);
}

// Compares the sub-channels in the two info objects, where isInSameChannelKnown relies on the
// tracker's lookup. A user without an info shares a channel with nobody.
bool SessionMemberListImp::isSameChannel(const uint32_t& uidA, const uint32_t& uidB) {
  Userstore::comptr<Userstore::IUserInfo> a = tracker_->getUInfo(uidA);
  Userstore::comptr<Userstore::IUserInfo> b = tracker_->getUInfo(uidB);
  return a && b && a->subChannel() == b->subChannel();
}

uint32_t SessionMemberListImp::getMemberCount(const uint32_t& channel) {
  return tracker_->memberCount(channel);
}

// Gives {channel, parent} pairs in the table's order. The top of the tree shows by the parent
// kNoParent, and parents are not sure to come before their sub-channels.
void SessionMemberListImp::getChannelTree(std::vector<std::pair<uint32_t, uint32_t>>& out) {
  static const PerfFuncIds ids("protocol::session::SessionMemberListImp::getChannelTree");
  PerfScope scope(1, ids);
  out.clear();
  Userstore::comptr<Userstore::IChannelObjectList> list;
  if (channels_)
    channels_->list(list.out());
  const uint32_t n = list ? list->count() : 0;
  out.reserve(n);
  for (uint32_t i = 0; i < n; ++i) {
    Userstore::comptr<Userstore::IChannelObject> c;
    list->item(c.out(), i);
    if (c)
      out.emplace_back(c->id(), c->parent());
  }
}

// The limit itself is not yet many: 2000 channels answer false, 2001 answer true.
bool SessionMemberListImp::hasManySubChannels() {
  return channels_ && channels_->count() > kManySubChannels;
}

// The 0 for an unknown channel looks the same as a real order of 0; hasChannel tells them apart.
uint32_t SessionMemberListImp::getChannelOrder(const uint32_t& channel) {
  Userstore::comptr<Userstore::IChannelObject> c = findChannel(channel);
  return c ? c->order() : 0;
}

bool SessionMemberListImp::getUserFlag(const uint32_t& uid) {
  Userstore::comptr<Userstore::IUserInfo> info = tracker_->getUInfo(uid);
  return info && info->userFlag();
}

// True says only that the item is a user. *out may still be null when no info exists, so the
// caller has to test the pointer as well.
bool SessionMemberListImp::getPeopleData(const ItemId& item, Userstore::IUserInfo** out) {
  static const PerfFuncIds ids("protocol::session::SessionMemberListImp::getPeopleData");
  PerfScope scope(1, ids);
  if (out != nullptr)
    *out = nullptr;
  if (item.kind != kItemUser)
    return false;
  Userstore::comptr<Userstore::IUserInfo> info = tracker_->getUInfo(item.id);
  // detach gives up the local reference without releasing it, so the reference passes to the
  // caller, who has to release it. With a null out the reference ends with info.
  if (out != nullptr)
    *out = info.detach();
  return true;
}

bool SessionMemberListImp::getValidUids(std::vector<uint32_t>& out) {
  static const PerfFuncIds ids("protocol::session::SessionMemberListImp::getValidUids");
  PerfScope scope(1, ids);
  out.clear();
  for (const MemberUInfoTracker::KnownUser& u : tracker_->listUsers(false))
    out.push_back(u.uid);
  return !out.empty();
}

// Without an info out keeps what it held, so the caller should pass in a fresh object.
void SessionMemberListImp::getUserAttr17(const uint32_t& uid, Userstore::VipProps& out) {
  Userstore::comptr<Userstore::IUserInfo> info = tracker_->getUInfo(uid);
  if (info)
    info->getVipProps(out);
}

bool SessionMemberListImp::isMobileUser(const uint32_t& uid) {
  Userstore::comptr<Userstore::IUserInfo> info = tracker_->getUInfo(uid);
  return info && info->mobileFlag();
}

uint32_t SessionMemberListImp::getUserValue20(const uint32_t& uid) {
  Userstore::comptr<Userstore::IUserInfo> info = tracker_->getUInfo(uid);
  return info ? info->vipValue() : 0;
}

// ---------------------------------------------------------------------------------------------
// ISessionMemberList: the rules, the ignore sets, the tree delegate, the peer round trips and
// the decorations (the VIP, mobile and icon values are in member_list_decor.cpp).

bool SessionMemberListImp::isTextEnabled(const uint32_t& uid) {
  Userstore::comptr<Userstore::IUserInfo> info = tracker_->findInfo(uid);
  // A user without an info is looked up in the local user's sub-channel. Only the ban on the
  // single user is read here; text switched off for a whole channel is answered by
  // isChannelTextEnabled and canSendText.
  const uint32_t channel = info ? info->subChannel() : session_->getSubSid();
  return !inSet(textDisabled_, channel, uid);
}
bool SessionMemberListImp::canSpeak(const uint32_t& uid) {
  return isVoiceEnabled(uid) && isVoiceAllowedByRole(uid);
}
bool SessionMemberListImp::isVoiceEnabled(const uint32_t& uid) {
  Userstore::comptr<Userstore::IUserInfo> info = tracker_->findInfo(uid);
  // A user without an info counts as having no voice, whereas isTextEnabled still looks for a ban
  // in that case.
  if (!info || inSet(voiceDisabled_, info->subChannel(), uid))
    return false;
  return allVoiceDisabled_.count(session_->getSubSid()) == 0;
}
bool SessionMemberListImp::isVoiceAllowedByRole(const uint32_t& uid) {
  Userstore::comptr<Userstore::IUserInfo> info = tracker_->findInfo(uid);
  if (!info)
    return false;
  const uint32_t sub = info->subChannel();
  // A microphone queue mode other than 0, or property 306 of the sub-channel, lets everybody speak
  // whatever the role. Only when both are off does the role decide, and it must then be above
  // kRoleMember; being equal is not enough.
  if (session_->getMicQueueModeOf(sub) != 0 || session_->getSessionInfo(sub)->getProp306())
    return true;
  return session_->getUserRole(uid, sub) > RolerTable::kRoleMember;
}
// The session keeps the ignore set and is told first, so a watcher that asks isIgnoreText during
// the notice gets the new answer. A user without an info is still ignored, but no notice goes out.
void SessionMemberListImp::setIgnoreText(const uint32_t& uid, bool ignore) {
  session_->setIgnoreText(uid, ignore);
  notifyUserChanged(uid);
}
void SessionMemberListImp::setIgnoreVoice(const uint32_t& uid, bool ignore) {
  session_->setIgnoreVoice(uid, ignore);
  notifyUserChanged(uid);
}
bool SessionMemberListImp::isChannelTextEnabled(uint32_t channel) const {
  return allTextDisabled_.count(channel) == 0;
}
bool SessionMemberListImp::isChannelVoiceEnabled(uint32_t channel) const {
  return allVoiceDisabled_.count(channel) == 0;
}
bool SessionMemberListImp::isIgnoreText(const uint32_t& uid) {
  return session_->isIgnoreText(uid);
}
bool SessionMemberListImp::isIgnoreVoice(const uint32_t& uid) {
  return session_->isIgnoreVoice(uid);
}
// The role is taken in the channel passed in, while the bans are looked up in the sub-channel the
// user is in. A ban on the single user is not considered here; isTextEnabled answers that.
bool SessionMemberListImp::canSendText(const uint32_t& uid, const uint32_t& channel) {
  if (!tracker_->isKnown(uid))
    return false;
  Userstore::comptr<Userstore::IUserInfo> info = tracker_->findInfo(uid);
  const uint32_t sub = info ? info->subChannel() : Userstore::kNoSubChannel;
  const int32_t role = session_->getUserRole(uid, channel);
  // The limit is inclusive: with text off for the whole sub-channel, role 149 is refused and role
  // 150 goes on to the mode 3 test, which can still refuse it.
  if (allTextDisabled_.count(sub) != 0 && role < kRoleTextInSilence)
    return false;
  if (textMode3_.empty())
    return true;
  // In a sub-channel of mode 3 a role has to be above kRoleMember; elsewhere any role will do.
  return textMode3_.count(sub) == 0 || role > RolerTable::kRoleMember;
}
// Text switched off for everybody wins over mode 3: a channel in both sets answers 2, one only in
// textMode3_ answers 3, and one in neither answers 1.
int32_t SessionMemberListImp::getChannelTextMode(const uint32_t& channel) {
  if (allTextDisabled_.count(channel) != 0)
    return 2;
  return textMode3_.count(channel) != 0 ? 3 : 1;
}
void SessionMemberListImp::setTreeDelegate(IChannelTreeDelegate* delegate) {
  treeDelegate_ = delegate;
}
void SessionMemberListImp::clearTreeDelegate(IChannelTreeDelegate* delegate) {
  // Only the delegate now in place can clear itself, so an old one that goes away late does not
  // unset its successor. As the list does not own the pointer, a delegate has to be cleared before
  // it is destroyed.
  if (treeDelegate_ == delegate)
    treeDelegate_ = nullptr;
}
void SessionMemberListImp::setChannelTreeText(uint32_t channel) {
  if (treeDelegate_ != nullptr)
    treeDelegate_->onChannelTreeText(getItemKey({channel, kItemSubChannel}));
}
void SessionMemberListImp::notifyTreeDelegateTextLocked() {
  if (treeDelegate_ != nullptr)
    treeDelegate_->onChannelTreeTextLocked();
}
// A result of 0 also stands for a user with no kept value.
uint32_t SessionMemberListImp::getP2pRtt(const uint32_t& uid) {
  for (const auto& [who, value] : p2pRtts_) {
    if (who == uid)
      return value;
  }
  return 0;
}
// Pairs are not merged by uid, so one user may hold several places. The 101st pair pushes out the
// oldest, whichever user that belongs to.
void SessionMemberListImp::addP2pRtt(uint32_t uid, uint32_t value) {
  p2pRtts_.emplace_back(uid, value);
  if (p2pRtts_.size() > kMaxP2pRtts)
    p2pRtts_.pop_front();
}

}  // namespace protocol::session
