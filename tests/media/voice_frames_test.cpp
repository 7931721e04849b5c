// The voice packets, the codec frame headers and the split of framed payloads into frames.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "media/audio_handler.h"
#include "media/audio_receiver.h"
#include "media/audio_statistics.h"
#include "media/voice_packets.h"
#include "platform/os/message_loop.h"
#include "tests/support/fake_audio_owner.h"
#include "tests/support/voice_bytes.h"

namespace {

using namespace protocol::session;
using test::VoiceFrame;

// Takes ints so that values such as 0xFF need no cast in a braced list, and builds a std::string
// because the headers contain zero bytes that would end a C string.
std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values)
    out.push_back(static_cast<char>(v));
  return out;
}

// The long header stores L, the frame length plus its own 7 bytes. For 100 bytes L is 107: 107 >>
// 3 gives 0x0D, and the low three bits, 3, shifted left by 5 give 0x60. The short header holds a
// 10-bit length, low byte first, with the top six bits of the second byte set, so 40 becomes 0x28
// 0xFC.
TEST(VoiceCodecHeaderTest, WrittenAsEachCodecDescribesItsFrames) {
  const struct {
    int32_t codec;
    size_t length;
    std::string header;  // empty: the codec has none
  } cases[] = {
      {1, 100, bytes({0xFF, 0x00, 0x00, 0x00, 0x0D, 0x60, 0xFC})},  // L = 107
      {5, 100, bytes({0xFF, 0x00, 0x00, 0x00, 0x0D, 0x60, 0xFC})},
      {1, 2040, bytes({0xFF, 0x00, 0x00, 0x00, 0xFF, 0xE0, 0xFC})},  // L = 2047
      {2, 40, bytes({0x28, 0xFC})},
      {4, 0x3FF, bytes({0xFF, 0xFF})},
      {22, 0, bytes({0x00, 0xFC})},
      {0, 38, ""},
      {3, 41, ""},
      {7, 10, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.codec);
    char out[8] = {};
    // When writing, the second number is the frame length going in and the first is the header
    // size coming out.
    std::pair<size_t, size_t> sizes{0, c.length};
    EXPECT_EQ(AudioHandler::writeCodecHeader(out, sizes, c.codec), !c.header.empty());
    EXPECT_EQ(AudioHandler::codecHeaderSize(c.codec), c.header.size());
    if (c.header.empty())
      continue;
    // The size is passed explicitly because the header may hold zero bytes.
    EXPECT_EQ(std::string(out, sizes.first), c.header);
    // The reader gets the length back.
    std::pair<size_t, size_t> parsed{0, c.header.size()};
    // When reading, the second number goes in as the bytes available and comes back as the frame
    // length, so the same pair type has a different meaning on the way in.
    ASSERT_TRUE(AudioHandler::parseCodecHeader(c.header.data(), parsed, c.codec));
    EXPECT_EQ(parsed.first, c.header.size());
    EXPECT_EQ(parsed.second, c.length);
  }
}

