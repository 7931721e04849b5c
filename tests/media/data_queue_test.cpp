// ctest-label: threaded
// The voice send queue: its passes under the manual clock, acknowledgement mode, the limits,
// the resend history, the stop notice and broadcasts; and the real worker woken by a push.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "media/data_queue.h"
#include "platform/os/clock.h"
#include "platform/os/message_loop.h"

namespace {

using namespace protocol::session;

// The session as the queue sees it: it keeps what was sent and answers as the test sets.
class FakeQueueOwner : public IDataQueueOwner {
 public:
  // The body holds the packet as marshalled at the moment of the call, so what a test reads later
  // does not depend on the queue's own copy.
  struct Sent {
    uint32_t uri;
    std::string body;
  };

  // With a running queue this is called on the worker's thread, so the list is changed under the
  // lock and waiters are woken. It always reports success; a failing send is not played here.
  bool send(uint32_t uri, const sox::Marshallable& packet) override {
    std::lock_guard<std::mutex> lock(mutex_);
    sent_.push_back({uri, packet.packToString()});
    changed_.notify_all();
    return true;
  }
  bool isDoubleMediaActive() override { return doubleMedia.load(); }
  bool isRttBelowAckLimit() override { return ackMode.load(); }
  void countVoiceSent() override { ++counted; }
  bool isVideoAppActive() override { return videoApp.load(); }
  void pingRelays() override { ++pings; }
  void notifyMediaListenersUid() override { ++notices; }

  // Returns a copy made under the lock, so a caller can walk it while the worker adds more.
  std::vector<Sent> sent() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sent_;
  }
  // The seqs of the voice packets sent, in order.
  std::vector<uint32_t> seqs() {
    // Takes no lock itself: sent() locks mutex_, which is not recursive. Each record is decoded as
    // voice, so call this before other packets, such as stop notices, are in the list.
    std::vector<uint32_t> out;
    for (const Sent& s : sent()) {
      PChatVoice v;
      sox::Unpack up(s.body.data(), s.body.size());
      v.unmarshal(up);
      out.push_back(v.seq);
    }
    return out;
  }
  // n is the total since construction, not the number of new sends. The condition is checked
  // before sleeping, so a send that came before the call is not missed; false means the time ran
  // out.
  bool waitForSends(size_t n, uint32_t ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(ms),
                             [&] { return sent_.size() >= n; });
  }

  // Atomic because the worker's thread can read the switches and raise the counters while the
  // test's thread uses them.
  std::atomic<bool> doubleMedia{false};
  std::atomic<bool> ackMode{false};
  std::atomic<bool> videoApp{false};
  std::atomic<int> counted{0};
  std::atomic<int> pings{0};
  std::atomic<int> notices{0};

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Sent> sent_;  // guarded by mutex_
};

// A record whose marshalled form is `size` bytes.
struct Blob : public sox::Marshallable {
  explicit Blob(size_t size) : bytes(size, 'v') {}
  std::string bytes;
  // Written without a length in front, so the size a test asks for is exactly the payload size
  // held against the limit.
  void marshal(sox::Pack& p) const override { p.push_bytes(bytes.data(), bytes.size()); }
  void unmarshal(const sox::Unpack&) override {}
};

class DataQueueTest : public ::testing::Test {
 protected:
  static constexpr uint32_t kUid = 5005;
  static constexpr uint32_t kSubSid = 77;

  int32_t push(uint32_t seq, size_t size = 20) {
    return queue_.pushVoiceEx(kSubSid, Blob(size), seq, kUid);
  }
  // One worker pass, `ms` after the last.
  void passAfter(uint32_t ms) {
    clock_.advance(ms);
    queue_.sendPending();
  }

  // Declaration order matters: the queue is built last and destroyed first, so the clock, the loop
  // and the owner it points to outlive it.
  os::ManualClock clock_;
  os::MessageLoop& loop_ = os::MessageLoop::current();
  FakeQueueOwner owner_;
  // False starts no worker, so a pass happens just when a test calls sendPending().
  DataQueue queue_{&owner_, false};
};

TEST_F(DataQueueTest, APacketGoesAtOnceAndAgainAfter40MsOnlyOverUdp) {
  for (bool doubleMedia : {false, true}) {
    SCOPED_TRACE(doubleMedia ? "voice over UDP" : "voice over TCP");
    FakeQueueOwner owner;
    owner.doubleMedia = doubleMedia;
    DataQueue queue(&owner, false);
    ASSERT_EQ(queue.pushVoiceEx(kSubSid, Blob(20), 2, kUid), 0);
    queue.sendPending();
    EXPECT_EQ(owner.sent().size(), 1u);
    EXPECT_EQ(owner.counted, 1);
    clock_.advance(40);
    queue.sendPending();  // 40 ms is not more than 40
    EXPECT_EQ(owner.sent().size(), 1u);
    clock_.advance(1);
    queue.sendPending();
    EXPECT_EQ(owner.sent().size(), doubleMedia ? 2u : 1u);
    EXPECT_EQ(owner.counted, 1);
    // The pass at 41 ms handles the repeat, sent or not, but leaves the entry in the list; the
    // following pass removes it without sending.
    EXPECT_EQ(queue.pendingSize(), 1u);
    queue.sendPending();
    EXPECT_EQ(queue.pendingSize(), 0u);
    EXPECT_EQ(owner.sent().size(), doubleMedia ? 2u : 1u);
    for (const auto& s : owner.sent())
      EXPECT_EQ(s.uri, PChatQualityVoice::uriEx);
  }
}

