/*
 * Keeps one microphone queue per sub-channel and applies the members' requests to it. The user at
 * the front is the head, whose turn is running. Nothing is sent or timed here: each entry point
 * changes the queue and records packets, timer starts and stops and log notes in a QueueEffects
 * for the caller to carry out. A change of head goes through headChanged, after the list is
 * updated, so that the chorus, the turn and the timer stay in step with the front of the queue.
 */
#include "sim/mic_queue.h"

#include <algorithm>

#include "lists/queue_packets.h"
#include "packing/packet_error.h"
#include "sim/sim_packets.h"
#include "sim/simulator.h"

namespace proxysim {

using namespace protocol::session;

namespace {

// Result code placed in the frame that answers a refused join.
constexpr uint16_t kRefused = 403;
constexpr uint32_t kMsPerSecond = 1000;

// On false the packet may be partly filled, so callers give up without using it.
template <class P>
bool decode(const std::string& body, P& packet) {
  try {
    sox::Unpack up(body.data(), body.size());
    packet.unmarshal(up);
    return true;
  } catch (const sox::UnpackError&) {
    return false;
  }
}

std::string uidText(uint32_t uid) {
  return "uid " + std::to_string(uid);
}

}  // namespace

// Creates the queue on first use with the channel's turn time, so callers need not check whether
// the sub-channel was seen before.
MicQueues::Queue& MicQueues::queueOf(uint32_t sub) {
  auto [it, inserted] = queues_.try_emplace(sub);
  if (inserted) {
    it->second.turnTime = channel_.queueTurnSeconds;
    it->second.limit = channel_.queueTurnSeconds;
  }
  return it->second;
}

bool MicQueues::contains(const Queue& q, uint32_t uid) {
  return std::find(q.uids.begin(), q.uids.end(), uid) != q.uids.end();
}

// The 0 stands where an answer to a single user carries that user's uid; it marks a packet for the
// sub-channel as a whole.
void MicQueues::push(QueueEffects& out, uint32_t sub, std::string packet) {
  out.sends.push_back({sub, 0, std::move(packet)});
}

// A manager entry for the channel's own sid counts in each sub-channel, while one for a
// sub-channel counts only there. Roles below kManagerRole do not count.
bool MicQueues::mayManage(uint32_t uid, uint32_t sub) const {
  for (const Manager& m : channel_.managers) {
    if (m.uid == uid && (m.channel == sub || m.channel == channel_.sid) && m.role >= kManagerRole)
      return true;
  }
  return false;
}

std::vector<uint32_t> MicQueues::users(uint32_t sub) const {
  // Looks up with find instead of queueOf, so that asking about an unknown sub-channel gives an
  // empty list and creates nothing.
  auto it = queues_.find(sub);
  return it == queues_.end() ? std::vector<uint32_t>{} : it->second.uids;
}

std::set<uint32_t> MicQueues::chorus(uint32_t sub) const {
  auto it = queues_.find(sub);
  return it == queues_.end() ? std::set<uint32_t>{} : it->second.chorus;
}

// Needs a queue that is not empty, since it reads the front.
void MicQueues::startTurn(uint32_t sub, Queue& q, QueueEffects& out) {
  // Doubling changes only limit, so going back to turnTime keeps one head's extra time from
  // passing to the next.
  q.limit = q.turnTime;
  q.turnStart = std::chrono::steady_clock::now();
  PTurnQueue turn;
  turn.uid = q.uids.front();
  turn.time = q.turnTime;
  push(out, sub, framePacket(PTurnQueue::uri, turn));
  out.startTimers[sub] = q.limit * kMsPerSecond;
  // One QueueEffects can gather several changes; a stop recorded earlier must not cancel this
  // start. headChanged does the reverse when the queue runs empty.
  out.stopTimers.erase(sub);
  out.notes.push_back("queue " + std::to_string(sub) + ": turn of " + uidText(turn.uid));
}

// Call after the list has changed. The chorus belongs to the previous head and is dropped; then
// either the new front gets a full turn or, with nobody left, the timer is stopped.
void MicQueues::headChanged(uint32_t sub, Queue& q, QueueEffects& out) {
  q.chorus.clear();
  if (q.uids.empty()) {
    out.stopTimers.insert(sub);
    out.startTimers.erase(sub);
    return;
  }
  startTurn(sub, q, out);
}

// Brings one user up to date with the whole queue, and with the chorus in a second packet if there
// is one.
void MicQueues::sendState(uint32_t uid, uint32_t sub, QueueEffects& out) {
  Queue& q = queueOf(sub);
  PMaixuJoin state;
  state.queue.muted = q.muted;
  state.queue.disabled = q.disabled;
  state.queue.turnTime = q.turnTime;
  state.queue.limit = q.limit;
  if (!q.uids.empty()) {
    const auto used = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::steady_clock::now() - q.turnStart);
    // Capped because the timer may fire a little late: with a limit of 60 and 61 seconds gone,
    // elapsed is 60, so the remaining time cannot come out negative.
    state.queue.elapsed = std::min<uint32_t>(static_cast<uint32_t>(used.count()), q.limit);
  }
  state.queue.queue = q.uids;
  out.sends.push_back({sub, uid, framePacket(PMaixuJoin::uri, state)});
  if (!q.chorus.empty() && !q.uids.empty()) {
    PGetChorusListRes chorus;
    chorus.sid = channel_.sid;
    chorus.subSid = sub;
    chorus.headUid = q.uids.front();
    chorus.chorus = q.chorus;
    // The stored set includes the head, which the packet already names in headUid; it is removed
    // from the copy only.
    chorus.chorus.erase(chorus.headUid);
    out.sends.push_back({sub, uid, framePacket(PGetChorusListRes::uri, chorus)});
  }
  out.notes.push_back("queue " + std::to_string(sub) + ": state of " +
                      std::to_string(q.uids.size()) + " users for " + uidText(uid));
}

