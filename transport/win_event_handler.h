// The module's network event pump.
#pragma once

#include <cstdint>

#include "sockhub/sockhub.h"

namespace protocol {

// Stand-in, replaced by the real event pump: every connection of the module names it as its
// event handler; the module object creates it first and deletes it last.
class WinEventHandler : public core::Sockhub::IEventHandler {
 public:
  WinEventHandler() = default;
  ~WinEventHandler() override = default;
  WinEventHandler(const WinEventHandler&) = delete;
  WinEventHandler& operator=(const WinEventHandler&) = delete;

  // Network thread. Drops the event with its packet.
  int32_t OnEvent(core::Sockhub::CNetEvent ev) override;
};

}  // namespace protocol