TEST_F(DataQueueTest, TheTimestampIsTheSendTimeUnlessAVideoAppSends) {
  // With T as this tick, packet 2 is pushed at T and sent at T+5, so it is stamped T+5. Packet 4
  // is pushed at T+5 and sent at T+10 with the video app active, and keeps its push time, again
  // T+5.
  const uint32_t queued = os::getTickCount();
  push(2);
  clock_.advance(5);
  queue_.sendPending();
  owner_.videoApp = true;
  push(4);
  clock_.advance(5);
  queue_.sendPending();
  std::vector<uint32_t> stamps;
  for (const auto& s : owner_.sent()) {
    PChatVoice v;
    sox::Unpack up(s.body.data(), s.body.size());
    v.unmarshal(up);
    stamps.push_back(v.timestamp);
    EXPECT_EQ(v.uid, kUid);
    EXPECT_EQ(v.subSid, kSubSid);
  }
  EXPECT_EQ(stamps, (std::vector<uint32_t>{queued + 5, queued + 5}));
}

TEST_F(DataQueueTest, AcknowledgementMode) {
  const struct {
    const char* name;
    bool acknowledged;
    bool doubleMedia;
    std::vector<uint32_t> sent;
  } cases[] = {
      {"acknowledged, over UDP: the next push queues nothing again", true, true, {2, 4, 4}},
      {"not acknowledged, over TCP: queued again but only counted", false, false, {2, 4}},
      {"not acknowledged, over UDP: sent once more", false, true, {2, 4, 2, 4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeQueueOwner owner;
    owner.ackMode = true;
    owner.doubleMedia = c.doubleMedia;
    DataQueue queue(&owner, false);
    queue.pushVoice(kSubSid, Blob(20), 2, kUid);
    queue.sendPending();
    if (c.acknowledged)
      queue.markTopMatched(2);
    queue.markTopMatched(99);  // another seq changes nothing
    // Packet 4 is pushed in plain mode, yet this push still queues an unacknowledged 2 again. That
    // copy counts as sent once, so over UDP it waits for the repeat at 41 ms and goes ahead of 4:
    // 2, 4, 2, 4.
    owner.ackMode = false;
    queue.pushVoice(kSubSid, Blob(20), 4, kUid);
    queue.sendPending();
    clock_.advance(41);
    queue.sendPending();
    queue.sendPending();
    EXPECT_EQ(owner.seqs(), c.sent);
    EXPECT_EQ(queue.pendingSize(), 0u);
  }
}

TEST_F(DataQueueTest, TheRequeueHappensEvenForARefusedPayload) {
  owner_.ackMode = true;
  push(2);
  queue_.sendPending();
  EXPECT_EQ(push(4, 901), DataQueue::kRefused);
  // Pending holds the packet as sent (erased by the next pass) and its copy queued again.
  const auto pending = queue_.pendingCopy();
  ASSERT_EQ(pending.size(), 2u);
  EXPECT_EQ(pending[1].voice.seq, 2u);
  // One send is already counted, so the copy's next transmission is its repeat, and without
  // ackMode it follows the plain 40 ms rule.
  EXPECT_EQ(pending[1].sends, 1);
  EXPECT_FALSE(pending[1].ackMode);
  // Neither the copy nor the refused packet 4 adds a history entry.
  EXPECT_EQ(queue_.historySize(), 1u);
}

TEST_F(DataQueueTest, PayloadLimitAndListLimits) {
  EXPECT_EQ(push(2, 900), DataQueue::kAccepted);
  EXPECT_EQ(push(4, 901), DataQueue::kRefused);
  EXPECT_EQ(queue_.historySize(), 1u);
  EXPECT_EQ(queue_.pendingSize(), 1u);
  // Adds 60 packets, seqs 6 to 124. With 2 already held that makes 61, one over the limit of both
  // lists; no pass runs in between to drain pending.
  for (uint32_t seq = 6; seq < 6 + 2 * 60; seq += 2)
    push(seq);
  EXPECT_EQ(queue_.historySize(), 60u);
  EXPECT_EQ(queue_.pendingSize(), 60u);
  EXPECT_EQ(queue_.pendingCopy().front().voice.seq, 6u);  // 2 was dropped first
  PChatVoice found;
  uint32_t uri = 0;
  EXPECT_FALSE(queue_.findHistory(2, found, uri));
  EXPECT_TRUE(queue_.findHistory(6, found, uri));
}

TEST_F(DataQueueTest, FindHistoryWalksFromTheNewest) {
  queue_.pushVoice(kSubSid, Blob(3), 2, kUid);
  queue_.pushVoiceEx(kSubSid, Blob(4), 6, kUid);
  // The payload sizes 3, 4 and 5 differ so that a found entry can be told from its neighbours.
  queue_.pushVoiceEx(kSubSid, Blob(5), 10, kUid);
  PChatVoice found;
  uint32_t uri = 0;
  EXPECT_FALSE(queue_.findHistory(8, found, uri));   // between two entries
  EXPECT_FALSE(queue_.findHistory(12, found, uri));  // newer than all
  ASSERT_TRUE(queue_.findHistory(2, found, uri));
  // The URI handed back tells which call queued the packet: pushVoice gives uri, pushVoiceEx gives
  // uriEx.
  EXPECT_EQ(uri, PChatQualityVoice::uri);
  EXPECT_EQ(found.payload.size(), 3u);
  ASSERT_TRUE(queue_.findHistory(10, found, uri));
  EXPECT_EQ(uri, PChatQualityVoice::uriEx);
  EXPECT_EQ(found.seq, 10u);
  // The history entry counted the resend; pending keeps its own copy.
  EXPECT_EQ(queue_.pendingCopy().back().sends, 0);
}

TEST_F(DataQueueTest, StopVoiceSendsTheLastPacketThenTheNoticeThreeTimes) {
  owner_.doubleMedia = true;
  push(2);
  queue_.sendPending();
  push(4);  // the sender's flush, not yet seen by the worker
  // Sends what has never gone out, here 4, and then empties both lists.
  queue_.clear(PStopVoice::kAllSubChannels, kUid);
  EXPECT_EQ(queue_.pendingSize(), 0u);
  EXPECT_EQ(queue_.historySize(), 0u);
  EXPECT_EQ(owner_.seqs(), (std::vector<uint32_t>{2, 4}));  // 2 is not repeated
  EXPECT_EQ(owner_.counted, 2);
  loop_.pumpPending();  // the notice goes out on the user-interface thread
  const auto sent = owner_.sent();
  ASSERT_EQ(sent.size(), 5u);
  // Entries 0 and 1 are the voice packets 2 and 4; entries 2 to 4 are the three notices.
  for (size_t i = 2; i < sent.size(); ++i) {
    EXPECT_EQ(sent[i].uri, PStopVoice::uri);
    PStopVoice stop;
    sox::Unpack up(sent[i].body.data(), sent[i].body.size());
    stop.unmarshal(up);
    EXPECT_EQ(stop.uid, kUid);
    EXPECT_EQ(stop.subSid, 0xFFFFFFFFu);
  }
}

TEST_F(DataQueueTest, BroadcastsAndTheSessionNoticesGoOutOnTheWindow) {
  EXPECT_EQ(queue_.pushBroadcastVoice(900, Blob(901), 2, kUid, 5), DataQueue::kRefused);
  EXPECT_EQ(queue_.pushBroadcastVoice(900, Blob(10), 4, kUid, 5), DataQueue::kAccepted);
  queue_.postPingRelays();
  queue_.postListenerNotice();
  // The calls above only post; nothing reaches the owner until the loop is pumped.
  EXPECT_EQ(owner_.pings, 0);
  loop_.pumpPending();
  EXPECT_EQ(owner_.pings, 1);
  EXPECT_EQ(owner_.notices, 1);
  const auto sent = owner_.sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].uri, PBroadcastVoice3::uri);
  PBroadcastVoice3 b;
  sox::Unpack up(sent[0].body.data(), sent[0].body.size());
  b.unmarshal(up);
  EXPECT_EQ(b.subSid, 900u);
  EXPECT_EQ(b.seq, 4u);
  EXPECT_EQ(b.extra, 5u);
  // The clock has not moved during this test, so the send time equals the present tick.
  EXPECT_EQ(b.timestamp, os::getTickCount());
}

TEST(DataQueueWorkerTest, APushWakesTheWorkerAtOnce) {
  // Called for its effect: this thread's loop is obtained before the queue is built, as loop_ does
  // in the fixture.
  os::MessageLoop::current();
  FakeQueueOwner owner;
  // The worker would otherwise sleep far longer than the test waits.
  DataQueue queue(&owner, true, 60 * 1000);
  // Waiting after each push makes every packet need its own wake-up. Seqs step by 2, so seq / 2 is
  // the total expected so far: 3 sends at seq 6.
  for (uint32_t seq = 2; seq <= 10; seq += 2) {
    queue.pushVoiceEx(1, Blob(10), seq, 7);
    ASSERT_TRUE(owner.waitForSends(seq / 2, 5000)) << seq;
  }
  queue.stop();
  // Double media is off, so no packet is repeated even if the real time between pushes exceeds 40
  // ms.
  EXPECT_EQ(owner.seqs(), (std::vector<uint32_t>{2, 4, 6, 8, 10}));
}

}  // namespace
