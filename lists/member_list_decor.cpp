// The member list's decoration of its users: VIP values and VIP-only infos, the mobile flag, the
// two icon values of each user and the local user's own, and the slots that read them (from the
// service bridge while the host's service module serves the kind).
#include <algorithm>

#include "frame/log.h"
#include "frame/text_helpers.h"
#include "lists/member_list.h"
#include "session/channel_keys.h"
#include "session/packets/text_packets.h"
#include "session/service_bridge.h"
#include "session/session_imp.h"

namespace protocol::session {

namespace {

// Service types: 1 the icon values, 2 the users' two values.
constexpr uint32_t kServiceIcons = 1;
constexpr uint32_t kServiceUserValues = 2;

// Puts back into the user table a copy of info that edit(copy) changed; the copy, or null.
template <class Edit>
Userstore::comptr<Userstore::IUserInfo> putBackCopy(MemberUInfoTracker& tracker,
                                                    Userstore::IUserInfo& info, uint32_t uid,
                                                    Edit edit) {
  // The stored info is left as it is: edit works on a copy, and putInfo then stores that copy
  // under uid. Callers can go on reading the old values through info after the call. When no copy
  // can be made, edit doesn't run and the table stays unchanged.
  Userstore::comptr<Userstore::IUserInfo> copy;
  info.copy(copy.out());
  if (!copy)
    return copy;
  edit(*copy);
  tracker.putInfo(uid, copy.get());
  return copy;
}

// Any kind other than 0 reads the second value, so a caller that takes kind from outside has to
// check its range first, as getGamingPair does.
uint32_t iconValueOf(const Userstore::IUserInfo& info, int kind) {
  return kind == 0 ? info.iconValue0() : info.iconValue1();
}

void setIconValueOf(Userstore::IUserInfo& info, int kind, uint32_t value) {
  if (kind == 0)
    info.setIconValue0(value);
  else
    info.setIconValue1(value);
}

// The leading decimal number of a key text; 0 for an empty one.
uint32_t leadingNumber(const std::u16string& key) {
  const std::string bytes = WStringToString(key, kCodePageUtf8);
  return parseDecimal(bytes.data(), bytes.size());
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// VIP values

void SessionMemberListImp::onPushSessVipInfo(PPushSessVipInfo* packet) {
  if (packet == nullptr)
    return;
  // The first push after a re-sync load is matched against the whole user table, and later ones
  // only apply their entries. vipPending_ must be emptied before the walk, because addVipOnly
  // fills it again during it.
  if (vipResync_) {
    vipPending_.clear();
    resyncVip(*packet);
    vipResync_ = false;
    return;
  }
  for (const auto& [uid, bytes] : packet->entries)
    applyVipEntry(uid, bytes);
}

// Each entry is unpacked on its own, so a malformed one is logged and skipped while the rest of
// the push still applies. An unknown uid gets a VIP-only info, and a known one is updated only if
// something differs.
void SessionMemberListImp::applyVipEntry(uint32_t uid, const std::string& bytes) {
  UserVipInfo vip;
  try {
    sox::Unpack up(bytes.data(), bytes.size());
    vip.unmarshal(up);
  } catch (const sox::UnpackError&) {
    WriteLog(kLogReport, "Vip Info UnPack Error: uid[%u]", uid);
    return;
  }
  Userstore::comptr<Userstore::IUserInfo> info = tracker_->getUInfo(uid);
  if (!info) {
    addVipOnly(uid, vip);
    return;
  }
  Userstore::VipProps props;
  info->getVipProps(props);
  // Equal values end here, which spares a table write and a notification to the watchers.
  if (!vip.sameAs(info->vipLevel(), info->vipValue(), props))
    applyVipValues(uid, *info, vip);
}

void SessionMemberListImp::applyVipValues(uint32_t uid, Userstore::IUserInfo& info,
                                          const UserVipInfo& vip) {
  Userstore::comptr<Userstore::IUserInfo> copy =
      putBackCopy(*tracker_, info, uid, [&](Userstore::IUserInfo& c) {
        c.setVipProps(vip.properties);
        c.setVipValue(vip.value);
        c.setVipLevel(vip.level);
      });
  // The new values are already stored at this point. Only the notification is left out, for an
  // incomplete info or one whose sub-channel is 0.
  if (!copy || !copy->complete() || copy->subChannel() == 0)
    return;
  const uint32_t sub = copy->subChannel();
  // A uid held in foldedOf_ is reported as added, any other as changed. The drop comes before the
  // notification, so a watcher that calls back no longer finds the user folded.
  if (foldedOf_.count(uid) != 0) {
    dropFolded(uid);
    notifyItemAdded({uid, kItemUser}, {sub, kItemSubChannel});
  } else {
    notifyItemChanged({uid, kItemUser}, {sub, kItemSubChannel});
  }
}

void SessionMemberListImp::addVipOnly(uint32_t uid, const UserVipInfo& vip) {
  Userstore::IUserTable* users = tracker_->getUserTable();
  if (users == nullptr)
    return;
  // A plain new info: its uid stays unset until a member record fills it.
  Userstore::comptr<Userstore::IUserInfo> info;
  users->create(info.out());
  if (!info)
    return;
  info->setVipProps(vip.properties);
  info->setVipValue(vip.value);
  info->setVipLevel(vip.level);
  // resyncVip relies on this mark to tell which infos it may remove when a later full push has no
  // entry for them.
  info->setVipOnly(true);
  tracker_->putInfo(uid, info.get());
  vipPending_.insert(uid);
}

void SessionMemberListImp::resyncVip(const PPushSessVipInfo& packet) {
  // The servers' order is not the uid order the walk needs.
  std::vector<std::pair<uint32_t, std::string>> pushed = packet.entries;
  sortVipEntries(pushed);
  // The uids are gathered before the walk starts, because applyVipEntry puts infos into the
  // tracker while it runs.
  std::vector<uint32_t> table;
  for (const MemberUInfoTracker::KnownUser& u : tracker_->listUsers(false))
    table.push_back(u.uid);
  std::vector<uint32_t> noted;
  walkVipResync(
      table.begin(), table.end(), pushed,
      [&](uint32_t uid, const auto& entry) { applyVipEntry(uid, entry.second); },
      [&](uint32_t uid, const auto& entry) { applyVipEntry(uid, entry.second); },
      [&](uint32_t uid) { noted.push_back(uid); });
  // Uids that came without an entry are handled after the walk and looked up afresh, since the
  // applied entries may have replaced infos. Only an info marked VIP-only is removed; a user
  // without the mark stays in the table.
  for (uint32_t uid : noted) {
    Userstore::comptr<Userstore::IUserInfo> info = tracker_->findInfo(uid);
    if (info && info->vipOnly())
      tracker_->removeInfo(uid);
  }
}

// ---------------------------------------------------------------------------------------------
// The mobile flag

void SessionMemberListImp::onPushSessMobileUserList(PPushSessMobileUserList* packet) {
  if (packet == nullptr)
    return;
  for (uint32_t uid : packet->uids) {
    // Uids without an info are skipped. The flag is stored without telling the watchers.
    if (Userstore::comptr<Userstore::IUserInfo> info = tracker_->getUInfo(uid))
      putBackCopy(*tracker_, *info, uid, [](Userstore::IUserInfo& c) { c.setMobileFlag(true); });
  }
}

// ---------------------------------------------------------------------------------------------
// Icon values

void SessionMemberListImp::putIconValue(uint32_t uid, Userstore::IUserInfo& info, int kind,
                                        uint32_t value) {
  // kind must be 0 or 1 here, because it also indexes myIconValues_ below.
  putBackCopy(*tracker_, info, uid,
              [&](Userstore::IUserInfo& c) { setIconValueOf(c, kind, value); });
  // The own user's value is mirrored so that sendMyIcons sends what the table now holds.
  if (isOwn(uid))
    myIconValues_[kind] = value;
  // While the service is open, the icon slots read from the bridge and not from the table, so a
  // new table value would change nothing for a watcher. The sub-channel can be taken from the old
  // info because the edit touched only an icon value.
  if (!session_->isServiceOpen(kServiceIcons))
    notifyItemChanged({uid, kItemUser}, {info.subChannel(), kItemSubChannel});
}

void SessionMemberListImp::onUserGaming2(PUserGaming2* packet) {
  if (packet == nullptr)
    return;
  // The message has no kind of its own; it is derived from the value, and a negative result means
  // the value is ignored.
  const int kind = iconKind(packet->value);
  if (kind < 0)
    return;
  if (Userstore::comptr<Userstore::IUserInfo> info = tracker_->getUInfo(packet->uid))
    putIconValue(packet->uid, *info, kind, packet->value);
}

void SessionMemberListImp::applyIconList(const UserIconList& values, int kind) {
  for (const auto& [uid, value] : values) {
    Userstore::comptr<Userstore::IUserInfo> info = tracker_->getUInfo(uid);
    // Lists can repeat values already known, so only those that differ are stored and announced.
    if (info && !sameIcons(iconValueOf(*info, kind), value))
      putIconValue(uid, *info, kind, value);
  }
}

void SessionMemberListImp::onNotifyUserGaming2(PNotifyUserGaming2* packet) {
  if (packet != nullptr)
    applyIconList(packet->values, 0);
}

void SessionMemberListImp::onNotifyUserGaming3(PNotifyUserGaming3* packet) {
  if (packet == nullptr)
    return;
  // The table is updated even when the service is enabled, so the slots have values to fall back
  // on whenever it isn't open.
  applyIconList(packet->kind0, 0);
  applyIconList(packet->kind1, 1);
  if (session_->isServiceEnabled(kServiceIcons))
    bridge_->setSessionIcons(packet->kind0, packet->kind1);
}

void SessionMemberListImp::setMyGamingInfo(const ItemId& a, const ItemId& b,
                                           const std::u16string& c, const std::u16string& d) {
  // The numbers come from the item keys: a key text of "12" gives 12, an empty one gives 0.
  const OwnIcons icons =
      ownIconsOf(leadingNumber(getItemKey(a)), leadingNumber(getItemKey(b)), c, d);
  if (icons == getOwnIcons())
    return;
  // The values are kept even if the own info isn't loaded yet; in that case nothing is sent from
  // here.
  myIconValues_[0] = icons.kind0;
  myIconValues_[1] = icons.kind1;
  if (!session_->isMyInfoLoaded())
    return;
  sendMyIcons();
  if (session_->isServiceEnabled(kServiceIcons))
    bridge_->sendIconUpdated(packGamingInfo(icons));
}

void SessionMemberListImp::sendMyIcons() {
  WriteLog(kLogInfo, "send icon info to sess");
  // One message goes out per non-zero value: {0, 7} sends a single message carrying 7. The
  // receiving side works out the kind from the value, as onUserGaming2 does.
  for (uint32_t value : myIconValues_) {
    if (value == 0)
      continue;
    PUserGaming2 gaming;
    gaming.uid = session_->getUid();
    gaming.value = value;
    session_->sendUserMessage(PUserGaming2::uri, gaming);
  }
}

void SessionMemberListImp::sendIconInfoToSignalProxy() {
  // Unlike sendMyIcons, this packs both kinds into one message, and sends none when both are
  // empty.
  const OwnIcons icons = getOwnIcons();
  if (icons.empty())
    return;
  WriteLog(kLogInfo, "send icon info update to signal proxy");
  session_->sendServiceMsg(PUserMessage4::kKindUserValue1, session_->getUid(),
                           packGamingInfo(icons));
}

// ---------------------------------------------------------------------------------------------
// Slots that read the decoration

int32_t SessionMemberListImp::getGamingLow(const uint32_t& uid) {
  if (session_->isServiceOpen(kServiceIcons))
    return bridge_->getServiceIcon(uid, true, true);
  // Without the service the id is cut from the kind 0 value; -1 stands for a user who isn't in the
  // table.
  Userstore::comptr<Userstore::IUserInfo> info = tracker_->getUInfo(uid);
  return info ? lowIconId(info->iconValue0()) : -1;
}

int32_t SessionMemberListImp::getGamingHigh(const uint32_t& uid) {
  if (session_->isServiceOpen(kServiceIcons))
    return bridge_->getServiceIcon(uid, true, false);
  Userstore::comptr<Userstore::IUserInfo> info = tracker_->getUInfo(uid);
  return info ? highIconId(info->iconValue0()) : -1;
}

std::pair<int32_t, int32_t> SessionMemberListImp::getGamingPair(int32_t kind, const uint32_t& uid) {
  if (session_->isServiceOpen(kServiceIcons))
    return bridge_->getServiceIconPair(uid, kind == 0);
  Userstore::comptr<Userstore::IUserInfo> info = tracker_->getUInfo(uid);
  // An incomplete info counts as unknown here. The kind test has to come before iconValueOf, which
  // would read any kind but 0 as 1.
  if (!info || !info->complete() || (kind != 0 && kind != 1))
    return {-1, -1};
  const uint32_t value = iconValueOf(*info, kind);
  return {lowIconId(value), highIconId(value)};
}

std::u16string SessionMemberListImp::getCorpsName(const uint32_t& uid) {
  // The name is read from the bridge alone, with no fallback to the user table, and converted from
  // UTF-8.
  return StringToWString(bridge_->getCorpsName(uid), kCodePageUtf8);
}

std::u16string SessionMemberListImp::getCorpsTitle(const uint32_t& uid) {
  return StringToWString(bridge_->getCorpsTitle(uid), kCodePageUtf8);
}

uint32_t SessionMemberListImp::getUserAttr7(const uint32_t& uid) {
  if (session_->isServiceOpen(kServiceUserValues))
    return static_cast<uint32_t>(bridge_->getServiceUserValue(uid, true));
  // The table's counterpart of the service value asked for with true; getUserAttr8 pairs false
  // with extraValue2. An unknown user gives 0.
  Userstore::comptr<Userstore::IUserInfo> info = tracker_->getUInfo(uid);
  return info ? info->extraValue1() : 0;
}

uint32_t SessionMemberListImp::getUserAttr8(const uint32_t& uid) {
  if (session_->isServiceOpen(kServiceUserValues))
    return static_cast<uint32_t>(bridge_->getServiceUserValue(uid, false));
  Userstore::comptr<Userstore::IUserInfo> info = tracker_->getUInfo(uid);
  return info ? info->extraValue2() : 0;
}

}  // namespace protocol::session
