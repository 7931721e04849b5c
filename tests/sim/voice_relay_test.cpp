// The simulator's voice relay: who hears whom, over which path, the first copy only, leaves,
// closes and the login limit.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "media/voice_packets.h"
#include "session/packets/session_control_packets.h"
#include "sim/sim_packets.h"
#include "sim/voice_relay.h"

namespace {

using namespace protocol::session;
using proxysim::VoiceRelay;

// The relay calls each login's callback directly, so the packets are in received_ as soon as
// speak() or ask() returns and no test has to wait.
class VoiceRelayTest : public ::testing::Test {
 protected:
  // A link is identified by proxy, transport and id together: "a" over TCP and "a" over UDP are
  // two links, so speak() must be given the same udp flag as the login.
  VoiceRelay::LinkKey link(const std::string& id, bool udp = false, int proxy = 0) {
    return {proxy, udp, id};
  }
  void login(const std::string& id, uint32_t uid, uint32_t sid, bool udp = false, int proxy = 0) {
    // The id is captured by value because the relay keeps the callback after this call. Packets
    // are filed by id alone, so logins whose traffic is checked separately need different ids,
    // such as b-udp-0 and b-udp-1.
    relay_->login(link(id, udp, proxy), uid, sid,
                  [this, id](const std::string& packet) { received_[id].push_back(packet); });
  }
  void speak(const std::string& id, uint32_t uri, uint32_t seq, bool udp = false,
             uint32_t claimedUid = 0) {
    // The claimed uid and subSid 3 do not match the logins, which use channels 100 and 200. A
    // packet that still arrives with the right speaker shows that the relay goes by the login.
    PChatQualityVoice v;
    v.seq = seq;
    v.uid = claimedUid;
    v.subSid = 3;
    v.payload = "voice";
    const std::string body = v.packToString();
    relay_->onPacket(link(id, udp), uri, sox::Unpack(body.data(), body.size()));
  }
  // The URI and speaker of each packet the link got.
  std::vector<std::pair<uint32_t, uint32_t>> heard(const std::string& id) {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (const std::string& p : received_[id]) {
      // In a framed packet the URI is at offset 4 and the body starts at offset 10.
      const uint32_t uri = sox::loadLe32(p.data() + 4);
      PChatQualityVoiceRes v;
      sox::Unpack up(p.data() + 10, p.size() - 10);
      // A stop packet has its own body layout and would be misread as voice, so it is decoded
      // apart and skips the payload checks.
      if (uri == PStopVoice::uri) {
        PStopVoice s;
        s.unmarshal(up);
        out.emplace_back(uri, s.uid);
        continue;
      }
      v.unmarshal(up);
      EXPECT_EQ(v.extra, 0u);
      EXPECT_EQ(v.payload, "voice");
      out.emplace_back(uri, v.uid);
    }
    return out;
  }

  std::vector<std::string> notes_;
  // A relay of other options (before any login).
  void configure(const VoiceRelay::Options& o) {
    relay_ = std::make_unique<VoiceRelay>(o, [this](const std::string& l) { notes_.push_back(l); });
  }
  // The asker is known by its link and the body names only the speaker and seq. The two request
  // kinds carry these in different packet types, chosen here by URI.
  void ask(const std::string& id, uint32_t uri, uint32_t speaker, uint32_t seq) {
    std::string body;
    if (uri == PReSendVoice::uri) {
      PReSendVoice a;
      a.uid = speaker;
      a.seq = seq;
      body = a.packToString();
    } else {
      PReSendVoice2 a;
      a.speakerUid = speaker;
      a.seq = seq;
      body = a.packToString();
    }
    relay_->onPacket(link(id), uri, sox::Unpack(body.data(), body.size()));
  }
  // The URI and seq of each packet the link got.
  std::vector<std::pair<uint32_t, uint32_t>> seqsHeard(const std::string& id) {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (const std::string& p : received_[id]) {
      const uint32_t uri = sox::loadLe32(p.data() + 4);
      sox::Unpack up(p.data() + 10, p.size() - 10);
      // Takes the first 32 bits of the body whatever the packet is. That is the seq for voice and
      // its acknowledgement, but the speaker's uid for PReSendVoice and two packed numbers for
      // PVoiceAckParams.
      out.emplace_back(uri, up.pop_uint32());
    }
    return out;
  }

