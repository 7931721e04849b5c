/*
 * Presents one channel's properties and managers to the host, reading from a property store and
 * sending changes through the session. Property setters pass their values to the base class, and
 * flushChanges sends the pending set to the server as one update. The people with roles live in
 * managers_, keyed by uid: setManagers replaces the whole map, onManagersChanged applies single
 * changes, and the two list getters filter copies out of it. Watchers are told after either kind
 * of change, and a new watcher also triggers a request for the manager list.
 */
#include "session/session_info_imp.h"

#include "frame/log.h"
#include "frame/text_helpers.h"
#include "session/channel_keys.h"
#include "session/roler_table.h"
#include "session/session_imp.h"

namespace protocol::session {

namespace {

// Keys the view reads or writes beyond its plain getters and setters.
constexpr uint16_t kPropOwnSid = 257;
// The index and the url are alternatives: setGuildLogo fills one and resets the other.
constexpr uint16_t kPropGuildLogoIndex = 291;
constexpr uint16_t kPropGuildLogoUrl = 292;
// Managers: roles from this one up; the members of this one exactly.
constexpr int32_t kRoleManagerMin = RolerTable::kRoleSubManager;
constexpr int32_t kRoleMemberLevel = RolerTable::kRoleMemberLevel;

}  // namespace

// The session is used without a null check throughout, so it must be valid for as long as the view
// is in use.
SessionInfoImp::SessionInfoImp(SessionImp* session, Userstore::IPropertyStore* store,
                               uint32_t channelId)
    : AbstractPropInfoBase(store, channelId), session_(session) {}

uint32_t SessionInfoImp::getOwnSid() {
  return static_cast<uint32_t>(getUInt(kPropOwnSid, 0));
}

// A channel with its own sid shows that one; the top channel shows the session's public number,
// the redirect first. With session sid 5000, an own sid of "5001" gives "5001", while "5000" or
// empty text gives redirect 88 if set, otherwise asid 77.
std::u16string SessionInfoImp::getDisplaySid() {
  const std::u16string own = getSid();
  if (own.empty() || own == UIntToWString(session_->getSid())) {
    const uint32_t redirect = session_->getRedirectAsid();
    return UIntToWString(redirect != 0 ? redirect : session_->getAsid());
  }
  return own;
}

std::u16string SessionInfoImp::getServiceBulletin() {
  return session_->getServiceBulletin();
}

std::vector<ManagerRecord> SessionInfoImp::getManagers() {
  std::vector<ManagerRecord> list;
  for (const auto& [uid, record] : managers_) {
    if (record.role >= kRoleManagerMin)
      list.push_back(record);
  }
  // Sub-channel managers directly under the top channel count as its managers.
  if (parseChannelKey(getProp262()) == session_->getSid()) {
    // Only the returned copies are raised; managers_ keeps the role as received, which later
    // comparisons rely on.
    for (ManagerRecord& r : list) {
      if (r.role == RolerTable::kRoleSubManager)
        r.role = RolerTable::kRoleChannelManager;
    }
  }
  return list;
}

// Works on the same map as getManagers, which also holds records below the manager roles.
std::vector<ManagerRecord> SessionInfoImp::getRole100Members() {
  std::vector<ManagerRecord> list;
  for (const auto& [uid, record] : managers_) {
    if (record.role == kRoleMemberLevel)
      list.push_back(record);
  }
  return list;
}

// Creates the record if the uid is new, so calling this is enough to add somebody to managers_.
// The reference must not be used after the record is erased.
ManagerRecord& SessionInfoImp::recordOf(uint32_t uid) {
  ManagerRecord& r = managers_[uid];
  r.uidText = formatUserKey(uid);
  return r;
}

void SessionInfoImp::setManagers(const std::vector<PRolerMini>& managers) {
  managers_.clear();
  for (const PRolerMini& m : managers) {
    ManagerRecord& r = recordOf(m.uid);
    // A uid may be listed more than once, and its highest role wins: 100 then 200 ends at 200, and
    // so does 200 then 100. Nick and flag come from the winning entry; on equal roles the first
    // stays.
    if (r.role < m.role) {
      r.nick = StringToWString(m.nick, kCodePageUtf8);
      r.flag = m.flag;
      r.role = m.role;
    }
  }
  notifyChanged();
}

void SessionInfoImp::updateManager(uint32_t uid, uint32_t channel, int32_t role,
                                   const std::string& nick, uint32_t flag) {
  ManagerRecord& r = recordOf(uid);
  if ((channel == getChannelId() || channel == session_->getSid()) && r.role < role) {
    r.nick = StringToWString(nick, kCodePageUtf8);
    r.flag = flag;
    r.role = role;
  }
  // Runs even when the record above was left alone, so the session learns of the role either way.
  session_->addRoleIfUnknown(uid, {channel, role});
}

// Additions and removals count only for this view's own channel. A change in another channel is
// looked at only for a uid already in managers_.
void SessionInfoImp::onManagersChanged(const POnMemberUpdated& record) {
  const uint32_t channel = record.channelId;
  const bool mine = channel == getChannelId();
  switch (record.kind) {
    case PUpdateChanelMember::kKindAdded:
      if (mine)
        updateManager(record.uid, channel, record.role, record.nick, record.flag);
      break;
    case PUpdateChanelMember::kKindRemoved:
      if (mine)
        managers_.erase(record.uid);
      break;
    case PUpdateChanelMember::kKindChanged:
      if (managers_.count(record.uid) == 0 && !mine)
        break;
      // Falling below the manager roles drops the record if it happened here or in the top
      // channel; the same fall in some other sub-channel leaves it.
      if (record.role < kRoleManagerMin) {
        if (mine || channel == session_->getSid())
          managers_.erase(record.uid);
      } else if (mine) {
        updateManager(record.uid, channel, record.role, record.nick, record.flag);
      }
      break;
    default:
      break;
  }
  // Each break leaves only the switch, so watchers are notified even for a record that changed
  // nothing.
  notifyChanged();
}

// Passes the change to the session and leaves managers_ untouched.
void SessionInfoImp::updateMemberRole(const std::u16string& uidText, int32_t role) {
  session_->updateChannelMember(parseChannelKey(uidText), role, getOwnSid());
}

// With nothing pending no packet is sent. Clearing after the send keeps the next flush from
// repeating these changes.
void SessionInfoImp::flushChanges() {
  if (pending().props.empty())
    return;
  session_->sendChannelInfoUpdate(getOwnSid(), pending());
  clearPending();
}

void SessionInfoImp::addWatcher(ISInfoWatcher* watcher) {
  if (watcher == nullptr || find(watcher))
    return;
  // Watching can fail for lack of a slot, so a second lookup decides whether the watcher is really
  // registered before it is called.
  WatchHelper::watch(watcher);
  if (!find(watcher))
    return;  // no free slot
  // Called at once, so the watcher can read the present state without waiting for the next change.
  watcher->onInfoChanged();
  PSyncManagers request;
  request.channelId = parseChannelKey(getSid());
  session_->send(PSyncManagers::uri, request);
}

void SessionInfoImp::removeWatcher(ISInfoWatcher* watcher) {
  revokeFirst(watcher);
}

// A nonzero index wins over any url: index 3 with a url stores 3 and an empty url. Index 0 with a
// url stores 0 and the url; index 0 without one leaves the stored logo as it was.
void SessionInfoImp::setGuildLogo(int32_t logoIndex, const std::u16string& logoUrl) {
  const std::string url = WStringToString(logoUrl, kCodePageUtf8);
  WriteLog(kLogInfo, "guild logo------> logo_index=%d, logo_url=%s", logoIndex, url.c_str());
  if (logoIndex != 0) {
    setInt(kPropGuildLogoIndex, logoIndex);
    setRawString(kPropGuildLogoUrl, std::string());
  } else if (url.empty()) {
    WriteLog(kLogInfo, "!!! Guild_logo_index=0, url is empty. Set guild logo fail.");
  } else {
    setInt(kPropGuildLogoIndex, 0);
    setRawString(kPropGuildLogoUrl, url);
  }
}

// Each setter writes the key its name carries; the table of keys is that of ISessionInfo.

void SessionInfoImp::setName(const std::u16string& value) {
  setString(256, value);
}

void SessionInfoImp::setProp258(bool value) {
  setBoolIfChanged(258, value);
}

void SessionInfoImp::setProp259(bool value) {
  setBoolIfChanged(259, value);
}

void SessionInfoImp::setProp323(bool value) {
  setBoolIfChanged(323, value);
}

void SessionInfoImp::setProp393(bool value) {
  setBoolIfChanged(393, value);
}

// Takes bytes as they are; a caller with wide text must encode it first, as setGuildLogo does.
void SessionInfoImp::setProp261(const std::string& bytes) {
  setRawString(261, bytes);
}

// Writes key 260 of this channel, whereas getServiceBulletin asks the session for its text.
void SessionInfoImp::setBulletin(const std::u16string& value) {
  setString(260, value);
}

void SessionInfoImp::setProp276(int32_t value) {
  setIntIfChanged(276, value);
}

void SessionInfoImp::setProp278(int32_t value) {
  setIntIfChanged(278, value);
}

void SessionInfoImp::setProp279(const std::u16string& value) {
  setString(279, value);
}

void SessionInfoImp::setProp264(int32_t value) {
  setIntIfChanged(264, value);
}

void SessionInfoImp::setProp8(int32_t value) {
  setIntIfChanged(8, value);
}

void SessionInfoImp::setProp9(int32_t value) {
  setIntIfChanged(9, value);
}

void SessionInfoImp::setProp10(int32_t value) {
  setIntIfChanged(10, value);
}

void SessionInfoImp::setProp284(const std::u16string& value) {
  setString(284, value);
}

void SessionInfoImp::setProp285(int32_t value) {
  setIntIfChanged(285, value);
}

void SessionInfoImp::setProp288(bool value) {
  setBoolIfChanged(288, value);
}

void SessionInfoImp::setProp289(int32_t value) {
  setIntIfChanged(289, value);
}

void SessionInfoImp::setProp295(int32_t value) {
  setIntIfChanged(295, value);
}

void SessionInfoImp::setProp296(bool value) {
  setBoolIfChanged(296, value);
}

void SessionInfoImp::setProp294(int32_t value) {
  setIntIfChanged(294, value);
}

void SessionInfoImp::setProp297(bool value) {
  setBoolIfChanged(297, value);
}

void SessionInfoImp::setProp304(bool value) {
  setBoolIfChanged(304, value);
}

void SessionInfoImp::setProp387(bool value) {
  setBoolIfChanged(387, value);
}

void SessionInfoImp::setProp388(bool value) {
  setBoolIfChanged(388, value);
}

void SessionInfoImp::setProp311(bool value) {
  setBoolIfChanged(311, value);
}

void SessionInfoImp::setProp306(bool value) {
  setBoolIfChanged(306, value);
}

// The name does not carry the key, which is 275.
void SessionInfoImp::setMicQueueMode(int32_t value) {
  setIntIfChanged(275, value);
}

void SessionInfoImp::setProp308(bool value) {
  setBoolIfChanged(308, value);
}

void SessionInfoImp::setProp389(bool value) {
  setBoolIfChanged(389, value);
}

void SessionInfoImp::setProp390(const std::u16string& value) {
  setString(390, value);
}

void SessionInfoImp::setProp391(const std::u16string& value) {
  setString(391, value);
}

void SessionInfoImp::setProp392(const std::u16string& value) {
  setString(392, value);
}
}  // namespace protocol::session
