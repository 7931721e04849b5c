/*
 * Feeds AppVideoInstance framed packets as its video process would send them and checks the calls
 * and bytes that come out on a recording manager. On the usual path a service ready packet opens
 * the way to the process, further packets or direct calls change the stream, the flags and the
 * relayed voice, and the manager's calls and toHost show the result. A later ready report resets
 * the flags and the relayed voice, so it has to come before they are set up. The last tests leave
 * the instance out and check the packet layouts themselves.
 */
#include "media/app_video_instance.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "media/video_link_packets.h"
#include "media/voice_packets.h"
#include "tests/media/video_link_fakes.h"
#include "tests/session/packets_bytes.h"
#include "tests/support/recording_host.h"
#include "tests/wire/log_capture.h"

namespace {

using namespace protocol::session;
using packets_test::bodyOf;
using packets_test::Bytes;
using Calls = std::vector<std::string>;
using video_test::LogTail;
using video_test::RecordingVideoManager;

constexpr uint32_t kApp = 90052;
// The uid is the high word. setStreamId takes the low word first, so setStreamId(1, 7) gives this
// value, and the recorder prints it as 7-1.
constexpr uint64_t kStream7 = (uint64_t{7} << 32) | 1;

std::string packet(uint32_t uri, const sox::Marshallable& body, uint16_t resCode = 200) {
  return test::framedPacket(uri, bodyOf(body), resCode);
}

PChatQualityVoice voice(uint32_t seq, uint32_t uid = 7) {
  PChatQualityVoice v;
  v.seq = seq;
  v.timestamp = 1234;
  v.uid = uid;
  v.subSid = 10001;
  v.payload = "frames";
  return v;
}

template <class P>
P statWords(uint32_t base) {
  P p;
  for (size_t i = 0; i < P::kWords; ++i)
    p.words[i] = base + static_cast<uint32_t>(i);
  return p;
}

class AppVideoInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override { logtest::setFolders("", ::testing::TempDir()); }

  void feed(const std::string& bytes) { instance_.onData(bytes.data(), bytes.size()); }
  template <class P>
  void feed(const P& p, uint16_t resCode = 200) {
    feed(packet(P::uri, p, resCode));
  }
  void feedFlag(uint32_t uri, bool on) {
    VideoStatusFlag flag;
    flag.on = on;
    feed(packet(uri, flag));
  }
  // The process reports ready at `rate`; the calls that follow are forgotten.
  void makeReady(uint32_t rate = 300) {
    PVideoServiceReady ready;
    ready.codeRate = rate;
    feed(ready);
    manager_.calls.clear();
    manager_.toHost.clear();
  }

  // Declared before instance_, which takes its address: members are destroyed in reverse order, so
  // the manager outlives the instance.
  RecordingVideoManager manager_;
  AppVideoInstance instance_{&manager_, kApp};
};

