// The receive path from the manager's onData to the host's sink: delivery, statistics
// messages, ignored users, bad packets, unknown sids, detaching and re-keying.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame/log.h"
#include "media/audio_handler_manager.h"
#include "platform/os/message_loop.h"
#include "tests/support/fake_audio_owner.h"
#include "tests/support/log_file.h"
#include "tests/support/recording_audio_sink.h"
#include "tests/support/voice_bytes.h"

namespace {

using namespace protocol::session;

constexpr uint32_t kSid = 42;
constexpr uint32_t kSpeaker = 900;

// One handler is registered for kSid. Packets given to manager_ reach sink_ during the call
// itself, while the statistics counts are read only after loop_ has run the posted messages.
// owner_ and sink_ are declared before manager_, so they are destroyed after it and the pointers
// it was given stay valid through its destructor.
class ReceiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    logtest::setFolders("", ::testing::TempDir());  // the process's own data folder
    // The pointer is borrowed: a later setCallback with a null sink, or remove(&owner_), ends the
    // handler, and handler_ must not be used after that.
    handler_ = manager_.setCallback(kSid, 5005, &owner_, &sink_);
    ASSERT_NE(handler_, nullptr);
  }
  // The default connId stands for a packet that came over a link; -1 marks voice handed back by
  // the video process, which matters once owner_.videoTakes is set.
  void deliver(const std::string& packet, uint32_t sid = kSid, int32_t connId = 3) {
    manager_.onData(packet.data(), static_cast<uint32_t>(packet.size()), sid, connId);
  }

  os::MessageLoop& loop_ = os::MessageLoop::current();
  test::FakeAudioOwner owner_;
  test::RecordingAudioSink sink_;
  AudioHandlerManager manager_;
  AudioHandler* handler_ = nullptr;
};

TEST_F(ReceiveTest, AFramedPacketReachesSlot0OncePerFrameAndPostsOneMessage) {
  const std::string payload =
      test::voiceChatExPayload(2, 1000, {{0, "one", true}, {1, "two"}, {2, "three"}}, 6);
  deliver(test::framedVoicePacket(kSpeaker, 20, payload, 8, 123));
  const auto frames = sink_.frames();
  ASSERT_EQ(frames.size(), 3u);
  const char* bytes[] = {"one", "two", "three"};
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(frames[i].uid, kSpeaker);
    EXPECT_EQ(frames[i].subSid, 8u);
    // A frame's number is the packet's base plus its own index, so "three" is 1000 + 2 = 1002.
    EXPECT_EQ(frames[i].frame, 1000 + i);
    EXPECT_EQ(frames[i].bytes, bytes[i]);
    EXPECT_EQ(frames[i].timestamp, 123u);
    EXPECT_EQ(frames[i].flags, 6);
    EXPECT_EQ(frames[i].codec, 2);
    EXPECT_EQ(frames[i].mark, i == 0 ? 1 : 0);
  }
  EXPECT_EQ(sink_.packetCalls, 0u);
  EXPECT_EQ(handler_->receiver().lastCodec(), 2);
  loop_.pumpPending();
  // One message covers the whole packet: three frames were delivered, yet the count is 1.
  EXPECT_EQ(handler_->statistics().framedHandled(), 1u);
  EXPECT_EQ(handler_->statistics().arrivalsHandled(), 0u);
}

// Both plain URIs take the same path. The two packets carry the same seq, 30, and both are
// delivered, so the receive path does not filter repeats; that a packet was seen before is left to
// the sink.
TEST_F(ReceiveTest, APlainPacketReachesSlot1WithTheWholePayload) {
  for (bool chatVoice : {true, false}) {
    SCOPED_TRACE(chatVoice ? "38|2" : "180|2");
    deliver(test::plainVoicePacket(kSpeaker, 30, "whole payload", chatVoice, 9));
  }
  const auto packets = sink_.packets();
  ASSERT_EQ(packets.size(), 2u);
  EXPECT_EQ(packets[0].payload, "whole payload");
  EXPECT_EQ(packets[0].seq, 30u);
  EXPECT_EQ(packets[0].subSid, 9u);
  EXPECT_EQ(sink_.frameCalls, 0u);
  loop_.pumpPending();
  EXPECT_EQ(handler_->statistics().arrivalsHandled(), 2u);
  EXPECT_EQ(handler_->statistics().framedHandled(), 0u);
}

