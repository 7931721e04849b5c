// The in-order intake: sequence-numbered wrappers from two signal proxies, held back and then
// delivered once each, in order, through the handler's window.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/os/message_loop.h"
#include "tests/support/stub_link.h"
#include "transport/connection_base.h"
#include "transport/serial_packets.h"
#include "transport/sess_data_handler.h"
#include "transport/win_event_handler.h"
#include "wire/form_entry.h"
#include "wire/packet.h"

namespace {

using protocol::SessDataHandler;
using protocol::channel::IConnectionBase;
using protocol::session::PMaixuSerialPack;
using protocol::session::PSerialPack2;

// The number sits above an 8-bit service byte, so uriOf(100, 2) is 100 * 256 + 2 = 25602. A
// service above 255 would spill into the number.
constexpr uint32_t uriOf(uint32_t number, uint32_t service) {
  return (number << 8) | service;
}

constexpr uint32_t kSessionResUri = uriOf(821, 2);  // what the session waits for after login
constexpr uint32_t kOtherUri = uriOf(853, 2);
constexpr uint32_t kDataUri = uriOf(100, 2);
constexpr uint32_t kResetUri = uriOf(101, 2);  // its handler resets the intake

// The four test URIs share this one-string body, so a single label is enough to tell which packet
// reached the sink and in what place.
struct PLabel : sox::Marshallable {
  std::string label;
  void marshal(sox::Pack& pk) const override { pk << label; }
  void unmarshal(const sox::Unpack& up) override { label = up.pop_varstr(); }
};

// Returns header and body as a string copy, because the OutPacket that owns the bytes dies on
// return. The result can be fed to the intake directly or nested as a wrapper's payload.
std::string wirePacket(uint32_t uri, const sox::Marshallable& body) {
  core::OutPacket out(uri, body);
  out.packHeader();
  return std::string(out.data(), out.packetSize());
}

std::string innerPacket(uint32_t uri, const std::string& label) {
  PLabel body;
  body.label = label;
  return wirePacket(uri, body);
}

// The payload is a complete packet with its own header. On the wire the wrapper body is a 4-byte
// seq, a 4-byte inner length, then the inner packet.
std::string serial2(uint32_t seq, const std::string& inner) {
  PSerialPack2 w;
  w.seq = seq;
  w.payload = inner;
  return wirePacket(PSerialPack2::uri, w);
}

// Same shape as serial2(), but the seq takes 8 bytes, and the intake counts this stream separately
// from the serial one.
std::string maixu(uint64_t seq, const std::string& inner) {
  PMaixuSerialPack w;
  w.seq = seq;
  w.payload = inner;
  return wirePacket(PMaixuSerialPack::uri, w);
}

using FakeLink = test::StubLink;

// The session's handlers: records every packet the dispatch hands over.
class Sink : public protocol::FormFuncBase::FormFuncClass {
 public:
  struct Got {
    uint32_t uri;
    std::string label;
    IConnectionBase* link;
  };

  // The table is bound to this sink before its address goes to the intake. It is a member, so it
  // lives as long as the handlers it points to.
  explicit Sink(SessDataHandler& intake) : intake_(intake), entries_(forms(), this) {
    intake.addFormEntries(entries_.data(), this);
  }

  void onSession(PLabel* p, IConnectionBase* link, uint16_t) { add(kSessionResUri, p, link); }
  void onOther(PLabel* p, IConnectionBase* link, uint16_t) { add(kOtherUri, p, link); }
  void onPlain(PLabel* p, IConnectionBase* link, uint16_t) { add(kDataUri, p, link); }
  // Runs inside the intake's own dispatch. The packet is recorded first, so the label still shows
  // up although the reset then empties the queue being drained.
  void onReset(PLabel* p, IConnectionBase* link, uint16_t) {
    add(kResetUri, p, link);
    intake_.reset();
  }

  std::vector<std::string> labels() const {
    std::vector<std::string> r;
    for (const Got& g : got) {
      r.push_back(g.label);
    }
    return r;
  }

  std::vector<Got> got;

