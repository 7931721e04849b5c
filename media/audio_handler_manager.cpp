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

void AudioHandlerManager::setTransferMode(uint32_t sid, uint8_t framesA, uint8_t framesB,
                                          int32_t mode) {
  std::lock_guard<std::mutex> guard(lock_);
  transferModes_[sid] = {framesA, framesB, mode};
}

void AudioHandlerManager::setSenderLimit(uint32_t sid, uint8_t limit) {
  std::lock_guard<std::mutex> guard(lock_);
  senderLimits_[sid] = limit;
}

bool AudioHandlerManager::getTransferMode(uint32_t sid, AudioTransferMode& out) const {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = transferModes_.find(sid);
  if (it == transferModes_.end())
    return false;
  out = it->second;
  return true;
}

bool AudioHandlerManager::getSenderLimit(uint32_t sid, uint8_t& out) const {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = senderLimits_.find(sid);
  if (it == senderLimits_.end())
    return false;
  out = it->second;
  return true;
}

}  // namespace protocol::session