  std::unique_ptr<VoiceRelay> relay_ = std::make_unique<VoiceRelay>(
      VoiceRelay::Options{}, [this](const std::string& line) { notes_.push_back(line); });
  std::map<std::string, std::vector<std::string>> received_;
};

TEST_F(VoiceRelayTest, EveryOtherMemberOfTheChannelHearsTheSpeaker) {
  login("a", 1, 100);
  login("b", 2, 100);
  login("c", 3, 200);
  speak("a", PChatQualityVoice::uri, 2, false, 999);  // the login's uid counts, not the claim
  speak("a", PChatQualityVoice::uriEx, 4);
  PStopVoice stop;
  stop.uid = 1;
  const std::string body = stop.packToString();
  relay_->onPacket(link("a"), PStopVoice::uri, sox::Unpack(body.data(), body.size()));
  // Each kind of voice has its own outgoing URI, while a stop keeps the one it came with.
  EXPECT_EQ(
      heard("b"),
      (std::vector<std::pair<uint32_t, uint32_t>>{
          {PChatQualityVoiceRes::uri, 1}, {PChatQualityVoiceExRes::uri, 1}, {PStopVoice::uri, 1}}));
  EXPECT_TRUE(received_["a"].empty());
  EXPECT_TRUE(received_["c"].empty());
  // A link that never logged in is not heard.
  speak("stranger", PChatQualityVoice::uri, 6);
  EXPECT_EQ(received_["b"].size(), 3u);
}

TEST_F(VoiceRelayTest, OnlyTheFirstCopyGoesOnAndEveryCopyIsRecorded) {
  login("a-tcp", 1, 100);
  login("a-udp", 1, 100, true);
  login("b", 2, 100);
  speak("a-udp", PChatQualityVoice::uriEx, 10, true);
  speak("a-udp", PChatQualityVoice::uriEx, 10, true);
  // Third arrival of seq 10, now over the speaker's other link. Copies are matched by speaker and
  // seq, not by link, so this one is recorded but not relayed.
  speak("a-tcp", PChatQualityVoice::uriEx, 10);
  speak("a-udp", PChatQualityVoice::uriEx, 12, true);
  EXPECT_EQ(received_["b"].size(), 2u);
  const auto copies = relay_->copies();
  ASSERT_EQ(copies.size(), 4u);
  EXPECT_TRUE(copies[0].first);
  EXPECT_TRUE(copies[0].udp);
  EXPECT_FALSE(copies[1].first);
  EXPECT_FALSE(copies[2].first);
  EXPECT_FALSE(copies[2].udp);
  EXPECT_TRUE(copies[3].first);
  EXPECT_EQ(copies[3].seq, 12u);
  EXPECT_EQ(copies[3].uid, 1u);
}

TEST_F(VoiceRelayTest, AListenerIsReachedOverItsUdpLoginWhenItHasOne) {
  login("a", 1, 100);
  login("b-tcp", 2, 100);
  login("b-udp", 2, 100, true);
  speak("a", PChatQualityVoice::uri, 2);
  EXPECT_TRUE(received_["b-tcp"].empty());
  EXPECT_EQ(received_["b-udp"].size(), 1u);
  // 888|2 ends the UDP login: TCP again.
  relay_->leave(0, true, 2, 100);
  // Each call uses a new seq; a repeated one would be held back as a second copy and hide which
  // path was chosen.
  speak("a", PChatQualityVoice::uri, 4);
  EXPECT_EQ(received_["b-tcp"].size(), 1u);
  // 809|2 ends the TCP login too; a closed link goes the same way.
  relay_->leave(0, false, 2, 100);
  speak("a", PChatQualityVoice::uri, 6);
  EXPECT_EQ(received_["b-tcp"].size(), 1u);
  // leave() names a login by proxy, transport, uid and channel, while forget() takes the link
  // itself.
  relay_->forget(link("a"));
  EXPECT_EQ(relay_->loginCount(), 0u);
}

// A listener on double media (a UDP login on two proxies) hears every packet over both; a
// listener loss of one proxy drops its share there only, and never the answer to a resend.
TEST_F(VoiceRelayTest, DoubleMediaHearsOverEveryProxyAndAListenerLossHitsOnlyItsPath) {
  login("a", 1, 100);
  login("b-tcp", 2, 100);
  login("b-udp-0", 2, 100, true, 0);
  login("b-udp-1", 2, 100, true, 1);
  login("c-udp", 3, 100, true, 0);
  relay_->setListenerLoss(0, 2, 50);
  // Ten packets, seq 2 to 20. At 50 percent exactly five are lost on proxy 0, so the loss follows
  // a fixed pattern and the counts can be compared exactly.
  for (uint32_t seq = 2; seq <= 20; seq += 2)
    speak("a", PChatQualityVoice::uri, seq);
  EXPECT_TRUE(received_["b-tcp"].empty());
  EXPECT_EQ(received_["b-udp-1"].size(), 10u);
  EXPECT_EQ(received_["b-udp-0"].size(), 5u);
  EXPECT_EQ(received_["c-udp"].size(), 10u);  // another listener on that proxy loses nothing
  EXPECT_EQ(relay_->counts().lossDropped, 5u);
  // The answer to a resend request is never dropped.
  login("b-ask", 2, 100);
  // b-ask is a login of uid 2 on proxy 0, the very pair the loss is set for, yet four requests
  // bring four answers. Repeating the same request is allowed, and seq 4 can be asked for although
  // it was relayed normally.
  for (int i = 0; i < 4; ++i)
    ask("b-ask", PReSendVoice::uri, 1, 4);
  EXPECT_EQ(received_["b-ask"].size(), 4u);
  // The loss ends; the single path is back once the second UDP login leaves.
  relay_->setListenerLoss(0, 2, 0);
  relay_->leave(1, true, 2, 100);
  speak("a", PChatQualityVoice::uri, 22);
  speak("a", PChatQualityVoice::uri, 24);
  // The five packets from before plus seq 22 and 24; b-udp-1 stays at ten because its login has
  // left.
  EXPECT_EQ(received_["b-udp-0"].size(), 7u);
  EXPECT_EQ(received_["b-udp-1"].size(), 10u);
  // Left for uid 2 are b-tcp, b-udp-0 and b-ask.
  EXPECT_EQ(relay_->loginsOf(2), 3u);
}

TEST_F(VoiceRelayTest, WithEchoTheSpeakerHearsItselfAndBroadcastsAreOnlyLogged) {
  VoiceRelay::Options options;
  options.echo = true;
  VoiceRelay echo(options, [this](const std::string& line) { notes_.push_back(line); });
  std::vector<std::string> got;
  echo.login(link("a"), 1, 100, [&got](const std::string& p) { got.push_back(p); });
  PChatQualityVoice v;
  v.seq = 2;
  const std::string body = v.packToString();
  echo.onPacket(link("a"), PChatQualityVoice::uri, sox::Unpack(body.data(), body.size()));
  EXPECT_EQ(got.size(), 1u);
  PBroadcastVoice3 b;
  b.subSid = 77;
  const std::string bb = b.packToString();
  // Echo is on, so a relayed broadcast would come back to the speaker. The count stays at one and
  // only a note is written, with the uid from the login and the channel from the packet.
  echo.onPacket(link("a"), PBroadcastVoice3::uri, sox::Unpack(bb.data(), bb.size()));
  EXPECT_EQ(got.size(), 1u);
  ASSERT_FALSE(notes_.empty());
  EXPECT_NE(notes_.back().find("broadcast voice of uid 1 to channel 77"), std::string::npos);
}

TEST_F(VoiceRelayTest, LoginsAreBoundedAndAShortBodyThrows) {
  for (size_t i = 0; i < VoiceRelay::kMaxLogins + 10; ++i)
    login("l" + std::to_string(i), static_cast<uint32_t>(i), 100);
  EXPECT_EQ(relay_->loginCount(), VoiceRelay::kMaxLogins);
  // Ten logins are over the limit but they leave a single note, so a flood of logins does not
  // flood the log.
  EXPECT_EQ(notes_.size(), 1u);
  // Seven bytes end in the middle of a 32-bit field. The relay lets the unpack error through, so
  // its caller has to be ready to catch it.
  const std::string cut(7, '\0');
  EXPECT_THROW(relay_->onPacket(link("l0"), PChatQualityVoice::uri, sox::Unpack(cut.data(), 7)),
               sox::UnpackError);
}

TEST_F(VoiceRelayTest, DroppedVoiceIsKeptAndAnsweredToTheAskerOnly) {
  VoiceRelay::Options o;
  o.dropSeqs = {4};
  o.dropEvery = 3;
  configure(o);
  login("a", 1, 100);
  login("b", 2, 100);
  login("c", 3, 100);
  // The every-third count includes the packet dropped by name: 2, 4 and 6 are the first three, so
  // 6 goes, and 8, 10 and 12 the next three, so 12 goes.
  for (uint32_t seq = 2; seq <= 12; seq += 2)
    speak("a", PChatQualityVoice::uri, seq);
  speak("a", PChatQualityVoice::uri, 4);  // the second copy of a dropped packet: not relayed
  using Heard = std::vector<std::pair<uint32_t, uint32_t>>;
  const uint32_t res = PChatQualityVoiceRes::uri;
  EXPECT_EQ(seqsHeard("b"), (Heard{{res, 2}, {res, 8}, {res, 10}}));  // 4 named; 6, 12 every 3rd
  EXPECT_EQ(relay_->counts().dropped, 3u);
  ask("b", PReSendVoice::uri, 1, 4);
  ask("b", PReSendVoice2::uri, 1, 6);
  ask("b", PReSendVoice::uri, 1, 40);  // never sent: nothing
  EXPECT_EQ(seqsHeard("b"), (Heard{{res, 2}, {res, 8}, {res, 10}, {res, 4}, {res, 6}}));
  // A drop hits all listeners of the channel, so c also got only 2, 8 and 10, and the resent 4 and
  // 6 went to b alone.
  EXPECT_EQ(received_["c"].size(), 3u);
  // All three requests are counted, but seq 40 was never sent and gets no answer.
  EXPECT_EQ(relay_->counts().resendAsks, 3u);
  EXPECT_EQ(relay_->counts().resendAnswers, 2u);
}

TEST_F(VoiceRelayTest, ResendViaTheSpeakerAndAcknowledgedVoice) {
  VoiceRelay::Options o;
  o.dropSeqs = {4};
  // With this option the relay passes a resend request on to the speaker instead of answering it
  // from the voice it kept.
  o.resendViaSpeaker = true;
  o.ackLimit = 150;
  configure(o);
  login("a", 1, 100);
  login("b", 2, 100);
  // After each login the proxy orders acknowledgements: 316|2 {1, 150}.
  ASSERT_EQ(received_["a"].size(), 1u);
  EXPECT_EQ(sox::loadLe32(received_["a"][0].data() + 4), PVoiceAckParams::uri);
  // Seq 4 is dropped on its way to b but still acknowledged to a: the acknowledgement says that
  // the relay received it.
  speak("a", PChatQualityVoice::uri, 4);
  ask("b", PReSendVoice::uri, 1, 4);
  // The speaker got the ack of 4 and the request {1, 4}.
  using Heard = std::vector<std::pair<uint32_t, uint32_t>>;
  // The acknowledgement order holds two 16-bit numbers that are read here as one: 1 in the low
  // half and 150, or 0x96, in the high half, giving 0x00960001. The 1 after PReSendVoice is the
  // speaker's uid.
  EXPECT_EQ(seqsHeard("a"), (Heard{{PVoiceAckParams::uri, 0x00960001},
                                   {PChatQualityVoiceAck::uri, 4},
                                   {PReSendVoice::uri, 1}}));
  speak("a", PChatQualityVoice::uri, 5);  // its answer, seq + 1
  EXPECT_EQ(seqsHeard("b"),
            (Heard{{PVoiceAckParams::uri, 0x00960001}, {PChatQualityVoiceRes::uri, 5}}));
  EXPECT_EQ(relay_->counts().forwarded, 1u);
  // Voice with seq 5 counts as the answer to the request for 4. It also brings the second
  // acknowledgement, after the one for 4.
  EXPECT_EQ(relay_->counts().resendAnswers, 1u);
  EXPECT_EQ(relay_->counts().acks, 2u);
}

}  // namespace
