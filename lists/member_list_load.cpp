// The member list's channel table: the first load of the channel information, the re-sync of a
// second one for the same top channel, the sub-channel pushes, orders and property updates.
#include <algorithm>
#include <iterator>

#include "frame/log.h"
#include "frame/perf_scope.h"
#include "frame/text_helpers.h"
#include "lists/member_list.h"
#include "session/channel_keys.h"
#include "session/packets/channel_info_packets.h"
#include "session/service_bridge.h"
#include "session/session_imp.h"
#include "transport/connection_base.h"

namespace protocol::session {

namespace {

// Properties of a sub-channel the tree keeps.
constexpr uint16_t kPropName = 256;
constexpr uint16_t kPropParent = 262;
constexpr uint16_t kPropFlag = 274;
constexpr uint16_t kPropOrder = 290;
// Service type 5: the channel information comes from the session-info service. 6: the
// member-id pushes are told to the service module.
constexpr uint16_t kServiceSessionInfo = 5;
constexpr uint16_t kServiceMembers = 6;

// A missing parent property and a stored 0 both become kNoParent, while a parent of 40 stays 40.
uint32_t parentOf(const sox::Properties& bag) {
  const uint32_t parent = sox::properties::getInt(bag, kPropParent, 0);
  return parent == 0 ? Userstore::kNoParent : parent;
}

// A missing name and an empty one both give an empty text, so a caller that must tell them apart
// has to look the property up itself, as updateChannelProperties does.
std::u16string nameOf(const sox::Properties& bag) {
  const std::string* name = sox::properties::find(bag, kPropName);
  return name != nullptr ? StringToWString(*name, kCodePageUtf8) : std::u16string();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The channel information

void SessionMemberListImp::setChannelInfo(PGetChannelInfoRes& info, Link* link) {
  // A topSid_ of 0 means nothing has been loaded yet. The same top channel again only stores the
  // new data for a later comparison, while a different one replaces the lists at once.
  if (topSid_ != 0 && info.sid == topSid_)
    resyncLoad(info);
  else
    firstLoad(info);
  // onMemberChanges uses this id to recognise the first member push on the same connection; -1
  // means there is none to wait for.
  recordedConnId_ = link != nullptr ? link->getConnId() : -1;
}

void SessionMemberListImp::firstLoad(PGetChannelInfoRes& info) {
  static const PerfFuncIds ids("protocol::session::SessionMemberListImp::getChannelInfo");
  PerfScope scope(1, ids);
  // A re-sync still waiting for its member push belongs to the previous load, so its flags and
  // channel records are dropped here.
  reconnecting_ = false;
  vipResync_ = false;
  topSid_ = info.sid;
  resyncChannels_.clear();
  myIconValues_[0] = myIconValues_[1] = 0;
  bridge_->sendInitService();
  suspendedFlags_.clear();
  allTextDisabled_.clear();
  textMode3_.clear();
  session_->clearAllUserRoles();
  // The swap takes the received users without copying them and leaves the old ones in info, so
  // info mustn't be read for them afterwards.
  voiceDisabled_.swap(info.voiceDisabledUsers.users);
  textDisabled_.swap(info.textDisabledUsers.users);
  // Rules count only for sub-channels named in this load: with 10 and 11 listed, a text-off list
  // of 11 and 12 keeps just 11.
  const std::set<uint32_t> listed(info.subChannelIds.begin(), info.subChannelIds.end());
  for (uint32_t id : info.textOffSubChannels) {
    if (listed.count(id) != 0)
      allTextDisabled_.insert(id);
  }
  for (uint32_t id : info.textMode3SubChannels) {
    if (listed.count(id) != 0)
      textMode3_.insert(id);
  }
  // When the session-info service is active, the channel information comes from there, so neither
  // the tree nor the reload is made here.
  if (!session_->isServiceActive(kServiceSessionInfo)) {
    buildChannelTree(info.subChannelIds, info.properties);
    notifyReload();
  }
  // Entering a sub-channel rather than the top channel makes it the pending one. It is set before
  // the notification so that a watcher reading it back gets the new value.
  if (info.entrySubSid != info.sid) {
    session_->setPendingSubChannel(info.entrySubSid);
    notifyChannelChanged(info.entrySubSid);
  }
}

// Ids without a property bag are skipped. If a channel can't be created the build stops, keeping
// those already put. The parent is stored as a plain id and isn't looked up in this loop.
void SessionMemberListImp::buildChannelTree(const std::vector<uint32_t>& ids,
                                            const SidMapProperties& properties) {
  for (uint32_t id : ids) {
    auto it = properties.props.find(id);
    if (it == properties.props.end())
      continue;
    const sox::Properties& bag = it->second;
    Userstore::comptr<Userstore::IChannelObject> channel = newChannel(id);
    if (!channel)
      return;
    channel->setName(nameOf(bag));
    channel->setParent(parentOf(bag));
    channel->setFlag(sox::properties::getInt(bag, kPropFlag, 0) != 0);
    channel->setOrder(sox::properties::getInt(bag, kPropOrder, 0));
    putChannel(id, channel.get());
  }
}

// Only the received state is stored here; the channel tree and the rule sets stay as they are
// until the next member push runs applyResync. That way channels and users are compared together.
void SessionMemberListImp::resyncLoad(PGetChannelInfoRes& info) {
  myIconValues_[0] = myIconValues_[1] = 0;
  bridge_->sendInitService();
  suspendedFlags_.clear();
  reconnecting_ = true;
  vipResync_ = true;
  for (uint32_t id : info.subChannelIds) {
    auto it = info.properties.props.find(id);
    if (it == info.properties.props.end())
      continue;
    const sox::Properties& bag = it->second;
    const std::string* name = sox::properties::find(bag, kPropName);
    ChannelRecord& r = resyncChannels_[id];
    r.parent = parentOf(bag);
    // The name is kept as UTF-8 bytes and converted only when analyzeChannelInfoChanges compares
    // or stores it.
    r.name = name != nullptr ? *name : std::string();
    r.flag = sox::properties::getInt(bag, kPropFlag, 0) != 0;
    r.order = sox::properties::getInt(bag, kPropOrder, 0);
  }
  receptionSubSid_ = info.entrySubSid;
  resyncVoiceDisabled_.swap(info.voiceDisabledUsers.users);
  resyncTextDisabled_.swap(info.textDisabledUsers.users);
  resyncAllTextDisabled_ =
      std::set<uint32_t>(info.textOffSubChannels.begin(), info.textOffSubChannels.end());
  resyncTextMode3_ =
      std::set<uint32_t>(info.textMode3SubChannels.begin(), info.textMode3SubChannels.end());
}

// ---------------------------------------------------------------------------------------------
// Member changes and the re-sync they complete

void SessionMemberListImp::onMemberChanges(PPushSessData* packet, Link* link) {
  static const PerfFuncIds ids("protocol::session::SessionMemberListImp::onMemberChanges");
  PerfScope scope(1, ids);
  if (packet == nullptr)
    return;
  // This happens once per load: the id is reset on the first match, so later pushes on the same
  // connection no longer pass their uids to the bridge.
  if (recordedConnId_ != -1 && link != nullptr && link->getConnId() == recordedConnId_) {
    recordedConnId_ = -1;
    if (session_->isServiceTypeSupported(kServiceMembers)) {
      std::vector<uint32_t> uids;
      uids.reserve(packet->records.size());
      for (const POnMemberAdd& r : packet->records)
        uids.push_back(r.uid);
      bridge_->pushQueriedUids(uids);
    }
  }
  // After a re-sync load this push is the one that completes it; all others are ordinary updates.
  if (reconnecting_)
    applyResync(*packet);
  else
    updateSessionMember(*packet);
}

// The order matters. New channels are put in before the users are compared, and old ones are
// removed only after that, so while users are being handled both the channels they leave and those
// they join exist.
void SessionMemberListImp::applyResync(const PPushSessData& packet) {
  std::vector<uint32_t> toRemove;
  analyzeChannelInfoChanges(toRemove);
  receptionUpdate();
  analyzeUserInfoChanges(packet);
  resyncRuleSet(allTextDisabled_, resyncAllTextDisabled_);
  resyncRuleSet(textMode3_, resyncTextMode3_);
  resyncUserMap(voiceDisabled_, resyncVoiceDisabled_);
  resyncUserMap(textDisabled_, resyncTextDisabled_);
  // Removal runs backwards through the ids that the walk collected in ascending order: 20 and 30
  // go as 30, then 20.
  for (auto it = toRemove.rbegin(); it != toRemove.rend(); ++it) {
    Userstore::comptr<Userstore::IChannelObject> channel = findChannel(*it);
    if (!channel) {
      WriteLog(kLogInfo, "invalid to remove");
      continue;
    }
    // The watchers are told while the channel is still in the table, because its parent is read
    // from it and a watcher may still look it up.
    notifyItemRemoved({*it, kItemSubChannel}, {channel->parent(), kItemSubChannel});
    removeChannel(*it);
  }
  // Cleared last, so that the next push goes to updateSessionMember.
  reconnecting_ = false;
}

// Merges two sequences ordered by id, the channel list and the records map, so the list must
// deliver ascending ids. With 10 and 20 in the table and 20 and 30 received, 10 is to be removed,
// 20 is compared and 30 is added. Removals are only collected; applyResync carries them out later.
void SessionMemberListImp::analyzeChannelInfoChanges(std::vector<uint32_t>& toRemove) {
  static const PerfFuncIds ids(
      "protocol::session::SessionMemberListImp::analyzeChannelInfoChanges");
  PerfScope scope(1, ids);
  toRemove.clear();
  // Both sides are walked from copies: a watcher told inside the walk may call the list back.
  std::map<uint32_t, ChannelRecord> records;
  // The swap also leaves resyncChannels_ empty for the next re-sync.
  records.swap(resyncChannels_);
  Userstore::comptr<Userstore::IChannelObjectList> list;
  if (channels_)
    channels_->list(list.out());
  const uint32_t count = list ? list->count() : 0;

  auto fill = [](Userstore::IChannelObject& c, const ChannelRecord& r) {
    c.setParent(r.parent);
    c.setName(StringToWString(r.name, kCodePageUtf8));
    c.setFlag(r.flag);
    c.setOrder(r.order);
  };
  bool orderChanged = false;
  std::vector<uint32_t> added;
  auto rec = records.begin();
  for (uint32_t i = 0; i < count || rec != records.end();) {
    Userstore::comptr<Userstore::IChannelObject> channel;
    if (i < count)
      list->item(channel.out(), i);
    // An empty slot is stepped over here, because further down a null channel means that the table
    // side is used up.
    if (i < count && !channel) {
      ++i;
      continue;
    }
    if (channel && (rec == records.end() || channel->id() < rec->first)) {
      toRemove.push_back(channel->id());
      ++i;
      continue;
    }
    if (!channel || rec->first < channel->id()) {
      added.push_back(rec->first);
      ++rec;
      continue;
    }
    const uint32_t id = channel->id();
    const ChannelRecord& r = rec->second;
    Userstore::comptr<Userstore::IChannelObject> copy;
    channel->copy(copy.out());
    if (copy) {
      fill(*copy, r);
      putChannel(id, copy.get());
    }
    // channel still holds the old values, since only the copy was filled. Once any order has
    // changed, a full reload will follow, so single change notifications stop from that point.
    if (channel->order() != r.order) {
      orderChanged = true;
    } else if (!orderChanged && (channel->name() != StringToWString(r.name, kCodePageUtf8) ||
                                 channel->flag() != r.flag)) {
      notifyItemChanged({id, kItemSubChannel}, {r.parent, kItemSubChannel});
    }
    ++i;
    ++rec;
  }
  std::vector<TreeEntry> entries;
  // New channels are created after the walk, so it never meets ids it has just added. Each id came
  // from records, so the lookup by index always finds its record.
  for (uint32_t id : added) {
    const ChannelRecord& r = records[id];
    Userstore::comptr<Userstore::IChannelObject> channel = newChannel(id);
    if (!channel)
      break;
    fill(*channel, r);
    putChannel(id, channel.get());
    entries.push_back({id, kItemSubChannel, r.parent, kItemSubChannel});
  }
  // A reload covers the new channels too, so the entry list passed after it is empty. Otherwise
  // the watchers get exactly the channels that were added.
  if (orderChanged) {
    notifyReload();
    notifyEntriesAdded({});
  } else {
    notifyEntriesAdded(entries);
  }
}

// Must run after analyzeChannelInfoChanges, so that hasChannel also finds channels that arrived
// with the re-sync. With top channel 100 and pending 7, a reception of 100 clears the pending one
// and reports 7; a reception of 8 makes 8 pending and reports both.
void SessionMemberListImp::receptionUpdate() {
  const uint32_t pending = session_->getPendingSubChannel();
  const uint32_t reception = receptionSubSid_;
  if (reception == session_->getSid()) {
    if (pending != 0) {
      session_->setPendingSubChannel(0);
      notifyChannelChanged(pending);
    }
    return;
  }
  if (reception == pending)
    return;
  // A reception channel that isn't in the table leaves the pending one as it was.
  if (hasChannel(reception))
    session_->setPendingSubChannel(reception);
  notifyChannelChanged(pending);
  notifyChannelChanged(reception);
}

// Only ids found in exactly one of the sets are reported: {1, 2} against {2, 3} gives 1 and 3. The
// new set is in place before the first notification, so a watcher reading the rule back gets the
// new state.
void SessionMemberListImp::resyncRuleSet(std::set<uint32_t>& current,
                                         std::set<uint32_t>& received) {
  std::vector<uint32_t> changed;
  std::set_symmetric_difference(current.begin(), current.end(), received.begin(), received.end(),
                                std::back_inserter(changed));
  current.swap(received);
  received.clear();
  for (uint32_t id : changed)
    notifyChannelChanged(id);
}

// Walks both maps by channel id. A channel on one side only contributes all its users, a shared
// one just those that differ. From 5:{1, 2} to 5:{2, 3} and 6:{4}, the changed users are 1, 3 and
// 4. A uid that changed in two channels is reported twice.
void SessionMemberListImp::resyncUserMap(ChannelUsers& current, ChannelUsers& received) {
  std::vector<uint32_t> changed;
  auto all = [&changed](const std::set<uint32_t>& uids) {
    changed.insert(changed.end(), uids.begin(), uids.end());
  };
  auto a = current.begin();
  auto b = received.begin();
  while (a != current.end() || b != received.end()) {
    if (b == received.end() || (a != current.end() && a->first < b->first)) {
      all(a->second);
      ++a;
    } else if (a == current.end() || b->first < a->first) {
      all(b->second);
      ++b;
    } else {
      std::set_symmetric_difference(a->second.begin(), a->second.end(), b->second.begin(),
                                    b->second.end(), std::back_inserter(changed));
      ++a;
      ++b;
    }
  }
  // As in resyncRuleSet, the new state is in place before anyone is told.
  current.swap(received);
  received.clear();
  for (uint32_t uid : changed)
    notifyUserChanged(uid);
}

// ---------------------------------------------------------------------------------------------
// Sub-channel pushes, orders and property updates

void SessionMemberListImp::onChannelAdd(POnSubChannelAdd* packet, uint16_t resCode) {
  static const PerfFuncIds ids("protocol::session::SessionMemberListImp::onChannelAdd");
  PerfScope scope(1, ids);
  session_->notifyOperationFailed(SessionImp::kOpChannelAdd, resCode);
  if (resCode != core::RES_SUCCESS || packet == nullptr)
    return;
  const uint32_t id = packet->subSid;
  const sox::Properties& bag = packet->properties;
  // The properties are stored before the watchers are told, so a watcher that asks the session for
  // them finds them.
  session_->storeChannelProperties(id, bag);
  const uint32_t parent = sox::properties::getInt(bag, kPropParent, 0);
  Userstore::comptr<Userstore::IChannelObject> channel;
  if (channels_)
    channels_->create(channel.out());
  if (channel) {
    channel->setName(nameOf(bag));
    channel->setParent(parent);
    channel->setFlag(sox::properties::getInt(bag, kPropFlag, 0) != 0);
    // A pushed channel starts at order 0, whatever its properties hold; a later order response can
    // set another.
    channel->setOrder(0);
    putChannel(id, channel.get());
  }
  notifyItemAdded({id, kItemSubChannel}, {parent, kItemSubChannel});
  session_->forEach(&ISessionWatcher::onSubChannelAdded, formatItemKey(packet->actorUid, kItemUser),
                    formatItemKey(id, kItemSubChannel), formatItemKey(parent, kItemSubChannel));
}

void SessionMemberListImp::onChannelRemove(POnSubChannelRemove* packet, uint16_t resCode) {
  // A failed removal is reported as a failed operation, and the removal watchers aren't called.
  if (resCode != core::RES_SUCCESS) {
    session_->notifyOperationFailed(SessionImp::kOpChannelRemove, resCode);
    return;
  }
  if (packet == nullptr)
    return;
  session_->forEach(&ISessionWatcher::onSubChannelRemoved,
                    formatItemKey(packet->actorUid, kItemUser),
                    formatItemKey(packet->channelA, kItemSubChannel),
                    formatItemKey(packet->channelB, kItemSubChannel));
}

void SessionMemberListImp::onSyncSubSessionOrderRes(PSyncSubSessionOrderRes* packet,
                                                    uint16_t resCode) {
  if (resCode != core::RES_SUCCESS || packet == nullptr)
    return;
  // Ids that aren't in the table are skipped. The orders are written to copies without single
  // notifications, as one reload after the loop covers them all.
  for (const auto& [id, order] : packet->orders) {
    Userstore::comptr<Userstore::IChannelObject> channel = findChannel(id);
    if (!channel)
      continue;
    Userstore::comptr<Userstore::IChannelObject> copy;
    channel->copy(copy.out());
    if (!copy)
      continue;
    copy->setOrder(order);
    putChannel(id, copy.get());
  }
  notifyReload();
  notifyEntriesAdded({});
}

void SessionMemberListImp::updateChannelProperties(uint32_t sid,
                                                   const sox::Properties& properties) {
  // Applies one edit to a copy of the channel. An edit that returns false found nothing to change,
  // so nothing is stored or announced. The channel is looked up anew on each call, so a flag edit
  // starts from the copy that a name edit has just stored and doesn't undo it.
  auto change = [&](auto edit) {
    Userstore::comptr<Userstore::IChannelObject> channel = findChannel(sid);
    Userstore::comptr<Userstore::IChannelObject> copy;
    if (channel)
      channel->copy(copy.out());
    if (!copy || !edit(*channel, *copy))
      return;
    putChannel(sid, copy.get());
    notifyItemChanged({sid, kItemSubChannel}, {copy->parent(), kItemSubChannel});
  };
  // The presence test keeps a missing name apart from an empty one: the first leaves the channel's
  // name alone, the second clears it.
  if (sox::properties::find(properties, kPropName) != nullptr) {
    const std::u16string name = nameOf(properties);
    change([&](Userstore::IChannelObject& old, Userstore::IChannelObject& copy) {
      if (old.name() == name)
        return false;
      copy.setName(name);
      return true;
    });
  }
  // An update without the flag property must not be read as a flag of 0, hence the same test here.
  if (sox::properties::find(properties, kPropFlag) != nullptr) {
    const bool flag = sox::properties::getInt(properties, kPropFlag, 0) != 0;
    change([&](Userstore::IChannelObject& old, Userstore::IChannelObject& copy) {
      if (old.flag() == flag)
        return false;
      copy.setFlag(flag);
      return true;
    });
  }
  // For the session's own top channel a second notification is sent with no parent, even if
  // neither the name nor the flag changed.
  if (sid == session_->getSid())
    notifyItemChanged({sid, kItemSubChannel}, {kNoParent, kItemNumber});
}

}  // namespace protocol::session
