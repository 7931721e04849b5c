// Channel objects, user infos, snapshot lists and the two tables that hold them.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "platform/userstore/counted.h"
#include "userstore/store_admin.h"
#include "userstore/userstore.h"

namespace Userstore::detail {

// A channel record behind the interface. The table hands out the stored object itself, so a setter
// called by one holder is seen by the table and by all other holders; copy() gives an independent
// object. The setters take no lock.
class ChannelObjectImpl final : public Counted<IChannelObject> {
 public:
  ChannelObjectImpl() = default;
  explicit ChannelObjectImpl(const admin::ChannelFields& f) : f_(f) {}

  uint32_t id() const override { return f_.id; }
  uint32_t parent() const override { return f_.parent; }
  std::u16string name() const override { return f_.name; }
  bool flag() const override { return f_.flag; }
  uint32_t order() const override { return f_.order; }
  void copy(IChannelObject** out) override;
  void setParent(uint32_t parent) override { f_.parent = parent; }
  void setName(const std::u16string& name) override { f_.name = name; }
  void setFlag(bool flag) override { f_.flag = flag; }
  void setOrder(uint32_t order) override { f_.order = order; }

  // The table's factory sets the id; there is no slot for it.
  void setId(uint32_t id) { f_.id = id; }
  // A reference into this object: it shows later changes by the setters and must not be kept
  // longer than the object.
  const admin::ChannelFields& fields() const { return f_; }

 private:
  admin::ChannelFields f_;
};

// A user record behind the interface, shared between the table and its callers in the same way as
// a channel object. The service value has a setter but no getter here, so it is read through
// fields().
class UserInfoImpl final : public Counted<IUserInfo> {
 public:
  UserInfoImpl() = default;
  explicit UserInfoImpl(const admin::UserInfoFields& f) : f_(f) {}

  uint32_t uid() const override { return f_.uid; }
  bool complete() const override { return f_.complete; }
  uint32_t subChannel() const override { return f_.subChannel; }
  uint32_t extraValue1() const override { return f_.extraValue1; }
  uint32_t extraValue2() const override { return f_.extraValue2; }
  uint32_t iconValue0() const override { return f_.iconValue0; }
  uint32_t iconValue1() const override { return f_.iconValue1; }
  uint8_t byteAttr() const override { return f_.byteAttr; }
  std::u16string nick() const override { return f_.nick; }
  std::u16string sign() const override { return f_.sign; }
  bool userFlag() const override { return f_.userFlag; }
  bool mobileFlag() const override { return f_.mobileFlag; }
  bool vipOnly() const override { return f_.vipOnly; }
  // Overwrites the whole of out, so nothing the caller had put there remains.
  void getVipProps(VipProps& out) const override { out = f_.vipProps; }
  uint8_t vipLevel() const override { return f_.vipLevel; }
  uint32_t vipValue() const override { return f_.vipValue; }
  void copy(IUserInfo** out) override;
  void setUid(uint32_t uid) override { f_.uid = uid; }
  void setServiceValue(uint32_t value) override { f_.serviceValue = value; }
  void setComplete(bool complete) override { f_.complete = complete; }
  void setSubChannel(uint32_t subChannel) override { f_.subChannel = subChannel; }
  void setExtraValue1(uint32_t value) override { f_.extraValue1 = value; }
  void setExtraValue2(uint32_t value) override { f_.extraValue2 = value; }
  void setIconValue0(uint32_t value) override { f_.iconValue0 = value; }
  void setIconValue1(uint32_t value) override { f_.iconValue1 = value; }
  void setByteAttr(uint8_t value) override { f_.byteAttr = value; }
  void setNick(const std::u16string& nick) override { f_.nick = nick; }
  void setSign(const std::u16string& sign) override { f_.sign = sign; }
  void setUserFlag(bool flag) override { f_.userFlag = flag; }
  void setMobileFlag(bool flag) override { f_.mobileFlag = flag; }
  void setVipProps(const VipProps& props) override { f_.vipProps = props; }
  void setVipOnly(bool vipOnly) override { f_.vipOnly = vipOnly; }
  void setVipLevel(uint8_t level) override { f_.vipLevel = level; }
  void setVipValue(uint32_t value) override { f_.vipValue = value; }

  // Writes the same field as setUid. TableImpl needs the name setId on both of its object types.
  void setId(uint32_t id) { f_.uid = id; }
  const admin::UserInfoFields& fields() const { return f_; }

 private:
  admin::UserInfoFields f_;
};

// A table over objects of interface T whose factory makes Impl objects.
template <class T, class Impl>
class TableImpl final : public Counted<ITable<T>> {
 public:
  // An object of ours takes the id it is stored under, so that a list names every entry
  // by its key (a user info made for VIP values alone is added without its uid set).
  void add(uint32_t id, T* object) override {
    // Keeps null out of the map, so the other methods may use each stored pointer without a test.
    if (object == nullptr)
      return;
    // An object of another implementation is stored with whatever id it reports. A later setUid on
    // one of ours does not move its entry, since the map's key is separate from the field.
    if (auto* ours = dynamic_cast<Impl*>(object))
      ours->setId(id);
    // Replaces an entry already under this id: after add(5, a) and add(5, b) the table holds b
    // alone, and a lives on only if someone else refers to it.
    objects_[id] = comptr<T>(object);
  }
  // Returns false when nothing was stored under the id. Only the table's reference goes, so
  // objects already handed out stay usable.
  bool remove(uint32_t id) override { return objects_.erase(id) != 0; }
  uint32_t count() const override { return static_cast<uint32_t>(objects_.size()); }
  bool contains(uint32_t id) const override { return objects_.count(id) != 0; }
  void get(T** out, uint32_t id) override {
    // Uses find because operator[] would insert a null entry for an unknown id, which count() and
    // list() would then include.
    auto it = objects_.find(id);
    handOut(out, it == objects_.end() ? nullptr : it->second.get());
  }
  // The new object is not in the table yet. The caller fills it in and passes it to add().
  void create(T** out) override { handOutNew<T>(out, new Impl); }
  // Like create(), this does not store the object; the id is only written into its record.
  void createWithId(T** out, uint32_t id) override {
    auto* obj = new Impl;
    obj->setId(id);
    handOutNew<T>(out, obj);
  }
  // Makes a snapshot in ascending id order. Later adds and removals do not change the list, but
  // its entries are the table's own objects, so changes to their fields do show.
  void list(IList<T>** out) override {
    std::vector<comptr<T>> items;
    items.reserve(objects_.size());
    for (const auto& [id, obj] : objects_)
      items.push_back(obj);
    handOutNew<IList<T>>(out, new ListImpl<T>(std::move(items)));
  }

  // This is the live map, not a copy. A caller that walks it must not remove the entry it stands
  // on, because that invalidates its iterator.
  const std::map<uint32_t, comptr<T>>& objects() const { return objects_; }

 private:
  // Holds no null pointers, since add() is the only method that inserts and it refuses them. The
  // table has no lock, so its users must not change it from several threads at once.
  std::map<uint32_t, comptr<T>> objects_;
};

using UserTableImpl = TableImpl<IUserInfo, UserInfoImpl>;
using ChannelTableImpl = TableImpl<IChannelObject, ChannelObjectImpl>;

}  // namespace Userstore::detail
