// Feeds the input, cut into blobs, to two app video instances: one that never heard its
// process report ready and one that did. Each blob goes in as it stands, then with its length
// field set to its size and its URI replaced by one the instance knows (chosen by the blob's
// fifth byte), so that most blobs reach a handler. Input layout: a u16 blob size, the blob,
// and so on; the last blob takes what is left.
//
// Each blob also goes, as it stands and as a voice packet of the shown user (URI 38|2, 180|2 or
// 280|2 by the blob's sixth byte, the length field set, the uid set to 7 where it fits), to the
// voice path of a video manager whose instance shows user 7; the relays then run.
//
// Checked: nothing reaches the process of an instance before it is ready, the relayed URIs never
// exceed their bound, and every packet the manager takes is relayed once and the queue empties.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "frame/log.h"
#include "media/app_video_instance.h"
#include "media/video_link_manager.h"
#include "media/video_link_packets.h"
#include "media/video_manager.h"
#include "media/video_session.h"
#include "packing/out_packet.h"
#include "platform/os/message_loop.h"
#include "tests/media/null_video_session.h"
#include "wire/wire_log.h"

namespace {

using namespace protocol::session;

const uint32_t kUris[] = {
    PLoginVideoServerRes::uri, PRefetchVideoInfo::uri, PSendStreamId::uri,
    PSendingStatus::uri,       PRecvingStatus::uri,    PVideoServiceReady::uri,
    PGetAudioJitter::uri,      PChatQualityVoice::uri, PVideoResendStat::uri,
    PVideoDownlinkStat::uri,   PVideoUplinkStat::uri,
};

// Answers as the video manager does, sending to the instance where it would.
class Manager : public IVideoLinkManager {
 public:
  void sendToHost(uint32_t, const std::string& bytes) override {
    if (instance == nullptr || !instance->isReady() || bytes.size() < core::kHeaderSize)
      std::abort();
  }
  void loginApp(AppVideoInstance& i, uint32_t appId) override {
    PLoginVideoServer login;
    login.appId = appId;
    i.send(PLoginVideoServer::uri, login);
  }
  void syncTopQueue(AppVideoInstance* i) override { i->send(PSyncTopQueue::uri, PSyncTopQueue()); }
  void fetchVideoProxy(uint32_t, uint32_t) override {}
  void sendStreamId(uint32_t, uint64_t) override {}
  void removeStream(uint32_t, uint64_t) override {}
  void sendAudioJitter(AppVideoInstance& i, uint32_t value) override {
    PGetAudioJitterRes res;
    res.value = value;
    i.send(PGetAudioJitterRes::uri, res);
  }
  void onLocalVoice(const PChatQualityVoice&, uint32_t) override {}
  void requestVoiceResend(uint32_t, uint32_t, uint32_t) override {
    if (++resends > 20)  // one gap asks for at most 20 packets
      std::abort();
  }
  void forwardVideoStat(uint32_t, const sox::Marshallable&) override {}

  AppVideoInstance* instance = nullptr;
  uint32_t resends = 0;
};

const uint32_t kVoiceUris[] = {PChatVoice::uri, PChatQualityVoiceRes::uri,
                               PChatQualityVoiceExRes::uri};

std::string framed(uint32_t uri, const sox::Marshallable& body) {
  core::OutPacket p(uri, body);
  p.packHeader();
  return std::string(p.data(), p.packetSize());
}

// Hands the blob to the manager's voice path; the number of packets taken.
uint32_t feedVoice(VideoManager& manager, const char* blob, size_t size) {
  const uint32_t n = static_cast<uint32_t>(size);
  uint32_t taken = manager.onAudioData(blob, n, 3) ? 1 : 0;
  if (size < core::kHeaderSize)
    return taken;
  std::string copy(blob, size);
  sox::storeLe32(copy.data(), n);
  sox::storeLe32(copy.data() + 4,
                 kVoiceUris[static_cast<uint8_t>(blob[5]) % std::size(kVoiceUris)]);
  if (size >= 22)
    sox::storeLe32(copy.data() + 18, 7);
  taken += manager.onAudioData(copy.data(), n, 3) ? 1 : 0;
  return taken;
}

// The dispatch and the instance log every dropped packet; keep the log file out of it.
bool quiet(int, const char*) {
  return false;
}

void feed(AppVideoInstance& instance, Manager& manager, const char* blob, size_t size) {
  const uint32_t n = static_cast<uint32_t>(size);
  instance.onData(blob, n);
  if (size < core::kHeaderSize)
    return;
  std::string copy(blob, size);
  sox::storeLe32(copy.data(), n);
  sox::storeLe32(copy.data() + 4, kUris[static_cast<uint8_t>(blob[4]) % std::size(kUris)]);
  instance.onData(copy.data(), n);
  // What the manager does for each voice packet it relays, with seqs from the input.
  const uint32_t seq = sox::loadLe32(blob + 6);
  manager.resends = 0;
  instance.rememberVoiceUri(seq, PChatQualityVoice::uri);
  instance.requestGapResend(seq, PChatQualityVoice::uri);
  if (instance.getRelayedUris().size() > AppVideoInstance::kMaxRelayedUris)
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool init = [] {
    disableLogFile();
    protocol::setWireLogObserver(&quiet);
    return true;
  }();
  (void)init;

  Manager fresh;
  AppVideoInstance notReady(&fresh, 90052);
  fresh.instance = &notReady;
  Manager started;
  AppVideoInstance ready(&started, 90058);
  started.instance = &ready;
  const std::string readyPacket = [] {
    core::OutPacket p(PVideoServiceReady::uri, PVideoServiceReady());
    p.packHeader();
    return std::string(p.data(), p.packetSize());
  }();
  ready.onData(readyPacket.data(), static_cast<uint32_t>(readyPacket.size()));

  video_test::NullVideoSession session;
  session.expectedUid = 7;
  VideoManager video(&session);
  video.onAppData(90052, readyPacket.data(), static_cast<uint32_t>(readyPacket.size()), false);
  PRecvingStatus receiving;
  receiving.on = true;
  const std::string receivingPacket = framed(PRecvingStatus::uri, receiving);
  video.onAppData(90052, receivingPacket.data(), static_cast<uint32_t>(receivingPacket.size()),
                  false);
  PNotifyCurrentStream3 streams;
  streams.streams[(uint64_t{7} << 32) | 1] = 90052;
  video.onNotifyCurrentStream(&streams, 200);
  uint32_t taken = 0;

  const char* at = reinterpret_cast<const char*>(data);
  size_t left = size;
  while (left > 0) {
    size_t n = left;
    if (left >= 2) {
      n = std::min<size_t>(sox::loadLe16(at), left - 2);
      at += 2;
      left -= 2;
    }
    feed(notReady, fresh, at, n);
    feed(ready, started, at, n);
    taken += feedVoice(video, at, n);
    at += n;
    left -= n;
  }
  if (video.relayQueueSize() != taken)
    std::abort();
  os::MessageLoop::current().pumpPending();
  if (video.relayQueueSize() != 0 || session.arrivals != taken || session.unexpectedArrivals != 0)
    std::abort();
  return 0;
}
