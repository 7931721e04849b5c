// Per-user data: the channel data of each joined channel and the ISP test addresses.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "platform/userstore/counted.h"
#include "platform/userstore/network_objects.h"
#include "platform/userstore/property_store.h"
#include "platform/userstore/tables.h"
#include "userstore/userstore.h"

namespace Userstore::detail {

// Groups the tables, stores and network state of one channel. The object does not know its own id,
// so rekeyChannelData can move it to another key while pointers handed out earlier stay good.
class ChannelDataImpl final : public Counted<IChannelData> {
 public:
  ChannelDataImpl();

  void getUserTable(IUserTable** out) override { handOut<IUserTable>(out, users_.get()); }
  void getChannelTable(IChannelTable** out) override {
    handOut<IChannelTable>(out, channels_.get());
  }
  void getSessionStore(IPropertyStore** out) override {
    handOut<IPropertyStore>(out, sessionStore_.get());
  }
  void getServiceStore(IPropertyStore** out) override {
    handOut<IPropertyStore>(out, serviceStore_.get());
  }
  void getNetwork(INetwork** out) override { handOut<INetwork>(out, network_.get()); }

 private:
  comptr<UserTableImpl> users_;
  comptr<ChannelTableImpl> channels_;
  comptr<PropertyStoreImpl> sessionStore_;
  comptr<PropertyStoreImpl> serviceStore_;
  comptr<NetworkImpl> network_;
};

// Not changed after construction, so a holder sees one consistent set of addresses. New addresses
// need a new object.
class IspListImpl final : public Counted<IIspList> {
 public:
  explicit IspListImpl(std::vector<IspAddress> addresses) : addresses_(std::move(addresses)) {}

  // Assigns to out instead of appending, so earlier contents are lost.
  void getAddresses(std::vector<IspAddress>& out) const override { out = addresses_; }

 private:
  std::vector<IspAddress> addresses_;
};

class UserDataImpl final : public Counted<IUserData> {
 public:
  void createChannelData(IChannelData** out, uint32_t sid) override;
  void rekeyChannelData(uint32_t oldId, uint32_t newId) override;
  void dropChannelData(uint32_t sid) override;
  void getChannelData(IChannelData** out, uint32_t sid) override;
  // With no list set, handOut is given a null pointer.
  void getIspList(IIspList** out) override { handOut<IIspList>(out, isp_.get()); }

  void setIspList(const std::vector<IspAddress>& addresses);
  // Drops this object's reference only; a list handed out before remains readable.
  void clearIspList() { isp_.reset(); }
  std::vector<uint32_t> channelDataIds() const;

 private:
  // Keyed by channel id, in ascending order, which is also the order of channelDataIds().
  std::map<uint32_t, comptr<ChannelDataImpl>> channelData_;
  // Null until setIspList and again after clearIspList. A list with no addresses is a different
  // state: an object that holds an empty vector.
  comptr<IspListImpl> isp_;
};

}  // namespace Userstore::detail
