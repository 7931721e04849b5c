// The session's channel information: the views it hands to the host, the full channel
// information and its updates written into the property stores, the reactions to the properties
// that change the session's behaviour, and the changes sent back.
#include <arpa/inet.h>

#include <cstdio>

#include "frame/log.h"
#include "frame/perf_scope.h"
#include "frame/text_helpers.h"
#include "lists/member_list.h"
#include "lists/microphone_list.h"
#include "media/audio_handler_manager.h"
#include "media/video_manager.h"
#include "platform/os/clock.h"
#include "protocol/module_msgs.h"
#include "protocol/service_common_msg.h"
#include "protocol/session_channel.h"
#include "session/channel_keys.h"
#include "session/ruler_checker.h"
#include "session/service_bridge.h"
#include "session/session_imp.h"
#include "session/session_info_imp.h"
#include "session/session_manager.h"
#include "transport/connection_base.h"
#include "wire/packet.h"

namespace protocol::session {

namespace {

// Property keys the session reacts to or reads.
constexpr uint16_t kPropBulletin = 260;
constexpr uint16_t kProp273 = 273;
constexpr uint16_t kPropMicQueueMode = 275;
constexpr uint16_t kProp276 = 276;
constexpr uint16_t kProp288 = 288;
constexpr uint16_t kProp289 = 289;
constexpr uint16_t kPropGuildLogo = 291;
constexpr uint16_t kProp304 = 304;
constexpr uint16_t kProp306 = 306;
constexpr uint16_t kProp314 = 314;
constexpr uint16_t kProp315 = 315;
constexpr uint16_t kProp316 = 316;
constexpr uint16_t kProp317 = 317;
constexpr uint16_t kProp323 = 323;
constexpr uint16_t kPropMediaStyle = 384;
constexpr uint16_t kPropResend = 400;
constexpr uint16_t kPropIspPing = 401;

// The microphone-queue mode in which the queue decides who talks.
constexpr int32_t kQueueMode = 2;
// Service type 5: the channel information comes from the service side. 17: the bulletin is the
// service side's.
constexpr uint16_t kServiceSessionInfo = 5;
constexpr uint32_t kServiceBulletin = 17;
// Service types are 1 to 32, one mask bit each.
constexpr uint32_t kMaxServiceType = 32;
// The first request and two repeats.
constexpr uint32_t kAppsRequestsMax = 3;
// The signal-proxy address text is at most this many characters.
constexpr size_t kMaxAddressChars = 1023;
// The keys compared between the session store and the service store.
constexpr uint16_t kTopChannelKeys[] = {274, 290, 262, 292, 280, 307, 281, 273, 293,
                                        257, 256, 260, 287, 259, 258, 275, 276, 279,
                                        278, 283, 288, 263, 307, 291, 309, 310};
// Used for every channel whose id differs from sid_. The array order is the order of checking, so
// the first mismatching key here is the one compareChannelProperties reports.
constexpr uint16_t kSubChannelKeys[] = {257, 256, 262, 264, 274, 272, 275,
                                        276, 283, 288, 289, 290, 307, 293};

// Tells whether the bag carries the key at all, which an update uses to mark a property as
// touched. A key present with an empty value counts as present.
bool has(const sox::Properties& bag, uint16_t key) {
  return bag.props.count(key) != 0;
}

// Whether bit n-1 of a mask is set, for a service type n of 1 to 32.
bool maskHasType(int32_t mask, uint32_t type) {
  // Type 0 would shift by 0 - 1, which wraps to a huge unsigned count, and a type above 32 would
  // shift past the width of the mask; both shifts are undefined, so they are answered with false
  // first.
  if (type == 0 || type > kMaxServiceType)
    return false;
  // The cast to unsigned keeps the shift free of sign extension when bit 31 is set. Type 5 tests
  // bit 4 (0x10), type 17 tests bit 16 (0x10000) and type 32 tests bit 31.
  return (static_cast<uint32_t>(mask) >> (type - 1)) & 1u;
}

// The property list of a channel in a store as key -> UTF-16 text.
std::map<uint16_t, std::u16string> listOf(Userstore::IPropertyStore* store, uint32_t channel) {
  // A missing store, a channel without a list and a list without items all give the same empty
  // map. compareChannelProperties relies on that and treats empty as inconsistent.
  std::map<uint16_t, std::u16string> out;
  if (store == nullptr)
    return out;
  Userstore::comptr<Userstore::IPropertyList> list;
  store->listProperties(list.out(), channel);
  if (!list)
    return out;
  const uint32_t n = list->count();
  for (uint32_t i = 0; i < n; ++i) {
    Userstore::comptr<Userstore::IProperty> item;
    list->item(item.out(), i);
    // Items the list fails to deliver are skipped. If a key came up twice, emplace would keep the
    // first value and drop the later one.
    if (item)
      out.emplace(item->key(), item->value());
  }
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Views

SessionInfoImp* SessionImp::findSessionInfo(uint32_t channelId) const {
  // Only looks the view up and returns null when nobody has asked for one yet. The update paths
  // use it to notify existing views without creating new ones.
  auto it = infoCache_.find(channelId);
  return it == infoCache_.end() ? nullptr : it->second;
}

// Returns the cached view of the channel, creating it on first use, so callers can use the result
// without a null check. The cache keeps a raw pointer, and the same object is returned as long as
// its entry stays there.
SessionInfoImp* SessionImp::getSessionInfo(uint32_t channelId) {
  if (SessionInfoImp* view = findSessionInfo(channelId))
    return view;
  // The store is picked only when the view is created. A cache hit above returns the view without
  // looking again at which side is active.
  Userstore::IPropertyStore* store =
      isServiceActive(kServiceSessionInfo) ? serviceStore_.get() : sessionStore_.get();
  auto* view = new SessionInfoImp(this, store, channelId);
  infoCache_.emplace(channelId, view);
  return view;
}

// Reads one value through a temporary view of sid_ that is bound to the session store, whichever
// side supplies the channel information. It neither consults nor fills the view cache. The return
// type is deduced from the body, so this definition has to stay ahead of the getters that call it.
template <class Getter>
auto SessionImp::readOwnChannel(Getter getter) {
  SessionInfoImp view(this, sessionStore_.get(), sid_);
  return (view.*getter)();
}

bool SessionImp::getOwnChannelFlag322() {
  return readOwnChannel(&SessionInfoImp::getProp322);
}

int32_t SessionImp::getOwnChannelProperty384() {
  return readOwnChannel(&SessionInfoImp::getProp384);
}

int32_t SessionImp::getOwnChannelProperty400() {
  return readOwnChannel(&SessionInfoImp::getResendParam);
}

bool SessionImp::getOwnChannelFlag312() {
  return readOwnChannel(&SessionInfoImp::getProp312);
}

bool SessionImp::getOwnChannelFlag393() {
  return readOwnChannel(&SessionInfoImp::getProp393);
}

bool SessionImp::getOwnChannelFlag313() {
  return readOwnChannel(&SessionInfoImp::getProp313);
}

bool SessionImp::getOwnChannelFlag320() {
  return readOwnChannel(&SessionInfoImp::getProp320);
}

bool SessionImp::getOwnChannelFlag321() {
  return readOwnChannel(&SessionInfoImp::getProp321);
}

bool SessionImp::getOwnChannelFlag401() {
  return readOwnChannel(&SessionInfoImp::getProp401);
}

int32_t SessionImp::getOwnChannelProperty314() {
  return readOwnChannel(&SessionInfoImp::getProp314);
}

int32_t SessionImp::getOwnChannelProperty315() {
  return readOwnChannel(&SessionInfoImp::getProp315);
}

int32_t SessionImp::getOwnChannelProperty316() {
  return readOwnChannel(&SessionInfoImp::getProp316);
}

int32_t SessionImp::getOwnChannelProperty317() {
  return readOwnChannel(&SessionInfoImp::getProp317);
}

// Unlike the neighbouring getters built on readOwnChannel, this one goes through the cached view,
// so the value can come from the service store. The first call also creates that view.
int32_t SessionImp::getOwnChannelProperty273() {
  return getSessionInfo(sid_)->getProp273();
}

bool SessionImp::getTopChannelFlag259() {
  return getSessionInfo(sid_)->getProp259();
}

bool SessionImp::getChannelFlag274(uint32_t channel) {
  return getSessionInfo(channel)->getProp274();
}

int32_t SessionImp::getMicQueueModeOf(uint32_t channelId) {
  return getSessionInfo(channelId)->getMicQueueMode();
}

ISessionInfo* SessionImp::getChannelInfo(const ItemId& id) {
  return getSessionInfo(id.id);
}

void SessionImp::setMicQueueMode(int32_t mode) {
  SessionInfoImp* view = getSessionInfo(curSubSid_);
  view->setMicQueueMode(mode);
  view->flushChanges();
}

int32_t SessionImp::getMicQueueMode() {
  return getMicQueueModeOf(curSubSid_);
}

// A service type counts as enabled when its bit is set in the channel's mask or when
// isServiceTypeSupported accepts it. Types above 32 can pass only by the second way.
bool SessionImp::isServiceEnabled(uint32_t type) {
  if (maskHasType(readOwnChannel(&SessionInfoImp::getServiceMask), type))
    return true;
  // The range test comes before the narrowing cast; without it 65541 would be cut to 5 and be
  // answered as if it were type 5.
  return type <= 0xFFFF && isServiceTypeSupported(static_cast<uint16_t>(type));
}

// Both conditions must hold. A type enabled only through isServiceTypeSupported still needs its
// bit in the open mask, so a type above 32 is never open.
bool SessionImp::isServiceOpen(uint32_t type) {
  return isServiceEnabled(type) &&
         maskHasType(readOwnChannel(&SessionInfoImp::getServiceOpenMask), type);
}

std::u16string SessionImp::getServiceBulletin() const {
  return serviceBridge_->getServiceBulletin(curSubSid_);
}

// The ip goes into s_addr unchanged and so must already be in network byte order, while the port
// is printed as a plain number and must be in host order. The result is dotted text, a colon and
// the port.
void SessionImp::setSignalProxyAddress(uint32_t ip, uint16_t port) {
  in_addr addr{};
  addr.s_addr = ip;
  char dotted[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &addr, dotted, sizeof dotted);
  std::u16string text =
      StringToWString(std::string(dotted) + ":" + std::to_string(port), kCodePageUtf8);
  // IPv4 text with a port needs at most 15 + 1 + 5 = 21 characters, so this cut only enforces the
  // general limit and does not shorten such an address.
  if (text.size() > kMaxAddressChars)
    text.resize(kMaxAddressChars);
  signalProxyAddress_ = std::move(text);
}

// ---------------------------------------------------------------------------------------------
// The full channel information

void SessionImp::putProperty(Userstore::IPropertyStore* store,
                             Userstore::comptr<Userstore::IProperty>& property, uint32_t channelId,
                             uint16_t key, const std::string& utf8Value) {
  // A null store makes the call a no-op, so callers can pass a store pointer without testing it
  // first.
  if (store == nullptr)
    return;
  // The store copies what it is given, so one property object carries every value in turn.
  if (!property)
    store->createProperty(property.out());
  // When creation fails the value is dropped silently. The pointer stays empty, so the next call
  // with it tries to create the object again.
  if (!property)
    return;
  // Key and value are both overwritten on each call, so nothing of the previous property remains
  // in the reused object. Since the object was created by one store, callers keep a separate
  // pointer for each store they write to.
  property->setKey(key);
  property->setValue(StringToWString(utf8Value, kCodePageUtf8));
  store->put(channelId, property.get());
}

// Handles the full answer in a fixed order: store the properties, refresh what is derived from
// them, update the member list, then report to the host and start the follow-up requests. The
// settings in the middle are read back from the store, so they must come after the loop.
void SessionImp::onGetChannelInfo(PGetChannelInfoRes* packet, Link* link) {
  static const PerfFuncIds ids("protocol::session::SessionImp::onGetChannelInfo");
  PerfScope scope(1, ids);
  // The field held the time of the request and from here on holds the elapsed time between request
  // and answer.
  channelInfoRequestTime_ = os::timeGetTime() - channelInfoRequestTime_;
  const bool fromService = isServiceActive(kServiceSessionInfo);

  Userstore::comptr<Userstore::IProperty> property;
  for (const auto& [channelId, bag] : packet->properties.props) {
    for (const auto& [key, value] : bag.props) {
      if (key == kProp323)
        property323Seen_ = true;
      putProperty(sessionStore_.get(), property, channelId, key, value);
    }
    // Views are told once per channel, after all its keys are stored, so a reader never sees a
    // half-written channel. While the service side supplies the information this answer fills only
    // the session store, and the views are not notified.
    if (!fromService) {
      if (SessionInfoImp* view = findSessionInfo(channelId))
        view->notifyChanged();
    }
  }
  for (const AuthCode& code : packet->authCodes)
    rulerChecker_->addAuthCode(code);
  // Taken after every channel is stored, as the starting value that reactToChannelUpdate later
  // hands to watchers when property 273 changes.
  lastProperty273_ = getOwnChannelProperty273();

  if (channel_ != nullptr) {
    channel_->setMediaStyle(static_cast<uint32_t>(getOwnChannelProperty384()));
    channel_->setDoubleSendResend(getOwnChannelProperty400() != 0);
  }
  applyResendSetting();
  // A sink attached before the answer made its handler with what the store held then.
  applyVoiceSettings();
  if (channel_ != nullptr)
    channel_->setIspPingEnabled(getOwnChannelFlag401());
  // A fed answer (replayed inside another packet) has no link: the address stays as it was.
  if (link != nullptr)
    setSignalProxyAddress(link->getIp(), link->getPort());
  if (channel_ != nullptr)
    channel_->setVoiceCountV3(getOwnChannelProperty316() != 0);

  // The member list gets the ids and the packet before the result is reported below, so a host
  // that reacts to the report finds the channels already in place.
  memberList_->setSessionChannelIds(packet->subChannelIds);
  memberList_->setChannelInfo(*packet, link);

  if (!fromService) {
    channelInfoReceived_ = true;
    WriteLog(kLogInfo, "session sinfo notify UI to sync windows");
    reportResCode(0);
    // The session can be released by the time the report returns. Stopping here keeps the bridge,
    // the manager and the retry timer from being used after that.
    if (isReleased())
      return;
  }
  serviceBridge_->onSessionChannelInfoReady();
  // Only ids below kFirstDynamicSid are passed on.
  if (sid_ < kFirstDynamicSid && manager_ != nullptr) {
    auto* msg = new StatisticsMsg_SyncSessionSid();
    msg->sid = static_cast<int32_t>(sid_);
    manager_->postMsgToProtocolMgr(StatisticsMsg_SyncSessionSid::kChannel, msg);
  }
  if (!fromService)
    requestAppsWithRetry();
}

// The inner packet is handled exactly like a plain answer, so both forms share one path and one
// set of side effects.
void SessionImp::onGetZipChannelInfo(PGetZipChannelInfoRes* packet, Link* link) {
  onGetChannelInfo(&packet->packet, link);
}

// Sends the first request and arms the timer that drives the repeats. Dynamic sessions neither
// send the request nor start the timer.
void SessionImp::requestAppsWithRetry() {
  if (isDynamicSid())
    return;
  if (manager_ != nullptr)
    manager_->requestApps(sid_);
  appsRetryTimer_.start(kAppsRetryMs);
}

// With the counter starting at 0, the first tick makes it 1 and repeats the request, the second
// makes it 2 and repeats again, and the third makes it 3 and leaves the timer stopped. Together
// with the first request that gives three.
void SessionImp::onAppsRetryTimer() {
  appsRetryTimer_.stop();
  ++appsRetryCount_;
  if (appsRetryCount_ < kAppsRequestsMax) {
    if (manager_ != nullptr)
      manager_->requestApps(sid_);
    appsRetryTimer_.start(kAppsRetryMs);
  }
}

// ---------------------------------------------------------------------------------------------
// Updates

void SessionImp::onChannelInfoUpdated(POnChanelInfoUpdated* packet, uint16_t resCode) {
  // The result code is tested before the packet, so a failure is reported even when no packet
  // comes with it.
  if (resCode != core::RES_SUCCESS) {
    notifyOperationFailed(kOpChannelInfoUpdate, resCode);
    return;
  }
  if (packet == nullptr)
    return;
  const uint32_t channelId = packet->channelId;
  // Read once before anything is stored. An update that changes the service mask itself is
  // therefore still handled under the old mask, the same for all its keys and for the reactions
  // below.
  const bool serviceBulletin = isServiceEnabled(kServiceBulletin);
  const bool fromService = isServiceActive(kServiceSessionInfo);
  Userstore::comptr<Userstore::IProperty> sessionProperty;
  Userstore::comptr<Userstore::IProperty> serviceProperty;
  for (const auto& [key, value] : packet->properties.props) {
    if (key == kPropBulletin) {
      WriteLog(kLogInfo, "DEBUG:ShortConn-recv bulletin update(brocast) from session");
      if (serviceBulletin) {
        WriteLog(kLogInfo, "DEBUG:ShortConn-Ignore bulletin update(brocast) from session");
        // Skipping keeps the bulletin out of both stores, but the key stays in the packet's bag.
        // That is why the reactions below also need the flag: checking for the key alone would
        // announce a text that was not stored.
        continue;
      }
    }
    if (key == kProp323)
      property323Seen_ = true;
    putProperty(sessionStore_.get(), sessionProperty, channelId, key, value);
    // Cached views may be bound to either store, so while the service side is active the update
    // goes into both and each view can see the new value.
    if (fromService)
      putProperty(serviceStore_.get(), serviceProperty, channelId, key, value);
  }
  // The reactions run after the loop because several of them read the new values back through
  // views. An update of the current channel goes through both functions, any other channel only
  // through the second.
  if (channelId == curSubSid_)
    reactToCurrentChannelUpdate(*packet, !serviceBulletin);
  reactToChannelUpdate(*packet, !serviceBulletin);
  memberList_->updateChannelProperties(channelId, packet->properties);
  if (SessionInfoImp* view = findSessionInfo(channelId))
    view->notifyChanged();
}

void SessionImp::reactToCurrentChannelUpdate(const POnChanelInfoUpdated& update,
                                             bool bulletinFromSession) {
  const sox::Properties& bag = update.properties;
  const std::u16string userKey = formatUserKey(update.uid);
  if (has(bag, kPropMicQueueMode)) {
    const int32_t mode = static_cast<int32_t>(sox::properties::getInt(bag, kPropMicQueueMode, 0));
    // The queue is reset before watchers hear of the change, so a watcher that looks at the queue
    // finds it in the new mode.
    microphoneList_->resetQueue(curSubSid_, mode, 0);
    forEach(&ISessionWatcher::onUserChanged, userKey);
    // Mode 2 sends no style change; every other mode, including the default 0 for a value that
    // cannot be read, passes its number on.
    if (mode != kQueueMode)
      videoManager_->notifyStyleChange(static_cast<uint32_t>(mode));
  }
  // A change of any of these three keys leads to one notification, even if all three arrive
  // together. The value is taken from the view rather than the bag, since the bag may lack key
  // 288.
  if (has(bag, kProp288) || has(bag, kProp289) || has(bag, kProp304)) {
    const bool value = getSessionInfo(curSubSid_)->getProp288();
    forEach(&ISessionWatcher::onProperty288, userKey, formatChannelKey(curSubSid_), value);
  }
  if (has(bag, kPropGuildLogo))
    forEach(&ISessionWatcher::onGuildLogoChanged);
  if (has(bag, kProp276)) {
    const int32_t value = static_cast<int32_t>(sox::properties::getInt(bag, kProp276, 0));
    forEach(&ISessionWatcher::onProperty276, value, userKey);
  }
  if (has(bag, kPropBulletin) && bulletinFromSession)
    forEach(&ISessionWatcher::onBulletinChanged, userKey);
}

void SessionImp::reactToChannelUpdate(const POnChanelInfoUpdated& update,
                                      bool bulletinFromSession) {
  const sox::Properties& bag = update.properties;
  const uint32_t channelId = update.channelId;
  // The text is read back through the view after the store was written, and the bridge then keeps
  // its own record of it for the channel.
  if (has(bag, kPropBulletin) && bulletinFromSession)
    serviceBridge_->setServiceBulletin(channelId, getSessionInfo(channelId)->getBulletin());
  if (has(bag, kProp273)) {
    // Watchers receive the value remembered from before this update, and only then is the memory
    // refreshed. Swapping the two lines would hand them the new value instead.
    forEach(&ISessionWatcher::onProperty273, lastProperty273_);
    lastProperty273_ = getOwnChannelProperty273();
  }
  if (has(bag, kProp306)) {
    forEach(&ISessionWatcher::onProperty306, formatChannelKey(channelId));
    // The first notification names the channel and goes out for any channel; the value itself is
    // sent only for the current one.
    if (channelId == curSubSid_)
      forEach(&ISessionWatcher::onProperty306Current, getSessionInfo(channelId)->getProp306());
  }
  if (has(bag, kPropMediaStyle) && channel_ != nullptr)
    channel_->setMediaStyle(static_cast<uint32_t>(getOwnChannelProperty384()));
  // applyResendSetting runs even without a channel_, so only the call on channel_ is guarded.
  if (has(bag, kPropResend)) {
    if (channel_ != nullptr)
      channel_->setDoubleSendResend(getOwnChannelProperty400() != 0);
    applyResendSetting();
  }
  if (has(bag, kPropIspPing) && channel_ != nullptr)
    channel_->setIspPingEnabled(getOwnChannelFlag401());
  AudioHandlerManager* audio = manager_ != nullptr ? manager_->getAudioHandlerManager() : nullptr;
  // The transfer mode is set only when one update carries all three keys. An update with key 316
  // alone still reaches channel_ below, but not the audio handlers.
  if (has(bag, kProp314) && has(bag, kProp315) && has(bag, kProp316) && audio != nullptr)
    audio->setTransferMode(channelId, static_cast<uint8_t>(getOwnChannelProperty314()),
                           static_cast<uint8_t>(getOwnChannelProperty315()),
                           getOwnChannelProperty316());
  if (has(bag, kProp316) && channel_ != nullptr)
    channel_->setVoiceCountV3(getOwnChannelProperty316() != 0);
  if (has(bag, kProp317) && audio != nullptr)
    audio->setSenderLimit(channelId, static_cast<uint8_t>(getOwnChannelProperty317()));
}

// Writes properties into the same stores as an update but triggers no reactions and no view
// notifications, does not filter the bulletin and does not record that key 323 was seen. A caller
// that needs any of these must see to it itself.
void SessionImp::storeChannelProperties(uint32_t channelId, const sox::Properties& properties) {
  const bool fromService = isServiceActive(kServiceSessionInfo);
  Userstore::comptr<Userstore::IProperty> sessionProperty;
  Userstore::comptr<Userstore::IProperty> serviceProperty;
  for (const auto& [key, value] : properties.props) {
    putProperty(sessionStore_.get(), sessionProperty, channelId, key, value);
    if (fromService)
      putProperty(serviceStore_.get(), serviceProperty, channelId, key, value);
  }
}

// ---------------------------------------------------------------------------------------------
// Changes sent, service-side bulletins and the comparison of the two stores

void SessionImp::sendChannelInfoUpdate(uint32_t channelId, const sox::Properties& pending) {
  // Changes for a channel the session store does not know are dropped without an error.
  if (!sessionStore_ || !sessionStore_->hasChannel(channelId))
    return;
  if (const std::string* bulletin = sox::properties::find(pending, kPropBulletin)) {
    WriteLog(kLogInfo, "DEBUG:ShortConn-update Bulletin(session)");
    // The service side is told in addition to, not instead of, the session: pending is sent
    // complete below, bulletin included. When the change comes back as an update,
    // onChannelInfoUpdated ignores its bulletin while service type 17 is enabled.
    if (isServiceEnabled(kServiceBulletin)) {
      const uint32_t parent = memberList_->getChannelParent(curSubSid_);
      auto inner = std::make_unique<ServiceMsg_NotifyBulletinChanged>();
      // A current channel without a parent is reported under sid_, so kNoParent is never sent as a
      // channel id.
      inner->channel =
          static_cast<int32_t>(parent == SessionMemberListImp::kNoParent ? sid_ : parent);
      inner->bulletin = StringToWString(*bulletin, kCodePageUtf8);
      postServiceMsg(
          std::make_unique<ServiceMsg_CommonMsg>(static_cast<int32_t>(sid_), std::move(inner)));
    }
  }
  PUpdateChanelInfo update;
  update.channelId = channelId;
  update.uid = uid_;
  update.properties = pending;
  send(PUpdateChanelInfo::uri, update);
}

void SessionImp::notifyServiceInfoChanged(bool notify, uint32_t uid, uint32_t channelId,
                                          const std::u16string& bulletin) {
  // The bulletin is kept whether or not a view of the channel exists yet.
  const bool changed = serviceBridge_->setServiceBulletin(channelId, bulletin);
  // The two notifications have separate conditions: the view hears only of a bulletin that really
  // changed, while watchers are told whenever the caller asks, even if the text is the same.
  if (SessionInfoImp* view = findSessionInfo(channelId); view != nullptr && changed)
    view->notifyChanged();
  if (notify)
    forEach(&ISessionWatcher::onBulletinChanged, formatUserKey(uid));
}

// Without a view, or with a view that has no bulletin, there is nothing to compare and the answer
// is true. A true result therefore does not prove that a stored text matches.
bool SessionImp::isBulletinEqual(uint32_t channelId, const std::u16string& text) {
  SessionInfoImp* view = findSessionInfo(channelId);
  if (view == nullptr || !view->hasProperty(kPropBulletin))
    return true;
  return view->getBulletin() == text;
}

// Returns true when the stores agree. On false, setsDiffer means the two sides know different
// channels; otherwise channel is where the check stopped and key is the mismatching property, or
// still 0xFFFF if one side had no properties at all. After a true result channel holds the last id
// checked, so it means something only on failure.
bool SessionImp::compareChannelProperties(bool& setsDiffer, uint32_t& channel, uint16_t& key) {
  WriteLog(kLogInfo, "compare channel properties from session to that from service");
  setsDiffer = false;
  channel = kNoTarget;
  key = 0xFFFF;
  std::set<uint32_t> serviceIds;
  std::set<uint32_t> sessionIds;
  memberList_->getServiceChannelIds(serviceIds);
  memberList_->getSessionChannelIds(sessionIds);
  // Property comparison makes sense only for channels known to both sides, so differing sets end
  // the check before any channel is named.
  if (serviceIds != sessionIds) {
    setsDiffer = true;
    return false;
  }
  // The set is ordered, so the lowest mismatching channel id is the one reported.
  for (uint32_t id : sessionIds) {
    channel = id;
    const auto session = listOf(sessionStore_.get(), id);
    const auto service = listOf(serviceStore_.get(), id);
    if (session.empty() || service.empty()) {
      WriteLog(kLogReport, "channel info size inconsistent, session %d, service %d",
               static_cast<int>(session.size()), static_cast<int>(service.size()));
      return false;
    }
    const bool top = id == sid_;
    const uint16_t* keys = top ? kTopChannelKeys : kSubChannelKeys;
    const size_t count = top ? std::size(kTopChannelKeys) : std::size(kSubChannelKeys);
    for (size_t i = 0; i < count; ++i) {
      auto mine = session.find(keys[i]);
      // The comparison runs one way. A key the session lacks is skipped, even if the service has
      // it; a key the session has and the service lacks counts as a mismatch. If only the session
      // holds 290, the result is false with key 290.
      if (mine == session.end())
        continue;
      auto theirs = service.find(keys[i]);
      bool stop = false;
      if (theirs == service.end()) {
        WriteLog(kLogReport, "channel property %u is not exist", unsigned{keys[i]});
        stop = true;
      } else if (theirs->second != mine->second) {
        WriteLog(kLogReport, "channel property %u is inconsistent, %s to %s", unsigned{keys[i]},
                 WStringToString(mine->second, kCodePageUtf8).c_str(),
                 WStringToString(theirs->second, kCodePageUtf8).c_str());
        stop = true;
      }
      if (stop) {
        WriteLog(kLogReport, "sub channel %d properties inconsistent, properties-index = %hd",
                 static_cast<int>(id), static_cast<short>(keys[i]));
        key = keys[i];
        return false;
      }
    }
  }
  return true;
}

}  // namespace protocol::session
