// How the sender packs the host's frames into packets: per strategy and codec, on codec, flag
// and mode changes, at the packet limits, and what it refuses.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "media/audio_handler.h"
#include "platform/os/message_loop.h"
#include "tests/support/fake_audio_owner.h"

namespace {

using protocol::session::AudioHandler;
using protocol::session::VoiceChatEx;
using protocol::session::VoiceTransferSettings;

// A packet as the test reads it: seq, base, count byte and the frame heads.
struct Packed {
  uint32_t seq;
  uint32_t base;
  // The low bits hold the number of frames; 0x80 is added in a packet with a flagged frame, so two
  // frames can read as 0x82.
  uint8_t count;
  // The low four bits of a head are the frame's distance from base, which limits it to 0 to 15;
  // 0x10 and 0x20 are flag bits.
  std::vector<uint8_t> heads;
  uint16_t codec;
  uint8_t flags;
  friend bool operator==(const Packed&, const Packed&) = default;
};

// Lets gtest print packets when a comparison fails. The uint8_t fields are widened to int because
// a stream would write them as characters.
std::ostream& operator<<(std::ostream& os, const Packed& p) {
  os << "{seq " << p.seq << ", base " << p.base << ", count " << int{p.count} << ", codec "
     << p.codec << ", flags " << int{p.flags} << ", heads";
  for (uint8_t h : p.heads)
    os << " " << int{h};
  return os << "}";
}

// The members are public because the step lambdas in the tables reach them through a SenderTest
// reference. handler_ is declared after owner_, so it is destroyed first, while the owner it
// points to still exists.
class SenderTest : public ::testing::Test {
 public:
  // Replaces the handler, which starts the sequence over, so each table case begins at seq 1002
  // again. The settings are stored in the owner first, so the new handler finds them there
  // whenever it asks.
  void make(int32_t mode, uint8_t framesA, uint8_t framesB = 2, uint8_t limit = 0) {
    owner_.settings = VoiceTransferSettings{framesA, framesB, mode, limit};
    handler_ = std::make_unique<AudioHandler>(&owner_, 5005, 42);
  }
  // Returns sendFrame's result: 2 for a frame that cannot be carried, otherwise 0. A 0 does not
  // mean that a packet went out, since the frame may be held or, in the wrong mode, dropped.
  int32_t frame(uint32_t counter, int32_t codec = 2, size_t size = 10, uint8_t flags = 0,
                uint8_t value = 0, bool mark = false) {
    return handler_->sendFrame(counter, std::string(size, static_cast<char>('a' + counter % 26)),
                               codec, flags, value, mark);
  }
  // Both ends are included: frames(10, 12) sends three frames.
  void frames(uint32_t from, uint32_t to, int32_t codec = 2, size_t size = 10) {
    for (uint32_t c = from; c <= to; ++c)
      frame(c, codec, size);
  }
  // The framed packets sent so far, read back.
  std::vector<Packed> packed() const {
    std::vector<Packed> out;
    for (const auto& s : owner_.sent()) {
      EXPECT_TRUE(s.framed);
      const VoiceChatEx ex = s.ex();
      Packed p{s.seq, ex.base, ex.count, {}, ex.codec, ex.flags};
      protocol::session::forEachFrame(
          ex.frames, ex.codec, [&p](uint8_t head, std::string_view) { p.heads.push_back(head); });
      out.push_back(p);
    }
    return out;
  }

