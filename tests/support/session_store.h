// The host's per-channel data of a joined session, as tests seed it.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "userstore/comptr.h"
#include "userstore/store_admin.h"
#include "userstore/userstore.h"

namespace test {

// Puts properties of `channel` into the session-side property store of uid's channel data for
// sid (which the session's join created).
inline void putSessionProperties(uint32_t uid, uint32_t sid, uint32_t channel,
                                 const std::vector<std::pair<uint16_t, std::u16string>>& props) {
  Userstore::comptr<Userstore::IChannelData> data;
  Userstore::getUserData(uid)->getChannelData(data.out(), sid);
  Userstore::comptr<Userstore::IPropertyStore> store;
  data->getSessionStore(store.out());
  for (const auto& [key, value] : props)
    Userstore::admin::putProperty(store.get(), channel, key, value);
}

}  // namespace test
