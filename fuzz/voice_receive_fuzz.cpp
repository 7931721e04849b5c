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
    handler = manager.setCallback(kSid, 5, &owner, &sink);
    // Plain voice is tracked by the resend manager too: base 80 ms, threshold 200 ms.
    handler->enableResend(80 | (200 << 16));
  }
  test::FakeAudioOwner owner;
  CountingSink sink;
  AudioHandlerManager manager;
  AudioHandler* handler = nullptr;
  AudioStatistics statistics{nullptr, 5, kSid};
};

// What the window's messages fed stays bounded, and the timers belong to users still known.
void checkBounds(Rig& rig, uint32_t uid) {
  VoiceSeqTracker t;
  if (rig.handler->receiver().trackerOf(uid, t) &&
      (t.packets.size() >= VoiceSeqTracker::kMaxPackets || t.frames.size() > 65536))
    std::abort();
  if (rig.handler->statistics().arrivals().size() > AudioStatistics::kMaxArrivals)
    std::abort();
  for (const auto& [user, stat] : rig.handler->statistics().users()) {
    if (stat.packets.size() > AudioStatistics::kMaxRecordsPerUser)
      std::abort();
  }
  AudioResendManager* resend = rig.handler->resendManager();
  if (resend == nullptr)
    std::abort();
  const AudioResendTimer* timer = resend->find(uid);
  if (timer != nullptr && timer->uid != uid)
    std::abort();
  // The user stops talking: its timer goes with it.
  rig.handler->removeUser(uid);
  if (resend->find(uid) != nullptr)
    std::abort();
}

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
  // The statistics messages free what they carry, and feed the trackers and the resend manager.
  os::MessageLoop::current().pumpPending();
  const uint32_t uid = size >= 22 ? sox::loadLe32(bytes + 18) : 0;
  checkBounds(rig, uid);
  rig.handler->purgeIdleUsers();
  rig.owner.arrived.clear();
  rig.owner.framedArrived.clear();
  rig.owner.resends.clear();
  rig.owner.resends2.clear();
  std::string report;
  rig.handler->marshalStatistics(report);
  if (report.size() > AudioStatistics::kMaxReportBytes)
    std::abort();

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
