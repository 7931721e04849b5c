// Watching the local user record.
#pragma once

namespace protocol::uinfo {

// Told when the local user record changed, and once when watching starts.
class __attribute__((visibility("default"))) IUInfoWatcher {
 public:
  virtual void onUInfoChanged() = 0;  // 0

 protected:
  ~IUInfoWatcher() = default;
};

// The record's watch interface. Implementations derive from it virtually.
class __attribute__((visibility("default"))) IUInfoWatchBase {
 public:
  virtual void watch(IUInfoWatcher* watcher) = 0;   // 0
  virtual void revoke(IUInfoWatcher* watcher) = 0;  // 1

 protected:
  ~IUInfoWatchBase() = default;
};

}  // namespace protocol::uinfo
