#include "transport/win_event_handler.h"

namespace protocol {

int32_t WinEventHandler::OnEvent(core::Sockhub::CNetEvent ev) {
  core::Sockhub::PacketRelease(ev.packet);
  return 0;
}

}  // namespace protocol
