// The local video process of one app id, as the host drives it: its packets travel as app data
// between it and the module (watcher slot 36 from the module, ISession slot 46 back).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace sessionhost {

// User-interface thread only.
class LocalVideoProcess {
 public:
  virtual ~LocalVideoProcess() = default;
  // Reports the video service ready, at a code rate or without one.
  virtual void start(std::optional<uint32_t> codeRate) = 0;
  // One packet the module sent for the process, header included.
  virtual void onData(const std::string& packet) = 0;
  // What the process sends on its own.
  virtual void setReceiving(bool on) = 0;
  virtual void setSending(bool on) = 0;
  virtual void sendStreamId(uint64_t streamId) = 0;
  virtual void requestJitter(uint32_t value) = 0;
  virtual void refetch() = 0;
  virtual void sendStats() = 0;
  // "video 90052: ready, receiving, stream 7-1, proxies 1, relayed N, returned N".
  virtual std::string statusLine() const = 0;
};

// Receives each framed packet for the module, or each line the process writes; called inside
// the process's own calls.
using LocalVideoOutput = std::function<void(const std::string&)>;
// Creates the process of an app id; null when this build has none.
using LocalVideoFactory = std::function<std::unique_ptr<LocalVideoProcess>(
    uint32_t appId, LocalVideoOutput toModule, LocalVideoOutput lines)>;

// The stand-in process of the simulator library; null when the build has no simulator.
std::unique_ptr<LocalVideoProcess> startLocalVideoProcess(uint32_t appId, LocalVideoOutput toModule,
                                                          LocalVideoOutput lines);

}  // namespace sessionhost
