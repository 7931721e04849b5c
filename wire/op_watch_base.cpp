/*
 * Fans failures out to watchers held in a fixed slot array; once ten are stored, watch() ignores a
 * new one.
 */
#include "wire/op_watch_base.h"

namespace protocol {

void OpWatchBaseImp::watch(IOperatorWatcher* watcher) {
  for (IOperatorWatcher*& slot : slots_) {
    if (slot == watcher)
      return;
    if (slot == nullptr) {
      slot = watcher;
      return;
    }
  }
}

void OpWatchBaseImp::revoke(IOperatorWatcher* watcher) {
  // The scan goes on after a match, so a watcher stored twice is fully removed.
  for (IOperatorWatcher*& slot : slots_) {
    if (slot == watcher)
      slot = nullptr;
  }
}

void OpWatchBaseImp::notifyFailure(int32_t kind, uint32_t resCode) {
  for (IOperatorWatcher* slot : slots_) {
    if (slot != nullptr)
      slot->onOperatorFailed(kind, resCode);
  }
}

}  // namespace protocol