TEST_F(ReceiveTest, NothingReachesTheSinkOrTheWindowFromAnIgnoredUser) {
  owner_.ignored = {kSpeaker};
  deliver(test::plainVoicePacket(kSpeaker, 30, "x"));
  deliver(test::framedVoicePacket(kSpeaker, 32, test::voiceChatExPayload(2, 1, {{0, "a"}})));
  deliver(test::plainVoicePacket(kSpeaker + 1, 30, "heard"));
  loop_.pumpPending();
  EXPECT_EQ(sink_.packets().size(), 1u);
  EXPECT_EQ(sink_.frameCalls, 0u);
  // The single arrival belongs to kSpeaker + 1. The ignored user's packets are dropped before a
  // statistics message is posted, so they cannot count as arrivals either.
  EXPECT_EQ(handler_->statistics().arrivalsHandled(), 1u);
  EXPECT_EQ(handler_->statistics().framedHandled(), 0u);
}

// Each packet fails at a different depth of parsing. The log line shows how far it got: once the
// ten header bytes are there the URI is known and named, while six bytes leave it at 0 - 0. A URI
// that is not voice is passed over without being matched to a line here.
TEST_F(ReceiveTest, BadPacketsAreLoggedAndLeaveNothingBehind) {
  const std::string payload = test::voiceChatExPayload(2, 5, {{0, "abc"}, {1, "def"}});
  const std::string framed = test::framedVoicePacket(kSpeaker, 2, payload);
  const std::string plain = test::plainVoicePacket(kSpeaker, 2, "plain");
  // The payload's frames string claims more than the payload holds.
  VoiceChatEx lying;
  lying.codec = 2;
  lying.frames = test::framesString(2, {{0, "abc"}});
  std::string lyingPayload = lying.packToString();
  // The string holds one three-character frame but now claims 100 bytes, so unpacking has to stop
  // at the end of the payload.
  lyingPayload[8] = 100;  // frames length
  const struct {
    const char* name;
    std::string packet;
    const char* line;  // the log line, or none
  } cases[] = {
      {"280|2 without its extra word", framed.substr(0, framed.size() - 4),
       "Unpack error, uri: 280 - 2"},
      {"180|2 cut inside its payload", plain.substr(0, 20), "Unpack error, uri: 180 - 2"},
      {"a header alone", plain.substr(0, 10), "Unpack error, uri: 180 - 2"},
      {"a payload too short for its record", test::framedVoicePacket(kSpeaker, 2, "abc"),
       "Unpack error, uri: 280 - 2"},
      {"a frames string longer than the payload",
       test::framedVoicePacket(kSpeaker, 2, lyingPayload), "Unpack error, uri: 280 - 2"},
      {"fewer bytes than a header", plain.substr(0, 6), "Unpack error, uri: 0 - 0"},
      {"not a voice URI", test::packetBytes(PStopVoice::uri, PStopVoice{}), nullptr},
  };
  WriteLog(kLogInfo, "receive test start");  // opens the log
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Several cases expect the same text (280 - 2 three times, 180 - 2 twice), so each one is
    // checked by the growth of the count and not by its total.
    const size_t before = c.line != nullptr ? test::logCount(c.line) : 0;
    deliver(c.packet);
    if (c.line != nullptr) {
      EXPECT_EQ(test::logCount(c.line), before + 1);
    }
    // The receiver's current packet has to be empty after a failure, or frames of a half-read
    // record could be taken for part of the next packet.
    EXPECT_TRUE(handler_->receiver().current().frames.empty());
    EXPECT_EQ(handler_->receiver().current().uri, 0u);
  }
  // Pumped before the counts are read; otherwise a wrongly posted message would still be queued
  // and the zeros would prove nothing.
  loop_.pumpPending();
  EXPECT_EQ(sink_.packetCalls + sink_.frameCalls, 0u);
  EXPECT_EQ(handler_->statistics().framedHandled() + handler_->statistics().arrivalsHandled(), 0u);
}

// A frames string whose length is right but whose last frame is not only ends the walk at that
// frame. The packet says count 3, yet the two good frames go out as 50 and 51; an unpack error, by
// contrast, loses the whole packet.
TEST_F(ReceiveTest, FramesBeforeAnInconsistentOneAreDelivered) {
  VoiceChatEx ex;
  ex.codec = 2;
  ex.base = 50;
  ex.count = 3;
  ex.frames = test::framesString(2, {{0, "ok"}, {1, "fine"}}) + std::string("\x02\x30\xFC", 3);
  deliver(test::framedVoicePacket(kSpeaker, 2, ex.packToString()));
  const auto frames = sink_.frames();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[1].bytes, "fine");
  EXPECT_EQ(frames[1].frame, 51u);
}

