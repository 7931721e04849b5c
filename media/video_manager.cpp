#include "media/video_manager.h"

#include "lists/microphone_list.h"
#include "session/session_imp.h"

namespace protocol::session {

void VideoManager::syncTopQueue() {
  topQueueHeads.push_back(session_->getMicrophoneListImp()->getHead());
}

}  // namespace protocol::session