// Each packet of the process, with the instance ready (code rate 300), receiving, sending
// nothing and showing stream 7-1: what reaches the manager and the process. The same packets
// with any other result code do nothing.
TEST_F(AppVideoInstanceTest, HandlersActOnlyOnSuccess) {
  PSendStreamId ownStream;
  // 5-2 differs from the 7-1 the instance shows, so the expected call proves that the id comes
  // from the packet.
  ownStream.streamId = (uint64_t{5} << 32) | 2;
  PVideoServiceReady ready;
  ready.codeRate = 250;
  PGetAudioJitter jitter;
  jitter.value = 9;
  struct Case {
    const char* name;
    std::string bytes;  // with result code 200; the other codes are derived
    Calls calls;
  };
  const std::string on = Bytes().u8(1);
  // The two status cases expect no calls because turning a flag on changes just the instance.
  // Refetch reuses the stored rate 300, while service ready passes on its own 250. The returned
  // voice has no remembered URI and falls back to 38|2.
  const std::vector<Case> cases = {
      {"login answer",
       test::framedPacket(PLoginVideoServerRes::uri, ""),
       {"syncTopQueue 90052", "to process 90052 8|168"}},
      {"refetch", test::framedPacket(PRefetchVideoInfo::uri, ""), {"fetchVideoProxy 90052 300"}},
      {"own stream id", packet(PSendStreamId::uri, ownStream), {"sendStreamId 90052 5-2"}},
      {"sending on", test::framedPacket(PSendingStatus::uri, on), {}},
      {"receiving on", test::framedPacket(PRecvingStatus::uri, on), {}},
      {"service ready",
       packet(PVideoServiceReady::uri, ready),
       {"fetchVideoProxy 90052 250", "loginApp 90052"}},
      {"jitter", packet(PGetAudioJitter::uri, jitter), {"sendAudioJitter 90052 9"}},
      {"returned voice", packet(PChatQualityVoice::uri, voice(10)), {"onLocalVoice 10 38|2"}},
      {"resend statistics",
       packet(PVideoResendStat::uri, statWords<PVideoResendStat>(1)),
       {"forwardVideoStat 100|13"}},
      {"downlink statistics",
       packet(PVideoDownlinkStat::uri, statWords<PVideoDownlinkStat>(1)),
       {"forwardVideoStat 102|13"}},
      {"uplink statistics",
       packet(PVideoUplinkStat::uri, statWords<PVideoUplinkStat>(1)),
       {"forwardVideoStat 101|13"}},
  };
  // Ties the table to the instance's own entry count, so a handler added there without a case here
  // stops the test.
  ASSERT_EQ(cases.size(), AppVideoInstance::kFormEntryCount);
  for (const uint16_t resCode : {200, 404, 500, 0}) {
    for (const Case& c : cases) {
      // A new pair for each case, because the packets change the flags and the rate that the next
      // case would otherwise start from.
      RecordingVideoManager manager;
      AppVideoInstance instance(&manager, kApp);
      const auto feedTo = [&instance](const std::string& b) {
        instance.onData(b.data(), b.size());
      };
      PVideoServiceReady start;
      start.codeRate = 300;
      feedTo(packet(PVideoServiceReady::uri, start));
      feedTo(test::framedPacket(PRecvingStatus::uri, on));
      instance.setStreamId(1, 7);
      manager.calls.clear();

      std::string bytes = c.bytes;
      // The result code sits at byte 8, after the four-byte length and the four-byte URI.
      sox::storeLe16(bytes.data() + 8, resCode);
      feedTo(bytes);
      EXPECT_EQ(manager.calls, resCode == 200 ? c.calls : Calls{}) << c.name << " " << resCode;
      EXPECT_EQ(instance.getCodeRate(),
                resCode == 200 && c.name == std::string("service ready") ? 250u : 300u)
          << c.name;
    }
  }
}

TEST_F(AppVideoInstanceTest, NothingReachesTheProcessBeforeReady) {
  instance_.setStreamId(1, 7);
  instance_.syncStreamId();
  instance_.syncVideoProxyInfo({IpInfo(0x0100007F, {5000}, {5001})});
  instance_.syncVideoConfig({{1, 300}});
  instance_.send(PStylechange::uri, PStylechange());
  // The process's own packets are still answered; their packets for it are dropped.
  feed(test::framedPacket(PLoginVideoServerRes::uri, ""));
  EXPECT_EQ(manager_.calls, Calls{"syncTopQueue 90052"});
  EXPECT_TRUE(manager_.toHost.empty());

  makeReady();
  instance_.syncVideoConfig({{1, 300}, {2, 15}});
  ASSERT_EQ(manager_.toHost.size(), 1u);
  PSyncVideoConfig expected;
  expected.config = {{1, 300}, {2, 15}};
  EXPECT_EQ(packets_test::toHex(manager_.toHost[0]),
            packets_test::toHex(packet(PSyncVideoConfig::uri, expected)));
}

