/*
 * Reads one channel's properties from the host store and collects changes to them in the pending
 * set. Value reads end in readText, which covers a null store and an absent key; numbers go on
 * through readUtf8 and the atoi parser. The getters do not look at the pending set, so a value
 * just written is not seen by them. Writes end in put or drop.
 */
#include "session/prop_base.h"

#include <string>

#include "frame/text_helpers.h"

namespace protocol::session {

uint64_t parseAtoi64(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
    ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  uint64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
    value = value * 10 + static_cast<uint64_t>(text[i] - '0');
  // The negation stays unsigned: "-5" gives ~5 + 1 = 2^64 - 5, which becomes -5 once a caller
  // casts it to a signed type.
  return negative ? ~value + 1 : value;
}

PropBase::PropBase(Userstore::IPropertyStore* store, uint32_t channelId, sox::Properties* pending)
    : channelId_(channelId), pending_(pending), store_(store) {}

bool PropBase::readText(uint16_t key, std::u16string& out) const {
  if (!store_)
    return false;
  Userstore::comptr<Userstore::IProperty> value;
  store_->getValue(value.out(), channelId_, key);
  if (!value)
    return false;
  out = value->value();
  return true;
}

bool PropBase::readUtf8(uint16_t key, std::string& out) const {
  std::u16string text;
  if (!readText(key, text))
    return false;
  out = WStringToString(text, kCodePageUtf8);
  return true;
}

std::u16string PropBase::getString(uint16_t key) const {
  std::u16string text;
  readText(key, text);
  return text;
}

int32_t PropBase::getUInt(uint16_t key, int32_t absent) const {
  std::string text;
  // A stored text that holds no number, even an empty one, counts as present: it gives 0, not
  // `absent`.
  return readUtf8(key, text) ? parseAtoi(text) : absent;
}

bool PropBase::getBool(uint16_t key, bool absent) const {
  return getUInt(key, absent ? 1 : 0) != 0;
}

int64_t PropBase::getInt64(uint16_t key) const {
  std::string text;
  return readUtf8(key, text) ? static_cast<int64_t>(parseAtoi64(text)) : 0;
}

int32_t PropBase::getIntDefault1(uint16_t key) const {
  return getUInt(key, 1);
}

bool PropBase::hasProperty(uint16_t key) const {
  return store_ && store_->hasValue(channelId_, key);
}

void PropBase::put(uint16_t key, std::string value) {
  // try_emplace leaves `value` unmoved when the key already exists, so it can still be compared
  // and moved below.
  auto [it, inserted] = pending_->props.try_emplace(key, std::move(value));
  if (!inserted && it->second != value)
    it->second = std::move(value);
}

void PropBase::drop(uint16_t key) {
  pending_->props.erase(key);
}

void PropBase::setString(uint16_t key, const std::u16string& text) {
  std::u16string stored;
  if (readText(key, stored) && stored == text)
    drop(key);
  else
    put(key, WStringToString(text, kCodePageUtf8));
}

void PropBase::setIntIfChanged(uint16_t key, int32_t value) {
  // With 5 stored and 7 pending, asking for 5 erases the 7 and leaves nothing pending for the key.
  if (value == getUInt(key, 0))
    drop(key);
  else
    setInt(key, value);
}

void PropBase::setInt(uint16_t key, int32_t value) {
  put(key, std::to_string(value));
}

void PropBase::setRawString(uint16_t key, const std::string& bytes) {
  put(key, bytes);
}

void PropBase::setBoolIfChanged(uint16_t key, bool value) {
  // The comparison is by truth, not by text: a stored "2" already reads as true, so setting true
  // puts nothing.
  if (value == getBool(key, false))
    drop(key);
  else
    put(key, value ? "1" : "0");
}

}  // namespace protocol::session
