/*
 * Stores channel properties as plain values per channel and key, and builds new property objects
 * for reads. A caller gets an object from createProperty, fills it and passes it to put, which
 * copies key and value; later changes to that object stay out of the store.
 */
#include "platform/userstore/property_store.h"

#include <vector>

namespace Userstore::detail {

void PropertyStoreImpl::createProperty(IProperty** out) {
  handOutNew<IProperty>(out, new PropertyImpl);
}

void PropertyStoreImpl::put(uint32_t channelId, IProperty* property) {
  if (property == nullptr)
    return;
  // The channel comes from the argument; a channel id set on the property itself plays no part.
  putValue(channelId, property->key(), property->value());
}

bool PropertyStoreImpl::hasValue(uint32_t channelId, uint16_t key) const {
  auto it = channels_.find(channelId);
  return it != channels_.end() && it->second.count(key) != 0;
}

bool PropertyStoreImpl::hasChannel(uint32_t channelId) const {
  return channels_.count(channelId) != 0;
}

void PropertyStoreImpl::listProperties(IPropertyList** out, uint32_t channelId) {
  std::vector<comptr<IProperty>> items;
  auto it = channels_.find(channelId);
  if (it != channels_.end()) {
    items.reserve(it->second.size());
    for (const auto& [key, value] : it->second)
      items.push_back(comptr<IProperty>::adopt(new PropertyImpl(channelId, key, value)));
  }
  // An unknown channel gives an empty list, whereas getValue gives null for a missing entry.
  handOutNew<IPropertyList>(out, new ListImpl<IProperty>(std::move(items)));
}

void PropertyStoreImpl::getValue(IProperty** out, uint32_t channelId, uint16_t key) {
  if (out == nullptr)
    return;
  *out = nullptr;
  auto ch = channels_.find(channelId);
  if (ch == channels_.end())
    return;
  auto it = ch->second.find(key);
  if (it == ch->second.end())
    return;
  *out = new PropertyImpl(channelId, key, it->second);
}

}  // namespace Userstore::detail
