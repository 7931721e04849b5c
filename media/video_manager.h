// The link to the local video process of a joined channel.
#pragma once

#include <cstdint>
#include <vector>

#include "wire/form_entry.h"

namespace protocol {
class SessDataHandler;
}

namespace protocol::session {

class SessionImp;

// Stand-in, replaced by the real video manager: it registers no packets, keeps the intake it is
// given and records the style changes and queue syncs it is told of.
class VideoManager : public FormFuncBase::FormFuncClass {
 public:
  explicit VideoManager(SessionImp* session) : session_(session) {}
  VideoManager(const VideoManager&) = delete;
  VideoManager& operator=(const VideoManager&) = delete;

  FormEntry* getFormEntries() { return entries_; }
  void setSessDataHandler(SessDataHandler* intake) { intake_ = intake; }
  SessDataHandler* getSessDataHandler() const { return intake_; }
  SessionImp* getSession() const { return session_; }
  // The microphone-queue style changed to a value other than queue mode.
  void notifyStyleChange(uint32_t style) { styleChanges.push_back(style); }
  std::vector<uint32_t> styleChanges;
  // Whether a local video app is sending (any thread): none is yet.
  bool isAnyAppSending() const { return false; }
  // Tells the local video process who heads the microphone queue.
  void syncTopQueue() { ++topQueueSyncs; }
  int topQueueSyncs = 0;

 private:
  SessionImp* session_;
  SessDataHandler* intake_ = nullptr;
  FormEntry entries_[1] = {};
};

}  // namespace protocol::session
