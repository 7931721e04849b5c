// Seeding and inspection of the in-memory store (userstore/store_admin.h).
#include "userstore/store_admin.h"

#include "platform/userstore/registry.h"

namespace Userstore::admin {

using namespace Userstore::detail;

// The call has to be qualified. A plain addUser here would name this very function and recurse. A
// uid that is already registered gives back the existing user with its data untouched.
comptr<IUserData> addUser(uint32_t uid) {
  comptr<UserDataImpl> user = detail::addUser(uid);
  return comptr<IUserData>(user.get());
}

void removeUser(uint32_t uid) {
  detail::removeUser(uid);
}

void removeAllUsers() {
  detail::removeAllUsers();
}

// The answer holds for the moment of the lookup only. Another thread may add or remove the user as
// soon as the registry's lock is released.
bool hasUser(uint32_t uid) {
  return static_cast<bool>(findUser(uid));
}

// Returns false for an unregistered uid. No user is created for it and the addresses are dropped.
bool setIspList(uint32_t uid, const std::vector<IspAddress>& addresses) {
  comptr<UserDataImpl> user = findUser(uid);
  if (!user)
    return false;
  user->setIspList(addresses);
  return true;
}

void clearIspList(uint32_t uid) {
  if (comptr<UserDataImpl> user = findUser(uid))
    user->clearIspList();
}

// An unknown user and a user without channel data both give an empty list. Call hasUser to tell
// them apart.
std::vector<uint32_t> channelDataIds(uint32_t uid) {
  comptr<UserDataImpl> user = findUser(uid);
  return user ? user->channelDataIds() : std::vector<uint32_t>();
}

// The relaxed load yields the number alone and orders no other memory between threads.
size_t liveObjectCount() {
  return liveObjects().load(std::memory_order_relaxed);
}

ChannelFields readChannel(IChannelObject* channel) {
  if (channel == nullptr)
    return {};
  // The values fill ChannelFields by position, so this list must follow the order of its members.
  return {channel->id(), channel->parent(), channel->name(), channel->flag(), channel->order()};
}

UserInfoFields readUserInfo(IUserInfo* info) {
  if (info == nullptr)
    return {};
  // Our own objects hand over the whole record, including serviceValue, which the getter-by-getter
  // path below leaves at its initial value.
  if (auto* ours = dynamic_cast<UserInfoImpl*>(info))
    return ours->fields();
  UserInfoFields f;
  f.uid = info->uid();
  f.complete = info->complete();
  f.subChannel = info->subChannel();
  f.extraValue1 = info->extraValue1();
  f.extraValue2 = info->extraValue2();
  f.iconValue0 = info->iconValue0();
  f.iconValue1 = info->iconValue1();
  f.byteAttr = info->byteAttr();
  f.nick = info->nick();
  f.sign = info->sign();
  f.userFlag = info->userFlag();
  f.mobileFlag = info->mobileFlag();
  f.vipOnly = info->vipOnly();
  info->getVipProps(f.vipProps);
  f.vipLevel = info->vipLevel();
  f.vipValue = info->vipValue();
  return f;
}

void addChannel(IChannelTable* table, const ChannelFields& fields) {
  if (table == nullptr)
    return;
  // The new object's first reference belongs to obj, which gives it up at the end of this
  // function. From then on the table's own reference keeps the object alive.
  auto obj = comptr<IChannelObject>::adopt(new ChannelObjectImpl(fields));
  table->add(fields.id, obj.get());
}

void addUserInfo(IUserTable* table, const UserInfoFields& fields) {
  if (table == nullptr)
    return;
  auto obj = comptr<IUserInfo>::adopt(new UserInfoImpl(fields));
  table->add(fields.uid, obj.get());
}

std::map<uint32_t, ChannelFields> channels(IChannelTable* table) {
  std::map<uint32_t, ChannelFields> out;
  // A cast from null gives null, so a null table needs no check of its own and yields an empty
  // map, as does a foreign implementation.
  if (auto* ours = dynamic_cast<ChannelTableImpl*>(table)) {
    for (const auto& [id, obj] : ours->objects())
      out.emplace(id, readChannel(obj.get()));
  }
  return out;
}

std::map<uint32_t, UserInfoFields> userInfos(IUserTable* table) {
  std::map<uint32_t, UserInfoFields> out;
  if (auto* ours = dynamic_cast<UserTableImpl*>(table)) {
    for (const auto& [id, obj] : ours->objects())
      out.emplace(id, readUserInfo(obj.get()));
  }
  return out;
}

// A store that is null or not a PropertyStoreImpl is left alone without any report.
void putProperty(IPropertyStore* store, uint32_t channelId, uint16_t key,
                 const std::u16string& value) {
  if (auto* ours = dynamic_cast<PropertyStoreImpl*>(store))
    ours->putValue(channelId, key, value);
}

std::map<uint16_t, std::u16string> properties(IPropertyStore* store, uint32_t channelId) {
  auto* ours = dynamic_cast<PropertyStoreImpl*>(store);
  if (ours == nullptr)
    return {};
  // Looks the channel up with find, so asking for an unknown channel does not create an entry for
  // it.
  auto it = ours->channels().find(channelId);
  return it == ours->channels().end() ? std::map<uint16_t, std::u16string>() : it->second;
}

std::vector<uint32_t> propertyChannels(IPropertyStore* store) {
  std::vector<uint32_t> ids;
  if (auto* ours = dynamic_cast<PropertyStoreImpl*>(store)) {
    for (const auto& [id, values] : ours->channels())
      ids.push_back(id);
  }
  return ids;
}

NetworkStatusState networkStatus(INetworkStatus* status) {
  auto* ours = dynamic_cast<NetworkStatusImpl*>(status);
  if (ours == nullptr)
    return {};
  // Filled by position: the two states first, then their two write counts in the same order.
  return {ours->udpMedia(), ours->mediaProxy(), ours->udpMediaWrites(), ours->mediaProxyWrites()};
}

// Zero can mean a store that was not refreshed as well as a null or foreign one.
uint32_t refreshCount(IPathRttStore* store) {
  auto* ours = dynamic_cast<PathRttStoreImpl*>(store);
  return ours ? ours->refreshes() : 0;
}

uint32_t refreshCount(IPathStore* store) {
  auto* ours = dynamic_cast<PathStoreImpl*>(store);
  return ours ? ours->refreshes() : 0;
}

}  // namespace Userstore::admin