TEST_F(ReceiveTest, UnknownSidsAndDetachedSinksHearNothing) {
  const std::string packet = test::plainVoicePacket(kSpeaker, 2, "x");
  deliver(packet, kSid + 1);
  EXPECT_EQ(sink_.packetCalls, 0u);
  deliver(packet);
  EXPECT_EQ(sink_.packetCalls, 1u);
  // A framed packet whose statistics message is still queued when the handler goes: the
  // window frees the parsed packet it never handles.
  deliver(test::framedVoicePacket(kSpeaker, 4, test::voiceChatExPayload(2, 1, {{0, "a"}})));
  deliver(packet);
  // A null sink removes the session's handler and returns null. The final totals are therefore two
  // plain packets and one frame, all delivered before this line.
  EXPECT_EQ(manager_.setCallback(kSid, 5005, &owner_, nullptr), nullptr);
  EXPECT_EQ(manager_.handlerCount(), 0u);
  deliver(packet);
  loop_.pumpPending();
  EXPECT_EQ(sink_.packetCalls, 2u);
  EXPECT_EQ(sink_.frameCalls, 1u);
}

TEST_F(ReceiveTest, TheHandlerFollowsItsSessionsSid) {
  const std::string packet = test::plainVoicePacket(kSpeaker, 2, "x");
  // The handler is found by its owner and moved to the new key; the object stays the same, so
  // handler_ remains valid.
  manager_.rekey(&owner_, 99);
  EXPECT_EQ(handler_->getSid(), 99u);
  deliver(packet, kSid);
  EXPECT_EQ(sink_.packetCalls, 0u);
  deliver(packet, 99);
  EXPECT_EQ(sink_.packetCalls, 1u);

  // A second session under the same sid takes its packets; removing the first leaves it.
  test::FakeAudioOwner other;
  test::RecordingAudioSink otherSink;
  AudioHandler* second = manager_.setCallback(99, 6006, &other, &otherSink);
  ASSERT_NE(second, handler_);
  deliver(packet, 99);
  EXPECT_EQ(otherSink.packetCalls, 1u);
  manager_.remove(&owner_);
  // Removing a session must not clear the sid's entry when a newer handler has taken it over, or
  // the second session would go silent.
  EXPECT_EQ(manager_.find(99), second);
  deliver(packet, 99);
  EXPECT_EQ(otherSink.packetCalls, 2u);
  EXPECT_EQ(sink_.packetCalls, 1u);
  // other and otherSink are locals and die before the fixture's manager_, so their handler has to
  // be removed here.
  manager_.remove(&other);
  EXPECT_EQ(manager_.handlerCount(), 0u);
}

// With videoTakes set, a packet from a link goes to the video app instead of the sink. The same
// packet with connId -1 has already been there and must reach the sink.
TEST_F(ReceiveTest, ALocalVideoAppMayTakeWhatArrivesOnALink) {
  owner_.videoTakes = true;
  const std::string packet = test::plainVoicePacket(kSpeaker, 2, "x");
  deliver(packet);
  EXPECT_EQ(sink_.packetCalls, 0u);
  deliver(packet, kSid, -1);  // voice the video process returned
  EXPECT_EQ(sink_.packetCalls, 1u);
}

// Both calls are refused while a delivery is running, because the handler they would remove is
// still on the call stack. The refusal is not deferred: the handler is still registered after the
// delivery ends.
TEST_F(ReceiveTest, TheSinkCannotChangeTheHandlersFromInsideADelivery) {
  AudioHandler* inside = nullptr;
  sink_.onDelivery = [&] {
    EXPECT_TRUE(AudioHandlerManager::isDelivering());
    inside = manager_.setCallback(kSid, 5005, &owner_, nullptr);
    manager_.remove(&owner_);
  };
  deliver(test::plainVoicePacket(kSpeaker, 2, "x"));
  // The lambda refers to the local variable inside, so it is unhooked before that variable goes
  // out of scope.
  sink_.onDelivery = nullptr;
  EXPECT_EQ(inside, nullptr);
  EXPECT_EQ(manager_.find(kSid), handler_);
  EXPECT_FALSE(AudioHandlerManager::isDelivering());
}

TEST_F(ReceiveTest, TransferSettingsReachTheHandlerOfTheirSid) {
  // No handler has this sid, so the call has no effect; its values differ from the expected ones,
  // so a leak into kSid's handler would show.
  manager_.setTransferMode(kSid + 1, 9, 9, 2);
  manager_.setTransferMode(kSid, 3, 1, 1);
  manager_.setSenderLimit(kSid, 80);
  const VoiceTransferSettings s = handler_->getTransferSettings();
  EXPECT_EQ(s.framesA, 3);
  EXPECT_EQ(s.framesB, 1);
  EXPECT_EQ(s.mode, 1);
  EXPECT_EQ(s.limit, 80);
}

}  // namespace