 private:
  // The template holds only URIs and member functions, so one static copy serves every sink;
  // entries_ ties it to a particular object.
  static const protocol::FormTemplate& forms() {
    using protocol::formEntry;
    static const protocol::FormTemplate t{
        formEntry<PLabel, protocol::fpt_fun_vccr, &Sink::onSession>(kSessionResUri),
        formEntry<PLabel, protocol::fpt_fun_vccr, &Sink::onOther>(kOtherUri),
        formEntry<PLabel, protocol::fpt_fun_vccr, &Sink::onPlain>(kDataUri),
        formEntry<PLabel, protocol::fpt_fun_vccr, &Sink::onReset>(kResetUri),
    };
    return t;
  }

  void add(uint32_t uri, PLabel* p, IConnectionBase* link) {
    // A missing packet object is recorded as "<null>", so it fails a label comparison instead of
    // crashing the test.
    got.push_back({uri, p != nullptr ? p->label : "<null>", link});
  }

  SessDataHandler& intake_;
  protocol::FormEntries entries_;
};

// One channel's intake fed by two signal proxies, A (connection 11) and B (connection 12).
struct Harness {
  // The numbers match the ids given to the two stub links. Delivery finds its link through the
  // pump, so a proxy that is not registered here would reach the handlers as null.
  Harness() {
    pump.addLink(11, &proxyA);
    pump.addLink(12, &proxyB);
  }

  IConnectionBase* link(char proxy) {
    return proxy == 'A' ? static_cast<IConnectionBase*>(&proxyA) : &proxyB;
  }
  // A plain packet is dispatched before this returns. A wrapped one is at best queued, and needs
  // pumpAll() to reach the sink.
  void feed(const std::string& bytes, IConnectionBase* from) {
    intake.onRawData(bytes.data(), static_cast<uint32_t>(bytes.size()), from);
  }
  void pumpAll() { os::MessageLoop::current().pumpPending(); }

