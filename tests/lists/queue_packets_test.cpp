// The microphone queue's state record, requests and pushes: each one's bytes, a round trip, a
// body one byte short, the request fields the client leaves to the servers, and wire counts
// larger than the data.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "lists/queue_packets.h"
#include "tests/session/packets_bytes.h"

namespace {

using namespace protocol::session;
using namespace packets_test;

ChannelQueueMar sampleQueue() {
  ChannelQueueMar q;
  q.muted = true;
  q.turnTime = 60;
  q.elapsed = 10;
  q.limit = 120;
  q.queue = {7, 3, 7};  // order kept, a repeated uid too
  return q;
}

const Bytes kSampleQueueBytes =
    Bytes().u8(1).u8(0).u32(60).u32(10).u32(120).u32(3).u32(7).u32(3).u32(7);

TEST(QueuePackets, StateRecordLayoutRoundTripAndOneByteShort) {
  // A fresh state: both switches off, turns of 300, nothing used, nobody queued.
  checkLayout("ChannelQueueMar default", ChannelQueueMar(),
              Bytes().u8(0).u8(0).u32(300).u32(0).u32(300).u32(0));
  checkLayout("ChannelQueueMar", sampleQueue(), kSampleQueueBytes);

  PMaixuJoin whole;
  whole.queue = sampleQueue();
  whole.queue.muted = false;
  whole.queue.disabled = true;
  whole.value = 77;
  checkLayout("PMaixuJoin", whole,
              Bytes().u8(0).u8(1).u32(60).u32(10).u32(120).u32(3).u32(7).u32(3).u32(7).u32(77));
}

TEST(QueuePackets, MembershipAndOrderLayoutsRoundTripAndOneByteShort) {
  PJoinQueue join;
  join.uid = 5;
  checkLayout("PJoinQueue", join, Bytes().u32(5));
  PLeaveQueue leave;
  leave.uid = 6;
  checkLayout("PLeaveQueue", leave, Bytes().u32(6));
  PTimeOutQueue timeOut;
  timeOut.uid = 7;
  checkLayout("PTimeOutQueue", timeOut, Bytes().u32(7));
  PTopQueue top;
  top.uid = 8;
  checkLayout("PTopQueue", top, Bytes().u32(8));

  PJoinQueueRes list;
  list.uids = {3, 1, 3};
  checkLayout("PJoinQueueRes", list, Bytes().u32(3).u32(3).u32(1).u32(3));
  checkLayout("PJoinQueueRes empty", PJoinQueueRes(), Bytes().u32(0));
  PLeaveQueueBatch batch;
  batch.uids = {9, 2};
  checkLayout("PLeaveQueueBatch", batch, Bytes().u32(2).u32(9).u32(2));

  // A request names only the user; the actor is the servers' to fill.
  PKickOffQueue kick;
  kick.kickedUid = 9;
  checkLayout("PKickOffQueue request", kick, Bytes().u32(9).u32(0));
  kick.actorUid = 2;
  checkLayout("PKickOffQueue push", kick, Bytes().u32(9).u32(2));
  PTuoRenQueue drag;
  drag.uid = 9;
  checkLayout("PTuoRenQueue request", drag, Bytes().u32(9).u32(0));
  drag.actorUid = 2;
  checkLayout("PTuoRenQueue push", drag, Bytes().u32(9).u32(2));
  checkLayout("PKickAllQueue request", PKickAllQueue(), Bytes().u32(0));
  PKickAllQueue clear;
  clear.actorUid = 4;
  checkLayout("PKickAllQueue push", clear, Bytes().u32(4));

  PMoveQueue move;
  move.uid = 6;
  move.down = true;
  checkLayout("PMoveQueue", move, Bytes().u32(6).u8(1));
  PMoveQueue2 moved;
  moved.actorUid = 1;
  moved.uid = 6;
  checkLayout("PMoveQueue2", moved, Bytes().u32(1).u32(6).u8(0));
  PTopQueue2 topped;
  topped.actorUid = 1;
  topped.uid = 6;
  checkLayout("PTopQueue2", topped, Bytes().u32(1).u32(6));
}

TEST(QueuePackets, TurnAndSwitchLayoutsRoundTripAndOneByteShort) {
  PTurnQueue turn;
  turn.uid = 6;
  turn.time = 300;
  checkLayout("PTurnQueue", turn, Bytes().u32(6).u32(300));

  // The request names the head alone; the push carries the new limit before the actor.
  PDoubleTimeQueue twice;
  twice.headUid = 6;
  checkLayout("PDoubleTimeQueue request", twice, Bytes().u32(6).u32(0).u32(0));
  twice.actorUid = 1;
  twice.time = 600;
  checkLayout("PDoubleTimeQueue push", twice, Bytes().u32(6).u32(600).u32(1));

  PMuteQueue mute;
  mute.uid = 5;
  mute.muted = true;
  checkLayout("PMuteQueue request", mute, Bytes().u32(5).u32(0).u8(1));
  mute.uid = 1;
  mute.time = 300;
  mute.muted = false;
  checkLayout("PMuteQueue push", mute, Bytes().u32(1).u32(300).u8(0));

  PDisableQueue off;
  off.uid = 5;
  off.disabled = true;
  checkLayout("PDisableQueue", off, Bytes().u32(5).u8(1));

  PGetMicrophoneList ask;
  ask.sid = 42;
  ask.subSid = 43;
  ask.uid = 5005;
  checkLayout("PGetMicrophoneList", ask, Bytes().u32(42).u32(43).u32(5005));
}

TEST(QueuePackets, ChorusLayoutsRoundTripAndOneByteShort) {
  PInviteChorus invite;
  invite.sid = 42;
  invite.subSid = 43;
  invite.inviterUid = 5;
  invite.targetUid = 6;
  checkLayout("PInviteChorus", invite, Bytes().u32(42).u32(43).u32(5).u32(6));

  PAddChorus add;
  add.sid = 42;
  add.subSid = 43;
  add.actorUid = 5;
  add.headUid = 6;
  add.memberUid = 7;
  checkLayout("PAddChorus", add, Bytes().u32(42).u32(43).u32(5).u32(6).u32(7));
  PRemoveChorus remove;
  remove.sid = 42;
  remove.subSid = 43;
  remove.headUid = 6;
  remove.memberUid = 7;
  checkLayout("PRemoveChorus by the head", remove, Bytes().u32(42).u32(43).u32(0).u32(6).u32(7));

  PInviteChorusRes answer;
  answer.sid = 42;
  answer.subSid = 43;
  answer.answer = PInviteChorusRes::kDeclined;
  answer.headUid = 6;
  answer.memberUid = 5;
  checkLayout("PInviteChorusRes", answer, Bytes().u32(42).u32(43).u32(1).u32(6).u32(5));

  PGetChorusListRes chorus;
  chorus.sid = 42;
  chorus.subSid = 43;
  chorus.headUid = 6;
  chorus.chorus = {9, 7};
  // A set goes out in ascending order.
  checkLayout("PGetChorusListRes", chorus, Bytes().u32(42).u32(43).u32(6).u32(2).u32(7).u32(9));
  chorus.chorus.clear();
  checkLayout("PGetChorusListRes empty", chorus, Bytes().u32(42).u32(43).u32(6).u32(0));
}

TEST(QueuePackets, UrisAreNumberAndServiceByte) {
  const std::pair<uint32_t, uint32_t> uris[] = {
      {PJoinQueue::uri, 12802},          {PLeaveQueue::uri, 13058},
      {PKickOffQueue::uri, 13314},       {PDoubleTimeQueue::uri, 13570},
      {PMuteQueue::uri, 13826},          {PMoveQueue::uri, 14082},
      {PTurnQueue::uri, 14338},          {PTimeOutQueue::uri, 14594},
      {PDisableQueue::uri, 14850},       {PTuoRenQueue::uri, 15362},
      {PKickAllQueue::uri, 17922},       {PTopQueue::uri, 18178},
      {PJoinQueueRes::uri, 20482},       {PMaixuJoin::uri, 25858},
      {PLeaveQueueBatch::uri, 40450},    {PGetMicrophoneList::uri, 209666},
      {PMoveQueue2::uri, 3328258},       {PTopQueue2::uri, 3328514},
      {PAddChorus::uri, 3379202},        {PInviteChorus::uri, 3379458},
      {PInviteChorusRes::uri, 3379714},  {PRemoveChorus::uri, 3379970},
      {PGetChorusListRes::uri, 3380482},
  };
  for (const auto& [uri, expected] : uris)
    EXPECT_EQ(uri, expected);
}

// What only the servers send: any non-zero switch byte reads as set and is written back as 1;
// a chorus member listed twice is kept once; bytes after the last field are left unread.
TEST(QueuePackets, ReceivedSwitchesSetsAndTrailingBytes) {
  size_t left = 0;
  const PMaixuJoin whole = decode<PMaixuJoin>(
      Bytes().u8(2).u8(0xFF).u32(30).u32(40).u32(30).u32(1).u32(8).u32(5).u8(0xEE), &left);
  EXPECT_EQ(left, 1u);
  EXPECT_TRUE(whole.queue.muted);
  EXPECT_TRUE(whole.queue.disabled);
  EXPECT_EQ(whole.queue.elapsed, 40u);  // beyond the limit: carried as the server sent it
  EXPECT_EQ(whole.queue.queue, std::vector<uint32_t>{8});
  EXPECT_EQ(whole.value, 5u);
  EXPECT_EQ(toHex(bodyOf(whole)),
            toHex(Bytes().u8(1).u8(1).u32(30).u32(40).u32(30).u32(1).u32(8).u32(5)));

  const PMoveQueue2 moved = decode<PMoveQueue2>(Bytes().u32(1).u32(6).u8(7));
  EXPECT_TRUE(moved.down);

  const PGetChorusListRes chorus =
      decode<PGetChorusListRes>(Bytes().u32(42).u32(43).u32(6).u32(3).u32(9).u32(7).u32(9));
  EXPECT_EQ(chorus.chorus, (std::set<uint32_t>{7, 9}));
}

// A count far beyond the data fails at the first element that is missing; nothing is sized by
// it first (a reservation from the count would fail with an allocation error instead).
TEST(QueuePackets, CountsLargerThanTheDataFail) {
  const uint32_t huge = 0xFFFFFFFF;
  const std::string queueHead = Bytes().u8(0).u8(0).u32(300).u32(0).u32(300);
  const struct {
    const char* name;
    std::function<std::string(const std::string&)> error;
    std::string bytes;
  } cases[] = {
      {"ChannelQueueMar", decodeError<ChannelQueueMar>,
       Bytes().raw(queueHead).u32(huge).u32(1).u32(2)},
      {"PMaixuJoin", decodeError<PMaixuJoin>, Bytes().raw(queueHead).u32(huge).u32(1).u32(2)},
      {"PJoinQueueRes", decodeError<PJoinQueueRes>, Bytes().u32(huge).u32(1).u32(2)},
      {"PLeaveQueueBatch", decodeError<PLeaveQueueBatch>, Bytes().u32(huge).u32(1)},
      {"PGetChorusListRes", decodeError<PGetChorusListRes>,
       Bytes().u32(42).u32(43).u32(6).u32(huge).u32(7)},
      // One more than is there.
      {"ChannelQueueMar by one", decodeError<ChannelQueueMar>,
       Bytes().raw(queueHead).u32(3).u32(1).u32(2)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.error(c.bytes), "pop_uint32: not enough data");
  }
}

}  // namespace
