/*
 * Routes voice packets to the audio handler registered for their sid and manages the lifetime of
 * those handlers. The handlers are owned in one list, while a map from sid to raw pointer serves
 * as the lookup index, so both must change together under the manager lock. A packet holds that
 * lock until its handler returns. A per-thread depth counter lets attach and remove calls made
 * from within a sink be refused before they touch either container.
 */
#include "media/audio_handler_manager.h"

#include <algorithm>

#include "frame/log.h"

namespace protocol::session {

namespace {

// How deep the calling thread is inside deliveries (a sink that injects voice nests one more).
thread_local int deliveryDepth = 0;

// The destructor lowers the depth even when a packet throws while being unpacked; a count left
// raised would make this thread refuse every later attach and remove.
struct DeliveryScope {
  DeliveryScope() { ++deliveryDepth; }
  ~DeliveryScope() { --deliveryDepth; }
  DeliveryScope(const DeliveryScope&) = delete;
  DeliveryScope& operator=(const DeliveryScope&) = delete;
};

}  // namespace

AudioHandlerManager::~AudioHandlerManager() {
  os::ScopedLock lock(lock_);
  // The index goes first because it holds raw pointers into the handlers deleted next.
  bySid_.clear();
  handlers_.clear();
}

bool AudioHandlerManager::isDelivering() {
  return deliveryDepth > 0;
}

bool AudioHandlerManager::refusedInsideDelivery(const char* what) {
  // The depth belongs to the calling thread, so a removal on another thread is not refused during
  // a delivery; it waits for the lock instead.
  if (!isDelivering())
    return false;
  WriteLog(kLogWarn, "%s from inside a voice delivery, refused", what);
  return true;
}

// Network thread, or the user-interface thread for injected voice.
void AudioHandlerManager::onData(const char* data, uint32_t length, uint32_t sid, int32_t connId) {
  os::ScopedLock lock(lock_);
  auto it = bySid_.find(sid);
  if (it == bySid_.end())
    return;
  DeliveryScope delivering;
  it->second->onPacket(data, length, connId);
}

AudioHandler* AudioHandlerManager::handlerOf(IAudioOwner* owner) const {
  for (const auto& h : handlers_) {
    if (h->getOwner() == owner)
      return h.get();
  }
  return nullptr;
}

AudioHandler* AudioHandlerManager::setCallback(uint32_t sid, uint32_t uid, IAudioOwner* owner,
                                               IAudioSink* sink) {
  // remove makes its own delivery check, so a null result here does not tell a removal from a
  // refusal.
  if (sink == nullptr) {
    remove(owner);
    return nullptr;
  }
  if (refusedInsideDelivery("attaching an audio sink"))
    return nullptr;
  os::ScopedLock lock(lock_);
  // The lookup is by owner, so an owner that already has a handler keeps it under its present sid,
  // and the sid and uid passed in are not used.
  AudioHandler* handler = handlerOf(owner);
  if (handler == nullptr) {
    handlers_.push_back(std::make_unique<AudioHandler>(owner, uid, sid));
    handler = handlers_.back().get();
    bySid_[sid] = handler;
  }
  handler->setSink(sink);
  return handler;
}

void AudioHandlerManager::remove(IAudioOwner* owner) {
  if (refusedInsideDelivery("removing an audio handler"))
    return;
  // Declared outside the locked block so that the handler's destructor runs after the manager lock
  // is released.
  std::unique_ptr<AudioHandler> gone;
  {
    os::ScopedLock lock(lock_);
    auto it = std::find_if(handlers_.begin(), handlers_.end(),
                           [owner](const auto& h) { return h->getOwner() == owner; });
    if (it == handlers_.end())
      return;
    gone = std::move(*it);
    handlers_.erase(it);
    // Matched by pointer, not by sid, so an entry that another owner's handler has taken over
    // survives.
    std::erase_if(bySid_, [&gone](const auto& entry) { return entry.second == gone.get(); });
  }
  // No delivery can reach it any more; its window and its held frames go now.
  gone.reset();
}

void AudioHandlerManager::rekey(IAudioOwner* owner, uint32_t sid) {
  os::ScopedLock lock(lock_);
  AudioHandler* handler = handlerOf(owner);
  if (handler == nullptr)
    return;
  std::erase_if(bySid_, [handler](const auto& entry) { return entry.second == handler; });
  bySid_[sid] = handler;
  handler->setSid(sid);
}

void AudioHandlerManager::setTransferMode(uint32_t sid, uint8_t framesA, uint8_t framesB,
                                          int32_t mode) {
  os::ScopedLock lock(lock_);
  auto it = bySid_.find(sid);
  if (it != bySid_.end())
    it->second->setTransferMode(framesA, framesB, mode);
}

void AudioHandlerManager::setSenderLimit(uint32_t sid, uint8_t limit) {
  os::ScopedLock lock(lock_);
  auto it = bySid_.find(sid);
  if (it != bySid_.end())
    it->second->setSenderLimit(limit);
}

AudioHandler* AudioHandlerManager::find(uint32_t sid) {
  os::ScopedLock lock(lock_);
  auto it = bySid_.find(sid);
  return it == bySid_.end() ? nullptr : it->second;
}

size_t AudioHandlerManager::handlerCount() {
  os::ScopedLock lock(lock_);
  return handlers_.size();
}

}  // namespace protocol::session