// A ready report without a body: code rate 0, and the proxies are still asked for and the
// login still goes out. It also starts the conversation afresh.
TEST_F(AppVideoInstanceTest, ServiceReadyWithoutBodyStartsAtRateZero) {
  makeReady(300);
  feedFlag(PRecvingStatus::uri, true);
  feedFlag(PSendingStatus::uri, true);
  instance_.rememberVoiceUri(10, PChatQualityVoice::uri);
  instance_.requestGapResend(10, PChatQualityVoice::uri);
  manager_.calls.clear();

  feed(test::framedPacket(PVideoServiceReady::uri, ""));
  EXPECT_EQ(manager_.calls, (Calls{"fetchVideoProxy 90052 0", "loginApp 90052"}));
  EXPECT_TRUE(instance_.isReady());
  EXPECT_EQ(instance_.getCodeRate(), 0u);
  EXPECT_FALSE(instance_.isReceiving());
  EXPECT_FALSE(instance_.isSending());
  EXPECT_TRUE(instance_.getRelayedUris().empty());
  EXPECT_EQ(instance_.getLastRelayedSeq(), 0u);

  // A code rate cut short is a malformed body, not a rate of 0.
  WireLogCapture wire;
  manager_.calls.clear();
  // Two of the four rate bytes. The handler must not run, so no proxy fetch or login follows, and
  // the log gives the URI as 16 - 168, the number split at its low eight bits.
  feed(test::framedPacket(PVideoServiceReady::uri, "\x01\x02"));
  EXPECT_TRUE(manager_.calls.empty());
  EXPECT_EQ(wire.all(), (std::vector<WireLogCapture::Line>{{1, "Unpack error, uri: 16 - 168"}}));
}

TEST_F(AppVideoInstanceTest, LoginAnswerSendsTheStreamIdOnlyWhenThereIsOne) {
  makeReady();
  feed(test::framedPacket(PLoginVideoServerRes::uri, ""));
  EXPECT_EQ(manager_.calls, Calls{"syncTopQueue 90052"});

  manager_.calls.clear();
  // Zero is a real stream id here; kNoStream, all ones, is what holds the packet back.
  instance_.setStreamId(0, 0);
  feed(test::framedPacket(PLoginVideoServerRes::uri, ""));
  EXPECT_EQ(manager_.calls, (Calls{"syncTopQueue 90052", "to process 90052 8|168"}));
  PSendStreamId zero;
  EXPECT_EQ(manager_.toHost.back(), packet(PSendStreamId::uri, zero));
}

TEST_F(AppVideoInstanceTest, UpdateStreamIdTellsTheProcessSetStreamIdDoesNot) {
  makeReady();
  instance_.setStreamId(1, 7);
  EXPECT_TRUE(manager_.toHost.empty());
  EXPECT_EQ(instance_.getStreamId(), kStream7);
  // All ones are sent too: an explicit update has to tell the process that there is no stream,
  // unlike the login answer, which then sends it nothing.
  instance_.updateStreamId(0xFFFFFFFF, 0xFFFFFFFF);
  PSendStreamId none;
  none.streamId = AppVideoInstance::kNoStream;
  EXPECT_EQ(manager_.toHost, std::vector<std::string>{packet(PSendStreamId::uri, none)});
}

TEST_F(AppVideoInstanceTest, GapResendAsksForShortGapsOnly) {
  instance_.setStreamId(1, 7);
  const uint32_t uri = PChatQualityVoice::uri;
  // The first seq has nothing to be compared with and is just stored.
  instance_.requestGapResend(10, uri);
  EXPECT_TRUE(manager_.calls.empty());
  // Seqs advance by 2, so the gap from 10 to 16 lacks 12 and 14; the ends are not asked for.
  instance_.requestGapResend(16, uri);
  EXPECT_EQ(manager_.calls,
            (Calls{"requestVoiceResend 7 12 179|2", "requestVoiceResend 7 14 179|2"}));
  manager_.calls.clear();
  // A gap this long is given up, but 100 still becomes the last seq, so later gaps are measured
  // from there.
  instance_.requestGapResend(100, uri);  // 84 apart: too far
  EXPECT_TRUE(manager_.calls.empty());
  EXPECT_EQ(instance_.getLastRelayedSeq(), 100u);
  instance_.requestGapResend(90, uri);  // older: nothing, and the last stays
  instance_.requestGapResend(100, uri);
  EXPECT_TRUE(manager_.calls.empty());
  EXPECT_EQ(instance_.getLastRelayedSeq(), 100u);
  // Dropping the lowest bit makes 41 count as 40, still short enough. Stepping by 2 from 102 to
  // 140 gives the 20 requests.
  instance_.requestGapResend(141, uri);  // 41 apart: the lowest bit is not counted
  EXPECT_EQ(manager_.calls.size(), 20u);
  EXPECT_EQ(manager_.calls.back(), "requestVoiceResend 7 140 179|2");
}

