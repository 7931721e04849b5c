// The session's peer probes: a round goes through the session's send gate with the session's
// figures, and ISession slots 19 to 26 read the relay-path stores of the channel's data.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "frame/log.h"
#include "lists/member_list.h"
#include "packing/pack.h"
#include "platform/os/clock.h"
#include "session/session_imp.h"
#include "tests/support/fake_session_channel.h"
#include "tests/support/recording_host.h"
#include "transport/p2p_packets.h"
#include "transport/p2p_rtt_manager.h"
#include "userstore/store_admin.h"

namespace {

using protocol::session::ISession;
using protocol::session::P2pRttManager;
using protocol::session::PP2pPing2;
using protocol::session::PP2pPing3;
using protocol::session::SessionImp;

constexpr uint32_t kSid = 42;
constexpr uint32_t kUid = 5005;
constexpr uint32_t kMediaRtt = 25;

// Fixes the two channel answers the probes depend on: a media round trip of 25 that can be
// recognised in packets and tables, and the ping flag, which a test can raise or inspect through
// pingPending.
class TimedChannel : public test::FakeSessionChannel {
 public:
  uint32_t getMediaRtt() override { return kMediaRtt; }
  // The flag a UDP media ping answer sets; it starts set.
  bool isP2pPingPending() override { return pingPending; }
  void clearP2pPingPending() override { pingPending = false; }
  bool pingPending = true;
};

// Runs a real SessionImp over a fake channel. The two stores are taken from the same channelData_
// that the session receives, so refreshes made through the session can be counted on them. host_
// and probes_ are borrowed from session_ and are valid only while it lives.
class SessionProbesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    logtest::setFolders("", ::testing::TempDir());  // the process's own data folder
    userData_ = Userstore::admin::addUser(kUid);
    userData_->createChannelData(channelData_.out(), kSid);
    Userstore::comptr<Userstore::INetwork> network;
    channelData_->getNetwork(network.out());
    network->getPathRtts(pathRtts_.out());
    network->getPathStore(pathStore_.out());
    session_ = std::make_unique<SessionImp>(kSid, kUid, &sink_, channelData_);
    session_->setChannel(&channel_);
    host_ = session_.get();
    probes_ = session_->getP2pRttManager();
  }
  // The session goes first because it works on the channel data. The store references follow, and
  // the users are removed only when the fixture holds none of their objects.
  void TearDown() override {
    host_ = nullptr;
    session_.reset();
    pathRtts_.reset();
    pathStore_.reset();
    channelData_.reset();
    userData_.reset();
    Userstore::admin::removeAllUsers();
  }

  // Decodes a recorded packet by skipping its first 10 bytes and unmarshalling the rest as P. The
  // caller checks the uri first, and the packet must hold at least 10 bytes because the length is
  // an unsigned subtraction.
  template <class P>
  static P bodyAs(const test::FakeSessionChannel::Sent& sent) {
    P p;
    sox::Unpack up(sent.bytes.data() + 10, sent.bytes.size() - 10);
    p.unmarshal(up);
    return p;
  }

  os::ManualClock clock_;
  test::RecordingSink sink_;
  TimedChannel channel_;  // outlives the session
  Userstore::comptr<Userstore::IUserData> userData_;
  Userstore::comptr<Userstore::IChannelData> channelData_;
  Userstore::comptr<Userstore::IPathRttStore> pathRtts_;
  Userstore::comptr<Userstore::IPathStore> pathStore_;
  std::unique_ptr<SessionImp> session_;
  ISession* host_ = nullptr;
  P2pRttManager* probes_ = nullptr;
};

TEST_F(SessionProbesTest, ARoundPassesTheGateWithTheSessionsFigures) {
  probes_->sendP2pPing2();
  probes_->sendP2pPing3();
  EXPECT_TRUE(channel_.sent.empty());  // held back before the login

  session_->setLoginState(SessionImp::kLoginDone);
  probes_->sendP2pPing2();
  probes_->sendP2pPing3();
  // Stops the test on a mismatch, since the checks below index both packets. Their order is fixed
  // too: ping 2 comes first and ping 3 second.
  ASSERT_EQ(channel_.sent.size(), 2u);
  EXPECT_EQ(channel_.sent[0].uri, PP2pPing2::uri);
  const PP2pPing2 two = bodyAs<PP2pPing2>(channel_.sent[0]);
  EXPECT_EQ(two.subSid, session_->getSubSid());
  EXPECT_EQ(two.hops, std::vector<uint32_t>{kMediaRtt});
  EXPECT_TRUE(two.flag);
  EXPECT_EQ(channel_.sent[1].uri, PP2pPing3::uri);
  const PP2pPing3 three = bodyAs<PP2pPing3>(channel_.sent[1]);
  EXPECT_EQ(three.uid, kUid);
  EXPECT_EQ(three.seq, 1u);  // the round held back still counted
  ASSERT_EQ(three.hops.size(), 1u);
  EXPECT_EQ(three.hops[0].value, kMediaRtt);
}