  os::MessageLoop& loop_ = os::MessageLoop::current();
  test::FakeAudioOwner owner_;
  std::unique_ptr<AudioHandler> handler_;
};

// The sequence starts at 0, the first frame's mode change adds 1002, and each packet then adds 2.
// A packet leaves as soon as its fourth frame arrives, without waiting for the next one.
TEST_F(SenderTest, ContinuousPacksFourFramesFromSeq1002) {
  make(1, 4);
  frames(10, 12);
  EXPECT_TRUE(owner_.sent().empty());
  frame(13);
  frames(14, 17);
  EXPECT_EQ(packed(), (std::vector<Packed>{{1002, 10, 4, {0, 1, 2, 3}, 2, 0},
                                           {1004, 14, 4, {0, 1, 2, 3}, 2, 0}}));
}

// Frames alternate between two lists: 10, 12, 14 and 16 fill list 0, and 11, 13, 15 and 17 fill
// list 1. Losing one packet therefore costs every second frame and not four in a row.
TEST_F(SenderTest, InterleaveSendsEverySecondFramePerPacket) {
  make(2, 4);
  frames(10, 15);
  EXPECT_TRUE(owner_.sent().empty());
  frame(16);
  EXPECT_EQ(packed().size(), 1u);
  frame(17);
  EXPECT_EQ(packed(), (std::vector<Packed>{{1002, 10, 4, {0, 2, 4, 6}, 2, 0},
                                           {1004, 11, 4, {0, 2, 4, 6}, 2, 0}}));
  // A flush sends list 0 then list 1, and the next frame starts on list 0.
  frames(18, 20);
  handler_->flush();
  // List 0 held 18 and 20 and list 1 held only 19, so the flush gives seq 1006 with two frames and
  // 1008 with one.
  EXPECT_EQ(packed().back(), (Packed{1008, 19, 1, {0}, 2, 0}));
  EXPECT_EQ(packed()[2], (Packed{1006, 18, 2, {0, 2}, 2, 0}));
}

// Held frames leave under the old settings and take the next seq; only then does the bump come, as
// in 1002, then 1004 + 1002 = 2006. setTransferMode alone sends and bumps nothing: the next frame
// notices the new mode, which is why a flush straight after it ends at 1004.
TEST_F(SenderTest, CodecFlagAndModeChanges) {
  const struct {
    const char* name;
    std::function<void(SenderTest&)> steps;
    std::vector<Packed> packets;
    uint32_t seqAfter;
  } cases[] = {
      {"a codec change sends the held frames under the old codec, then bumps",
       [](SenderTest& t) {
         t.frames(10, 11);
         t.frame(12, 4);
         t.frames(13, 15, 4);
       },
       {{1002, 10, 2, {0, 1}, 2, 0}, {2006, 12, 4, {0, 1, 2, 3}, 4, 0}},
       2008},
      {"a flag change does the same",
       [](SenderTest& t) {
         t.frame(10, 2, 10, 0);
         t.frame(11, 2, 10, 7);
       },
       {{1002, 10, 1, {0}, 2, 0}},
       2006},
      {"the first codec change bumps nothing more than the first frame did",
       [](SenderTest& t) { t.frames(10, 13); },
       {{1002, 10, 4, {0, 1, 2, 3}, 2, 0}},
       1004},
      {"mode 1 to mode 2 flushes the continuous frames and bumps once",
       [](SenderTest& t) {
         t.frames(10, 11);
         t.handler_->setTransferMode(4, 2, 2);
         t.frame(12);
       },
       {{1002, 10, 2, {0, 1}, 2, 0}},
       2006},
      {"a flush after a mode change by property flushes the frames held",
       [](SenderTest& t) {
         t.frames(10, 11);
         t.handler_->setTransferMode(4, 2, 2);
         t.handler_->flush();
       },
       {{1002, 10, 2, {0, 1}, 2, 0}},
       1004},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Some cases end with a frame still held, such as 11 after the flag change. It goes away
    // unsent with the old handler and does not appear in the next case.
    owner_.clearSent();
    make(1, 4);
    c.steps(*this);
    EXPECT_EQ(packed(), c.packets);
    // getSeq gives the seq the next packet will take, so it also shows a bump that no packet has
    // carried yet.
    EXPECT_EQ(handler_->sender().getSeq(), c.seqAfter);
  }
}

// The counts list only packets that went out; a remainder stays held, as 31 frames give 15 and 15
// with one left. The interleaved cap follows from the four-bit index: eight frames two apart end
// at index 14, and a ninth would need 16. Four 200-byte frames fit into 900 bytes, and the fifth
// would not.
TEST_F(SenderTest, PacketLimits) {
  const struct {
    const char* name;
    int32_t mode;
    uint8_t framesA;
    int32_t codec;
    size_t frameSize;
    uint32_t frames;
    bool flush;
    std::vector<uint8_t> counts;  // count bytes of the packets
  } cases[] = {
      {"frames per packet 0: collected until flushed", 1, 4, 7, 10, 3, true, {3}},
      {"frames per packet 0 goes out at 15 frames", 1, 4, 7, 10, 31, false, {15, 15}},
      {"property 314 of 0 packs nothing either", 1, 0, 2, 10, 16, false, {15}},
      {"above 15 per packet is capped", 1, 20, 2, 10, 40, false, {15, 15}},
      {"interleaved above 8 is capped at 8", 2, 10, 2, 10, 16, false, {8, 8}},
      {"a packet goes before it would pass 900 bytes", 1, 8, 2, 200, 5, false, {4}},
      {"codec 1 packs by property 315", 1, 9, 1, 10, 2, false, {2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    owner_.clearSent();
    make(c.mode, c.framesA);
    frames(100, 100 + c.frames - 1, c.codec, c.frameSize);
    if (c.flush)
      handler_->flush();
    std::vector<uint8_t> counts;
    for (const auto& s : owner_.sent()) {
      counts.push_back(s.ex().count);
      EXPECT_LE(s.payload.size(), 900u);
    }
    EXPECT_EQ(counts, c.counts);
  }
}

TEST_F(SenderTest, AFrameIndexNeverWraps) {
  make(1, 4);
  frame(10);
  frame(27);  // index 17 would be written as 1: the held frame goes first
  frames(28, 30);
  EXPECT_EQ(packed(),
            (std::vector<Packed>{{1002, 10, 1, {0}, 2, 0}, {1004, 27, 4, {0, 1, 2, 3}, 2, 0}}));
  // makeFrameHead itself does not guard the range: 17 keeps its low four bits and becomes 1. The
  // check has to come before a frame joins a packet.
  EXPECT_EQ(handler_->sender().makeFrameHead(17, 0, false), 1);
}

// 150 reaches the limit of 100 and 99 does not. A limit of 0 turns the marking off, so even 255
// leaves the heads and the count byte plain.
TEST_F(SenderTest, TheLimitBitMarksFramesAtOrAboveTheSenderLimit) {
  make(1, 2, 2, 100);
  handler_->sendFrame(10, "aa", 2, 0, 150, true);
  handler_->sendFrame(11, "bb", 2, 0, 99, false);
  handler_->setSenderLimit(0);
  handler_->sendFrame(12, "cc", 2, 0, 255, false);
  handler_->sendFrame(13, "dd", 2, 0, 255, false);
  EXPECT_EQ(packed(), (std::vector<Packed>{{1002, 10, 0x82, {0x30, 0x01}, 2, 0},
                                           {1004, 12, 2, {0x00, 0x01}, 2, 0}}));
}

TEST_F(SenderTest, WrongModeCallsAndFramesThatCannotBeCarried) {
  make(0, 4);
  EXPECT_EQ(frame(1), 0);  // mode 0 takes whole records only
  protocol::session::VoiceChat record;
  record.codec = 2;
  EXPECT_EQ(handler_->sendVoice(record, 77), 0);
  // Only the record was sent, with the caller's own seq of 77 and not one from the sender's
  // counter.
  ASSERT_EQ(owner_.sent().size(), 1u);
  EXPECT_FALSE(owner_.sent()[0].framed);
  EXPECT_EQ(owner_.sent()[0].seq, 77u);

  owner_.clearSent();
  make(1, 1);
  EXPECT_EQ(handler_->sendVoice(record, 79), 0);  // mode 1 takes frames only
  EXPECT_EQ(frame(1, 2, 0x400), 2);               // its header cannot hold the length
  EXPECT_EQ(frame(2, 0, 900), 2);                 // more than one packet
  EXPECT_TRUE(owner_.sent().empty());
  EXPECT_EQ(frame(3, 2, 0x3FF - 20), 2);  // within the header but not within a packet
  // 880 bytes leave 20 of the 900 for the packet's own fields. With one frame per packet it goes
  // out at once.
  EXPECT_EQ(frame(4, 2, 880), 0);
  EXPECT_EQ(owner_.sent().size(), 1u);
}

TEST_F(SenderTest, SkipSequenceAddsAThousand) {
  make(1, 4);
  handler_->skipSequence();
  EXPECT_EQ(handler_->sender().getSeq(), 1000u);
  frames(1, 4);
  // The first frame's mode change bumps 1000 (bit 1 clear) by 1002.
  ASSERT_EQ(owner_.sent().size(), 1u);
  EXPECT_EQ(owner_.sent()[0].seq, 2002u);
  handler_->skipSequence();
  frames(5, 8);
  // The first packet used 2002, so 2004 was next; the skip adds 1000, and with no mode change this
  // time nothing more is added.
  EXPECT_EQ(owner_.sent()[1].seq, 3004u);
}

}  // namespace
