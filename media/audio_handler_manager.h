// The voice receive path of the module: one audio handler per session with an audio sink.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "media/audio_handler.h"
#include "platform/os/lock.h"
#include "transport/audio_handler_manager_iface.h"

namespace protocol::session {

class IAudioOwner;
class IAudioSink;

// Owned by the session manager, which hands it to the network event pump. Voice arrives here on
// the network thread and is delivered through the handler of the link's sid while the manager
// lock is held, so no handler is deleted or changed while a packet goes through it.
//
// The manager lock is taken on the manager's own paths only, never under another lock; the
// sender lock may be taken under it (the transfer setters). The host's sink runs under it and
// must not call back into the module: a change of sink from inside a delivery is refused.
class AudioHandlerManager final : public channel::IAudioHandlerManager {
 public:
  AudioHandlerManager() = default;
  // Deletes every handler left (user-interface thread).
  ~AudioHandlerManager() override;
  AudioHandlerManager(const AudioHandlerManager&) = delete;
  AudioHandlerManager& operator=(const AudioHandlerManager&) = delete;

  // Network thread, or the user-interface thread for voice injected by a session (connId -1).
  // A packet for a sid without a handler is dropped.
  void onData(const char* data, uint32_t length, uint32_t sid, int32_t connId) override;

  // User-interface thread. A sink: the session's handler, made for it when missing (keyed by
  // sid), with its sink set. No sink: the session's handler is deleted; null.
  AudioHandler* setCallback(uint32_t sid, uint32_t uid, IAudioOwner* owner, IAudioSink* sink);
  // Deletes the owner's handler, waiting for a delivery through it to end. Other sessions'
  // handlers under the same sid are left alone.
  void remove(IAudioOwner* owner);
  // The owner's handler follows the owner's new sid; packets for that sid go to it.
  void rekey(IAudioOwner* owner, uint32_t sid);
  // The channel's voice settings, for the handler of sid (nothing without one).
  void setTransferMode(uint32_t sid, uint8_t framesA, uint8_t framesB, int32_t mode);
  void setSenderLimit(uint32_t sid, uint8_t limit);

  // True while the calling thread is inside a delivery (the host's sink is running).
  static bool isDelivering();

  // Inspection (tests): the handler packets for sid go to, and how many handlers live.
  AudioHandler* find(uint32_t sid);
  size_t handlerCount();

 private:
  AudioHandler* handlerOf(IAudioOwner* owner) const;
  // Logs and returns true when called from inside a delivery.
  static bool refusedInsideDelivery(const char* what);

  os::CriticalSection lock_;
  std::vector<std::unique_ptr<AudioHandler>> handlers_;  // guarded by lock_
  std::map<uint32_t, AudioHandler*> bySid_;              // guarded by lock_
};

}  // namespace protocol::session
