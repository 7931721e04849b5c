/*
 * Holds the one process-wide count that Counted's constructor and destructor adjust.
 */
#include "platform/userstore/counted.h"

namespace Userstore::detail {

std::atomic<size_t>& liveObjects() {
  static std::atomic<size_t> count{0};
  return count;
}

}  // namespace Userstore::detail