// Seqs at the top of the range ask for the packets between them and nothing more.
TEST_F(AppVideoInstanceTest, GapResendNearTheTopOfTheRangeStaysBounded) {
  instance_.setStreamId(1, 7);
  // 0xFFFFFFF9 is 4294967289, so the missing seqs end in 291 and 293. A step of 2 past 0xFFFFFFFF
  // would wrap to 1, and a loop that compares plain values could then run on. 71682 is 280 * 256 +
  // 2, printed as 280|2.
  instance_.requestGapResend(0xFFFFFFF9u, 71682);
  instance_.requestGapResend(0xFFFFFFFFu, 71682);
  EXPECT_EQ(manager_.calls, (Calls{"requestVoiceResend 7 4294967291 280|2",
                                   "requestVoiceResend 7 4294967293 280|2"}));
}

TEST_F(AppVideoInstanceTest, RelayedUrisKeepTheNewest500) {
  // Even seqs from 2 to 1000 are 500 entries, exactly the limit. Adding 1002 pushes out the
  // lowest, 2, so 4 becomes the first.
  for (uint32_t seq = 2; seq <= 1000; seq += 2)
    instance_.rememberVoiceUri(seq, PChatQualityVoice::uri);
  ASSERT_EQ(instance_.getRelayedUris().size(), AppVideoInstance::kMaxRelayedUris);
  instance_.rememberVoiceUri(1002, 71682);
  const auto& uris = instance_.getRelayedUris();
  EXPECT_EQ(uris.size(), AppVideoInstance::kMaxRelayedUris);
  EXPECT_EQ(uris.begin()->first, 4u);
  EXPECT_EQ(uris.rbegin()->second, 71682u);
  // The same seq again replaces its URI and drops nothing.
  instance_.rememberVoiceUri(1002, PChatQualityVoice::uri);
  EXPECT_EQ(uris.size(), AppVideoInstance::kMaxRelayedUris);
  EXPECT_EQ(uris.begin()->first, 4u);
}

TEST_F(AppVideoInstanceTest, ReturnedVoiceTakesTheUriItWasRelayedWith) {
  makeReady();
  // The packet's own URI is 179|2 and the fallback is 38|2, so 180|2 can come just from the
  // remembered entry. The first return removes it, and the second one gets the fallback. Seq 12
  // was never remembered, and its uid 99 does not stop it.
  instance_.rememberVoiceUri(10, (180u << 8) | 2);
  feed(voice(10));
  feed(voice(10));  // the entry was used up
  feed(voice(12, 99));
  EXPECT_EQ(manager_.calls,
            (Calls{"onLocalVoice 10 180|2", "onLocalVoice 10 38|2", "onLocalVoice 12 38|2"}));
  EXPECT_EQ(manager_.returnedVoice[0], bodyOf(voice(10)));
  EXPECT_TRUE(instance_.getRelayedUris().empty());
}

TEST_F(AppVideoInstanceTest, SendingOffRemovesTheStreamOnce) {
  makeReady();
  instance_.setStreamId(1, 7);
  // The removal belongs to the change from on to off: off while already off does nothing, and
  // repeated on or off packets add no second call.
  feedFlag(PSendingStatus::uri, false);
  EXPECT_TRUE(manager_.calls.empty());
  feedFlag(PSendingStatus::uri, true);
  feedFlag(PSendingStatus::uri, true);
  EXPECT_TRUE(instance_.isSending());
  feedFlag(PSendingStatus::uri, false);
  feedFlag(PSendingStatus::uri, false);
  EXPECT_EQ(manager_.calls, Calls{"removeStream 90052 7-1"});
  EXPECT_FALSE(instance_.isSending());
}

TEST_F(AppVideoInstanceTest, ReceivingOffForgetsTheRelayedVoice) {
  makeReady();
  instance_.setStreamId(1, 7);
  EXPECT_FALSE(instance_.matchesSender(7));
  feedFlag(PRecvingStatus::uri, true);
  EXPECT_TRUE(instance_.matchesSender(7));
  EXPECT_FALSE(instance_.matchesSender(8));
  instance_.rememberVoiceUri(10, PChatQualityVoice::uri);
  instance_.requestGapResend(10, PChatQualityVoice::uri);

  // Dropping the last seq as well matters: the next stream's first seq would otherwise be measured
  // against 10 and could ask for packets that were never missed.
  feedFlag(PRecvingStatus::uri, false);
  EXPECT_FALSE(instance_.matchesSender(7));
  EXPECT_TRUE(instance_.getRelayedUris().empty());
  EXPECT_EQ(instance_.getLastRelayedSeq(), 0u);
}

