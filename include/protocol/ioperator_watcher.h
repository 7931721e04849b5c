// Operation watchers: the host hears through them that a request of the session or of a list
// was refused.
#pragma once

#include <cstdint>

namespace protocol {

// The host's watcher of refused operations.
class __attribute__((visibility("default"))) IOperatorWatcher {
 public:
  virtual void onOperatorFailed(int32_t kind, uint32_t resCode) = 0;  // 0

 protected:
  ~IOperatorWatcher() = default;
};

// The watch interface of operation watchers. Interfaces that offer it derive from it virtually.
class __attribute__((visibility("default"))) IOperatorWatchBase {
 public:
  virtual void watch(IOperatorWatcher* watcher) = 0;   // 0
  virtual void revoke(IOperatorWatcher* watcher) = 0;  // 1

 protected:
  ~IOperatorWatchBase() = default;
};

}  // namespace protocol
