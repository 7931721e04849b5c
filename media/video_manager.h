// The link to the local video process of a joined channel.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "wire/form_entry.h"

namespace protocol {
class SessDataHandler;
}

namespace protocol::session {

class SessionImp;

// Stand-in, replaced by the real video manager: it registers no packets, keeps the intake it is
// given and records the style changes and the queue heads it is told of.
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
  // Tells the local video process who heads the microphone queue: the stand-in records the
  // head (0xFFFFFFFF for an empty queue).
  void syncTopQueue();
  std::vector<uint32_t> topQueueHeads;
  // The host's data for the local video process. No process runs here: the data is recorded
  // and not delivered.
  bool onAppData(uint32_t appId, const std::string& data, bool /*newVersion*/) {
    appData.emplace_back(appId, data);
    return false;
  }
  std::vector<std::pair<uint32_t, std::string>> appData;

 private:
  SessionImp* session_;
  SessDataHandler* intake_ = nullptr;
  FormEntry entries_[1] = {};
};

}  // namespace protocol::session
