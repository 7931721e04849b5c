// Loss windows for the loss tests: played packets of one speaker, each delivered on the main
// and the check link or not, and packets lost everywhere, posted to the manager's window and
// pumped.
#pragma once

#include <cstdint>

#include "platform/os/message_loop.h"
#include "transport/packet_loss_manager.h"

namespace loss_test {

constexpr int32_t kMain = 0;
constexpr int32_t kCheck = 1;
constexpr uint32_t kSpeaker = 7;

// 48 events: played packets first, then `lost` packets lost everywhere; of the played ones the
// first missMain did not arrive on M and the first missCheck not on C. A window that ends with
// a played packet is evaluated when the next played packet comes.
inline void playWindow(protocol::channel::PacketLossManager& manager, uint32_t& nextSeq,
                       uint32_t missMain, uint32_t missCheck, uint32_t lost = 0) {
  for (uint32_t i = 0; i + lost < protocol::channel::kLossWindowEvents; ++i) {
    const uint32_t seq = nextSeq++;
    if (i >= missMain) {
      manager.onLinkVoice(kMain, kSpeaker, seq);
    }
    if (i >= missCheck) {
      manager.onLinkVoice(kCheck, kSpeaker, seq);
    }
    manager.postVoicePlayed(kSpeaker, seq);
  }
  for (uint32_t i = 0; i < lost; ++i) {
    manager.postVoiceLost();
  }
  os::MessageLoop::current().pumpPending();
}

}  // namespace loss_test
