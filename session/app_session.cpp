/*
 * Forwards calls made through the app link to the session it was built with, keeping no state of
 * its own. App and app-list notices go through the session's `forEach`, which takes the watcher
 * method and its arguments.
 */
#include "session/app_session.h"

#include "session/session_imp.h"

namespace protocol::session {

uint32_t SessionAppLink::getSid() const {
  return session_->getSid();
}

uint32_t SessionAppLink::getUid() const {
  return session_->getUid();
}

bool SessionAppLink::send(uint32_t uri, const sox::Marshallable& packet) {
  return session_->send(uri, packet);
}

void SessionAppLink::notifyAppAdded(const AppInfo& app) {
  session_->forEach(&ISessionWatcher::onAppAdded, app);
}

void SessionAppLink::notifyAppsAddedByManager(const AddAppsResult& result) {
  session_->forEach(&ISessionWatcher::onAppsAdded, result);
}

void SessionAppLink::notifyAppRemoved(uint32_t appId, bool flag, const std::u16string& name) {
  session_->forEach(&ISessionWatcher::onAppRemoved, appId, flag, name);
}

void SessionAppLink::notifyAppsRemovedByManager(const DelAppsResult& result) {
  session_->forEach(&ISessionWatcher::onAppsRemoved, result);
}

// Unlike the other notices, app data goes through the session's own `notifyAppData`, not through
// `forEach` here.
void SessionAppLink::notifyAppData(uint32_t appId, const std::string& data) {
  session_->notifyAppData(appId, data);
}

}  // namespace protocol::session
