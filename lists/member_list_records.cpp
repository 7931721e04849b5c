// The member list's users: member records and the service module's user information, moves,
// removals, the re-sync of the members, the local user's own information and the folding of
// big sub-channels.
#include <algorithm>
#include <iterator>

#include "frame/log.h"
#include "frame/perf_scope.h"
#include "frame/text_helpers.h"
#include "lists/member_list.h"
#include "lists/microphone_list.h"
#include "session/packets/channel_prop_packets.h"
#include "session/service_bridge.h"
#include "session/session_imp.h"

namespace protocol::session {

namespace {

// Service types: 1 the local user's information, 6 the member lists.
constexpr uint32_t kServiceOwnInfo = 1;
constexpr uint16_t kServiceMembers = 6;
// In a big sub-channel this many answered records are shown before the rest is folded.
constexpr uint32_t kShownInBigSubChannel = 1000;
// A tick of unfolding hands over at most this many users.
constexpr size_t kUnfoldPerTick = 100;
// The tick handler does not restart the timer, so unfolding relies on it repeating until it is
// stopped. With no uids pending, 250 folded users leave in ticks of 100, 100 and 50, and a fourth
// tick finds the set empty and stops.
constexpr uint32_t kUnfoldTickMs = 150;

}  // namespace

// ---------------------------------------------------------------------------------------------
// Records

void SessionMemberListImp::fillFromRecord(Userstore::IUserInfo& info, const POnMemberAdd& record) {
  // The record overwrites these fields whatever they held. The roles are not stored here: callers
  // pass them to the session themselves, and the info becomes visible only once they call
  // putInfo().
  info.setComplete(true);
  info.setSubChannel(record.subSid);
  info.setNick(StringToWString(record.nick, kCodePageUtf8));
  info.setSign(StringToWString(record.sign, kCodePageUtf8));
  info.setByteAttr(record.byteAttr);
  info.setExtraValue1(record.extra1);
  info.setExtraValue2(record.extra2);
  info.setVipOnly(false);
}

// Leaves out the sub-channel and the roles, which callers must handle apart from this. An
// incomplete info never matches, and the cheap comparisons come before the two text conversions.
bool SessionMemberListImp::equalsRecord(Userstore::IUserInfo& info, const POnMemberAdd& record) {
  return info.complete() && info.byteAttr() == record.byteAttr &&
         info.extraValue1() == record.extra1 && info.extraValue2() == record.extra2 &&
         info.nick() == StringToWString(record.nick, kCodePageUtf8) &&
         info.sign() == StringToWString(record.sign, kCodePageUtf8);
}

// Gives a private copy to change; the list sees nothing of it until the caller passes it to
// putInfo(). The result is null when no copy could be made or there is no user table, and callers
// then give up on the record.
Userstore::comptr<Userstore::IUserInfo> SessionMemberListImp::editable(Userstore::IUserInfo* info,
                                                                       uint32_t uid) {
  Userstore::comptr<Userstore::IUserInfo> copy;
  // A placeholder or a VIP-only info is filled as a copy, so that what was pushed before the
  // record (VIP values, the mobile flag, icon values) survives it.
  if (info != nullptr)
    info->copy(copy.out());
  else if (Userstore::IUserTable* users = tracker_->getUserTable())
    users->createWithId(copy.out(), uid);
  if (copy)
    copy->setUid(uid);
  return copy;
}

// Stores one record but does not announce a new user: that is left in entries, which the caller
// must pass to notifyEntriesAdded() after its loop. Callers in the normal flow then check
// myInfoPending_.
void SessionMemberListImp::onMemberAdd(const POnMemberAdd& record, std::vector<TreeEntry>& entries,
                                       FoldState fold) {
  static const PerfFuncIds ids("protocol::session::SessionMemberListImp::onMemberAdd");
  PerfScope scope(1, ids);
  if (session_->isServiceActive(kServiceMembers))
    applyServiceRecord(record, entries, fold);
  else
    applyMemberRecord(record, entries, fold);
}

// A complete user is an update, told at once through notifyUserAndQueue(); an unknown or
// incomplete one is new to the host and goes into entries instead.
void SessionMemberListImp::applyMemberRecord(const POnMemberAdd& record,
                                             std::vector<TreeEntry>& entries, FoldState fold) {
  const uint32_t uid = record.uid;
  Userstore::comptr<Userstore::IUserInfo> info = tracker_->getUInfo(uid);
  if (info && info->complete()) {
    if (record.subSid != info->subChannel()) {
      // The move goes first because equalsRecord() does not look at the sub-channel. It also
      // stores a new copy, so the info has to be read again before it is compared.
      moveMember(uid, record.subSid);
      info = tracker_->getUInfo(uid);
      if (!info)
        return;
    }
    if (equalsRecord(*info, record)) {
      // With equal fields only the roles can still differ, so the result of setUserRoles() decides
      // whether anyone is told.
      if (session_->setUserRoles(uid, record.roles))
        notifyUserAndQueue(uid, info->subChannel());
      return;
    }
    Userstore::comptr<Userstore::IUserInfo> copy = editable(info.get(), uid);
    if (!copy)
      return;
    fillFromRecord(*copy, record);
    session_->setUserRoles(uid, record.roles);
    tracker_->putInfo(uid, copy.get());
    notifyUserAndQueue(uid, copy->subChannel());
    return;
  }
  Userstore::comptr<Userstore::IUserInfo> copy = editable(info.get(), uid);
  if (!copy)
    return;
  fillFromRecord(*copy, record);
  tracker_->putInfo(uid, copy.get());
  session_->setUserRoles(uid, record.roles);
  if (isOwn(uid)) {
    session_->changeMyFolder(session_->getSubSid(), record.subSid, false);
    // Only marks the news: announceMyInfo() runs after the collected entries were handed out, so
    // the host has the user in its tree before it hears that the own information is there.
    myInfoPending_ = true;
  }
  // A folded user is stored like the others and only its entry is held back; foldOrCount() then
  // remembers it for the unfolding.
  if (isShown(record) && fold != kFoldHide)
    entries.push_back(userEntry(uid, record.subSid));
  session_->getMicrophoneListImp()->notifyUserChanged(uid);
}

// Takes only the sub-channel, the two extra values and the roles from the record. The user is
// shown once it has both the service's information and a sub-channel, whichever comes last.
void SessionMemberListImp::applyServiceRecord(const POnMemberAdd& record,
                                              std::vector<TreeEntry>& entries, FoldState fold) {
  const uint32_t uid = record.uid;
  Userstore::comptr<Userstore::IUserInfo> info = tracker_->getUInfo(uid);
  auto withValues = [&](Userstore::IUserInfo* from, bool subChannelToo) {
    Userstore::comptr<Userstore::IUserInfo> copy = editable(from, uid);
    if (!copy)
      return copy;
    if (subChannelToo)
      copy->setSubChannel(record.subSid);
    copy->setExtraValue1(record.extra1);
    copy->setExtraValue2(record.extra2);
    return copy;
  };
  // Nick, sign, byte attribute and the complete flag are the service module's.
  if (!info || !info->complete()) {
    // No entry and no notice here: the user has no nick yet. addServiceUInfo() finds this stored
    // info later, completes it and shows the user.
    Userstore::comptr<Userstore::IUserInfo> copy = withValues(info.get(), true);
    if (!copy)
      return;
    copy->setVipOnly(false);
    tracker_->putInfo(uid, copy.get());
    session_->setUserRoles(uid, record.roles);
    return;
  }
  // The service's information came before the sub-channel, so this record is what makes the user
  // showable.
  if (info->subChannel() == 0) {
    Userstore::comptr<Userstore::IUserInfo> copy = withValues(info.get(), true);
    if (!copy)
      return;
    tracker_->putInfo(uid, copy.get());
    session_->setUserRoles(uid, record.roles);
    if (!isShown(record))
      notifyItemRemoved({uid, kItemUser}, {record.subSid, kItemSubChannel});
    else if (fold != kFoldHide)
      entries.push_back(userEntry(uid, record.subSid));
    if (isOwn(uid)) {
      session_->changeMyFolder(session_->getSubSid(), record.subSid, false);
      myInfoPending_ = true;
    }
  } else if (record.subSid != info->subChannel()) {
    moveMember(uid, record.subSid);
  }
  // The branches above may have stored another copy or called watchers, so the old pointer must
  // not be used for the comparisons below.
  info = tracker_->findInfo(uid);
  if (!info)
    return;
  if (session_->setUserRoles(uid, record.roles))
    notifyUserAndQueue(uid, info->subChannel());
  if (info->extraValue1() != record.extra1 || info->extraValue2() != record.extra2) {
    // Passing false keeps the stored sub-channel, so a move that moveMember() refused is not
    // written here after all.
    Userstore::comptr<Userstore::IUserInfo> copy = withValues(info.get(), false);
    if (!copy)
      return;
    tracker_->putInfo(uid, copy.get());
    notifyUserAndQueue(uid, copy->subChannel());
  }
}

// Does nothing for an unknown user, one without a sub-channel, one already in the target, or a
// target that is not in the list. Callers can therefore pass moves unchecked.
void SessionMemberListImp::moveMember(uint32_t uid, uint32_t to) {
  Userstore::comptr<Userstore::IUserInfo> info = tracker_->getUInfo(uid);
  if (!info)
    return;
  const uint32_t from = info->subChannel();
  if (from == 0 || from == to || !hasChannel(to))
    return;
  Userstore::comptr<Userstore::IUserInfo> copy = editable(info.get(), uid);
  if (!copy)
    return;
  copy->setSubChannel(to);
  // Stored before any notice, so that a watcher reading the user during the call already finds the
  // new sub-channel.
  tracker_->putInfo(uid, copy.get());
  if (!isShown(uid))
    return;
  auto folded = foldedOf_.find(uid);
  if (folded != foldedOf_.end()) {
    // A folded user shows up where it was, so that the host can move it.
    const uint32_t foldedIn = folded->second;
    // Example: user 7 is folded in 20 and moves to 30. It leaves the set of 20; if 30 has a folded
    // set it joins that one, otherwise its foldedOf_ entry goes. Either way the host is told of 7
    // added in 20, then moved from 20 to 30.
    auto set = foldedSets_.find(foldedIn);
    if (set != foldedSets_.end())
      set->second.erase(uid);
    auto target = foldedSets_.find(to);
    if (target != foldedSets_.end()) {
      target->second.insert(uid);
      folded->second = to;
    } else {
      foldedOf_.erase(folded);
    }
    notifyItemAdded({uid, kItemUser}, {foldedIn, kItemSubChannel});
  }
  if (isOwn(uid))
    session_->changeMyFolder(from, to, true);
  notifyItemMoved({uid, kItemUser}, {from, kItemSubChannel}, {to, kItemSubChannel});
}

// The order matters: records are stored before the moves, so a user added and moved by the same
// push ends in the sub-channel of the move, and sub-channels go only after the users were handled.
void SessionMemberListImp::updateSessionMember(const PPushSessData& packet) {
  static const PerfFuncIds ids("protocol::session::SessionMemberListImp::updateSessionMember");
  PerfScope scope(1, ids);
  if (!packet.records.empty()) {
    static const PerfFuncIds addIds("protocol::session::SessionMemberListImp::onSessionMemberAdd");
    PerfScope addScope(1, addIds);
    std::vector<TreeEntry> entries;
    std::vector<uint32_t> uids;
    uids.reserve(packet.records.size());
    for (const POnMemberAdd& record : packet.records) {
      // Pushed records are never folded, so these users are shown at once even in a sub-channel
      // that folds the answers of the load.
      onMemberAdd(record, entries, kFoldNone);
      uids.push_back(record.uid);
      vipPending_.erase(record.uid);
    }
    if (session_->isServiceTypeSupported(kServiceMembers))
      bridge_->pushAddedUids(uids);
    if (!entries.empty()) {
      notifyEntriesAdded(entries);
      if (myInfoPending_)
        announceMyInfo();
    }
  }

  // A uid listed twice leaves once.
  const std::set<uint32_t> removed(packet.removedUids.begin(), packet.removedUids.end());
  std::vector<TreeEntry> gone;
  for (uint32_t uid : removed) {
    uint32_t sub = 0;
    // Skips only the notice and the folding and pending lists; the loop further down still passes
    // the uid to removeInfo().
    if (!tracker_->lookup(uid, sub) || sub == 0)
      continue;
    if (isShown(uid))
      gone.push_back(userEntry(uid, sub));
    dropFolded(uid);
    if (tracker_->dropPending(uid)) {
      queryFirst_.erase(uid);
      vipPending_.erase(uid);
    }
  }
  // Told before the infos are removed, so watchers can still look up the users that are leaving.
  notifyItemsRemoved(gone);
  for (uint32_t uid : removed)
    tracker_->removeInfo(uid);
  bridge_->removeUids(removed);

  for (const auto& [uid, sub] : packet.moves)
    moveMember(uid, sub);

  for (uint32_t id : packet.removedSubChannels) {
    Userstore::comptr<Userstore::IChannelObject> channel = findChannel(id);
    if (!channel)
      continue;
    // The notice needs the parent, and so goes out while the sub-channel is still in the list.
    notifyItemRemoved({id, kItemSubChannel}, {channel->parent(), kItemSubChannel});
    // Its direct sub-channels go with it, without a notice of their own.
    std::vector<uint32_t> ids = getChildChannels(id);
    ids.push_back(id);
    for (uint32_t each : ids) {
      removeChannel(each);
      allTextDisabled_.erase(each);
      allVoiceDisabled_.erase(each);
      textMode3_.erase(each);
    }
  }

  setUsersAttr(packet.flagSet, true);
  // Runs after the setting, so a uid found in both lists is cleared last.
  setUsersAttr(packet.flagClear, false);
}

void SessionMemberListImp::announceMyInfo() {
  WriteLog(kLogInfo, "recv my uinfo from server");
  // Cleared before the watchers are called, so that a call back into the list does not announce
  // the same information twice.
  myInfoPending_ = false;
  forEach(&IListWatcherEx::onOwnInfo);
  session_->onMyInfoLoaded();
  sendMyIcons();
  if (session_->isServiceEnabled(kServiceOwnInfo))
    bridge_->sendNotifyLoadedMe(packGamingInfo(getOwnIcons()));
}

// ---------------------------------------------------------------------------------------------
// The members of a re-sync

void SessionMemberListImp::analyzeUserInfoChanges(const PPushSessData& packet) {
  static const PerfFuncIds ids("protocol::session::SessionMemberListImp::analyzeUserInfoChanges");
  PerfScope scope(1, ids);
  receivedUids_.clear();
  resyncCounts_.clear();
  // By uid; a uid listed twice counts once, with its first record.
  std::map<uint32_t, const POnMemberAdd*> pushed;
  // The map points into packet.records, which must stay unchanged until the roles are collected
  // near the end.
  for (const POnMemberAdd& record : packet.records) {
    if (!pushed.emplace(record.uid, &record).second)
      continue;
    if (isShown(record)) {
      // Three shown users in sub-channel 20 give the entry 20 -> (1, 3). startQueryUInfo() hands
      // these counts to the watchers and empties them.
      auto& count = resyncCounts_[record.subSid];
      count.first = 1;
      ++count.second;
    }
    receivedUids_.insert(record.uid);
  }

  // Both sides are copies: a watcher told inside the walk may call the list back.
  const std::vector<MemberUInfoTracker::KnownUser> known = tracker_->listUsers(true);
  // Collects the users known here but absent from the push. They are not removed yet:
  // removeNultilyPeople() does that when the member ids arrive, and onPushPartnerIDs() passes the
  // set to addPending() before.
  previousUids_.clear();
  std::vector<const POnMemberAdd*> toApply;
  std::vector<uint32_t> flagged;
  auto k = known.begin();
  auto p = pushed.begin();
  // Merges two lists that must both ascend by uid. With 3, 5, 9 known and 5, 7 pushed, 3 and 9 go
  // to previousUids_, 7 goes to toApply, and 5 is compared in place.
  while (k != known.end() || p != pushed.end()) {
    if (p == pushed.end() || (k != known.end() && k->uid < p->first)) {
      // A user known only through its VIP values was no member before, so its absence from the
      // push does not mark it as gone.
      if (!k->info || !k->info->vipOnly())
        previousUids_.insert(k->uid);
      ++k;
      continue;
    }
    if (k == known.end() || p->first < k->uid) {
      toApply.push_back(p->second);
      ++p;
      continue;
    }
    const POnMemberAdd& record = *p->second;
    const uint32_t uid = record.uid;
    // The raw pointer stays valid after ++k because the known vector keeps its reference for the
    // whole walk.
    Userstore::IUserInfo* info = k->info.get();
    ++k;
    ++p;
    if (info == nullptr || !info->complete() || info->subChannel() == 0 ||
        !hasChannel(record.subSid)) {
      // These cannot be moved or compared in place, so they take the path of a new record through
      // onMemberAdd() after the walk.
      toApply.push_back(&record);
      continue;
    }
    const uint32_t from = info->subChannel();
    if (from != record.subSid) {
      Userstore::comptr<Userstore::IUserInfo> moved = editable(info, uid);
      if (moved) {
        moved->setSubChannel(record.subSid);
        tracker_->putInfo(uid, moved.get());
      }
      if (isOwn(uid))
        session_->changeMyFolder(from, record.subSid, true);
      notifyItemMoved({uid, kItemUser}, {from, kItemSubChannel}, {record.subSid, kItemSubChannel});
    }
    // Read again, since the move stored a copy and its watchers may have changed or removed the
    // user.
    Userstore::comptr<Userstore::IUserInfo> current = tracker_->findInfo(uid);
    if (!current)
      continue;
    if (!equalsRecord(*current, record)) {
      Userstore::comptr<Userstore::IUserInfo> copy = editable(current.get(), uid);
      if (copy) {
        fillFromRecord(*copy, record);
        tracker_->putInfo(uid, copy.get());
        notifyUserAndQueue(uid, record.subSid);
      }
    }
    if (current->userFlag())
      flagged.push_back(uid);
  }

  std::vector<TreeEntry> entries;
  for (const POnMemberAdd* record : toApply)
    onMemberAdd(*record, entries, kFoldNone);
  notifyEntriesAdded(entries);

  std::map<uint32_t, RoleList> roles;
  for (const auto& [uid, record] : pushed)
    roles.emplace_hint(roles.end(), uid, record->roles);
  session_->mergeRoles(roles);

  const std::set<uint32_t> flagSet(packet.flagSet.begin(), packet.flagSet.end());
  std::vector<uint32_t> cleared;
  std::vector<uint32_t> set;
  // set_difference() needs both ranges sorted. With 4 and 8 flagged here and 8 and 10 in the push,
  // 4 is cleared, 10 is set and 8 is left alone, so only real changes are passed on.
  std::sort(flagged.begin(), flagged.end());
  std::set_difference(flagged.begin(), flagged.end(), flagSet.begin(), flagSet.end(),
                      std::back_inserter(cleared));
  std::set_difference(flagSet.begin(), flagSet.end(), flagged.begin(), flagged.end(),
                      std::back_inserter(set));
  setUsersAttr(cleared, false);
  setUsersAttr(set, true);
}

// ---------------------------------------------------------------------------------------------
// Folding

SessionMemberListImp::FoldState SessionMemberListImp::foldStateOf(uint32_t subSid,
                                                                  bool bigMode) const {
  if (!bigMode)
    return kFoldNone;
  // Only sub-channels that onPushPartnerIDs() gave a counter can fold; the rest show their users
  // directly.
  auto it = displayCounters_.find(subSid);
  if (it == displayCounters_.end())
    return kFoldNone;
  return it->second <= kShownInBigSubChannel ? kFoldShow : kFoldHide;
}

// Call it after onMemberAdd() with the same fold value, which is what held the entry back.
// foldedSets_ and foldedOf_ are two views of the same users and change together. The counter
// stands still once records are folded.
void SessionMemberListImp::foldOrCount(uint32_t uid, uint32_t subSid, FoldState fold) {
  if (fold == kFoldHide) {
    foldedSets_[subSid].insert(uid);
    foldedOf_[uid] = subSid;
  } else if (fold == kFoldShow) {
    ++displayCounters_[subSid];
  }
}

// Leaves an emptied set in place: isFoldedChannel() still counts it, and onUnfoldTimer() erases it
// together with the counter.
void SessionMemberListImp::dropFolded(uint32_t uid) {
  auto it = foldedOf_.find(uid);
  if (it == foldedOf_.end())
    return;
  auto set = foldedSets_.find(it->second);
  if (set != foldedSets_.end())
    set->second.erase(uid);
  foldedOf_.erase(it);
}

bool SessionMemberListImp::isFoldedChannel(const uint32_t& channel) {
  if (displayCounters_.count(channel) == 0 || !session_->getOwnChannelFlag312())
    return false;
  return tracker_->channelHasPending(channel) || foldedSets_.count(channel) != 0;
}

void SessionMemberListImp::unfoldChannel(const uint32_t& channel) {
  if (!hasChannel(channel) || foldedSets_.count(channel) == 0)
    return;
  // One sub-channel unfolds at a time. A call for another one redirects the timer, and the users
  // left in the first stay folded until it is asked for again.
  unfolding_ = channel;
  unfoldTimer_.start(kUnfoldTickMs);
}

void SessionMemberListImp::onUnfoldTimer() {
  auto set = foldedSets_.find(unfolding_);
  if (set == foldedSets_.end()) {
    unfoldTimer_.stop();
    return;
  }
  // An empty set alone is not the end, as answers for pending uids can still add to it. Erasing
  // the counter makes foldStateOf() return kFoldNone, so later records there are shown at once.
  if (set->second.empty() && !tracker_->channelHasPending(unfolding_)) {
    foldedSets_.erase(set);
    displayCounters_.erase(unfolding_);
    unfoldTimer_.stop();
    return;
  }
  std::vector<TreeEntry> entries;
  for (auto it = set->second.begin(); it != set->second.end() && entries.size() < kUnfoldPerTick;) {
    const uint32_t uid = *it;
    // A user no longer known leaves the folded set without an entry and does not count towards the
    // limit of the tick.
    if (Userstore::comptr<Userstore::IUserInfo> info = tracker_->findInfo(uid))
      entries.push_back(userEntry(uid, info->subChannel()));
    foldedOf_.erase(uid);
    it = set->second.erase(it);
  }
  // Told after the loop, so a watcher that calls back cannot disturb the iterator into the folded
  // set.
  if (!entries.empty())
    notifyEntriesAdded(entries);
}

// ---------------------------------------------------------------------------------------------
// User information from elsewhere

void SessionMemberListImp::addServiceUInfo(const std::vector<ServiceUInfo>& records, bool flag) {
  static const PerfFuncIds ids("protocol::session::SessionMemberListImp::addServiceUInfo");
  PerfScope scope(1, ids);
  const bool bigMode = session_->getOwnChannelFlag312();
  std::vector<TreeEntry> entries;
  for (const ServiceUInfo& r : records) {
    // Only users already stored are filled; applyServiceRecord() creates them, and records for
    // other uids are dropped.
    Userstore::comptr<Userstore::IUserInfo> info = tracker_->findInfo(r.uid);
    if (!info)
      continue;
    const std::u16string nick = StringToWString(r.text1, kCodePageUtf8);
    const std::u16string sign = StringToWString(r.text2, kCodePageUtf8);
    const auto byte = static_cast<uint8_t>(r.value1);
    // Taken before the copy is completed: it separates a change to a user already shown from the
    // first information, which may add the user to the tree.
    const bool complete = info->complete();
    if (complete && info->nick() == nick && info->sign() == sign && info->byteAttr() == byte)
      continue;
    Userstore::comptr<Userstore::IUserInfo> copy = editable(info.get(), r.uid);
    if (!copy)
      continue;
    copy->setComplete(true);
    copy->setNick(nick);
    copy->setSign(sign);
    copy->setByteAttr(byte);
    copy->setServiceValue(static_cast<uint32_t>(r.value2));
    tracker_->putInfo(r.uid, copy.get());
    const uint32_t sub = copy->subChannel();
    if (complete) {
      notifyUserAndQueue(r.uid, sub);
      continue;
    }
    session_->getMicrophoneListImp()->notifyUserChanged(r.uid);
    if (!isShown(r.uid))
      notifyItemRemoved({r.uid, kItemUser}, {sub, kItemSubChannel});
    else if (flag || foldStateOf(sub, bigMode) != kFoldHide)
      entries.push_back(userEntry(r.uid, sub));
    if (isOwn(r.uid)) {
      session_->changeMyFolder(session_->getSubSid(), sub, false);
      myInfoPending_ = true;
    }
  }
  if (!entries.empty())
    notifyEntriesAdded(entries);
  if (myInfoPending_)
    announceMyInfo();
}

// Unlike addServiceUInfo(), this leaves the complete flag as it is and adds no entries; it only
// updates a known user.
void SessionMemberListImp::updateServiceUInfo(const ServiceUInfo& record) {
  Userstore::comptr<Userstore::IUserInfo> info = tracker_->findInfo(record.uid);
  if (!info)
    return;
  const std::u16string nick = StringToWString(record.text1, kCodePageUtf8);
  const std::u16string sign = StringToWString(record.text2, kCodePageUtf8);
  const auto byte = static_cast<uint8_t>(record.value1);
  if (info->nick() == nick && info->sign() == sign && info->byteAttr() == byte)
    return;
  Userstore::comptr<Userstore::IUserInfo> copy = editable(info.get(), record.uid);
  if (!copy)
    return;
  copy->setNick(nick);
  copy->setSign(sign);
  copy->setByteAttr(byte);
  copy->setServiceValue(static_cast<uint32_t>(record.value2));
  tracker_->putInfo(record.uid, copy.get());
  notifyUserAndQueue(record.uid, copy->subChannel());
}

void SessionMemberListImp::onPInfoChange(PPInfoChanged* packet, uint16_t resCode) {
  static const PerfFuncIds ids("protocol::session::SessionMemberListImp::onPInfoChange");
  PerfScope scope(1, ids);
  if (resCode != core::RES_SUCCESS || packet == nullptr)
    return;
  Userstore::comptr<Userstore::IUserInfo> info = tracker_->findInfo(packet->uid);
  if (!info)
    return;
  // The bridge hears of the own change even when the member service is active. In that case the
  // nick, sign and byte attribute are the service's to deliver, so the method ends before it
  // stores them.
  if (isOwn(packet->uid))
    bridge_->sendNotifyUInfoChanged(packet->nick, packet->sign, packet->attrByte);
  if (session_->isServiceActive(kServiceMembers))
    return;
  Userstore::comptr<Userstore::IUserInfo> copy = editable(info.get(), packet->uid);
  if (!copy)
    return;
  copy->setNick(StringToWString(packet->nick, kCodePageUtf8));
  copy->setSign(StringToWString(packet->sign, kCodePageUtf8));
  copy->setByteAttr(packet->attrByte);
  tracker_->putInfo(packet->uid, copy.get());
  notifyUserAndQueue(packet->uid, copy->subChannel());
}

}  // namespace protocol::session
