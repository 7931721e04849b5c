// The voice frames the host's talker sends and its sink checks: each carries the speaker's uid,
// the frame's counter and a pattern of both, so a listener can tell a frame that arrived whole
// from one that did not.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "packing/byte_order.h"

namespace sessionhost {

// uid, counter and the send time (microseconds of CLOCK_MONOTONIC, 0 for none), then the
// pattern. The send time is opaque to the module and is left out of the pattern, so that the
// talker can write it when the frame goes out.
inline constexpr size_t kTestFrameHead = 16;
inline constexpr size_t kTestFrameSendTimeAt = 8;

// Writes the send time into a frame of at least kTestFrameHead bytes.
inline void stampTestFrame(std::string& frame, int64_t sendUs) {
  if (frame.size() < kTestFrameHead)
    return;
  sox::storeLe32(frame.data() + kTestFrameSendTimeAt, static_cast<uint32_t>(sendUs));
  sox::storeLe32(frame.data() + kTestFrameSendTimeAt + 4,
                 static_cast<uint32_t>(static_cast<uint64_t>(sendUs) >> 32));
}

// The bytes of one frame of `size` bytes (at least kTestFrameHead).
inline std::string makeTestFrame(uint32_t uid, uint32_t counter, size_t size, int64_t sendUs = 0) {
  std::string out(size < kTestFrameHead ? kTestFrameHead : size, '\0');
  sox::storeLe32(out.data(), uid);
  sox::storeLe32(out.data() + 4, counter);
  stampTestFrame(out, sendUs);
  for (size_t i = kTestFrameHead; i < out.size(); ++i)
    out[i] = static_cast<char>((counter * 7 + uid + i) & 0xFF);
  return out;
}

// True when `bytes` is a whole frame of the talker; its uid, counter and send time come out.
inline bool checkTestFrame(std::string_view bytes, uint32_t& uid, uint32_t& counter,
                           int64_t* sendUs = nullptr) {
  if (bytes.size() < kTestFrameHead)
    return false;
  uid = sox::loadLe32(bytes.data());
  counter = sox::loadLe32(bytes.data() + 4);
  if (sendUs != nullptr) {
    const uint64_t low = sox::loadLe32(bytes.data() + kTestFrameSendTimeAt);
    const uint64_t high = sox::loadLe32(bytes.data() + kTestFrameSendTimeAt + 4);
    *sendUs = static_cast<int64_t>(high << 32 | low);
  }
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