// Takes the head off the queue rather than to its end, and announces the timeout before the next
// turn, so clients see the two in that order. An expiry that finds the queue empty does nothing.
void MicQueues::onTurnEnded(uint32_t sub, QueueEffects& out) {
  Queue& q = queueOf(sub);
  if (q.uids.empty())
    return;
  PTimeOutQueue timeout;
  timeout.uid = q.uids.front();
  q.uids.erase(q.uids.begin());
  push(out, sub, framePacket(PTimeOutQueue::uri, timeout));
  out.notes.push_back("queue " + std::to_string(sub) + ": turn of " + uidText(timeout.uid) +
                      " timed out");
  headChanged(sub, q, out);
}

void MicQueues::onUserLeft(uint32_t uid, QueueEffects& out) {
  // A user can wait in several sub-channels, so every queue is looked through.
  for (auto& [sub, q] : queues_) {
    if (!contains(q, uid))
      continue;
    // Has to be read before the erase, after which the front is already someone else.
    const bool wasHead = q.uids.front() == uid;
    std::erase(q.uids, uid);
    q.chorus.erase(uid);
    PLeaveQueueBatch gone;
    gone.uids.push_back(uid);
    push(out, sub, framePacket(PLeaveQueueBatch::uri, gone));
    out.notes.push_back("queue " + std::to_string(sub) + ": " + uidText(uid) + " left the channel");
    if (wasHead)
      headChanged(sub, q, out);
  }
}

