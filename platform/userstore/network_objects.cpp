/*
 * Keeps a bounded number of the most recent relay-path results in memory. Callers reach both
 * stores through the network object, write with record and store, and read copies back. A path
 * goes in by value and comes out as a fresh object, so changing either one later leaves the store
 * alone. Refresh empties a store and counts the call.
 */
#include "platform/userstore/network_objects.h"

namespace Userstore::detail {

void PathRttStoreImpl::refresh() {
  values_.clear();
  ++refreshes_;
}

void PathRttStoreImpl::record(uint32_t sum) {
  values_.push_back(sum);
  if (values_.size() > kMaxPathRtts)
    values_.pop_front();
}

void PathRttStoreImpl::getValues(std::vector<uint32_t>& out) const {
  out.assign(values_.begin(), values_.end());
}

void PathStoreImpl::refresh() {
  paths_.clear();
  ++refreshes_;
}

void PathStoreImpl::store(uint64_t key, IPath* path) {
  if (path == nullptr)
    return;
  Entry& e = paths_[key];
  e.values.sum = path->sum();
  path->getHopKeys(e.values.hopKeys);
  path->getHopValues(e.values.hopValues);
  // Storing a key again renews its age: after A, B, A the numbers are A=3 and B=2, so B is dropped
  // first.
  e.stored = ++stores_;
  if (paths_.size() > kMaxPaths)
    dropOldest();
}

void PathStoreImpl::dropOldest() {
  auto oldest = paths_.begin();
  for (auto it = paths_.begin(); it != paths_.end(); ++it) {
    if (it->second.stored < oldest->second.stored)
      oldest = it;
  }
  paths_.erase(oldest);
}

void PathStoreImpl::get(IPath** out, uint64_t key) {
  auto it = paths_.find(key);
  PathValues v;
  if (it != paths_.end()) {
    v = it->second.values;
  } else {
    // An unknown key still yields an object, with no hops and the unmeasured sum.
    v.sum = kUnmeasuredPathSum;
  }
  handOutNew<IPath>(out, new PathImpl(std::move(v)));
}

void PathStoreImpl::list(IPathList** out) {
  std::vector<comptr<IPath>> items;
  items.reserve(paths_.size());
  for (const auto& [key, e] : paths_)
    items.push_back(comptr<IPath>::adopt(new PathImpl(e.values)));
  handOutNew<IPathList>(out, new ListImpl<IPath>(std::move(items)));
}

NetworkImpl::NetworkImpl()
    : rtts_(comptr<PathRttStoreImpl>::adopt(new PathRttStoreImpl)),
      paths_(comptr<PathStoreImpl>::adopt(new PathStoreImpl)),
      status_(comptr<NetworkStatusImpl>::adopt(new NetworkStatusImpl)) {}

}  // namespace Userstore::detail