// The voice queue's relay-ping step sends a round only while a ping answer has set the
// channel's flag, and at most one round per answer.
TEST_F(SessionProbesTest, ARoundNeedsAPingAnswerAfterTheFirst) {
  session_->setLoginState(SessionImp::kLoginDone);
  // Picks out the ping 3 packets and lists their sequence numbers, so a round of two packets gives
  // one number.
  const auto seqsSent = [&] {
    std::vector<uint32_t> seqs;
    for (const auto& sent : channel_.sent) {
      if (sent.uri == PP2pPing3::uri)
        seqs.push_back(bodyAs<PP2pPing3>(sent).seq);
    }
    return seqs;
  };
  // The flag starts set, so this first step sends a full round and clears it.
  session_->pingRelays();
  ASSERT_EQ(channel_.sent.size(), 2u);
  EXPECT_EQ(channel_.sent[0].uri, PP2pPing2::uri);
  EXPECT_FALSE(channel_.pingPending);
  for (int i = 0; i < 3; ++i)
    session_->pingRelays();  // more voice, no answer
  EXPECT_EQ(channel_.sent.size(), 2u);
  channel_.pingPending = true;  // the answer
  session_->pingRelays();
  // No answer came between these two steps, so only the first of them sends: 2 + 2 = 4 packets,
  // not 6.
  session_->pingRelays();
  EXPECT_EQ(channel_.sent.size(), 4u);
  // The three steps without an answer used up no sequence number. That differs from a round
  // stopped by the send gate, which does count.
  EXPECT_EQ(seqsSent(), (std::vector<uint32_t>{0, 1}));
}

TEST_F(SessionProbesTest, SlotsReadTheChannelsRelayPathStores) {
  PP2pPing2 plain;
  plain.subSid = session_->getSubSid();
  plain.hops = {10, 20};
  probes_->onP2pPing2(&plain);
  PP2pPing3 echo;
  echo.uid = 7;
  echo.seq = 2;
  echo.hops.resize(2);
  echo.hops[0].value = 30;
  echo.hops[1].key = uint64_t{0x0100007F} << 32;
  probes_->onP2pPing3(&echo);
  // The first hop's value is the member's peer round trip.
  EXPECT_EQ(session_->getMemberListImp()->getP2pRtt(7), 30u);

  EXPECT_EQ(host_->getP2pRtt(), 30u);
  EXPECT_EQ(host_->getMaxPathRtt(), 30u);
  EXPECT_EQ(host_->getMinPathRtt(), 30u);
  // The average adds the channel's media round trip to the peer figure: 30 + 25 = 55.
  EXPECT_EQ(host_->getAvgP2pRtt(), 30u + kMediaRtt);
  EXPECT_EQ(host_->getRelayPathCount(), 1u);
  protocol::session::TextPairs rows;
  host_->getRelayRttTable(rows);
  // The 25 in the last row is the channel's media round trip, as no packet in this test carries
  // that value.
  EXPECT_EQ(rows, (protocol::session::TextPairs{
                      {u"1", u"30"}, {u"0", u"0"}, {u"0", u"0"}, {u"0", u"0"}, {u"1", u"25"}}));
  protocol::session::TextPairs active;
  host_->getActiveRelayPath(active);
  EXPECT_EQ(active, (protocol::session::TextPairs{{u"0.0.0.0", u"30"}, {u"127.0.0.1", u"25"}}));

  // One call refreshes both stores and drops what the two packets left there, so the readers
  // return to 0 until new packets arrive.
  host_->refreshP2pInterfaces();
  EXPECT_EQ(Userstore::admin::refreshCount(pathRtts_.get()), 1u);
  EXPECT_EQ(Userstore::admin::refreshCount(pathStore_.get()), 1u);
  EXPECT_EQ(host_->getRelayPathCount(), 0u);
  EXPECT_EQ(host_->getP2pRtt(), 0u);
}

}  // namespace
