#include "lists/microphone_list.h"

#include "session/session_imp.h"

namespace protocol::session {

bool MicrophoneListImp::canInviteChorusUser(uint32_t /*uid*/) const {
  return session_->getOwnChannelFlag313();
}

}  // namespace protocol::session
