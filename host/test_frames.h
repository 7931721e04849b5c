// The voice frames the host's talker sends and its sink checks: each carries the speaker's uid,
// the frame's counter and a pattern of both, so a listener can tell a frame that arrived whole
// from one that did not.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "packing/byte_order.h"

namespace sessionhost {

// uid and counter, then the pattern.
inline constexpr size_t kTestFrameHead = 8;

// The bytes of one frame of `size` bytes (at least kTestFrameHead).
inline std::string makeTestFrame(uint32_t uid, uint32_t counter, size_t size) {
  std::string out(size < kTestFrameHead ? kTestFrameHead : size, '\0');
  sox::storeLe32(out.data(), uid);
  sox::storeLe32(out.data() + 4, counter);
  for (size_t i = kTestFrameHead; i < out.size(); ++i)
    out[i] = static_cast<char>((counter * 7 + uid + i) & 0xFF);
  return out;
}

// True when `bytes` is a whole frame of the talker; its uid and counter come out.
inline bool checkTestFrame(std::string_view bytes, uint32_t& uid, uint32_t& counter) {
  if (bytes.size() < kTestFrameHead)
    return false;
  uid = sox::loadLe32(bytes.data());
  counter = sox::loadLe32(bytes.data() + 4);
  for (size_t i = kTestFrameHead; i < bytes.size(); ++i) {
    if (bytes[i] != static_cast<char>((counter * 7 + uid + i) & 0xFF))
      return false;
  }
  return true;
}

// The frame size of a codec: codecs 0 and 3 have fixed frames, the others take 40 bytes.
inline size_t testFrameSize(int32_t codec) {
  if (codec == 0)
    return 38;
  return codec == 3 ? 41 : 40;
}

}  // namespace sessionhost
