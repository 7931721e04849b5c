// ctest-label: threaded
// The network event pump: ping stamping and the voice fast path on the network thread, the
// ordered drain to links on the user-interface thread.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "frame/log.h"
#include "packing/byte_order.h"
#include "platform/os/clock.h"
#include "platform/os/message_loop.h"
#include "sockhub/sockhub.h"
#include "sockhub/sockhub_observe.h"
#include "tests/support/log_file.h"
#include "tests/support/stub_link.h"
#include "tracekit/perf_recorder.h"
#include "transport/audio_handler_manager_iface.h"
#include "transport/connection_base.h"
#include "transport/win_event_handler.h"

namespace {

using core::Sockhub::CNetEvent;
using core::Sockhub::Packet;
using protocol::WinEventHandler;

// Drives the network event pump through a fake network side and checks where each event ends up.
// Tests build raw packets, hand them to OnEvent wrapped in events, then drain the message loop,
// while recording links and a recording audio target note what reached them. Voice with a usable
// route is expected at the audio target inside OnEvent; the rest waits in a queue until the drain.
// The fixture compares the live packet count before and after each test, so every path must also
// release its packets. Links are read without a lock, the audio recorder with one, because they
// are called on different threads.
constexpr uint32_t uriOf(uint32_t number, uint32_t service) {
  return (number << 8) | service;
}

// The number sits above the low byte, which holds the service: 815 * 256 + 2 gives 208642.
constexpr uint32_t kPingResUri = uriOf(815, 2);
constexpr uint32_t kPingRes2Uri = uriOf(840, 2);
constexpr uint32_t kChatVoiceUri = uriOf(38, 2);
constexpr uint32_t kVoice180Uri = uriOf(180, 2);
constexpr uint32_t kVoice280Uri = uriOf(280, 2);
constexpr uint32_t kOtherUri = uriOf(312, 2);
constexpr uint32_t kWaitMs = 5000;

// `size` bytes: the header (length field = size, URI, resCode 200) as far as it fits, then a
// counting fill.
std::string packetBytes(uint32_t uri, uint32_t size) {
  std::string b(size, '\0');
  // Ten bytes: length at 0, URI at 4, resCode at 8, the integers in little-endian order.
  char header[10];
  sox::storeLe32(header, size);
  sox::storeLe32(header + 4, uri);
  sox::storeLe16(header + 8, 200);
  // The smaller of both sizes is copied, so a 9-byte packet keeps its length and URI but loses the
  // second byte of resCode. The boundary cases depend on such cut headers.
  std::memcpy(b.data(), header, std::min<size_t>(size, sizeof header));
  // Each body byte holds its own offset, modulo 256, so a shifted or truncated body shows up in a
  // comparison. Sizes up to 10 skip the loop.
  for (size_t i = sizeof header; i < size; ++i) {
    b[i] = static_cast<char>(i);
  }
  return b;
}

// The caller owns the result until it passes it to OnEvent; a packet that is not handed over has
// to be released by the test itself.
Packet* makePacket(const std::string& bytes) {
  Packet* p = core::Sockhub::PacketAlloc(static_cast<uint32_t>(bytes.size()));
  std::memcpy(p->data, bytes.data(), bytes.size());
  return p;
}

CNetEvent makeEvent(int32_t connId, int32_t type, Packet* packet = nullptr) {
  // Value initialization zeroes the fields not set below, and events other than data normally
  // carry a null packet.
  CNetEvent ev{};
  ev.connId = connId;
  ev.type = type;
  ev.packet = packet;
  return ev;
}

std::string bytesOf(const Packet* p) {
  // The explicit length keeps zero bytes, which the header contains, from ending the string early.
  return std::string(p->data, p->length);
}

// A link that records what the pump calls on it.
class RecordingLink : public test::StubLink {
 public:
  struct Call {
    std::string op;
    std::string bytes;  // onData only
    std::thread::id thread;
  };

  explicit RecordingLink(int32_t connId) : StubLink(connId) {}

  void onError() override { add("error"); }
  void onConnected(Packet*) override { add("connected"); }
  // The bytes are copied, so tests can still compare them after the packet has been released.
  void onData(Packet* p) override { add("data", bytesOf(p)); }
  void touch() override { add("touch"); }
  void onClosed() override { add("closed"); }

  // No lock guards this list. It relies on link calls arriving on the same thread that reads it,
  // which the threaded test checks through the recorded thread ids.
  std::vector<Call> calls;

  std::vector<std::string> ops() const {
    std::vector<std::string> r;
    for (const Call& c : calls) {
      r.push_back(c.op);
    }
    return r;
  }

