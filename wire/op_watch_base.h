// The module's side of the operation watchers: the slots behind every IOperatorWatchBase.
#pragma once

#include <cstddef>
#include <cstdint>

#include "protocol/ioperator_watcher.h"

namespace protocol {

// Ten operation-watcher slots. No lock: everything happens on the user-interface thread.
//
// watch() scans from the first slot and stops at the first empty one, so a watcher that sits
// in a later slot is not seen there: after a revoke has freed an earlier slot, watching a
// registered watcher again stores it twice, and it is then told of every failure twice.
class OpWatchBaseImp : public virtual IOperatorWatchBase {
 public:
  static constexpr std::size_t kSlots = 10;

  OpWatchBaseImp() = default;
  OpWatchBaseImp(const OpWatchBaseImp&) = delete;
  OpWatchBaseImp& operator=(const OpWatchBaseImp&) = delete;

  void watch(IOperatorWatcher* watcher) override;
  void revoke(IOperatorWatcher* watcher) override;

  // onOperatorFailed(kind, resCode) on every watcher, in slot order.
  void notifyFailure(int32_t kind, uint32_t resCode);

 private:
  IOperatorWatcher* slots_[kSlots] = {};
};

}  // namespace protocol
