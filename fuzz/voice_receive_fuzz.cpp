// Voice as the media proxies may send it: the input is one packet handed to the receive path
// (AudioHandlerManager::onData, as the pump's fast path does) with a counting sink, and once
// more as a framed payload split into frames, first as it stands and then with its codec
// replaced by each codec the headers know. Every frame the sink or the split sees must lie
// inside the input, and the split never finds more frames than bytes arrived.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "frame/log.h"
#include "media/audio_handler_manager.h"
#include "media/audio_statistics.h"
#include "platform/os/message_loop.h"
#include "protocol/iaudio_sink.h"
#include "tests/support/fake_audio_owner.h"
#include "tests/support/null_audio_sink.h"

namespace {

using namespace protocol::session;

constexpr uint32_t kSid = 1;

// Counts what arrives and checks that each view lies within the bytes handed in.
class CountingSink : public test::NullAudioSink {
 public:
  const char* begin = nullptr;
  const char* end = nullptr;
  size_t calls = 0;

  void onVoiceFrame(uint32_t, uint32_t, uint32_t, const char* data, uint32_t size, uint32_t,
                    uint8_t, uint16_t, uint8_t) override {
    check(data, size);
  }
  void onVoicePacket(uint32_t, uint32_t, uint32_t, const char* data, uint32_t size,
                     uint32_t) override {
    check(data, size);
  }

 private:
  void check(const char* data, uint32_t size) {
    ++calls;
    if (size != 0 && (data < begin || data + size > end))
      std::abort();
  }
};

struct Rig {
  Rig() {
    disableLogFile();  // the unpack errors would fill the user's log folder
    os::MessageLoop::current();
    manager.setCallback(kSid, 5, &owner, &sink);
  }
  test::FakeAudioOwner owner;
  CountingSink sink;
  AudioHandlerManager manager;
  AudioStatistics statistics{5, kSid};
};

void split(Rig& rig, std::string_view payload) {
  AudioReceiver receiver(&rig.owner, &rig.statistics);
  try {
    receiver.splitFrames(payload);
  } catch (const sox::UnpackError&) {
    return;
  }
  const ReceivedVoice& r = receiver.current();
  if (r.frames.size() != r.heads.size() || r.frames.size() > payload.size())
    std::abort();
  for (std::string_view f : r.frames) {
    if (!f.empty() &&
        (f.data() < payload.data() || f.data() + f.size() > payload.data() + payload.size()))
      std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Rig rig;
  const char* bytes = reinterpret_cast<const char*>(data);
  rig.sink.begin = bytes;
  rig.sink.end = bytes + size;
  rig.manager.onData(bytes, static_cast<uint32_t>(size), kSid, 3);
  // The statistics messages free what they carry.
  os::MessageLoop::current().pumpPending();

  const std::string_view payload(bytes, size);
  split(rig, payload);
  if (size >= 4) {
    std::string recoded(payload);
    for (uint16_t codec : {0, 1, 2, 3, 4, 5, 22}) {
      recoded[2] = static_cast<char>(codec);
      recoded[3] = 0;
      split(rig, recoded);
    }
  }
  return 0;
}
