// The process-wide registry of users and their user data.
#pragma once

#include <cstdint>

#include "platform/userstore/user_data.h"
#include "userstore/comptr.h"

namespace Userstore::detail {

// Any thread.
comptr<UserDataImpl> findUser(uint32_t uid);
comptr<UserDataImpl> addUser(uint32_t uid);
void removeUser(uint32_t uid);
void removeAllUsers();

}  // namespace Userstore::detail