  // Declaration order matters: the intake takes the pump's address and the sink registers with the
  // intake, so each must be built after what it uses. Destruction then runs the other way, with
  // the pump going last.
  protocol::WinEventHandler pump;
  FakeLink proxyA{11};
  FakeLink proxyB{12};
  SessDataHandler intake{&pump};
  Sink sink{intake};
};

// --- arrival orders ---

enum class Op { kExpect, kStart, kReset, kPump, kSerial, kMaixu };

// One scripted action. The seq is 64 bits wide for the maixu stream; a serial step must stay
// within 32 bits, as run() narrows it while the label keeps the full value.
struct Step {
  Op op;
  uint64_t seq = 0;
  char proxy = 'A';
  uint32_t uri = kDataUri;  // of the inner packet; kExpect: the URI waited for
};

Step expect(uint32_t uri = kSessionResUri) {
  return {Op::kExpect, 0, 'A', uri};
}
Step start() {
  return {Op::kStart};
}
Step reset() {
  return {Op::kReset};
}
Step pumpStep() {
  return {Op::kPump};
}
Step s(uint64_t seq, char proxy = 'A', uint32_t uri = kDataUri) {
  return {Op::kSerial, seq, proxy, uri};
}
Step m(uint64_t seq, char proxy = 'A', uint32_t uri = kDataUri) {
  return {Op::kMaixu, seq, proxy, uri};
}

struct OrderCase {
  const char* name;
  std::vector<Step> steps;
  std::vector<std::string> delivered;  // labels: stream letter, sequence, proxy
};

// Plays the steps against one harness. Nothing is reset on entry, so a test can call it repeatedly
// and look at the intake's state between the parts.
void run(Harness& h, const std::vector<Step>& steps) {
  for (const Step& st : steps) {
    switch (st.op) {
      case Op::kExpect:
        h.intake.expectRecvPacket(st.uri);
        break;
      case Op::kStart:
        h.intake.startRecvPacketWithSeq();
        break;
      case Op::kReset:
        h.intake.reset();
        break;
      case Op::kPump:
        h.pumpAll();
        break;
      case Op::kSerial:
      case Op::kMaixu: {
        const bool isSerial = st.op == Op::kSerial;
        // The label names stream, sequence and proxy, so s(5, 'B') gives "s5B". When both proxies
        // send the same seq, the last letter shows which copy was kept.
        const std::string label = (isSerial ? "s" : "m") + std::to_string(st.seq) + st.proxy;
        const std::string inner = innerPacket(st.uri, label);
        h.feed(isSerial ? serial2(static_cast<uint32_t>(st.seq), inner) : maixu(st.seq, inner),
               h.link(st.proxy));
        break;
      }
    }
  }
  // Accepted packets wait for the message loop, so this last pump is what brings them to the sink.
  // A script needs pumpStep() only when delivery must happen before a later step.
  h.pumpAll();
}

// A packet passes two stages: the intake accepts, holds or drops it on arrival, and the message
// loop later delivers what was accepted. Only kept packets appear in the expected labels, in
// delivery order. Without a pumpStep() the whole script is accepted or dropped before the first
// handler runs.
TEST(IntakeTest, ArrivalOrdersFromTwoProxies) {
  // In the case with duplicates after the expected packet, s5A matches and goes to the queue, and
  // s5B is dropped. The first copies of 6 and 8 are held, and start() releases them and raises the
  // last seq to 8. So s7 is now too old, while s9B passes. In the case with flushed packets below
  // the last seq, s3A was held before 9 went out. It is still delivered, but the last seq stays at
  // 9, which is why the later s4 is dropped.
  const OrderCase cases[] = {
      {"in order: a duplicate and an older seq are dropped, 0 restarts the count",
       {start(), s(10), s(11), s(11, 'B'), s(9, 'B'), s(0), s(5, 'B')},
       {"s10A", "s11A", "s0A", "s5B"}},
      {"in order: seq 0 always goes through", {start(), s(0), s(0, 'B')}, {"s0A", "s0B"}},
      {"in order: a far lower maixu seq is a restart, a near one is old",
       {start(), m(3000000000u), m(5, 'B'), m(100), m(50, 'B')},
       {"m3000000000A", "m5B", "m100A"}},
      {"in order: gaps are not waited for",
       {start(), s(1), s(3), s(2), s(4)},
       {"s1A", "s3A", "s4A"}},
      {"in order: two proxies interleaved deliver each seq once",
       {start(), s(1), s(1, 'B'), s(2, 'B'), s(2), s(3), s(3, 'B')},
       {"s1A", "s2B", "s3A"}},
      {"in order: the two streams keep their own last seq",
       {start(), s(7), m(7, 'B'), m(3), s(3, 'B')},
       {"s7A", "m7B"}},
      {"expected packet goes out at once, the one before it on start",
       {expect(), s(4, 'A', kOtherUri), s(5, 'B', kSessionResUri), pumpStep(), start(),
        s(5, 'A', kSessionResUri), s(6)},
       {"s5B", "s4A", "s6A"}},
      {"start flushes maixu first, each stream in ascending order",
       {expect(), m(2), m(1, 'B'), s(7, 'A', kOtherUri), start()},
       {"m1B", "m2A", "s7A"}},
      {"while expecting, the first copy of a seq is kept",
       {expect(), s(4, 'A', kOtherUri), s(4, 'B', kOtherUri), start()},
       {"s4A"}},
      {"after the expected packet, duplicates from both proxies are kept once",
       {expect(), s(5, 'A', kSessionResUri), s(5, 'B', kSessionResUri), s(6, 'B'), s(6), s(8),
        s(8, 'B'), start(), s(7), s(9, 'B')},
       {"s5A", "s6B", "s8A", "s9B"}},
      {"flushed packets below the last seq are delivered too",
       {expect(), s(3, 'A', kOtherUri), s(9, 'B', kSessionResUri), start(), s(4)},
       {"s9B", "s3A"}},
      {"idle: serial packets are lost, maixu packets kept until start",
       {s(3), m(3, 'B'), m(4), pumpStep(), start()},
       {"m3B", "m4A"}},
      {"accepted packets survive a restart of ordered delivery",
       {expect(), m(2), s(5, 'B', kSessionResUri), s(4, 'A', kOtherUri), start(), s(6), start(),
        s(6, 'B'), s(7)},
       {"s5B", "m2A", "s4A", "s6A", "s7A"}},
      {"reset forgets held and queued packets and the last seqs",
       {expect(), s(5, 'A', kSessionResUri), m(1), reset(), start(), s(1), m(1, 'B')},
       {"s1A", "m1B"}},
  };
  for (const OrderCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new harness for each case, since last seqs, held packets and recorded labels would
    // otherwise carry over into the next one.
    Harness h;
    run(h, c.steps);
    EXPECT_EQ(h.sink.labels(), c.delivered);
  }
}

// Follows the counters through the three phases: waiting for the expected packet, holding what
// comes after it, and ordered delivery from start() on.
TEST(IntakeTest, StateAndSequencesFollowTheArrivals) {
  Harness h;
  // Seq 4 has another URI and is held. Seq 5 matches, so it sets the last seq, ends the wait and
  // clears the expected URI.
  run(h, {expect(), s(4, 'A', kOtherUri), s(5, 'B', kSessionResUri)});
  EXPECT_EQ(h.intake.state(), SessDataHandler::kExpectedDelivered);
  EXPECT_EQ(h.intake.expectedUri(), SessDataHandler::kNoExpectedUri);
  EXPECT_EQ(h.intake.lastSeq2(), 5u);
  EXPECT_EQ(h.intake.pending2Count(), 1u);

  // Only one copy of seq 6 joins the held 4, giving 2. The maixu packets arrive as 9 then 2, so
  // the flush has to sort them.
  run(h, {s(6, 'A'), s(6, 'B'), m(9), m(2)});
  EXPECT_EQ(h.intake.pending2Count(), 2u);
  EXPECT_EQ(h.intake.pendingMaixuCount(), 2u);

  run(h, {start()});
  EXPECT_EQ(h.intake.state(), SessDataHandler::kInOrder);
  EXPECT_EQ(h.intake.lastSeq2(), 6u) << "raised to the largest flushed seq";
  EXPECT_EQ(h.intake.lastSeqMaixu(), 9u);
  EXPECT_EQ(h.intake.pending2Count() + h.intake.pendingMaixuCount() + h.intake.readyCount(), 0u);
  // s5B was delivered in the first run. start() then released the maixu packets 2 and 9, followed
  // by serial 4 and 6.
  EXPECT_EQ(h.sink.labels(), (std::vector<std::string>{"s5B", "m2A", "m9A", "s4A", "s6A"}));
}

// --- delivery ---

TEST(IntakeTest, UnwrappedPacketsAreDispatchedAfterTheCallThatQueuedThem) {
  // The wrapped packet is fed first but recorded last, because only wrapped packets go through the
  // ready queue and the message loop.
  Harness h;
  h.intake.startRecvPacketWithSeq();
  h.feed(serial2(1, innerPacket(kDataUri, "wrapped")), &h.proxyA);
  h.feed(innerPacket(kDataUri, "plain"), &h.proxyB);
  EXPECT_EQ(h.sink.labels(), (std::vector<std::string>{"plain"}))
      << "a packet without a wrapper is dispatched at once";
  EXPECT_EQ(h.intake.readyCount(), 1u);
  h.pumpAll();
  EXPECT_EQ(h.sink.labels(), (std::vector<std::string>{"plain", "wrapped"}));
}

// The handler receives whatever link is registered at delivery time. A connection that closes in
// between costs the handler its link pointer, not the packet, so handlers must cope with null.
TEST(IntakeTest, TheLinkIsLookedUpWhenThePacketIsDelivered) {
  Harness h;
  h.intake.startRecvPacketWithSeq();
  h.feed(serial2(1, innerPacket(kDataUri, "from A")), &h.proxyA);
  h.feed(serial2(2, innerPacket(kDataUri, "from B")), &h.proxyB);
  // Null is a valid source: the packet is ordered like the others and reaches its handler without
  // a link.
  h.feed(serial2(3, innerPacket(kDataUri, "injected")), nullptr);
  h.pump.removeLink(12);  // proxy B's connection closed before the message was handled
  h.pumpAll();
  ASSERT_EQ(h.sink.got.size(), 3u);
  EXPECT_EQ(h.sink.got[0].link, &h.proxyA);
  EXPECT_EQ(h.sink.got[1].link, nullptr);
  EXPECT_EQ(h.sink.got[2].link, nullptr);
}

// Dispatching a packet can add to the queue being drained, so the drain must not work on a count
// or position taken at its start.
TEST(IntakeTest, APacketQueuedDuringTheDrainIsDeliveredByThatDrain) {
  Harness h;
  h.intake.startRecvPacketWithSeq();
  // The inner packet of seq 1 is itself a wrapper: it is queued while the queue is drained.
  h.feed(serial2(1, serial2(10, innerPacket(kDataUri, "nested"))), &h.proxyA);
  // Seq 3 is queued before the drain begins. Seq 10 appears only when seq 1 is unwrapped, so it
  // lands behind 3, and is accepted because 10 is above 3.
  h.feed(serial2(3, innerPacket(kDataUri, "third")), &h.proxyA);
  h.pumpAll();
  EXPECT_EQ(h.sink.labels(), (std::vector<std::string>{"third", "nested"}));
  EXPECT_EQ(h.intake.readyCount(), 0u);
  // A later packet still gets a message of its own.
  h.feed(serial2(11, innerPacket(kDataUri, "later")), &h.proxyB);
  // The nested wrapper moved the last seq to 10, so the later packet needs at least 11 to be
  // accepted.
  h.pumpAll();
  EXPECT_EQ(h.sink.labels().back(), "later");
}

// Seq 2 had already been accepted and queued when the handler for seq 1 called reset(). The drain
// must notice that the queue was emptied beneath it and stop, leaving the intake idle.
TEST(IntakeTest, AResetInsideADispatchDropsTheRestOfTheQueue) {
  Harness h;
  h.intake.startRecvPacketWithSeq();
  h.feed(serial2(1, innerPacket(kResetUri, "reset")), &h.proxyA);
  h.feed(serial2(2, innerPacket(kDataUri, "after")), &h.proxyA);
  h.pumpAll();
  EXPECT_EQ(h.sink.labels(), (std::vector<std::string>{"reset"}));
  EXPECT_EQ(h.intake.state(), SessDataHandler::kIdle);
  EXPECT_EQ(h.intake.readyCount(), 0u);
}

// Leaves one packet in each place the intake can own one: held serial, held maixu and the ready
// queue. Destroying the intake must release all three without any delivery.
TEST(IntakeTest, DestructionFreesHeldAndQueuedPackets) {
  // The pump is created first and outlives the intake, which holds a plain pointer to it.
  auto pump = std::make_unique<protocol::WinEventHandler>();
  auto intake = std::make_unique<SessDataHandler>(pump.get());
  auto feed = [&](const std::string& b) {
    intake->onRawData(b.data(), static_cast<uint32_t>(b.size()), nullptr);
  };
  intake->expectRecvPacket(kSessionResUri);
  feed(serial2(4, innerPacket(kOtherUri, "held")));
  feed(serial2(5, innerPacket(kSessionResUri, "queued")));
  feed(maixu(1, innerPacket(kOtherUri, "held too")));
  EXPECT_EQ(intake->pending2Count(), 1u);
  EXPECT_EQ(intake->pendingMaixuCount(), 1u);
  EXPECT_EQ(intake->readyCount(), 1u);
  // This destroys the handler through the unique_ptr; it is not SessDataHandler::reset(). The pump
  // that follows must find no message that still leads to the destroyed intake.
  intake.reset();                            // the leak checker watches the rest
  os::MessageLoop::current().pumpPending();  // the window's message went with it
}

// --- malformed wrappers ---

std::string withBody(uint32_t uri, const std::string& body) {
  // Writes the 10-byte header by hand, so a test can put any bytes behind it.
  std::string b(10, '\0');
  // The stored length counts header and body, so a 12-byte body gives 22. The outer packet is
  // therefore consistent, and the fault lies in the wrapper body alone.
  sox::storeLe32(b.data(), static_cast<uint32_t>(10 + body.size()));
  sox::storeLe32(b.data() + 4, uri);
  sox::storeLe16(b.data() + 8, 200);
  return b + body;
}

std::string u32(uint32_t v) {
  std::string b(4, '\0');
  sox::storeLe32(b.data(), v);
  return b;
}

std::string u64(uint64_t v) {
  std::string b(8, '\0');
  sox::storeLe64(b.data(), v);
  return b;
}

// A wrapper that cannot be decoded, or whose inner packet has an impossible length, must reach no
// handler and must leave the intake usable.
TEST(IntakeTest, MalformedWrappersYieldNothing) {
  const std::string good = innerPacket(kDataUri, "inner");
  struct Case {
    const char* name;
    std::string bytes;
  };
  // Two lengths are tested: the wrapper's inner length and the one in the inner packet's own
  // header. For "inner claims more than it carries" the wrapper holds 12 inner bytes, but their
  // header says 13. A claim of 9 fails as well, being less than the 10-byte header itself.
  const Case cases[] = {
      {"serial body shorter than its seq", withBody(PSerialPack2::uri, "\x01\x00\x00")},
      {"serial without its inner length", withBody(PSerialPack2::uri, u32(1) + "\x05\x00")},
      {"inner length beyond the body", withBody(PSerialPack2::uri, u32(1) + u32(40) + good)},
      {"huge inner length", withBody(PSerialPack2::uri, u32(1) + u32(0xFFFFFFFF) + good)},
      {"inner of 3 bytes", withBody(PSerialPack2::uri, u32(1) + u32(3) + "\x0a\x00\x00")},
      {"inner claims 9 bytes", withBody(PSerialPack2::uri, u32(1) + u32(9) + u32(9) + "12345")},
      {"inner claims more than it carries",
       withBody(PSerialPack2::uri, u32(1) + u32(12) + u32(13) + std::string(8, 'x'))},
      {"maixu body shorter than its seq", withBody(PMaixuSerialPack::uri, "\x01\x00\x00\x00")},
      {"maixu inner claims 9 bytes",
       withBody(PMaixuSerialPack::uri, u64(1) + u32(10) + u32(9) + std::string(6, 'x'))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.intake.startRecvPacketWithSeq();
    h.feed(c.bytes, &h.proxyA);
    h.pumpAll();
    EXPECT_TRUE(h.sink.got.empty());
    // The stream still works afterwards.
    h.feed(serial2(50, good), &h.proxyA);
    h.feed(maixu(50, good), &h.proxyA);
    h.pumpAll();
    // One good packet from each stream. Seq 50 is above the 1 used in the malformed wrappers, so
    // this holds whether or not those moved the last seq.
    EXPECT_EQ(h.sink.got.size(), 2u);
  }
}

TEST(IntakeTest, BytesAfterTheInnerPacketAreIgnored) {
  Harness h;
  h.intake.startRecvPacketWithSeq();
  // The extra bytes lie inside the wrapper's payload, so its inner length covers them. The inner
  // packet's own header length is smaller and decides where the packet ends.
  h.feed(serial2(1, innerPacket(kDataUri, "inner") + "trailing bytes"), &h.proxyA);
  h.pumpAll();
  ASSERT_EQ(h.sink.labels(), (std::vector<std::string>{"inner"}));
}

// --- sequence test ---

TEST(IntakeTest, IsNewerSeq) {
  struct Case {
    uint64_t seq;
    uint64_t last;
    bool newer;
  };
  // A seq is newer when it is larger, or when it lies at least 2000000000 below the last one. From
  // 3000000000 down to 5 is 2999999995, a restart; from 100 down to 50 is merely old. From
  // UINT64_MAX down by 1000000000 is too short a step, and the comparison must not overflow there.
  const Case cases[] = {
      {11, 10, true},
      {10, 10, false},
      {9, 10, false},
      {5, 3000000000u, true},   // the sender restarted
      {50, 100, false},         // just old
      {0, 2000000000u, true},   // exactly the restart distance
      {1, 2000000000u, false},  // one short of it
      {UINT64_MAX, UINT64_MAX - 1, true},
      {UINT64_MAX - 1000000000u, UINT64_MAX, false},  // near the top: no wrap into a restart
      {0, UINT64_MAX, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SessDataHandler::isNewerSeq(c.seq, c.last), c.newer)
        << "seq " << c.seq << " last " << c.last;
  }
}

TEST(IntakeTest, WrapperRecordsRoundTrip) {
  PMaixuSerialPack w;
  // Eight different bytes, so a swap of bytes or of the two 32-bit halves would show. The first
  // byte on the wire is 0x08.
  w.seq = 0x0102030405060708ull;
  w.payload = innerPacket(kDataUri, "x");
  const std::string bytes = w.packToString();
  sox::Unpack up(bytes.data(), bytes.size());
  PMaixuSerialPack back;
  back.unmarshal(up);
  EXPECT_EQ(back.seq, w.seq);
  EXPECT_EQ(back.payload, w.payload);
  EXPECT_EQ(bytes.substr(0, 8), u64(w.seq)) << "the seq comes first, low word first";
}

}  // namespace
