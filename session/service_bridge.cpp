#include "session/service_bridge.h"

#include "frame/local_uinfo.h"
#include "frame/log.h"
#include "lists/member_list.h"
#include "protocol/service_common_msg.h"
#include "protocol/service_module_msgs.h"
#include "session/session_imp.h"

namespace protocol::session {

namespace {

// The service types whose state the bridge asks the session about.
constexpr uint16_t kServiceIcons = 1;
constexpr uint16_t kServiceBulletinOnMove = 3;
constexpr uint16_t kServiceMemberInfos = 6;
constexpr uint32_t kServiceBulletin = 17;
// The icon ids inside an icon value.
constexpr uint32_t kIconIdMask = 0x0FFF;
constexpr uint32_t kHighIconShift = 16;
// Below this many keys per map entry, removing looks each key up instead of walking the map.
constexpr size_t kWalkRatio = 16;

int32_t lowIcon(int32_t value) {
  return static_cast<int32_t>(static_cast<uint32_t>(value) & kIconIdMask);
}
int32_t highIcon(int32_t value) {
  return static_cast<int32_t>((static_cast<uint32_t>(value) >> kHighIconShift) & kIconIdMask);
}

// Erases every key of the set from the map.
template <class Map>
void eraseKeys(Map& map, const std::set<uint32_t>& keys) {
  if (map.empty() || keys.empty())
    return;
  if (keys.size() < map.size() / kWalkRatio) {
    for (uint32_t key : keys)
      map.erase(key);
    return;
  }
  auto it = map.begin();
  auto key = keys.begin();
  while (it != map.end() && key != keys.end()) {
    if (it->first < *key) {
      ++it;
    } else if (*key < it->first) {
      ++key;
    } else {
      it = map.erase(it);
      ++key;
    }
  }
}

// Walks the session side and the service side together in ascending uid: the session side's
// size, its uids the service side lacks, and the uids both hold with differing values.
struct Comparison {
  int32_t total = 0;
  int32_t sessionOnly = 0;
  int32_t differing = 0;
};
template <class SessionMap, class ServiceMap, class Differ>
Comparison compareSides(const SessionMap& session, const ServiceMap& service, Differ differ) {
  Comparison c;
  c.total = static_cast<int32_t>(session.size());
  auto s = session.begin();
  auto v = service.begin();
  while (s != session.end() && v != service.end()) {
    if (s->first == v->first) {
      if (differ(s->second, v->second))
        ++c.differing;
      ++s;
      ++v;
    } else if (s->first < v->first) {
      ++c.sessionOnly;
      ++s;
    } else {
      ++v;
    }
  }
  for (; s != session.end(); ++s)
    ++c.sessionOnly;
  return c;
}

}  // namespace

SessionServiceBridge::SessionServiceBridge(SessionImp* session) : session_(session) {}

SessionServiceBridge::~SessionServiceBridge() = default;

std::vector<bool> SessionServiceBridge::readyFlags() const {
  return {iconsReady_.session, iconsReady_.service,      infosReady_.session,
          infosReady_.service, propertiesReady_.session, propertiesReady_.service};
}

// ---------------------------------------------------------------------------------------------
// Senders

void SessionServiceBridge::post(std::unique_ptr<ModuleExchangeMsg> inner) {
  session_->postServiceMsg(std::make_unique<ServiceMsg_CommonMsg>(
      static_cast<int32_t>(session_->getSid()), std::move(inner)));
}

void SessionServiceBridge::sendInitService() {
  serviceIcons_.clear();
  sessionIcons_.clear();
  serviceUserValues_.clear();
  sessionUserValues_.clear();
  bulletins_.clear();
  iconsReady_ = ReadyPair{};
  infosReady_ = ReadyPair{};
  auto msg = std::make_unique<ServiceMsg_initService>();
  msg->sid = session_->getSid();
  msg->uid = session_->getUid();
  msg->subSid = session_->getSubSid();
  msg->channelInfoMs = session_->getChannelInfoElapsed();
  const uinfo::ModuleLocalUInfo* user = session_->localUser();
  msg->loginInt1 = user != nullptr ? user->getLoginInt1() : 0;
  msg->signalProxy = session_->getSignalProxyAddress();
  post(std::move(msg));
}

void SessionServiceBridge::sendIconUpdated(const std::string& packedIcons) {
  auto msg = std::make_unique<ServiceMsg_IconUpdated>();
  msg->icons = packedIcons;
  post(std::move(msg));
}

void SessionServiceBridge::sendServiceAddr(const PType2ServiceAddr* addr, int32_t resCode) {
  auto msg = std::make_unique<ServiceMsg_ServiceAddr>();
  msg->resCode = resCode;
  if (addr != nullptr)
    msg->addr = std::make_unique<PType2ServiceAddr>(*addr);
  post(std::move(msg));
}

void SessionServiceBridge::sendNotifyLoadedMe(const std::string& packedIcons) {
  auto msg = std::make_unique<ServiceMsg_NotifyLoadedMe>();
  msg->icons = packedIcons;
  if (memberList_ != nullptr)
    memberList_->getAllMemberUids(msg->uids);
  msg->uids.insert(session_->getUid());
  post(std::move(msg));
}

void SessionServiceBridge::sendNotifyLoadedAll(bool flag) {
  auto msg = std::make_unique<ServiceMsg_NotifyLoadedAll>();
  msg->flag = flag;
  std::map<uint32_t, std::pair<uint32_t, uint32_t>> attrs;
  if (memberList_ != nullptr)
    memberList_->getAllMemberAttrs(msg->uids, attrs);
  if (flag) {
    serviceUserValues_.clear();
    for (const auto& [uid, values] : attrs)
      serviceUserValues_.emplace_hint(
          serviceUserValues_.end(), uid,
          ValuePair(static_cast<int32_t>(values.first), static_cast<int32_t>(values.second)));
  }
  post(std::move(msg));
}

void SessionServiceBridge::sendNotifyUserMove() {
  const uint32_t sub = session_->getSubSid();
  const bool serviceMoves =
      session_->isServiceEnabled(kServiceBulletin) ||
      (session_->isServiceEnabled(kServiceBulletinOnMove) && bulletins_.count(sub) == 0);
  if (!serviceMoves)
    return;
  auto msg = std::make_unique<ServiceMsg_NotifyUserMove>();
  msg->subSid = sub;
  post(std::move(msg));
}

void SessionServiceBridge::sendNotifyServiceProxyAddr(
    uint8_t kind, uint8_t inRange, const std::map<uint16_t, PServiceProxys>& proxies,
    const std::set<uint16_t>& serviceTypes) {
  auto msg = std::make_unique<ServiceMsg_NotifyServiceProxyAddr>();
  msg->uid = session_->getUid();
  msg->sid = session_->getSid();
  msg->inRange = inRange;
  msg->kind = kind;
  if (const uinfo::ModuleLocalUInfo* user = session_->localUser()) {
    msg->localUid = user->getUid();
    // The login cookie is a secret: it goes to the host and nowhere else.
    msg->loginCookie = user->getLoginStr1();
    msg->infoStr1 = user->getInfoStr1();
    msg->infoStr2 = user->getInfoStr2();
    msg->infoInt = user->getInfoInt();
  }
  msg->serviceTypes = serviceTypes;
  msg->proxies = proxies;
  post(std::move(msg));
}

void SessionServiceBridge::sendNotifyUInfoChanged(const std::string& text1,
                                                  const std::string& text2, int32_t value) {
  auto msg = std::make_unique<ServiceMsg_NotifyUInfoChanged>();
  msg->text1 = text1;
  msg->text2 = text2;
  msg->value = value;
  post(std::move(msg));
}

void SessionServiceBridge::pushUids(uint8_t kind, std::vector<uint32_t> uids) {
  auto msg = std::make_unique<ServiceMsg_NotifyPushUids>();
  msg->kind = kind;
  msg->uids = std::move(uids);
  post(std::move(msg));
}

void SessionServiceBridge::pushAddedUids(const std::vector<uint32_t>& uids) {
  pushUids(ServiceMsg_NotifyPushUids::kAdded, uids);
}

void SessionServiceBridge::pushQueriedUids(const std::vector<uint32_t>& uids) {
  pushUids(ServiceMsg_NotifyPushUids::kQueried, uids);
}

void SessionServiceBridge::removeUids(const std::set<uint32_t>& uids) {
  eraseKeys(serviceIcons_, uids);
  eraseKeys(sessionIcons_, uids);
  eraseKeys(serviceUserValues_, uids);
  eraseKeys(sessionUserValues_, uids);
  eraseKeys(sessionInfos_, uids);
  eraseKeys(serviceInfos_, uids);
  eraseKeys(corpsMembers_, uids);
  pushUids(ServiceMsg_NotifyPushUids::kRemoved, std::vector<uint32_t>(uids.begin(), uids.end()));
}

void SessionServiceBridge::pushPriorityUids(const std::set<uint32_t>& uids) {
  pushUids(ServiceMsg_NotifyPushUids::kQueryFirst, std::vector<uint32_t>(uids.begin(), uids.end()));
}

void SessionServiceBridge::sendNotifyQueryFinished(int32_t loadMs) {
  auto msg = std::make_unique<ServiceMsg_NotifyQueryFinished>();
  msg->value = loadMs;
  post(std::move(msg));
  markInfosSessionReady();
}

void SessionServiceBridge::sendNotifyGetCorpsInfo() {
  post(std::make_unique<ServiceMsg_NotifyGetCorpsInfo>());
}

void SessionServiceBridge::sendCmpRes(int32_t kind, int32_t total, int32_t countA, int32_t countB) {
  auto msg = std::make_unique<ServiceMsg_NotifyCmpRes>();
  msg->kind = kind;
  msg->total = total;
  msg->countA = countA;
  msg->countB = countB;
  post(std::move(msg));
}

// ---------------------------------------------------------------------------------------------
// Queries

int32_t SessionServiceBridge::getServiceUserValue(uint32_t uid, bool first) const {
  auto it = serviceUserValues_.find(uid);
  if (it == serviceUserValues_.end())
    return 0;
  return first ? it->second.first : it->second.second;
}

int32_t SessionServiceBridge::getServiceIcon(uint32_t uid, bool first, bool low) const {
  auto it = serviceIcons_.find(uid);
  if (it == serviceIcons_.end())
    return -1;
  const int32_t value = first ? it->second.first : it->second.second;
  return low ? lowIcon(value) : highIcon(value);
}

std::pair<int32_t, int32_t> SessionServiceBridge::getServiceIconPair(uint32_t uid,
                                                                     bool first) const {
  auto it = serviceIcons_.find(uid);
  if (it == serviceIcons_.end())
    return {-1, -1};
  const int32_t value = first ? it->second.first : it->second.second;
  return {lowIcon(value), highIcon(value)};
}

std::string SessionServiceBridge::getCorpsName(uint32_t uid) const {
  auto member = corpsMembers_.find(uid);
  if (member == corpsMembers_.end())
    return {};
  auto name = corpsNames_.find(member->second.key);
  return name == corpsNames_.end() ? std::string() : name->second;
}

std::string SessionServiceBridge::getCorpsTitle(uint32_t uid) const {
  auto member = corpsMembers_.find(uid);
  return member == corpsMembers_.end() ? std::string() : member->second.title;
}

std::u16string SessionServiceBridge::getServiceBulletin(uint32_t channel) const {
  auto it = bulletins_.find(channel);
  return it == bulletins_.end() ? std::u16string() : it->second;
}

// ---------------------------------------------------------------------------------------------
// Feeds

bool SessionServiceBridge::setServiceBulletin(uint32_t channel, const std::u16string& text) {
  auto [it, inserted] = bulletins_.try_emplace(channel, text);
  if (inserted)
    return true;
  if (it->second == text)
    return false;
  it->second = text;
  return true;
}

void SessionServiceBridge::setSessionIcons(const IconList& first, const IconList& second) {
  for (const auto& [uid, value] : first)
    sessionIcons_[uid] = ValuePair(static_cast<int32_t>(value), 0);
  for (const auto& [uid, value] : second) {
    auto [it, inserted] = sessionIcons_.try_emplace(uid, 0, static_cast<int32_t>(value));
    if (!inserted)
      it->second.second = static_cast<int32_t>(value);
  }
  markIconsSessionReady();
}

void SessionServiceBridge::addSessionUserInfo(uint32_t uid, const std::string& text1,
                                              const std::string& text2, int32_t value1) {
  MemberInfo& info = sessionInfos_[uid];
  info.text1 = text1;
  info.text2 = text2;
  info.value1 = value1;
}

void SessionServiceBridge::setServiceUserValue(int32_t kind, uint32_t uid, int32_t first,
                                               int32_t second) {
  ValueMap* map = kind == HostServiceMsg_UserValues::kIconValues   ? &serviceIcons_
                  : kind == HostServiceMsg_UserValues::kUserValues ? &serviceUserValues_
                                                                   : nullptr;
  if (map == nullptr)
    return;
  const ValuePair values(first, second);
  auto [it, inserted] = map->try_emplace(uid, values);
  if (!inserted) {
    if (it->second == values)
      return;
    it->second = values;
  }
  if (session_->isServiceOpen(static_cast<uint32_t>(kind)) && memberList_ != nullptr)
    memberList_->notifyUserChanged(uid);
}

void SessionServiceBridge::onSessionChannelInfoReady() {
  propertiesReady_.session = true;
  if (propertiesReady_.service)
    compareChannelProperties();
}

// ---------------------------------------------------------------------------------------------
// Host service messages

void SessionServiceBridge::onServiceMsg(const ModuleExchangeMsg* msg) {
  if (msg == nullptr)
    return;
  switch (msg->type) {
    case HostServiceMsg_SendPacket::kType: {
      const auto& send = static_cast<const HostServiceMsg_SendPacket&>(*msg);
      if (send.packet)
        session_->sendRequest(*send.packet);
      break;
    }
    case HostServiceMsg_Event::kType:
      onEvent(static_cast<const HostServiceMsg_Event&>(*msg).event);
      break;
    case HostServiceMsg_UserValues::kType:
      onUserValues(static_cast<const HostServiceMsg_UserValues&>(*msg).kind, *msg);
      break;
    case HostServiceMsg_Bulletin::kType:
      onBulletin(*msg);
      break;
    case HostServiceMsg_UserInfoList::kType:
      onUserInfoList(*msg);
      break;
    case HostServiceMsg_UserInfo::kType:
      onUserInfo(*msg);
      break;
    case HostServiceMsg_ChannelInfo::kType: {
      const auto& info = static_cast<const HostServiceMsg_ChannelInfo&>(*msg);
      session_->onServiceSessionInfo(info.source, info.channelIds, info.properties);
      break;
    }
    case HostServiceMsg_CorpsReset::kType:
      corpsNames_.clear();
      corpsMembers_.clear();
      onCorps(static_cast<const HostServiceMsg_CorpsReset&>(*msg).corps);
      break;
    case HostServiceMsg_CorpsInfo::kType:
      onCorps(static_cast<const HostServiceMsg_CorpsInfo&>(*msg).corps);
      break;
    default:
      break;
  }
}

void SessionServiceBridge::onEvent(int32_t event) {
  switch (event) {
    case HostServiceMsg_Event::kSendIcons:
      session_->sendIconInfo();
      break;
    case HostServiceMsg_Event::kIconsReady:
      markIconsServiceReady();
      break;
    case HostServiceMsg_Event::kCompareUserValues:
      compareServiceUserValues(ServiceMsg_NotifyCmpRes::kUserValues);
      break;
    case HostServiceMsg_Event::kMemberInfosReady:
      markInfosServiceReady();
      break;
    case HostServiceMsg_Event::kPropertiesReady:
      markPropertiesServiceReady();
      break;
    default:
      break;
  }
}

void SessionServiceBridge::onUserValues(int32_t kind, const ModuleExchangeMsg& msg) {
  if (kind != HostServiceMsg_UserValues::kIconValues &&
      kind != HostServiceMsg_UserValues::kUserValues)
    return;
  const uint32_t me = session_->getUid();
  for (const HostServiceMsg_UserValues::Entry& e :
       static_cast<const HostServiceMsg_UserValues&>(msg).values) {
    setServiceUserValue(kind, e.uid, e.first, e.second);
    if (kind == HostServiceMsg_UserValues::kUserValues && e.uid == me)
      session_->sendServiceUserValues(static_cast<uint32_t>(e.first),
                                      static_cast<uint32_t>(e.second));
  }
}

void SessionServiceBridge::onBulletin(const ModuleExchangeMsg& msg) {
  const auto& b = static_cast<const HostServiceMsg_Bulletin&>(msg);
  session_->notifyServiceInfoChanged(b.notify != 0, b.uid, b.channel, b.bulletin);
  if (!session_->isBulletinEqual(b.channel, b.bulletin))
    sendCmpRes(ServiceMsg_NotifyCmpRes::kBulletin, 0, 0, 0);
}

void SessionServiceBridge::onUserInfoList(const ModuleExchangeMsg& msg) {
  const auto& list = static_cast<const HostServiceMsg_UserInfoList&>(msg);
  for (const ServiceMemberInfo& r : list.infos)
    serviceInfos_.try_emplace(r.uid, MemberInfo{r.text1, r.text2, r.value1, r.value2});
  if (!session_->isServiceActive(kServiceMemberInfos) || memberList_ == nullptr)
    return;
  std::vector<ServiceUInfo> records;
  records.reserve(list.infos.size());
  for (const ServiceMemberInfo& r : list.infos)
    records.push_back(ServiceUInfo{r.uid, r.text1, r.text2, r.value1, r.value2});
  memberList_->addServiceUInfo(records, list.flag != 0);
}

void SessionServiceBridge::onUserInfo(const ModuleExchangeMsg& msg) {
  const ServiceMemberInfo& r = static_cast<const HostServiceMsg_UserInfo&>(msg).info;
  if (!infosReady_.service)
    serviceInfos_[r.uid] = MemberInfo{r.text1, r.text2, r.value1, r.value2};
  if (session_->isServiceActive(kServiceMemberInfos) && memberList_ != nullptr)
    memberList_->updateServiceUInfo(ServiceUInfo{r.uid, r.text1, r.text2, r.value1, r.value2});
}

void SessionServiceBridge::onCorps(const CorpsMap& corps) {
  for (const auto& [key, info] : corps) {
    corpsNames_[key] = info.name;
    for (const CorpsMemberInfo& m : info.members) {
      std::string title;
      if (!m.blob.empty()) {
        corpsservice::UserAdditionProperty props;
        try {
          sox::Unpack up(m.blob.data(), m.blob.size());
          props.unmarshal(up);
          auto it = props.props.find(corpsservice::UserAdditionProperty::kTitleKey);
          if (it != props.props.end())
            title = it->second;
        } catch (const sox::UnpackError&) {
          WriteLog(kLogWarn, "corps member %u: property blob unpack error", m.uid);
        }
      }
      corpsMembers_[m.uid] = CorpsMember{key, m.value, std::move(title)};
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Ready pairs and comparisons

void SessionServiceBridge::markIconsSessionReady() {
  iconsReady_.session = true;
  if (iconsReady_.service && !session_->isServiceTypeSupported(kServiceIcons))
    compareServiceUserValues(ServiceMsg_NotifyCmpRes::kIconValues);
}

void SessionServiceBridge::markIconsServiceReady() {
  iconsReady_.service = true;
  if (iconsReady_.session && !session_->isServiceTypeSupported(kServiceIcons))
    compareServiceUserValues(ServiceMsg_NotifyCmpRes::kIconValues);
}

void SessionServiceBridge::markInfosSessionReady() {
  infosReady_.session = true;
  if (infosReady_.service)
    compareUserInfos();
}

void SessionServiceBridge::markInfosServiceReady() {
  infosReady_.service = true;
  if (infosReady_.session)
    compareUserInfos();
}

void SessionServiceBridge::markPropertiesServiceReady() {
  propertiesReady_.service = true;
  if (propertiesReady_.session)
    compareChannelProperties();
}

void SessionServiceBridge::compareServiceUserValues(int32_t kind) {
  const bool icons = kind == ServiceMsg_NotifyCmpRes::kIconValues;
  ValueMap& session = icons ? sessionIcons_ : sessionUserValues_;
  const ValueMap& service = icons ? serviceIcons_ : serviceUserValues_;
  const Comparison c =
      compareSides(session, service, [](const ValuePair& a, const ValuePair& b) { return a != b; });
  if (!session_->isServiceOpen(static_cast<uint32_t>(kind)))
    session.clear();
  sendCmpRes(kind, c.total, c.sessionOnly, c.differing);
}

void SessionServiceBridge::compareUserInfos() {
  const Comparison c =
      compareSides(sessionInfos_, serviceInfos_, [](const MemberInfo& a, const MemberInfo& b) {
        return a.text1 != b.text1 || a.text2 != b.text2 || a.value1 != b.value1;
      });
  sessionInfos_.clear();
  serviceInfos_.clear();
  sendCmpRes(ServiceMsg_NotifyCmpRes::kMemberInfos, c.total, c.sessionOnly, c.differing);
}

void SessionServiceBridge::compareChannelProperties() {
  bool setsDiffer = false;
  uint32_t channel = 0xFFFFFFFF;
  uint16_t key = 0xFFFF;
  const bool equal = session_->compareChannelProperties(setsDiffer, channel, key);
  const int32_t state = equal        ? ServiceMsg_NotifyCmpRes::kPropertiesEqual
                        : setsDiffer ? ServiceMsg_NotifyCmpRes::kChannelSetsDiffer
                                     : ServiceMsg_NotifyCmpRes::kPropertiesDiffer;
  sendCmpRes(ServiceMsg_NotifyCmpRes::kChannelProperties, state, static_cast<int32_t>(channel),
             key);
}

}  // namespace protocol::session
