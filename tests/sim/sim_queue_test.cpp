// The simulator's microphone queues: what each request and turn end pushes, to whom, and what
// a user without a manager's role may not do.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lists/queue_packets.h"
#include "packing/byte_order.h"
#include "sim/mic_queue.h"
#include "sim/simulator.h"
#include "tests/session/packets_bytes.h"

namespace {

using namespace protocol::session;
using proxysim::MicQueues;
using proxysim::QueueEffects;
using Lines = std::vector<std::string>;

constexpr uint32_t kSid = 100;
constexpr uint32_t kSub = 101;
constexpr uint32_t kBoss = 1;  // role 150 in the top channel
constexpr uint32_t kB = 2;
constexpr uint32_t kC = 3;

// Each send as "<uri>[ to <uid>][ <result>]: <uids of the body>".
Lines sends(const QueueEffects& fx) {
  Lines out;
  for (const auto& s : fx.sends) {
    std::string line = proxysim::uriText(sox::loadLe32(s.packet.data() + 4));
    if (s.onlyUid != 0)
      line += " to " + std::to_string(s.onlyUid);
    const uint16_t res = sox::loadLe16(s.packet.data() + 8);
    if (res != 200)
      line += " " + std::to_string(res);
    line += ":";
    for (size_t at = 10; at + 4 <= s.packet.size(); at += 4)
      line += " " + std::to_string(sox::loadLe32(s.packet.data() + at));
    out.push_back(line);
  }
  return out;
}

class SimQueueTest : public ::testing::Test {
 protected:
  SimQueueTest() {
    channel_.sid = kSid;
    channel_.queueTurnSeconds = 5;
    channel_.managers = {{kSid, kBoss, 150, "boss"}, {kSub, kC, 50, "small"}};
  }
  Lines request(uint32_t uid, uint32_t uri, const sox::Marshallable& body) {
    QueueEffects fx;
    queues_.onRequest(uid, kSub, uri, packets_test::bodyOf(body), fx);
    last_ = fx;
    return sends(fx);
  }
  Lines bare(uint32_t uid, uint32_t uri) {
    QueueEffects fx;
    queues_.onRequest(uid, kSub, uri, std::string(), fx);
    last_ = fx;
    return sends(fx);
  }

  proxysim::ChannelConfig channel_;
  MicQueues queues_{channel_};
  QueueEffects last_;
};

TEST_F(SimQueueTest, JoinsTurnsKicksAndRefusals) {
  // The first user to join gets the turn, with a timer of the turn's length.
  EXPECT_EQ(bare(kB, PJoinQueue::uri), (Lines{"50|2: 2", "56|2: 2 5"}));
  EXPECT_EQ(last_.startTimers.at(kSub), 5000u);
  EXPECT_EQ(bare(kC, PJoinQueue::uri), (Lines{"50|2: 3"}));
  // A second join of a queued user is refused to that user alone, without a body.
  EXPECT_EQ(bare(kC, PJoinQueue::uri), (Lines{"50|2 to 3 403:"}));

  // A role of 50 may not kick; the top channel's 150 may, and the next user's turn begins.
  PKickOffQueue kick;
  kick.kickedUid = kB;
  EXPECT_TRUE(request(kC, PKickOffQueue::uri, kick).empty());
  EXPECT_EQ(last_.notes, (Lines{"queue 101: kick-off of uid 2 by uid 3 refused"}));
  EXPECT_EQ(request(kBoss, PKickOffQueue::uri, kick), (Lines{"52|2: 2 1", "56|2: 3 5"}));
  EXPECT_EQ(queues_.users(kSub), (std::vector<uint32_t>{kC}));

  // Time doubling, mute and disable by the manager; a disabled queue refuses joins.
  PDoubleTimeQueue twice;
  EXPECT_EQ(request(kBoss, PDoubleTimeQueue::uri, twice), (Lines{"53|2: 3 10 1"}));
  PMuteQueue mute;
  mute.muted = true;
  EXPECT_EQ(request(kBoss, PMuteQueue::uri, mute), (Lines{"54|2: 1 5"}));
  PDisableQueue off;
  off.disabled = true;
  EXPECT_TRUE(request(kC, PDisableQueue::uri, off).empty());
  EXPECT_EQ(request(kBoss, PDisableQueue::uri, off).size(), 1u);
  EXPECT_EQ(bare(kB, PJoinQueue::uri), (Lines{"50|2 to 2 403:"}));

  // The turn ends: the head times out and the queue is empty, its timer stopped.
  QueueEffects fx;
  queues_.onTurnEnded(kSub, fx);
  EXPECT_EQ(sends(fx), (Lines{"57|2: 3"}));
  EXPECT_EQ(fx.stopTimers.count(kSub), 1u);
  EXPECT_TRUE(queues_.users(kSub).empty());
}

TEST_F(SimQueueTest, OrderChorusAndUsersLeavingTheChannel) {
  for (uint32_t uid : {kBoss, kB, kC})
    bare(uid, PJoinQueue::uri);
  PTopQueue top;
  top.uid = kC;
  EXPECT_EQ(request(kBoss, PTopQueue::uri, top), (Lines{"13002|2: 1 3"}));
  PMoveQueue move;
  move.uid = kC;
  move.down = true;
  EXPECT_EQ(request(kBoss, PMoveQueue::uri, move), (Lines{"13001|2: 1 3"}));
  EXPECT_EQ(queues_.users(kSub), (std::vector<uint32_t>{kBoss, kB, kC}));

  // An accepted invitation puts the member and the head into the chorus, for everybody.
  PInviteChorusRes yes;
  yes.headUid = kBoss;
  yes.memberUid = kB;
  EXPECT_EQ(request(kB, PInviteChorusRes::uri, yes).size(), 1u);
  EXPECT_EQ(queues_.chorus(kSub), (std::set<uint32_t>{kBoss, kB}));
  QueueEffects state;
  queues_.sendState(kC, kSub, state);
  EXPECT_EQ(sends(state)[1], "13205|2 to 3: 100 101 1 1 2");

  // The head leaves the channel: one 158|2, the chorus ends and the next turn begins.
  QueueEffects fx;
  queues_.onUserLeft(kBoss, fx);
  EXPECT_EQ(sends(fx), (Lines{"158|2: 1 1", "56|2: 2 5"}));
  EXPECT_TRUE(queues_.chorus(kSub).empty());
  // Clearing needs the role too.
  EXPECT_TRUE(bare(kB, PKickAllQueue::uri).empty());
  EXPECT_EQ(bare(kBoss, PKickAllQueue::uri), (Lines{"70|2: 1"}));
  EXPECT_TRUE(queues_.users(kSub).empty());
}

}  // namespace
