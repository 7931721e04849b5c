// The module's network event pump: the one event handler of every connection the module opens.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "platform/os/window.h"
#include "sockhub/sockhub.h"

namespace protocol {

namespace channel {
class IConnectionBase;
class IAudioHandlerManager;
}  // namespace channel

// Takes every network event on the network thread and delivers it to the link that owns its
// connection on the user-interface thread (the thread that created the pump), in arrival order.
// Two kinds of packet are handled on the network thread as they arrive: a media-proxy ping
// answer is stamped with its receive time, and voice on a voice-routed connection goes straight
// to the audio target.
class WinEventHandler : public core::Sockhub::IEventHandler {
 public:
  // The message that wakes the user-interface thread to drain the queue.
  static constexpr uint32_t kNetEventMsg = 37889;

  WinEventHandler();
  // Call after UnregEvHandler: releases whatever is still queued. The links are not owned.
  ~WinEventHandler() override;
  WinEventHandler(const WinEventHandler&) = delete;
  WinEventHandler& operator=(const WinEventHandler&) = delete;

  // Network thread. Takes ownership of ev.packet. Always returns 0.
  int32_t OnEvent(core::Sockhub::CNetEvent ev) override;

  // Delivers every queued event to its link (message kNetEventMsg). Returns 0.
  int OnData();

  // Registers the link that owns a connection; an id already present is logged and replaced.
  void addLink(int32_t connId, channel::IConnectionBase* link);
  // Forgets a connection's link and its voice route.
  void removeLink(int32_t connId);
  channel::IConnectionBase* findLink(int32_t connId) const;
  // Voice of this connection goes to the audio target under the session `sid` (0 = none).
  void addVoiceRoute(int32_t connId, uint32_t sid);
  // The target of the voice fast path, or null. Set before the first connection opens and
  // cleared only after UnregEvHandler.
  void setAudioHandlerManager(channel::IAudioHandlerManager* manager);

  // Network thread. A media-proxy ping answer (815|2) becomes its timed form (840|2) with the
  // receive time appended; the old packet is released and the new one returned. Any other
  // packet comes back unchanged.
  static core::Sockhub::Packet* stampPingRes(core::Sockhub::Packet* packet);
  // Network thread. True when the packet is voice on a voice-routed connection and was handed
  // to the audio target; the caller still owns and releases it.
  bool dispatchVoice(const core::Sockhub::Packet* packet, int32_t connId);

 private:
  void deliver(const core::Sockhub::CNetEvent& ev);

  os::Window window_;
  os::WindowHandle windowHandle_ = os::kNoWindow;  // posted to from the network thread

  // User-interface thread only; no lock.
  std::map<int32_t, channel::IConnectionBase*> links_;

  std::mutex queueLock_;
  std::vector<core::Sockhub::CNetEvent> queue_;  // guarded by queueLock_; each owns its packet

  std::mutex routeLock_;
  std::map<int32_t, uint32_t> voiceRoutes_;  // guarded by routeLock_; written on the UI thread

  std::atomic<channel::IAudioHandlerManager*> audioManager_{nullptr};
};

}  // namespace protocol
