/*
 * Keeps one user's channel data by id and hands out the stored objects themselves, so callers who
 * ask for the same id share the same tables and stores. Data must be created before a get can find
 * it. Nothing here takes a lock.
 */
#include "platform/userstore/user_data.h"

namespace Userstore::detail {

// All five parts are made here and not replaced later, so the getters never meet a null member.
ChannelDataImpl::ChannelDataImpl()
    : users_(comptr<UserTableImpl>::adopt(new UserTableImpl)),
      channels_(comptr<ChannelTableImpl>::adopt(new ChannelTableImpl)),
      sessionStore_(comptr<PropertyStoreImpl>::adopt(new PropertyStoreImpl)),
      serviceStore_(comptr<PropertyStoreImpl>::adopt(new PropertyStoreImpl)),
      network_(comptr<NetworkImpl>::adopt(new NetworkImpl)) {}

void UserDataImpl::createChannelData(IChannelData** out, uint32_t sid) {
  comptr<ChannelDataImpl>& slot = channelData_[sid];
  // Creating again keeps what the channel already holds.
  if (!slot)
    slot = comptr<ChannelDataImpl>::adopt(new ChannelDataImpl);
  handOut<IChannelData>(out, slot.get());
}

void UserDataImpl::rekeyChannelData(uint32_t oldId, uint32_t newId) {
  if (oldId == newId)
    return;
  auto it = channelData_.find(oldId);
  if (it == channelData_.end())
    return;
  // The pointer is taken out first because erase destroys the slot. Data already under newId is
  // replaced: with A under 1 and B under 2, rekeying 1 to 2 leaves only A, under 2.
  comptr<ChannelDataImpl> moved = std::move(it->second);
  channelData_.erase(it);
  channelData_[newId] = std::move(moved);
}

void UserDataImpl::dropChannelData(uint32_t sid) {
  channelData_.erase(sid);
}

void UserDataImpl::getChannelData(IChannelData** out, uint32_t sid) {
  auto it = channelData_.find(sid);
  handOut<IChannelData>(out, it == channelData_.end() ? nullptr : it->second.get());
}

// Makes a new list object instead of changing the old one, so whoever holds the previous list goes
// on reading the previous addresses.
void UserDataImpl::setIspList(const std::vector<IspAddress>& addresses) {
  isp_ = comptr<IspListImpl>::adopt(new IspListImpl(addresses));
}

std::vector<uint32_t> UserDataImpl::channelDataIds() const {
  std::vector<uint32_t> ids;
  ids.reserve(channelData_.size());
  for (const auto& [sid, data] : channelData_)
    ids.push_back(sid);
  return ids;
}

}  // namespace Userstore::detail
