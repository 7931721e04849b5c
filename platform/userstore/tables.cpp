/*
 * Duplicates channel objects and user infos by building a new counted object from the current
 * fields and passing it out through the caller's pointer.
 */
#include "platform/userstore/tables.h"

namespace Userstore::detail {

void ChannelObjectImpl::copy(IChannelObject** out) {
  handOutNew<IChannelObject>(out, new ChannelObjectImpl(f_));
}

void UserInfoImpl::copy(IUserInfo** out) {
  handOutNew<IUserInfo>(out, new UserInfoImpl(f_));
}

}  // namespace Userstore::detail
