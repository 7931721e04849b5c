// Channel property stores and the property objects they take and hand out.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "platform/userstore/counted.h"
#include "userstore/userstore.h"

namespace Userstore::detail {

// A value holder with no link back to a store, so it stays usable after the store has changed or
// gone.
class PropertyImpl final : public Counted<IProperty> {
 public:
  PropertyImpl() = default;
  PropertyImpl(uint32_t channelId, uint16_t key, std::u16string value)
      : channelId_(channelId), key_(key), value_(std::move(value)) {}

  uint16_t key() const override { return key_; }
  // The reference is valid while this object lives and shows later setValue calls.
  const std::u16string& value() const override { return value_; }
  void setChannelId(uint32_t channelId) override { channelId_ = channelId; }
  void setKey(uint16_t key) override { key_ = key; }
  void setValue(const std::u16string& value) override { value_ = value; }

  uint32_t channelId() const { return channelId_; }

 private:
  uint32_t channelId_ = 0;
  uint16_t key_ = 0;
  std::u16string value_;
};

// A two-level map, channel to key to value, so listings run in ascending key order.
class PropertyStoreImpl final : public Counted<IPropertyStore> {
 public:
  using Values = std::map<uint16_t, std::u16string>;

  void createProperty(IProperty** out) override;
  void put(uint32_t channelId, IProperty* property) override;
  bool hasValue(uint32_t channelId, uint16_t key) const override;
  bool hasChannel(uint32_t channelId) const override;
  void listProperties(IPropertyList** out, uint32_t channelId) override;
  void getValue(IProperty** out, uint32_t channelId, uint16_t key) override;

  // Values come channel by channel: the channel of the last put is found without a search.
  void putValue(uint32_t channelId, uint16_t key, const std::u16string& value) {
    // Puts for channels 5, 5, 7 search the map on the first and third only. Map iterators survive
    // inserts, so last_ stays valid; try_emplace keeps the values of a channel already there.
    if (last_ == channels_.end() || last_->first != channelId)
      last_ = channels_.try_emplace(channelId).first;
    // A repeated key replaces its value; an empty value still counts as present for hasValue.
    last_->second[key] = value;
  }
  const std::map<uint32_t, Values>& channels() const { return channels_; }

 private:
  std::map<uint32_t, Values> channels_;
  // Declared after channels_ because its initialiser needs that map already constructed.
  std::map<uint32_t, Values>::iterator last_ = channels_.end();  // channels are never removed
};

}  // namespace Userstore::detail