// With no stream the high word is all ones; a packet claiming that uid matches nothing.
TEST_F(AppVideoInstanceTest, NoStreamMatchesNoSender) {
  makeReady();
  feedFlag(PRecvingStatus::uri, true);
  EXPECT_FALSE(instance_.matchesSender(0xFFFFFFFF));
  // The no-stream test covers all 64 bits, so a low word of all ones does not hide the real uid
  // 0xFFFFFFFE.
  instance_.setStreamId(0xFFFFFFFF, 0xFFFFFFFE);
  EXPECT_TRUE(instance_.matchesSender(0xFFFFFFFE));
}

TEST_F(AppVideoInstanceTest, StatisticsAreForwardedUnchanged) {
  makeReady();
  // The bases 100, 200 and 300 keep the three bodies apart, so a mixed-up one would show. An
  // uplink body is 8 words, 32 bytes; a downlink one is 9 words, 36 bytes.
  feed(statWords<PVideoResendStat>(100));
  feed(statWords<PVideoUplinkStat>(200));
  feed(statWords<PVideoDownlinkStat>(300));
  EXPECT_EQ(manager_.calls, (Calls{"forwardVideoStat 100|13", "forwardVideoStat 101|13",
                                   "forwardVideoStat 102|13"}));
  ASSERT_EQ(manager_.forwarded.size(), 3u);
  EXPECT_EQ(manager_.forwarded[0], bodyOf(statWords<PVideoResendStat>(100)));
  EXPECT_EQ(manager_.forwarded[1].size(), 8 * 4u);
  EXPECT_EQ(manager_.forwarded[2], bodyOf(statWords<PVideoDownlinkStat>(300)));
}

// Blobs that are not one whole packet are dropped with a line; bodies that do not decode give
// the dispatcher's line and nothing else; unknown URIs do nothing.
TEST_F(AppVideoInstanceTest, BadBlobsDoNothing) {
  makeReady();
  instance_.setStreamId(1, 7);
  // 18 bytes: a 10-byte header and the 8-byte id. The next two blobs break the rule that the
  // length field equals the blob size, one from each side, since extra bytes are refused as well
  // as missing ones.
  const std::string good = packet(PSendStreamId::uri, PSendStreamId());
  std::string longer = good;
  sox::storeLe32(longer.data(), good.size() + 1);
  std::string shorter = good + "x";
  struct Case {
    const char* name;
    std::string bytes;
    const char* logged;    // in the log file, or null
    const char* wireLine;  // from the dispatcher, or null
  };
  // With four bytes the length can still be read and is logged as 18; the empty blob logs 0. The
  // cut bodies have a correct outer length, so they pass that check and fail in the dispatcher.
  const std::vector<Case> cases = {
      {"empty", "", "drop local video data, length 0 size 0, appId 90052", nullptr},
      {"length field only", good.substr(0, 4),
       "drop local video data, length 18 size 4, appId 90052", nullptr},
      {"length beyond the blob", longer, "drop local video data, length 19 size 18, appId 90052",
       nullptr},
      {"blob beyond the length", shorter, "drop local video data, length 18 size 19, appId 90052",
       nullptr},
      {"body cut short", test::framedPacket(PSendStreamId::uri, std::string(4, '\0')), nullptr,
       "Unpack error, uri: 8 - 168"},
      {"voice cut in its payload",
       test::framedPacket(PChatQualityVoice::uri, bodyOf(voice(10)).substr(0, 20)), nullptr,
       "Unpack error, uri: 179 - 2"},
      {"unknown uri", test::framedPacket((3u << 8) | 168, "abcd"), nullptr, nullptr},
      {"login sent to the module", test::framedPacket(PLoginVideoServer::uri, ""), nullptr,
       nullptr},
  };
  for (const Case& c : cases) {
    LogTail log;
    WireLogCapture wire;
    feed(c.bytes);
    EXPECT_TRUE(manager_.calls.empty()) << c.name;
    EXPECT_TRUE(manager_.toHost.empty()) << c.name;
    if (c.logged != nullptr) {
      EXPECT_NE(log.text().find(c.logged), std::string::npos) << c.name << ": " << log.text();
    }
    if (c.wireLine != nullptr) {
      EXPECT_EQ(wire.all(), (std::vector<WireLogCapture::Line>{{1, c.wireLine}})) << c.name;
    } else {
      for (const auto& line : wire.all())
        EXPECT_NE(line.first, 1) << c.name << ": " << line.second;
    }
  }
  EXPECT_EQ(instance_.getStreamId(), kStream7);
}

