// The channel's network object: relay-path stores and the network status object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "platform/userstore/counted.h"
#include "userstore/userstore.h"

namespace Userstore::detail {

// Relay-path results arrive with every probe round for as long as the channel is
// joined; the stores keep the most recent ones.
inline constexpr size_t kMaxPathRtts = 1024;
// Counts distinct keys: storing a 1025th evicts the one whose last store is longest ago.
inline constexpr size_t kMaxPaths = 1024;
// Sum of a path that has not been measured: every measured sum is below it.
inline constexpr uint32_t kUnmeasuredPathSum = 0xFFFFFFFFu;

// Plain values used by both the store and the path objects; copying one copies both hop lists,
// which keeps the two independent.
struct PathValues {
  uint32_t sum = 0;
  std::vector<uint64_t> hopKeys;
  std::vector<uint32_t> hopValues;
};

// A path detached from any store: its setters change this object alone, and a changed path must go
// through PathStoreImpl::store again to be kept.
class PathImpl final : public Counted<IPath> {
 public:
  explicit PathImpl(PathValues v) : v_(std::move(v)) {}

  uint32_t sum() const override { return v_.sum; }
  void getHopKeys(std::vector<uint64_t>& out) const override { out = v_.hopKeys; }
  void getHopValues(std::vector<uint32_t>& out) const override { out = v_.hopValues; }
  void setSum(uint32_t sum) override { v_.sum = sum; }
  void setHopKeys(const std::vector<uint64_t>& keys) override { v_.hopKeys = keys; }
  void setHopValues(const std::vector<uint32_t>& values) override { v_.hopValues = values; }

 private:
  PathValues v_;
};

// Recorded sums in arrival order, duplicates included. The 1025th record pushes out the first, so
// getValues returns at most 1024, oldest first.
class PathRttStoreImpl final : public Counted<IPathRttStore> {
 public:
  void refresh() override;
  void record(uint32_t sum) override;
  void getValues(std::vector<uint32_t>& out) const override;

  uint32_t refreshes() const { return refreshes_; }

 private:
  std::deque<uint32_t> values_;
  uint32_t refreshes_ = 0;
};

class PathStoreImpl final : public Counted<IPathStore> {
 public:
  void refresh() override;
  void store(uint64_t key, IPath* path) override;
  void get(IPath** out, uint64_t key) override;
  void list(IPathList** out) override;

  uint32_t refreshes() const { return refreshes_; }

 private:
  struct Entry {
    PathValues values;
    uint64_t stored = 0;  // when it was last stored, in store() calls
  };
  // Scans all entries for the lowest stored number. The map must not be empty, since begin() is
  // dereferenced; store calls this only right after adding an entry.
  void dropOldest();

  std::map<uint64_t, Entry> paths_;
  // Not reset by refresh, so the numbers keep rising and no two entries share one.
  uint64_t stores_ = 0;
  uint32_t refreshes_ = 0;
};

// Keeps the last value written and the number of writes. The counters tell a setting never written
// from one written with its default, 0 or an empty address; writing the same value again counts
// too.
class NetworkStatusImpl final : public Counted<INetworkStatus> {
 public:
  void setUdpMedia(uint8_t udpMedia) override {
    udpMedia_ = udpMedia;
    ++udpMediaWrites_;
  }
  void setMediaProxy(const std::string& utf8Address) override {
    mediaProxy_ = utf8Address;
    ++mediaProxyWrites_;
  }

  uint8_t udpMedia() const { return udpMedia_; }
  const std::string& mediaProxy() const { return mediaProxy_; }
  uint32_t udpMediaWrites() const { return udpMediaWrites_; }
  uint32_t mediaProxyWrites() const { return mediaProxyWrites_; }

 private:
  uint8_t udpMedia_ = 0;
  std::string mediaProxy_;
  uint32_t udpMediaWrites_ = 0;
  uint32_t mediaProxyWrites_ = 0;
};

// Creates its three parts once and owns a reference to each. Each getter hands out the same object
// with an added reference, so callers see each other's changes and a part they hold can outlive
// this object.
class NetworkImpl final : public Counted<INetwork> {
 public:
  NetworkImpl();

  void getPathRtts(IPathRttStore** out) override { handOut<IPathRttStore>(out, rtts_.get()); }
  void getPathStore(IPathStore** out) override { handOut<IPathStore>(out, paths_.get()); }
  void getNetworkStatus(INetworkStatus** out) override {
    handOut<INetworkStatus>(out, status_.get());
  }

 private:
  comptr<PathRttStoreImpl> rtts_;
  comptr<PathStoreImpl> paths_;
  comptr<NetworkStatusImpl> status_;
};

}  // namespace Userstore::detail