 private:
  void add(const char* op, std::string bytes = {}) {
    calls.push_back({op, std::move(bytes), std::this_thread::get_id()});
  }
};

// Voice is delivered on whichever thread calls OnEvent, so the list is locked for writing, and
// calls() hands out a copy instead of a reference that could change while it is read.
class RecordingAudio : public protocol::channel::IAudioHandlerManager {
 public:
  struct Call {
    std::string bytes;
    uint32_t sid;
    int32_t connId;
    std::thread::id thread;
  };

  void onData(const char* data, uint32_t length, uint32_t sid, int32_t connId) override {
    std::lock_guard<std::mutex> lock(mu_);
    calls_.push_back({std::string(data, length), sid, connId, std::this_thread::get_id()});
  }

  std::vector<Call> calls() const {
    std::lock_guard<std::mutex> lock(mu_);
    return calls_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<Call> calls_;
};

class PumpTest : public ::testing::Test {
 protected:
  // Taking a baseline instead of expecting zero keeps packets that were already alive from failing
  // this test.
  void SetUp() override { livePackets_ = core::Sockhub::inspect::LivePackets(); }
  void TearDown() override {
    // The pump goes first because its queue may still own packets. It also has to go before the
    // links: as the first declared member it would otherwise be destroyed after them.
    pump_.reset();
    EXPECT_EQ(core::Sockhub::inspect::LivePackets(), livePackets_) << "a packet leaked";
  }

  // Handles the messages pending on the calling thread, so it stands in for the user-interface
  // thread's loop.
  void drain() { os::MessageLoop::current().pumpPending(); }

