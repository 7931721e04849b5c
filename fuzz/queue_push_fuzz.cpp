// Cuts the input into pushes of the microphone queue - one byte choosing one of its twenty URIs,
// one byte for the result code, one length byte, then that many body bytes - and feeds them
// through a WinDataHandler that holds the queue's form map. Two queue watchers listen; the
// input's own bytes decide when one of them removes itself, comes back or resets the queue
// inside an event. After each push the left time may never exceed the limit and the index of
// queued users must agree with the queue.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "frame/log.h"
#include "lists/microphone_list.h"
#include "media/video_manager.h"
#include "packing/byte_order.h"
#include "packing/out_packet.h"
#include "session/session_imp.h"
#include "tests/support/fake_session_channel.h"
#include "userstore/store_admin.h"
#include "wire/win_data_handler.h"
#include "wire/wire_log.h"

namespace {

using namespace protocol::session;

constexpr uint32_t kSid = 42;
constexpr uint32_t kUid = 7;

const uint32_t kUris[] = {
    PDisableQueue::uri,    PJoinQueue::uri,       PJoinQueueRes::uri,    PLeaveQueue::uri,
    PLeaveQueueBatch::uri, PKickOffQueue::uri,    PDoubleTimeQueue::uri, PMuteQueue::uri,
    PMoveQueue2::uri,      PTurnQueue::uri,       PTimeOutQueue::uri,    PTuoRenQueue::uri,
    PKickAllQueue::uri,    PTopQueue2::uri,       PMaixuJoin::uri,       PGetChorusListRes::uri,
    PInviteChorus::uri,    PInviteChorusRes::uri, PAddChorus::uri,       PRemoveChorus::uri,
};
const uint16_t kResults[] = {200, 200, 200, 403, 404, 500};

bool quiet(int, const char*) {
  return false;
}

// Reads its next move from the input's bytes: stay, remove itself, come back, or reset.
class Fickle : public IMicrophoneListWatcher {
 public:
  Fickle(MicrophoneListImp& queue, const uint8_t*& coins, const uint8_t* end)
      : queue_(queue), coins_(coins), end_(end) {}

  void onQueueReplaced() override { act(); }
  void onQueueEnabled(const std::u16string&) override { act(); }
  void onQueueDisabled(const std::u16string&) override { act(); }
  void onKickedOffQueue(const std::u16string&, const std::u16string&) override { act(); }
  void onTimeDoubled(const std::u16string&, const std::u16string&, uint32_t) override { act(); }
  void onTurnBegan(const std::u16string&, uint32_t) override { act(); }
  void onTurnTimedOut(const std::u16string&) override { act(); }
  void onLeftQueue(const std::u16string&) override { act(); }
  void onDraggedOntoQueue(const std::u16string&, const std::u16string&) override { act(); }
  void onQueueMuted(const std::u16string&, bool) override { act(); }
  void onQueueCleared(const std::u16string&) override { act(); }
  void reserved11() override { std::abort(); }
  void reserved12() override { std::abort(); }
  void onJoinRefused() override { act(); }
  void onChorusInvite(const std::u16string&) override { act(); }
  void onChorusAnswer(const std::u16string&, bool) override { act(); }
  void onChorusMember(const std::u16string&, bool) override { act(); }
  void onChorusRefused(const std::u16string&) override { act(); }
  void onChorusEnded(const std::u16string&) override { act(); }

 private:
  void act() {
    if (coins_ >= end_)
      return;
    switch (*coins_++ % 8) {
      case 0:
        queue_.removeQueueWatcher(this);
        break;
      case 1:
        queue_.addQueueWatcher(this);
        break;
      case 2:
        queue_.resetQueue(kSid, 2, 30);
        break;
      default:
        break;
    }
  }

  MicrophoneListImp& queue_;
  const uint8_t*& coins_;
  const uint8_t* end_;
};

void check(MicrophoneListImp& queue) {
  const ChannelQueueMar& s = queue.getState();
  if (queue.getLeftTime() > s.limit)
    std::abort();
  for (uint32_t uid : s.queue) {
    if (!queue.isInQueue(uid))
      std::abort();
  }
  if (s.queue.empty() && queue.getHead() != MicrophoneListImp::kNoUid)
    std::abort();
}

// One session for the whole run: building a session per input would dominate the time. Each
// input starts from an empty queue without watchers.
struct Rig {
  Rig() {
    disableLogFile();
    protocol::setWireLogObserver(&quiet);
    user = Userstore::admin::addUser(kUid);
    user->createChannelData(channelData.out(), kSid);
    session = std::make_unique<SessionImp>(kSid, kUid, nullptr, channelData);
    session->setChannel(&channel);
    queue = session->getMicrophoneListImp();
    intake.addFormEntries(queue->getFormMap(), queue);
  }
  Userstore::comptr<Userstore::IUserData> user;
  Userstore::comptr<Userstore::IChannelData> channelData;
  test::NullSessionChannel channel;
  std::unique_ptr<SessionImp> session;
  MicrophoneListImp* queue = nullptr;
  protocol::WinDataHandler intake;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Rig rig;
  MicrophoneListImp& queue = *rig.queue;
  queue.resetQueue(kSid, 2, ChannelQueueMar::kDefaultTurnTime);

  const uint8_t* end = data + size;
  const uint8_t* coins = data;  // the watchers read the input from the front as well
  Fickle first(queue, coins, end), second(queue, coins, end);
  queue.addQueueWatcher(&first);
  queue.addQueueWatcher(&second);
  const uint8_t* p = data;
  std::string packet;
  while (end - p >= 3) {
    const uint32_t uri = kUris[p[0] % (sizeof kUris / sizeof kUris[0])];
    const uint16_t res = kResults[p[1] % (sizeof kResults / sizeof kResults[0])];
    const size_t n = std::min<size_t>(p[2], static_cast<size_t>(end - p - 3));
    packet.assign(core::kHeaderSize, '\0');
    sox::storeLe32(packet.data(), static_cast<uint32_t>(core::kHeaderSize + n));
    sox::storeLe32(packet.data() + 4, uri);
    sox::storeLe16(packet.data() + 8, res);
    packet.append(reinterpret_cast<const char*>(p + 3), n);
    p += 3 + n;
    rig.intake.onRawData(packet.data(), static_cast<uint32_t>(packet.size()), nullptr);
    check(queue);
  }
  queue.removeQueueWatcher(&first);
  queue.removeQueueWatcher(&second);
  return 0;
}
