// The host's user-data store: per user the channel data of every joined channel and
// the ISP test addresses; per channel a user table, a channel table, two channel
// property stores and a network object.
//
// Every object is reference counted (comptr.h). Every operation that hands out an
// object writes an out-reference to *out, or nullptr when there is none; the caller
// releases it (normally by letting a comptr adopt it: `ud->getChannelData(p.out(), sid)`).
// Operations that take an object borrow it: a store that keeps it takes its own
// reference or a copy of its values.
//
// Virtual operations are declared in slot order; slots the module does not use are
// kept as unusedN() so that the numbering stays the same. Every call is made on the
// user-interface thread; only getUserData() and the reference counts may be used
// from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "userstore/comptr.h"

namespace Userstore {

// Parent of a channel directly under the top channel, and the sub-channel of a user
// that sits in none.
inline constexpr uint32_t kNoParent = 0xFFFFFFFFu;
inline constexpr uint32_t kNoSubChannel = 0xFFFFFFFFu;

// VIP properties of a user: 16-bit key to byte string.
using VipProps = std::map<uint16_t, std::string>;

// One ISP test address: the ISP and its IPv4 address in network byte order.
struct IspAddress {
  uint32_t ispId = 0;
  uint32_t ip = 0;
  friend bool operator==(const IspAddress&, const IspAddress&) = default;
};

// A snapshot of objects, taken when the list was made.
template <class T>
class USERSTORE_API IList : public IRefCounted {
 public:
  virtual uint32_t count() const = 0;              // 3
  virtual void item(T** out, uint32_t index) = 0;  // 4: nullptr past the end
 protected:
  ~IList() = default;
};

// A table of objects by 32-bit id (users by uid, channels by channel id), listed in
// ascending id. An object stored under an id takes that id as its own.
template <class T>
class USERSTORE_API ITable : public IRefCounted {
 public:
  virtual void add(uint32_t id, T* object) = 0;         // 3: replaces one stored under id
  virtual bool remove(uint32_t id) = 0;                 // 4: whether one was stored
  virtual uint32_t count() const = 0;                   // 5
  virtual bool contains(uint32_t id) const = 0;         // 6
  virtual void get(T** out, uint32_t id) = 0;           // 7: nullptr when absent
  virtual void create(T** out) = 0;                     // 8: a new empty object, not added
  virtual void createWithId(T** out, uint32_t id) = 0;  // 9: a new object with its id set
  virtual void unused10() {}                            // 10
  virtual void list(IList<T>** out) = 0;                // 11: every object, ascending id
 protected:
  ~ITable() = default;
};

// One channel of the channel table. Every value defaults to 0 or empty.
class USERSTORE_API IChannelObject : public IRefCounted {
 public:
  virtual uint32_t id() const = 0;                       // 3
  virtual uint32_t parent() const = 0;                   // 4: kNoParent under the top channel
  virtual std::u16string name() const = 0;               // 5
  virtual bool flag() const = 0;                         // 6
  virtual uint32_t order() const = 0;                    // 7
  virtual void copy(IChannelObject** out) = 0;           // 8: an editable copy
  virtual void unused9() {}                              // 9
  virtual void setParent(uint32_t parent) = 0;           // 10
  virtual void setName(const std::u16string& name) = 0;  // 11
  virtual void setFlag(bool flag) = 0;                   // 12
  virtual void setOrder(uint32_t order) = 0;             // 13
 protected:
  ~IChannelObject() = default;
};

// One user of the user table. Every value defaults to 0 or empty.
class USERSTORE_API IUserInfo : public IRefCounted {
 public:
  virtual uint32_t uid() const = 0;                      // 3
  virtual void unused4() {}                              // 4
  virtual bool complete() const = 0;                     // 5: false for a placeholder
  virtual uint32_t subChannel() const = 0;               // 6: kNoSubChannel for none
  virtual uint32_t extraValue1() const = 0;              // 7
  virtual uint32_t extraValue2() const = 0;              // 8
  virtual uint32_t iconValue0() const = 0;               // 9: icon value of kind 0
  virtual uint32_t iconValue1() const = 0;               // 10: icon value of kind 1
  virtual uint8_t byteAttr() const = 0;                  // 11
  virtual std::u16string nick() const = 0;               // 12
  virtual std::u16string sign() const = 0;               // 13
  virtual bool userFlag() const = 0;                     // 14
  virtual bool mobileFlag() const = 0;                   // 15
  virtual bool vipOnly() const = 0;                      // 16
  virtual void getVipProps(VipProps& out) const = 0;     // 17: replaces out with a copy
  virtual void unused18() {}                             // 18
  virtual uint8_t vipLevel() const = 0;                  // 19
  virtual uint32_t vipValue() const = 0;                 // 20
  virtual void unused21() {}                             // 21
  virtual void copy(IUserInfo** out) = 0;                // 22: an editable copy
  virtual void setUid(uint32_t uid) = 0;                 // 23
  virtual void setServiceValue(uint32_t value) = 0;      // 24
  virtual void setComplete(bool complete) = 0;           // 25
  virtual void setSubChannel(uint32_t subChannel) = 0;   // 26
  virtual void setExtraValue1(uint32_t value) = 0;       // 27
  virtual void setExtraValue2(uint32_t value) = 0;       // 28
  virtual void setIconValue0(uint32_t value) = 0;        // 29
  virtual void setIconValue1(uint32_t value) = 0;        // 30
  virtual void setByteAttr(uint8_t value) = 0;           // 31
  virtual void setNick(const std::u16string& nick) = 0;  // 32
  virtual void setSign(const std::u16string& sign) = 0;  // 33
  virtual void setUserFlag(bool flag) = 0;               // 34
  virtual void setMobileFlag(bool flag) = 0;             // 35
  virtual void setVipProps(const VipProps& props) = 0;   // 36
  virtual void unused37() {}                             // 37
  virtual void unused38() {}                             // 38
  virtual void unused39() {}                             // 39
  virtual void unused40() {}                             // 40
  virtual void setVipOnly(bool vipOnly) = 0;             // 41
  virtual void setVipLevel(uint8_t level) = 0;           // 42
  virtual void setVipValue(uint32_t value) = 0;          // 43
 protected:
  ~IUserInfo() = default;
};

using IUserTable = ITable<IUserInfo>;
using IChannelTable = ITable<IChannelObject>;
using IUserInfoList = IList<IUserInfo>;
using IChannelObjectList = IList<IChannelObject>;

// A channel property: (channel id, 16-bit key, UTF-16 value). The same object serves
// as the property to put, as an item of a channel's list and as the value object of a
// lookup; the ones a store hands out are copies, unaffected by later puts.
class USERSTORE_API IProperty : public IRefCounted {
 public:
  virtual void unused3() {}          // 3
  virtual uint16_t key() const = 0;  // 4
  // 5: the text, valid until the object is released or its value is set again.
  virtual const std::u16string& value() const = 0;
  virtual void unused6() {}                                // 6
  virtual void setChannelId(uint32_t channelId) = 0;       // 7
  virtual void setKey(uint16_t key) = 0;                   // 8
  virtual void setValue(const std::u16string& value) = 0;  // 9
 protected:
  ~IProperty() = default;
};

using IPropertyList = IList<IProperty>;

// Channel properties: per channel id a map from 16-bit key to UTF-16 text. A channel
// is known once a property has been put for it.
class USERSTORE_API IPropertyStore : public IRefCounted {
 public:
  virtual void createProperty(IProperty** out) = 0;  // 3: a new empty property
  virtual void unused4() {}                          // 4
  // 5: stores the property's key and value under channelId (the property's own
  // channel id is not used), replacing a value stored under the same key.
  virtual void put(uint32_t channelId, IProperty* property) = 0;
  virtual void unused6() {}                                           // 6
  virtual void unused7() {}                                           // 7
  virtual bool hasValue(uint32_t channelId, uint16_t key) const = 0;  // 8
  virtual bool hasChannel(uint32_t channelId) const = 0;              // 9
  // 10: the channel's properties in ascending key; an empty list for an unknown channel.
  virtual void listProperties(IPropertyList** out, uint32_t channelId) = 0;
  // 11: a copy of the stored value, nullptr when absent.
  virtual void getValue(IProperty** out, uint32_t channelId, uint16_t key) = 0;

