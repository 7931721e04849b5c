#include "media/audio_handler_manager.h"

namespace protocol::session {

void AudioHandlerManager::onData(const char* data, uint32_t length, uint32_t sid, int32_t connId) {
  (void)data;
  (void)length;
  std::lock_guard<std::mutex> guard(lock_);
  ++packets_;
  lastSid_ = sid;
  lastConnId_ = connId;
}

uint32_t AudioHandlerManager::packetCount() const {
  std::lock_guard<std::mutex> guard(lock_);
  return packets_;
}

uint32_t AudioHandlerManager::lastSid() const {
  std::lock_guard<std::mutex> guard(lock_);
  return lastSid_;
}

int32_t AudioHandlerManager::lastConnId() const {
  std::lock_guard<std::mutex> guard(lock_);
  return lastConnId_;
}

}  // namespace protocol::session
