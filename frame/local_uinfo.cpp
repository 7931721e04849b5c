/*
 * Copies the host's login and user messages field by field into the object; the change notice
 * carries no values, so watchers read them back through the getters.
 */
#include "frame/local_uinfo.h"

#include <algorithm>
#include <iterator>

#include "protocol/host_msgs.h"

namespace protocol::uinfo {

void ModuleLocalUInfo::watch(IUInfoWatcher* watcher) {
  if (watcher == nullptr)
    return;
  WatchHelper::watch(watcher);
  // Only the newcomer is called, possibly before any host message, when the fields still hold
  // their defaults.
  watcher->onUInfoChanged();
}

void ModuleLocalUInfo::revoke(IUInfoWatcher* watcher) {
  WatchHelper::revoke(watcher);
}

void ModuleLocalUInfo::setLoginInfo(const HostMsg_LoginInfo& info) {
  uid_ = info.uid;
  loginInt1_ = info.loginInt1;
  loginInt2_ = info.loginInt2;
  loginStr1_ = info.loginStr1;
  loginStr2_ = info.loginStr2;
  loginStr3_ = info.loginStr3;
  loginStr4_ = info.loginStr4;
  loginStr5_ = info.loginStr5;
}

void ModuleLocalUInfo::setUserInfo(const HostMsg_UserInfo& info) {
  infoStr1_ = info.infoStr1;
  infoStr2_ = info.infoStr2;
  infoStr3_ = info.infoStr3;
  infoStr4_ = info.infoStr4;
  infoInt_ = info.infoInt;
  // The source's length sets the count, so it must not exceed the six elements of moreInts_.
  std::copy(std::begin(info.moreInts), std::end(info.moreInts), std::begin(moreInts_));
  infoInt2_ = info.infoInt2;
  std::copy(std::begin(info.lastInts), std::end(info.lastInts), std::begin(lastInts_));
  // Comes last so that watchers never see a half-copied update.
  forEach(&IUInfoWatcher::onUInfoChanged);
}

}  // namespace protocol::uinfo