// The whole login exchange writes the login strings nowhere in the log.
TEST_F(AppVideoInstanceTest, LoginStringsStayOutOfTheLog) {
  PLoginVideoServer login;
  login.uid = 7;
  login.loginStr3 = "secret-cookie-3";
  login.loginStr1 = "secret-account-1";
  login.appId = kApp;
  // Stored as a pointer, so login has to stay alive through both ready reports.
  manager_.loginPacket = &login;
  LogTail log;
  makeReady(300);
  feed(test::framedPacket(PLoginVideoServerRes::uri, ""));

  // makeReady emptied toHost after the first login, so this second report leaves one login packet
  // to compare.
  PVideoServiceReady again;
  feed(again);
  ASSERT_EQ(manager_.toHost, std::vector<std::string>{packet(PLoginVideoServer::uri, login)});
  const std::string text = log.text();
  // Finding this line shows that the log did capture the exchange; without it an empty log would
  // pass the next check.
  EXPECT_NE(text.find("send login to local ovraVideo, appId 90052"), std::string::npos);
  EXPECT_EQ(text.find("secret"), std::string::npos) << text;
}

TEST(VideoLinkPackets, OptionalTrailingFieldsAreReadOnlyWhenPresent) {
  PLoginVideoServer login;
  login.uid = 1;
  login.sid = 2;
  login.subSid = 3;
  login.loginStr3 = "c";
  login.loginStr1 = "a";
  login.appId = kApp;
  const std::string full = bodyOf(login);
  EXPECT_EQ(packets_test::roundTrip(login).appId, kApp);
  // appId is the last four bytes. Without them it reads as 0 and the strings before it survive,
  // but two of the four are an error: the field is optional just as a whole.
  const auto withoutApp = packets_test::decode<PLoginVideoServer>(full.substr(0, full.size() - 4));
  EXPECT_EQ(withoutApp.appId, 0u);
  EXPECT_EQ(withoutApp.loginStr1, "a");
  EXPECT_EQ(packets_test::decodeError<PLoginVideoServer>(full.substr(0, full.size() - 2)),
            "pop_uint32: not enough data");
  EXPECT_EQ(packets_test::decode<PVideoServiceReady>("").codeRate, 0u);
  EXPECT_EQ(packets_test::decode<PVideoServiceReady>(Bytes().u32(400)).codeRate, 400u);
}

TEST(VideoLinkPackets, Layouts) {
  PSendStreamId stream;
  stream.streamId = kStream7;
  EXPECT_EQ(packets_test::toHex(bodyOf(stream)), "01 00 00 00 07 00 00 00");
  PUpdateVideoProxyInfo update;
  update.add = true;
  update.proxy = IpInfo(0x0100007F, {80}, {});
  // The flag byte, the address, then two counted lists: one 16-bit port, and an empty list that
  // still writes its zero count.
  EXPECT_EQ(bodyOf(update), Bytes().u8(1).u32(0x0100007F).u32(1).u16(80).u32(0).str());
  PSyncVideoConfig config;
  config.config = {{2, 15}, {1, 300}};
  // Set with key 2 first but written in key order, with a one-byte key and a four-byte value.
  EXPECT_EQ(bodyOf(config), Bytes().u32(2).u8(1).u32(300).u8(2).u32(15).str());
  PSyncTopQueue top;
  EXPECT_EQ(bodyOf(top), Bytes().u32(0xFFFFFFFF).u32(0).str());
  EXPECT_EQ(bodyOf(statWords<PVideoDownlinkStat>(0)).size(), 36u);
  EXPECT_EQ(packets_test::roundTrip(voice(10)).payload, "frames");
  EXPECT_EQ(bodyOf(voice(10)).substr(0, 16), Bytes().u32(10).u32(1234).u32(7).u32(10001).str());
}

}  // namespace
