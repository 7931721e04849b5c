// Seeding and inspection of the in-memory user-data store, for the host application
// and for tests. The module never uses this header: it sees only userstore.h.
//
// Functions that take an object of the store accept any pointer the store handed
// out; given an object of another implementation they do nothing and return empty
// values. Users are kept in a process-wide registry guarded by a lock; the objects
// themselves are used from one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "userstore/comptr.h"
#include "userstore/userstore.h"

namespace Userstore::admin {

// --- users ------------------------------------------------------------------------

// Registers uid (getUserData then finds it) and returns its user data; an existing
// user is returned unchanged.
USERSTORE_API comptr<IUserData> addUser(uint32_t uid);
// Forgets uid; references already handed out stay valid.
USERSTORE_API void removeUser(uint32_t uid);
// Forgets every user (a test's tear-down; then liveObjectCount() shows leaks).
USERSTORE_API void removeAllUsers();
USERSTORE_API bool hasUser(uint32_t uid);

// Gives uid an ISP list with these addresses (an empty list is a list); false when uid
// is not registered.
USERSTORE_API bool setIspList(uint32_t uid, const std::vector<IspAddress>& addresses);
// Takes the ISP list away again, so that slot 8 gives none.
USERSTORE_API void clearIspList(uint32_t uid);

// The sids that uid's user data holds channel data for, ascending.
USERSTORE_API std::vector<uint32_t> channelDataIds(uint32_t uid);

// Objects of the store alive in the process: every user data, table, object, list and
// store, whether held by the registry or by a reference.
USERSTORE_API size_t liveObjectCount();

// --- tables -----------------------------------------------------------------------

struct ChannelFields {
  uint32_t id = 0;
  uint32_t parent = 0;
  std::u16string name;
  bool flag = false;
  uint32_t order = 0;
  friend bool operator==(const ChannelFields&, const ChannelFields&) = default;
};

struct UserInfoFields {
  uint32_t uid = 0;
  bool complete = false;
  uint32_t subChannel = 0;
  uint32_t extraValue1 = 0;
  uint32_t extraValue2 = 0;
  uint32_t iconValue0 = 0;
  uint32_t iconValue1 = 0;
  uint8_t byteAttr = 0;
  std::u16string nick;
  std::u16string sign;
  bool userFlag = false;
  bool mobileFlag = false;
  bool vipOnly = false;
  VipProps vipProps;
  uint8_t vipLevel = 0;
  uint32_t vipValue = 0;
  uint32_t serviceValue = 0;  // set only through slot 24; no getter slot
  friend bool operator==(const UserInfoFields&, const UserInfoFields&) = default;
};

USERSTORE_API ChannelFields readChannel(IChannelObject* channel);
USERSTORE_API UserInfoFields readUserInfo(IUserInfo* info);
// Creates an object with these values and adds it under its id (replacing).
USERSTORE_API void addChannel(IChannelTable* table, const ChannelFields& fields);
USERSTORE_API void addUserInfo(IUserTable* table, const UserInfoFields& fields);
// Every object of the table, in ascending id.
USERSTORE_API std::map<uint32_t, ChannelFields> channels(IChannelTable* table);
USERSTORE_API std::map<uint32_t, UserInfoFields> userInfos(IUserTable* table);

// --- property stores --------------------------------------------------------------

USERSTORE_API void putProperty(IPropertyStore* store, uint32_t channelId, uint16_t key,
                               const std::u16string& value);
// The channel's properties; empty for an unknown channel.
USERSTORE_API std::map<uint16_t, std::u16string> properties(IPropertyStore* store,
                                                            uint32_t channelId);
// The channels the store knows, ascending.
USERSTORE_API std::vector<uint32_t> propertyChannels(IPropertyStore* store);

// --- network object ---------------------------------------------------------------

struct NetworkStatusState {
  uint8_t udpMedia = 0;
  std::string mediaProxy;  // UTF-8
  uint32_t udpMediaWrites = 0;
  uint32_t mediaProxyWrites = 0;
};

USERSTORE_API NetworkStatusState networkStatus(INetworkStatus* status);
// How often refresh() was called on a relay-path store.
USERSTORE_API uint32_t refreshCount(IPathRttStore* store);
USERSTORE_API uint32_t refreshCount(IPathStore* store);

}  // namespace Userstore::admin