  std::unique_ptr<WinEventHandler> pump_ = std::make_unique<WinEventHandler>();
  RecordingLink link5_{5};
  RecordingLink link6_{6};
  RecordingAudio audio_;
  size_t livePackets_ = 0;
};

TEST_F(PumpTest, DrainCallsTheLinkOperationOfEachEventTypeInArrivalOrder) {
  pump_->addLink(5, &link5_);
  pump_->addLink(6, &link6_);
  const std::string data = packetBytes(kOtherUri, 16);

  // Everything is queued before the first message is handled.
  pump_->OnEvent(makeEvent(5, core::Sockhub::kEventConnected));
  // Events for the two links are interleaved on purpose: link 6 gets its data between two events
  // of link 5, and each link must still see its own events in order.
  pump_->OnEvent(makeEvent(6, core::Sockhub::kEventData, makePacket(data)));
  pump_->OnEvent(makeEvent(5, core::Sockhub::kEventActivity));
  pump_->OnEvent(makeEvent(5, core::Sockhub::kEventData, makePacket(data)));
  pump_->OnEvent(makeEvent(6, core::Sockhub::kEventClosed));
  pump_->OnEvent(makeEvent(5, core::Sockhub::kEventError));
  EXPECT_TRUE(link5_.calls.empty()) << "nothing is delivered inside OnEvent";

  drain();
  EXPECT_EQ(link5_.ops(), (std::vector<std::string>{"connected", "touch", "data", "error"}));
  EXPECT_EQ(link6_.ops(), (std::vector<std::string>{"data", "closed"}));
  EXPECT_EQ(link6_.calls[0].bytes, data);
  // OnEvent and the drain share a thread here; the test with a real network thread tells them
  // apart.
  EXPECT_EQ(link5_.calls[0].thread, std::this_thread::get_id());
}

TEST_F(PumpTest, OneMessageDeliversEverythingQueuedAndLaterMessagesFindNothing) {
  pump_->addLink(5, &link5_);
  for (uint32_t i = 0; i < 3; ++i) {
    pump_->OnEvent(
        makeEvent(5, core::Sockhub::kEventData, makePacket(packetBytes(kOtherUri, 10 + i))));
  }
  // Three messages were posted; the first drains all three events, the other two do nothing.
  EXPECT_EQ(pump_->OnData(), 0);
  ASSERT_EQ(link5_.calls.size(), 3u);
  for (uint32_t i = 0; i < 3; ++i) {
    // The sizes 10, 11 and 12 identify the packets, so this checks the order as well as the count.
    EXPECT_EQ(link5_.calls[i].bytes.size(), 10 + i);
  }
  drain();
  EXPECT_EQ(link5_.calls.size(), 3u);
}

TEST_F(PumpTest, EventsWithoutALinkAndOfUnknownTypeAreDroppedWithTheirPackets) {
  Perf::ResetRecorder();
  // The count at the end of this test reads recorded traces, so the recorder is emptied and the
  // level set before events are queued.
  Perf::SetPerfLogLevel(1);
  pump_->addLink(5, &link5_);
  pump_->addLink(6, &link6_);
  pump_->removeLink(6);
  pump_->OnEvent(makeEvent(6, core::Sockhub::kEventData, makePacket(packetBytes(kOtherUri, 12))));
  pump_->OnEvent(makeEvent(7, core::Sockhub::kEventData, makePacket(packetBytes(kOtherUri, 12))));
  // Three different reasons to drop: id 6 had its link removed, id 7 never had one, and type 9
  // reaches link 5 but matches no operation.
  pump_->OnEvent(makeEvent(5, 9, makePacket(packetBytes(kOtherUri, 12))));
  // The packets are still alive at this point, which shows that the drain releases them and not
  // OnEvent.
  EXPECT_GT(core::Sockhub::inspect::LivePackets(), livePackets_);
  drain();
  EXPECT_TRUE(link5_.calls.empty());
  EXPECT_TRUE(link6_.calls.empty());
  EXPECT_EQ(core::Sockhub::inspect::LivePackets(), livePackets_);

  // The trace scope opens only for the event that found its link.
  size_t enters = 0;
  for (const Perf::TraceRecord& r : Perf::RecordedTraces()) {
    if (r.type == Perf::kRecordEnter &&
        Perf::StrTableText(r.nameId) == "protocol::WinEventHandler::OnData") {
      ++enters;
    }
  }
  // Only the type 9 event found a link, so one scope is entered although three events were
  // dropped.
  EXPECT_EQ(enters, 1u);
  Perf::ResetRecorder();
}

using test::logCount;

TEST_F(PumpTest, ASecondLinkUnderTheSameIdIsLoggedAndReplacesTheFirst) {
  const std::string line = "info  - this operation should be forbidden!";
  WriteLog(kLogInfo, "pump test start");  // opens the log
  // Lines are counted relative to this value, since the log may already hold the same text.
  const size_t before = logCount(line);
  pump_->addLink(5, &link5_);
  EXPECT_EQ(logCount(line), before);
  pump_->addLink(5, &link6_);
  EXPECT_EQ(logCount(line), before + 1);
  EXPECT_EQ(pump_->findLink(5), &link6_);
  pump_->OnEvent(makeEvent(5, core::Sockhub::kEventConnected));
  drain();
  EXPECT_TRUE(link5_.calls.empty());
  EXPECT_EQ(link6_.ops(), (std::vector<std::string>{"connected"}));
}

// Packets that were queued but never drained belong to the pump, and its destructor has to release
// them.
TEST_F(PumpTest, DestructionReleasesQueuedPackets) {
  pump_->addLink(5, &link5_);
  pump_->OnEvent(makeEvent(5, core::Sockhub::kEventData, makePacket(packetBytes(kOtherUri, 40))));
  pump_->OnEvent(makeEvent(5, core::Sockhub::kEventData, makePacket(packetBytes(kOtherUri, 40))));
  pump_.reset();  // TearDown checks the packets
  drain();        // the window's messages went with it
  EXPECT_TRUE(link5_.calls.empty());
}

// --- ping stamping ---

struct PingCase {
  const char* name;
  uint32_t uri;
  uint32_t size;
  // When false, the very same packet must come back with its bytes unchanged.
  bool stamped;
};

// Stamping appends a four-byte time and switches the URI: 10 bytes become 14, and 22 become 26.
TEST_F(PumpTest, PingAnswerIsStampedWithItsReceiveTimeAtTheByteBoundaries) {
  const PingCase cases[] = {
      {"header only", kPingResUri, 10, true},
      {"with body", kPingResUri, 22, true},
      {"one byte short of a header", kPingResUri, 9, false},
      {"another uri", kOtherUri, 22, false},
      {"already timed", kPingRes2Uri, 26, false},
  };
  os::ManualClock clock(123456789);
  for (const PingCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string in = packetBytes(c.uri, c.size);
    Packet* p = makePacket(in);
    // These words lie outside the packet data. Marking them shows that they survive when the
    // stamped result is a different, larger packet.
    p->libWords[0] = 11;
    p->libWords[3] = 14;
    p->libWord5 = 16;
    // The result replaces the argument. After this call the test uses only the returned pointer,
    // which may or may not be the one passed in.
    Packet* out = WinEventHandler::stampPingRes(p);
    if (!c.stamped) {
      EXPECT_EQ(out, p);
      EXPECT_EQ(bytesOf(out), in);
    } else {
      ASSERT_EQ(out->length, c.size + 4);
      const std::string b = bytesOf(out);
      EXPECT_EQ(sox::loadLe32(b.data()), c.size + 4);
      EXPECT_EQ(sox::loadLe32(b.data() + 4), kPingRes2Uri);
      // Offset 8 is where resCode starts, so the 10-byte case compares just those two bytes and
      // the 22-byte case compares 14.
      EXPECT_EQ(b.substr(8, c.size - 8), in.substr(8)) << "resCode and body are kept";
      // The time follows the original content, at the old length.
      EXPECT_EQ(sox::loadLe32(b.data() + c.size), 123456789u);
      EXPECT_EQ(out->libWords[0], 11u);
      EXPECT_EQ(out->libWords[3], 14u);
      EXPECT_EQ(out->libWord5, 16u);
    }
    // One release per case has to be enough, whether or not the packet was replaced; the count in
    // TearDown would show a leftover original.
    core::Sockhub::PacketRelease(out);
  }
  // A null pointer and a zero-length packet have no header to read and must be handed back as they
  // are.
  const Packet empty{};
  EXPECT_EQ(WinEventHandler::stampPingRes(nullptr), nullptr);
  EXPECT_EQ(WinEventHandler::stampPingRes(const_cast<Packet*>(&empty)), &empty);
}

TEST_F(PumpTest, StampedPingReachesTheLinkWithTheTimeOfArrivalNotOfDelivery) {
  os::ManualClock clock(5000);
  pump_->addLink(5, &link5_);
  pump_->OnEvent(makeEvent(5, core::Sockhub::kEventData, makePacket(packetBytes(kPingResUri, 22))));
  clock.advance(700);  // the user-interface thread is late
  drain();
  ASSERT_EQ(link5_.calls.size(), 1u);
  const std::string& b = link5_.calls[0].bytes;
  ASSERT_EQ(b.size(), 26u);
  EXPECT_EQ(sox::loadLe32(b.data() + 4), kPingRes2Uri);
  // The clock reads 5700 during the drain, so 5000 at offset 22, the old length, proves that the
  // stamp was made inside OnEvent.
  EXPECT_EQ(sox::loadLe32(b.data() + 22), 5000u);
}

// --- voice fast path ---

struct VoiceCase {
  const char* name;
  uint32_t uri;
  uint32_t size;
  int32_t connId;  // 5 is routed with sid 7, 6 with sid 0, 8 has no route
  bool audioSet;
  // False means the packet must take the ordinary queued way to its link.
  bool toAudio;
};

// The packet is taken only if the URI is a voice one, a full header is present, the route has a
// nonzero sid and an audio target is set. The failing cases each break one of these conditions.
TEST_F(PumpTest, VoiceOnARoutedConnectionGoesToTheAudioTargetAndNeverToTheLink) {
  const VoiceCase cases[] = {
      {"chat voice", kChatVoiceUri, 30, 5, true, true},
      {"180|2", kVoice180Uri, 30, 5, true, true},
      {"280|2", kVoice280Uri, 30, 5, true, true},
      {"header only", kChatVoiceUri, 10, 5, true, true},
      {"shorter than a header", kChatVoiceUri, 9, 5, true, false},
      {"not voice", kOtherUri, 30, 5, true, false},
      {"route with sid 0", kChatVoiceUri, 30, 6, true, false},
      {"no route", kChatVoiceUri, 30, 8, true, false},
      {"no audio target", kChatVoiceUri, 30, 5, false, false},
  };
  RecordingLink link8(8);
  pump_->addLink(5, &link5_);
  pump_->addLink(6, &link6_);
  pump_->addLink(8, &link8);
  pump_->addVoiceRoute(5, 7);
  pump_->addVoiceRoute(6, 0);
  for (const VoiceCase& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingAudio audio;
    pump_->setAudioHandlerManager(c.audioSet ? &audio : nullptr);
    const std::string bytes = packetBytes(c.uri, c.size);
    // The links keep their calls across cases, so only the growth within one case counts.
    const size_t linkCallsBefore = link5_.calls.size() + link6_.calls.size() + link8.calls.size();
    pump_->OnEvent(makeEvent(c.connId, core::Sockhub::kEventData, makePacket(bytes)));
    // Read before the drain, because the audio target must have been called by the time OnEvent
    // returns.
    const std::vector<RecordingAudio::Call> got = audio.calls();
    if (c.toAudio) {
      ASSERT_EQ(got.size(), 1u);
      EXPECT_EQ(got[0].bytes, bytes);
      EXPECT_EQ(got[0].sid, 7u);
      EXPECT_EQ(got[0].connId, c.connId);
      // Checked only for taken packets: one on its way to a link is still queued here and counts
      // as live.
      EXPECT_EQ(core::Sockhub::inspect::LivePackets(), livePackets_) << "taken packet released";
    } else {
      EXPECT_TRUE(got.empty());
    }
    drain();
    const size_t linkCalls = link5_.calls.size() + link6_.calls.size() + link8.calls.size();
    // Delivery is exclusive: one link call if audio did not take the packet, none if it did.
    EXPECT_EQ(linkCalls - linkCallsBefore, c.toAudio ? 0u : 1u);
  }
  pump_->setAudioHandlerManager(nullptr);
}

TEST_F(PumpTest, RemovingALinkRemovesItsVoiceRoute) {
  pump_->setAudioHandlerManager(&audio_);
  pump_->addLink(5, &link5_);
  pump_->addVoiceRoute(5, 7);
  pump_->addVoiceRoute(5, 9);  // overwritten
  pump_->OnEvent(
      makeEvent(5, core::Sockhub::kEventData, makePacket(packetBytes(kChatVoiceUri, 20))));
  ASSERT_EQ(audio_.calls().size(), 1u);
  EXPECT_EQ(audio_.calls()[0].sid, 9u);

  // If the route outlived the link, the next voice packet would still go to audio under sid 9 and
  // the link added below would see nothing.
  pump_->removeLink(5);
  pump_->addLink(5, &link5_);  // a new link, no route yet
  pump_->OnEvent(
      makeEvent(5, core::Sockhub::kEventData, makePacket(packetBytes(kChatVoiceUri, 20))));
  drain();
  EXPECT_EQ(audio_.calls().size(), 1u);
  EXPECT_EQ(link5_.ops(), (std::vector<std::string>{"data"}));
  pump_->setAudioHandlerManager(nullptr);
}

// --- threads ---

TEST_F(PumpTest, EventsFromTheNetworkThreadReachLinksOnTheUserInterfaceThreadInOrder) {
  // With 10 + i bytes, packet lengths run from 10 to 2009 and double as sequence numbers.
  constexpr uint32_t kEvents = 2000;
  pump_->setAudioHandlerManager(&audio_);
  pump_->addLink(5, &link5_);
  pump_->addLink(6, &link6_);
  pump_->addVoiceRoute(6, 3);

  std::thread net([this] {
    for (uint32_t i = 0; i < kEvents; ++i) {
      // Each data packet carries its index in its length; every fourth event is voice.
      pump_->OnEvent(
          makeEvent(5, core::Sockhub::kEventData, makePacket(packetBytes(kOtherUri, 10 + i))));
      // True for 0, 4, up to 1996, which makes 500 voice events among the 2000 data events.
      if (i % 4 == 0) {
        pump_->OnEvent(
            makeEvent(6, core::Sockhub::kEventData, makePacket(packetBytes(kChatVoiceUri, 12))));
      }
    }
  });
  // Meanwhile the user-interface thread changes routes of other connections.
  for (int32_t id = 100; id < 200; ++id) {
    // Ids 100 to 199 receive no events. Changing them while OnEvent looks up the route of id 6
    // exercises the shared table from both threads.
    pump_->addVoiceRoute(id, 1);
    pump_->removeLink(id);
  }
  // Runs the loop until link 5 has everything or the wait time is over, so a lost event fails the
  // test instead of hanging it.
  const bool done = os::MessageLoop::current().runUntil(
      [this] { return link5_.calls.size() == kEvents; }, kWaitMs);
  // The join comes before any assertion that can return early, since destroying a joinable thread
  // ends the program. It also ensures that no voice call is still to come.
  net.join();
  drain();
  ASSERT_TRUE(done) << link5_.calls.size() << " of " << kEvents << " delivered";

  const std::thread::id ui = std::this_thread::get_id();
  for (uint32_t i = 0; i < kEvents; ++i) {
    ASSERT_EQ(link5_.calls[i].bytes.size(), 10 + i) << "out of order at " << i;
    ASSERT_EQ(link5_.calls[i].thread, ui);
  }
  EXPECT_TRUE(link6_.calls.empty());
  const std::vector<RecordingAudio::Call> voice = audio_.calls();
  EXPECT_EQ(voice.size(), kEvents / 4);
  for (const RecordingAudio::Call& c : voice) {
    // Voice must arrive on the network thread, without a detour through the message loop.
    ASSERT_NE(c.thread, ui);
    ASSERT_EQ(c.sid, 3u);
  }
  pump_->setAudioHandlerManager(nullptr);
}

}  // namespace
