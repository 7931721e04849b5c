// Reading and collecting the properties of one channel over a host property store.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "userstore/comptr.h"
#include "userstore/userstore.h"
#include "wire/properties.h"

namespace protocol::session {

// The number at the start of a text as the C library's atoi reads it: leading blanks, an optional
// sign, then decimal digits up to the first other character; 0 when no digit comes first. The
// value wraps modulo 2^64 (no undefined behaviour for any input); a 32-bit reader keeps its low
// 32 bits.
uint64_t parseAtoi64(std::string_view text);
inline int32_t parseAtoi(std::string_view text) {
  return static_cast<int32_t>(static_cast<uint32_t>(parseAtoi64(text)));
}

// The properties of one channel: reads go to the store, writes collect in the pending changes
// (UTF-8 texts, or raw bytes for key 261) until the owner sends them. The store itself is
// written only when the servers' update comes back.
class PropBase {
 public:
  // Takes a reference to the store; `pending` belongs to the same view and outlives this.
  PropBase(Userstore::IPropertyStore* store, uint32_t channelId, sox::Properties* pending);
  PropBase(const PropBase&) = delete;
  PropBase& operator=(const PropBase&) = delete;

  uint32_t getChannelId() const { return channelId_; }
  Userstore::IPropertyStore* getStore() const { return store_.get(); }
  const sox::Properties& pending() const { return *pending_; }

  // The stored UTF-16 text; empty when absent.
  std::u16string getString(uint16_t key) const;
  // The text as a number; `absent` when the store has no value.
  int32_t getUInt(uint16_t key, int32_t absent) const;
  bool getBool(uint16_t key, bool absent) const;
  // 64 bits; 0 when absent.
  int64_t getInt64(uint16_t key) const;
  // 1 when absent.
  int32_t getIntDefault1(uint16_t key) const;
  bool hasProperty(uint16_t key) const;

  // Writes. The "if changed" forms put a value only when it differs from the stored one (a text
  // whenever the key is absent; an absent number or flag counts as 0 or false); when it does not
  // differ, a change of the key still pending is dropped, so that the last value asked for is
  // the one that stays.
  void setString(uint16_t key, const std::u16string& text);
  void setIntIfChanged(uint16_t key, int32_t value);
  void setInt(uint16_t key, int32_t value);
  void setRawString(uint16_t key, const std::string& bytes);
  void setBoolIfChanged(uint16_t key, bool value);

 protected:
  // The stored text; false when absent.
  bool readText(uint16_t key, std::u16string& out) const;
  // The stored text as UTF-8; false when absent.
  bool readUtf8(uint16_t key, std::string& out) const;
  // Inserts, or replaces a pending value that differs.
  void put(uint16_t key, std::string value);
  void drop(uint16_t key);
  void clearPending() { pending_->props.clear(); }

 private:
  uint32_t channelId_;
  sox::Properties* pending_;
  Userstore::comptr<Userstore::IPropertyStore> store_;
};

}  // namespace protocol::session