 protected:
  ~IPropertyStore() = default;
};

// Round-trip sums of relay paths, as recorded.
class USERSTORE_API IPathRttStore : public IRefCounted {
 public:
  virtual void refresh() = 0;                                    // 3: forgets the recorded values
  virtual void record(uint32_t sum) = 0;                         // 4
  virtual void getValues(std::vector<uint32_t>& out) const = 0;  // 5: replaces out
 protected:
  ~IPathRttStore() = default;
};

// One relay path: its summed round trip and the key and value of each hop.
class USERSTORE_API IPath : public IRefCounted {
 public:
  virtual uint32_t sum() const = 0;                                    // 3
  virtual void getHopKeys(std::vector<uint64_t>& out) const = 0;       // 4: replaces out
  virtual void getHopValues(std::vector<uint32_t>& out) const = 0;     // 5: replaces out
  virtual void unused6() {}                                            // 6
  virtual void setSum(uint32_t sum) = 0;                               // 7
  virtual void setHopKeys(const std::vector<uint64_t>& keys) = 0;      // 8
  virtual void setHopValues(const std::vector<uint32_t>& values) = 0;  // 9
 protected:
  ~IPath() = default;
};

using IPathList = IList<IPath>;

// Relay paths by 64-bit key.
class USERSTORE_API IPathStore : public IRefCounted {
 public:
  virtual void refresh() = 0;                         // 3: forgets the stored paths
  virtual void store(uint64_t key, IPath* path) = 0;  // 4: stores a copy under key
  virtual void unused5() {}                           // 5
  virtual void unused6() {}                           // 6
  // 7: a copy of the path stored under key; for an unknown key a new path without hops
  // whose sum is 0xFFFFFFFF, so that any measured sum is below it.
  virtual void get(IPath** out, uint64_t key) = 0;
  virtual void list(IPathList** out) = 0;  // 8: every path, ascending key
 protected:
  ~IPathStore() = default;
};

// What the module reports about the channel's network.
class USERSTORE_API INetworkStatus : public IRefCounted {
 public:
  virtual void unused3() {}  // 3
  virtual void unused4() {}  // 4
  // 5: 1 while voice runs over a logged-in UDP media link.
  virtual void setUdpMedia(uint8_t udpMedia) = 0;
  virtual void setMediaProxy(const std::string& utf8Address) = 0;  // 6
 protected:
  ~INetworkStatus() = default;
};

// The channel's network object: the relay-path stores and the status object. Each call
// hands out a new reference to the same object.
class USERSTORE_API INetwork : public IRefCounted {
 public:
  virtual void getPathRtts(IPathRttStore** out) = 0;        // 3
  virtual void getPathStore(IPathStore** out) = 0;          // 4
  virtual void getNetworkStatus(INetworkStatus** out) = 0;  // 5
 protected:
  ~INetwork() = default;
};

// The data of one joined channel. Each call hands out a new reference to the same object.
class USERSTORE_API IChannelData : public IRefCounted {
 public:
  virtual void unused3() {}                                // 3
  virtual void unused4() {}                                // 4
  virtual void getUserTable(IUserTable** out) = 0;         // 5
  virtual void getChannelTable(IChannelTable** out) = 0;   // 6
  virtual void getSessionStore(IPropertyStore** out) = 0;  // 7: session-side properties
  virtual void getServiceStore(IPropertyStore** out) = 0;  // 8: service-side properties
  virtual void getNetwork(INetwork** out) = 0;             // 9
 protected:
  ~IChannelData() = default;
};

// The ISP test addresses of a user.
class USERSTORE_API IIspList : public IRefCounted {
 public:
  virtual void unused3() {}                                           // 3
  virtual void unused4() {}                                           // 4
  virtual void getAddresses(std::vector<IspAddress>& out) const = 0;  // 5: replaces out
 protected:
  ~IIspList() = default;
};

// The data the host keeps for one user.
class USERSTORE_API IUserData : public IRefCounted {
 public:
  // 3: the channel data of sid, created when there is none yet.
  virtual void createChannelData(IChannelData** out, uint32_t sid) = 0;
  // 4: moves the channel data from oldId to newId, replacing any stored under newId.
  virtual void rekeyChannelData(uint32_t oldId, uint32_t newId) = 0;
  // 5: forgets the channel data of sid (holders of a reference keep the object).
  virtual void dropChannelData(uint32_t sid) = 0;
  // 6: the channel data of sid, nullptr when there is none.
  virtual void getChannelData(IChannelData** out, uint32_t sid) = 0;
  virtual void unused7() {}  // 7
  // 8: the ISP test addresses, nullptr when the host has none for the user.
  virtual void getIspList(IIspList** out) = 0;

 protected:
  ~IUserData() = default;
};

// The user data of uid; empty when the host has none. Any thread.
USERSTORE_API comptr<IUserData> getUserData(uint32_t uid);

}  // namespace Userstore