// L counts the header, so a value below 7 would make the frame length negative: 0x00 0xC0 gives L
// = 6 and must fail, while 0x00 0xE0 gives 7 and an empty frame. Codecs 0 and 3 succeed with
// nothing available, because their fixed length needs no header bytes; whether the frame itself is
// there is left to the caller.
TEST(VoiceCodecHeaderTest, ReadingChecksMarkersLengthsAndWhatIsLeft) {
  const struct {
    const char* name;
    int32_t codec;
    std::string header;
    size_t available;
    bool ok;
    size_t length;
  } cases[] = {
      {"long header", 1, bytes({0xFF, 0, 0, 0, 0x0D, 0x60, 0xFC}), 7, true, 100},
      {"bits 11 and 12 are not read", 1, bytes({0xFF, 0, 0, 3, 0x0D, 0x60, 0xFC}), 7, true, 100},
      {"long header cut short", 1, bytes({0xFF, 0, 0, 0, 0x0D, 0x60, 0xFC}), 6, false, 0},
      {"first marker wrong", 5, bytes({0xFE, 0, 0, 0, 0x0D, 0x60, 0xFC}), 7, false, 0},
      {"last marker wrong", 5, bytes({0xFF, 0, 0, 0, 0x0D, 0x60, 0xFD}), 7, false, 0},
      {"L of exactly 7 is an empty frame", 1, bytes({0xFF, 0, 0, 0, 0x00, 0xE0, 0xFC}), 7, true, 0},
      {"L below 7 fails", 1, bytes({0xFF, 0, 0, 0, 0x00, 0xC0, 0xFC}), 7, false, 0},
      {"L of 0 fails", 1, bytes({0xFF, 0, 0, 0, 0x00, 0x00, 0xFC}), 7, false, 0},
      {"short header", 2, bytes({0x28, 0xFC}), 2, true, 40},
      {"short header cut short", 2, bytes({0x28, 0xFC}), 1, false, 0},
      {"top six bits not all set", 22, bytes({0x28, 0xF8}), 2, false, 0},
      {"codec 0 frames are 38 bytes", 0, "", 0, true, 38},
      {"codec 3 frames are 41 bytes", 3, "", 0, true, 41},
      {"codec 21 frames cannot be found", 21, "", 50, false, 0},
      {"codec 7", 7, "", 50, false, 0},
      {"codec 24", 24, "", 50, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::pair<size_t, size_t> sizes{99, c.available};
    EXPECT_EQ(AudioHandler::parseCodecHeader(c.header.data(), sizes, c.codec), c.ok);
    // The length is compared only on success; a failed read makes no promise about it here.
    if (c.ok) {
      EXPECT_EQ(sizes.second, c.length);
    }
  }
}

// The limits come from the width of the length field. Ten bits reach 0x3FF for the short header;
// the long one has eleven bits for length plus 7, so 2040 gives 2047 and fits, while 2041 would
// need 2048. Codec 0 writes no header and therefore has no such limit.
TEST(VoiceCodecHeaderTest, FramesTheShortHeaderCannotDescribeDoNotFit) {
  EXPECT_TRUE(codecHeaderFits(2, 0x3FF));
  EXPECT_FALSE(codecHeaderFits(2, 0x400));
  EXPECT_FALSE(codecHeaderFits(22, 5000));
  EXPECT_TRUE(codecHeaderFits(1, 2040));
  EXPECT_FALSE(codecHeaderFits(5, 2041));
  EXPECT_TRUE(codecHeaderFits(0, 5000));
}

class SplitTest : public ::testing::Test {
 protected:
  os::MessageLoop& loop_ = os::MessageLoop::current();
  test::FakeAudioOwner owner_;
  AudioStatistics statistics_{nullptr, 1, 2};
  // Declared last because it is given pointers to the owner and the statistics, which are thus
  // built before it and destroyed after it.
  AudioReceiver receiver_{&owner_, &statistics_};
};

// The record's limit flag and the limit bits in the frame heads are separate: the record reports
// it as set although only the second frame's head carries it.
TEST_F(SplitTest, FramesComeOutWithTheirHeads) {
  const std::string payload = test::voiceChatExPayload(
      2, 500, {{0, "aaaa", true, false}, {1, "bb", false, true}, {2, "c"}}, 9);
  receiver_.splitFrames(payload);
  const ReceivedVoice& r = receiver_.current();
  EXPECT_EQ(r.flags, 9);
  EXPECT_EQ(r.count, 3);
  EXPECT_TRUE(r.limit);
  EXPECT_EQ(r.codec, 2);
  EXPECT_EQ(r.base, 500u);
  ASSERT_EQ(r.frames.size(), 3u);
  EXPECT_EQ(r.frames[0], "aaaa");
  EXPECT_EQ(r.frames[1], "bb");
  EXPECT_EQ(r.frames[2], "c");
  EXPECT_TRUE(r.heads[0].mark);
  EXPECT_FALSE(r.heads[0].limit);
  EXPECT_TRUE(r.heads[1].limit);
  EXPECT_EQ(r.heads[2].index, 2);
}

// The count byte is only reported: its low four bits are the count, 0x80 is the limit bit and the
// bits between are ignored, so 0x73 reads as 3 without a limit. How many frames come out depends
// on the bytes, and the walk keeps what it found before the point where it stops.
TEST_F(SplitTest, TheWalkFollowsTheBytesNotTheCount) {
  const std::string frame38(38, 'x');
  const std::string twoCodec0 = test::framesString(0, {{0, frame38}, {1, frame38}});
  // Two frames of one head byte plus 38 bytes each, as codec 0 has no header. The 77-byte case
  // relies on this total, being one byte short of the second frame.
  ASSERT_EQ(twoCodec0.size(), 78u);
  // The first frame takes 1 + 2 + 3 = 6 bytes and the second 1 + 2 + 2 = 5. Cutting at 6 therefore
  // leaves exactly one whole frame, and dropping the last byte leaves the second frame claiming 2
  // bytes with 1 present.
  const std::string codec2 = test::framesString(2, {{0, "abc"}, {1, "de"}});
  const struct {
    const char* name;
    uint8_t count;
    int32_t codec;
    std::string frames;
    uint8_t countOut;
    bool limit;
    size_t found;
  } cases[] = {
      {"count 0x83: three with the limit bit", 0x83, 2, codec2, 3, true, 2},
      {"count 0x73: three without it", 0x73, 2, codec2, 3, false, 2},
      {"count above the frames", 9, 2, codec2, 9, false, 2},
      {"codec 0, 78 bytes: two frames", 2, 0, twoCodec0, 2, false, 2},
      {"codec 0, 77 bytes: one frame", 2, 0, twoCodec0.substr(0, 77), 2, false, 1},
      {"codec 7: none", 2, 7, codec2, 2, false, 0},
      {"a length past the end stops", 2, 2, codec2.substr(0, codec2.size() - 1), 2, false, 1},
      {"a header without its markers stops", 2, 2, codec2.substr(0, 6) + bytes({1, 0x05, 0xF0}), 2,
       false, 1},
      {"a head with nothing after it stops", 2, 2, codec2 + bytes({7}), 2, false, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Packed by hand so that the count can disagree with the frames that follow.
    VoiceChatEx ex;
    ex.count = c.count;
    ex.codec = static_cast<uint16_t>(c.codec);
    ex.frames = c.frames;
    // A new receiver for each case keeps an earlier record from passing for this one's result.
    AudioReceiver receiver(&owner_, &statistics_);
    receiver.splitFrames(ex.packToString());
    EXPECT_EQ(receiver.current().count, c.countOut & 0x0F);
    EXPECT_EQ(receiver.current().limit, c.limit);
    EXPECT_EQ(receiver.current().frames.size(), c.found);
  }
}

TEST_F(SplitTest, AnEmptyPayloadIsAnEmptyRecordAndAShortOneThrows) {
  receiver_.splitFrames("");
  EXPECT_TRUE(receiver_.current().frames.empty());
  const std::string payload = test::voiceChatExPayload(2, 1, {{0, "ab"}});
  // The fixed fields before the frames string take 1 + 1 + 2 + 4 = 8 bytes, so 7 bytes end inside
  // them.
  EXPECT_THROW(receiver_.splitFrames(payload.substr(0, 7)), sox::UnpackError);
  // The frames string claims more than arrived.
  EXPECT_THROW(receiver_.splitFrames(payload.substr(0, payload.size() - 1)), sox::UnpackError);
}

// The gap check of framed voice asks for the packets between, also at the top of the seq range,
// where a walk by seq alone would wrap and never end.
TEST_F(SplitTest, AFramedGapIsAskedForOnceAlsoAtTheTopOfTheSeqRange) {
  // Seqs advance by two, so from 100 to 106 the missing ones are 102 and 104. In the second case
  // 0xFFFFFFFE is the only one between; adding 2 again gives 0, which is still below the end of
  // the gap.
  const struct {
    uint32_t first;
    uint32_t next;
    std::vector<uint32_t> asked;
  } cases[] = {
      {100, 106, {102, 104}},
      {0xFFFFFFFCu, 0xFFFFFFFFu, {0xFFFFFFFEu}},
      {0xFFFFFFF0u, 0xFFFFFFFFu, {0xFFFFFFF2u, 0xFFFFFFF4u, 0xFFFFFFF6u, 0xFFFFFFF8u, 0xFFFFFFFAu,
                                  0xFFFFFFFCu, 0xFFFFFFFEu}},
  };
  uint32_t uid = 700;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    // The receiver is shared by the cases, so each uses its own uid to start without a previous
    // seq; the owner's list also accumulates, hence the filter by uid below.
    ++uid;
    PChatQualityVoiceExRes packet;
    packet.uid = uid;
    packet.payload = test::voiceChatExPayload(2, 1, {{0, "a"}});
    packet.seq = c.first;
    receiver_.onFramedVoice(packet);
    packet.seq = c.next;
    packet.payload = test::voiceChatExPayload(2, 2, {{0, "b"}});
    receiver_.onFramedVoice(packet);
    std::vector<uint32_t> asked;
    for (const auto& [who, seq] : owner_.resends2) {
      if (who == uid)
        asked.push_back(seq);
    }
    EXPECT_EQ(asked, c.asked);
  }
}

// A frame's seq is the base plus the index in its head, so indexes 0, 2 and 4 on base 100 give
// 100, 102 and 104. False means the walk stopped before the end of the bytes, yet the seqs found
// up to there stay in the set.
TEST(VoiceFrameSeqsTest, BaseAndIndexOfEveryFrameAndWhetherTheWalkEnded) {
  PChatQualityVoiceExRes packet;
  packet.payload = test::voiceChatExPayload(2, 100, {{0, "a"}, {2, "b"}, {4, "c"}});
  std::set<uint32_t> seqs;
  EXPECT_TRUE(AudioReceiver::collectFrameSeqs(packet, seqs));
  EXPECT_EQ(seqs, (std::set<uint32_t>{100, 102, 104}));

  VoiceChatEx cut;
  cut.codec = 2;
  cut.base = 7;
  // The third frame has head 2 and a valid short header claiming 9 bytes, but nothing follows it,
  // so seq 9 is not collected.
  cut.frames = test::framesString(2, {{0, "aa"}, {1, "bb"}}) + bytes({2, 0x09, 0xFC});
  packet.payload = cut.packToString();
  seqs.clear();
  EXPECT_FALSE(AudioReceiver::collectFrameSeqs(packet, seqs));
  EXPECT_EQ(seqs, (std::set<uint32_t>{7, 8}));
}

TEST(VoiceFrameHeadTest, IndexMarkAndLimitBits) {
  FrameHead h;
  EXPECT_FALSE(AudioReceiver::parseFrameHead(nullptr, h));
  // 0x3F sets the low four bits, which are the index 15, and the two bits above them, which are
  // the mark and the limit.
  const char head = static_cast<char>(0x3F);
  ASSERT_TRUE(AudioReceiver::parseFrameHead(&head, h));
  EXPECT_EQ(h.index, 15);
  EXPECT_TRUE(h.mark);
  EXPECT_TRUE(h.limit);
}

// Each packet round-trips its fields, and one byte less fails to read.
template <class P>
void roundTrip(const P& packet, size_t size) {
  const std::string body = packet.packToString();
  EXPECT_EQ(body.size(), size);
  P back;
  sox::Unpack up(body.data(), body.size());
  back.unmarshal(up);
  // Nothing may be left over: a reader that skips a trailing field would otherwise go unnoticed.
  EXPECT_TRUE(up.empty());
  // Comparing the bytes written again covers the fields without needing an equality operator on
  // each packet type.
  EXPECT_EQ(back.packToString(), body);
  P shorter;
  sox::Unpack cut(body.data(), body.size() - 1);
  EXPECT_THROW(shorter.unmarshal(cut), sox::UnpackError);
}

// Sizes are spelled out field by field: 4 * 4 + 2 + 3 is four 32-bit words, a 16-bit payload
// length and the three bytes of "pay".
TEST(VoicePacketsTest, EachPacketRoundTripsAndFailsOneByteShort) {
  PChatQualityVoice voice;
  voice.seq = 2;
  voice.timestamp = 3;
  voice.uid = 4;
  voice.subSid = 5;
  voice.payload = "pay";
  roundTrip(voice, 4 * 4 + 2 + 3);
  PChatQualityVoiceRes res;
  res.payload = "p";
  res.extra = 0xFFFFFFFF;
  roundTrip(res, 4 * 4 + 2 + 1 + 4);
  PChatQualityVoiceExRes exRes;
  exRes.payload = test::voiceChatExPayload(2, 1, {{0, "ab"}});
  roundTrip(exRes, 4 * 4 + 2 + exRes.payload.size() + 4);
  PBroadcastVoice3 broadcast;
  broadcast.subSid = 777;
  broadcast.extra = 9;
  roundTrip(broadcast, 4 * 4 + 2 + 4);
  PBroadcastVoice2 received;
  roundTrip(received, 4 * 4 + 2 + 4);
  PStopVoice stop;
  stop.subSid = PStopVoice::kAllSubChannels;
  roundTrip(stop, 8);
  roundTrip(PReSendVoice{}, 8);
  PReSendVoice2 resend2;
  roundTrip(resend2, 16);
  EXPECT_EQ(resend2.one, 1u);
  roundTrip(PChatQualityVoiceAck{}, 4);
  VoiceChat block;
  block.codec = 2;
  block.frames = "xyz";
  roundTrip(block, 2 + 2 + 2 + 3);
  VoiceChatEx ex;
  ex.frames = "f";
  roundTrip(ex, 1 + 1 + 2 + 4 + 2 + 1);

  // The URIs are repeated as plain numbers so that an accidental change of a constant, which would
  // break the exchange with peers, fails here.
  const struct {
    uint32_t uri;
    uint32_t value;
  } uris[] = {
      {PChatVoice::uri, 9730},
      {PChatQualityVoice::uri, 45826},
      {PChatQualityVoice::uriEx, 71426},
      {PChatQualityVoiceRes::uri, 46082},
      {PChatQualityVoiceExRes::uri, 71682},
      {PBroadcastVoice2::uri, 51202},
      {PBroadcastVoice3::uri, 307202},
      {PStopVoice::uri, 16898},
      {PReSendVoice::uri, 18690},
      {PReSendVoice2::uri, 22530},
      {PChatQualityVoiceAck::uri, 80642},
  };
  for (const auto& u : uris)
    EXPECT_EQ(u.uri, u.value);
}

}  // namespace