// Each branch checks the request, changes the queue, records the broadcast and the note, and
// starts a new turn last if the head changed. The sender's uid comes from the caller, and where a
// packet names an actor it is set from that, not from the body. A request whose uri matches no
// branch leaves the queue's contents alone.
void MicQueues::onRequest(uint32_t uid, uint32_t sub, uint32_t uri, const std::string& body,
                          QueueEffects& out) {
  Queue& q = queueOf(sub);
  const std::string where = "queue " + std::to_string(sub) + ": ";
  const bool manages = mayManage(uid, sub);
  auto refuse = [&](const std::string& what) {
    out.notes.push_back(where + what + " by " + uidText(uid) + " refused");
  };
  auto bad = [&] { out.notes.push_back(where + "short request " + uriText(uri)); };

  if (uri == PJoinQueue::uri) {
    // A closed queue refuses managers too, and a user can be queued only once. Of the refusals in
    // this method only this one is answered with a packet; the others just leave a note.
    if (q.disabled || contains(q, uid)) {
      refuse("join");
      out.sends.push_back({sub, uid, frameBody(PJoinQueue::uri, std::string(), kRefused)});
      return;
    }
    q.uids.push_back(uid);
    PJoinQueue joined;
    joined.uid = uid;
    push(out, sub, framePacket(PJoinQueue::uri, joined));
    out.notes.push_back(where + uidText(uid) + " joins");
    // The first user in an empty queue becomes head at once. The join is recorded before the turn,
    // so clients know the user when the turn names it.
    if (q.uids.size() == 1)
      headChanged(sub, q, out);
  } else if (uri == PLeaveQueue::uri) {
    if (!contains(q, uid)) {
      refuse("leave of a user not queued");
      return;
    }
    const bool wasHead = q.uids.front() == uid;
    std::erase(q.uids, uid);
    q.chorus.erase(uid);
    PLeaveQueue left;
    left.uid = uid;
    push(out, sub, framePacket(PLeaveQueue::uri, left));
    out.notes.push_back(where + uidText(uid) + " leaves");
    if (wasHead)
      headChanged(sub, q, out);
  } else if (uri == PKickOffQueue::uri) {
    PKickOffQueue req;
    if (!decode(body, req))
      return bad();
    if (!manages || !contains(q, req.kickedUid))
      return refuse("kick-off of " + uidText(req.kickedUid));
    // As with a leave, the head test must come before the erase.
    const bool wasHead = q.uids.front() == req.kickedUid;
    std::erase(q.uids, req.kickedUid);
    q.chorus.erase(req.kickedUid);
    req.actorUid = uid;
    push(out, sub, framePacket(PKickOffQueue::uri, req));
    out.notes.push_back(where + uidText(req.kickedUid) + " kicked off by " + uidText(uid));
    if (wasHead)
      headChanged(sub, q, out);
  } else if (uri == PDoubleTimeQueue::uri) {
    if (!manages || q.uids.empty())
      return refuse("time doubling");
    // Doubles the whole limit, not what is left. With a 60 second turn of which 45 are used, the
    // limit becomes 120 and the timer is restarted for the remaining 75000 ms; doubling again
    // gives 240.
    q.limit *= 2;
    PDoubleTimeQueue doubled;
    doubled.headUid = q.uids.front();
    doubled.time = q.limit;
    doubled.actorUid = uid;
    push(out, sub, framePacket(PDoubleTimeQueue::uri, doubled));
    const auto used = std::chrono::steady_clock::now() - q.turnStart;
    const auto left = std::chrono::seconds(q.limit) - used;
    out.startTimers[sub] = static_cast<uint32_t>(
        std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(left).count()));
    out.notes.push_back(where + "time doubled to " + std::to_string(q.limit) + " by " +
                        uidText(uid));
  } else if (uri == PMuteQueue::uri) {
    PMuteQueue req;
    if (!decode(body, req))
      return bad();
    if (!manages)
      return refuse("mute");
    q.muted = req.muted;
    // Muting and unmuting both begin the current turn afresh: earlier doubling is lost and the
    // full turn time counts from now.
    q.limit = q.turnTime;
    q.turnStart = std::chrono::steady_clock::now();
    PMuteQueue muted;
    muted.uid = uid;
    muted.time = q.limit;
    muted.muted = q.muted;
    push(out, sub, framePacket(PMuteQueue::uri, muted));
    // Without a head there is no turn to time.
    if (!q.uids.empty())
      out.startTimers[sub] = q.limit * kMsPerSecond;
    out.notes.push_back(where + (q.muted ? "muted" : "unmuted") + " by " + uidText(uid));
  } else if (uri == PDisableQueue::uri) {
    PDisableQueue req;
    if (!decode(body, req))
      return bad();
    if (!manages)
      return refuse(req.disabled ? "disable" : "enable");
    q.disabled = req.disabled;
    // Replaces the uid from the body by the sender's before the packet goes out to everybody.
    req.uid = uid;
    push(out, sub, framePacket(PDisableQueue::uri, req));
    out.notes.push_back(where + (q.disabled ? "disabled" : "enabled") + " by " + uidText(uid));
  } else if (uri == PMoveQueue::uri) {
    PMoveQueue req;
    if (!decode(body, req))
      return bad();
    // The search starts behind the head, whose place cannot be moved. The size test keeps begin()
    // + 1 from being formed on an empty list.
    auto it =
        q.uids.size() < 2 ? q.uids.end() : std::find(q.uids.begin() + 1, q.uids.end(), req.uid);
    if (!manages || it == q.uids.end())
      return refuse("move of " + uidText(req.uid));
    // Swaps with one neighbour. In 10, 20, 30, 40, moving 30 up gives 10, 30, 20, 40 and moving it
    // down gives 10, 20, 40, 30. The second place cannot go up into the head's, and the last
    // cannot go down; the order then stays as it is.
    if (req.down && it + 1 != q.uids.end())
      std::iter_swap(it, it + 1);
    else if (!req.down && it != q.uids.begin() + 1)
      std::iter_swap(it, it - 1);
    PMoveQueue2 moved;
    moved.actorUid = uid;
    moved.uid = req.uid;
    moved.down = req.down;
    push(out, sub, framePacket(PMoveQueue2::uri, moved));
    out.notes.push_back(where + uidText(req.uid) + " moved " + (req.down ? "down" : "up"));
  } else if (uri == PTopQueue::uri) {
    PTopQueue req;
    if (!decode(body, req))
      return bad();
    // With two users the second is already next, so at least three are needed.
    if (!manages || q.uids.size() < 3 || !contains(q, req.uid) || q.uids.front() == req.uid)
      return refuse("top of " + uidText(req.uid));
    // Erasing first keeps the user from being listed twice: 10, 20, 30, 40 with 40 topped becomes
    // 10, 40, 20, 30. The head is untouched, so its turn runs on.
    std::erase(q.uids, req.uid);
    q.uids.insert(q.uids.begin() + 1, req.uid);
    PTopQueue2 topped;
    topped.actorUid = uid;
    topped.uid = req.uid;
    push(out, sub, framePacket(PTopQueue2::uri, topped));
    out.notes.push_back(where + uidText(req.uid) + " moved behind the head");
  } else if (uri == PTuoRenQueue::uri) {
    PTuoRenQueue req;
    if (!decode(body, req))
      return bad();
    // Unlike a join, this does not look at q.disabled: a manager can add users to a closed queue.
    if (!manages || contains(q, req.uid))
      return refuse("drag of " + uidText(req.uid));
    q.uids.push_back(req.uid);
    req.actorUid = uid;
    push(out, sub, framePacket(PTuoRenQueue::uri, req));
    out.notes.push_back(where + uidText(req.uid) + " dragged on by " + uidText(uid));
    if (q.uids.size() == 1)
      headChanged(sub, q, out);
  } else if (uri == PKickAllQueue::uri) {
    if (!manages)
      return refuse("clear");
    q.uids.clear();
    PKickAllQueue cleared;
    cleared.actorUid = uid;
    push(out, sub, framePacket(PKickAllQueue::uri, cleared));
    out.notes.push_back(where + "cleared by " + uidText(uid));
    // The list is empty by now, so this clears the chorus and stops the timer instead of starting
    // a turn.
    headChanged(sub, q, out);
  } else if (uri == PInviteChorus::uri) {
    PInviteChorus req;
    if (!decode(body, req))
      return bad();
    // An invitation is only passed on; the chorus changes when an accepting answer or an add
    // arrives.
    push(out, sub, framePacket(PInviteChorus::uri, req));
    out.notes.push_back(where + uidText(req.targetUid) + " invited to the chorus");
  } else if (uri == PInviteChorusRes::uri || uri == PAddChorus::uri || uri == PRemoveChorus::uri) {
    // The answer and the changes share one layout: sid, sub, answer or actor, head, member.
    PInviteChorusRes req;
    if (!decode(body, req))
      return bad();
    // A request that names an earlier head, for example an answer arriving after the turn changed,
    // does not alter the present head's chorus.
    const bool headNow = !q.uids.empty() && q.uids.front() == req.headUid;
    const bool adds = uri == PAddChorus::uri ||
                      (uri == PInviteChorusRes::uri && req.answer == PInviteChorusRes::kAccepted);
    if (headNow && adds) {
      // The head goes in first and so takes one of the kChorusCapacity places itself.
      q.chorus.insert(req.headUid);
      if (q.chorus.size() < kChorusCapacity)
        q.chorus.insert(req.memberUid);
    } else if (headNow && uri == PRemoveChorus::uri) {
      q.chorus.erase(req.memberUid);
    }
    // Forwards the body as received under its own uri, which suits all three requests without
    // packing it again.
    push(out, sub, frameBody(uri, body));
    out.notes.push_back(where + "chorus " + uriText(uri) + " of " + uidText(req.memberUid));
  }
}

}  // namespace proxysim
