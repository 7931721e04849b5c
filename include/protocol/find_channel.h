// Channel directory searches: the host's callback and the results it receives.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace protocol::session {

// One channel found.
struct FindChannelItem {
  std::u16string channelId;  // decimal
  std::u16string name;
  std::u16string userKey;  // uid digits followed by "_@U"
  uint8_t secondFlag = 0;
  uint8_t firstFlag = 0;
};

// Implemented by the host; kept by the module until the answer or a cancel. Called on the
// host's user-interface thread.
class __attribute__((visibility("default"))) IFindChannelCallback {
 public:
  // The list lives only for the duration of the call.
  virtual void onFindResult(uint32_t code, const std::vector<FindChannelItem>& items) = 0;  // 0

 protected:
  ~IFindChannelCallback() = default;
};

}  // namespace protocol::session
