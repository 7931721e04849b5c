// The microphone queue on the wire: its state record, the requests the client sends and the
// pushes through which the servers tell every client of each change.
//
// Integers are little-endian; a bool is one byte (any non-zero byte reads as true); a list or
// set is a u32 count, then the elements in order (a set in ascending order). A count is never
// used to reserve memory: a count larger than the data fails at the first missing element.
//
// Fields a request carries but the client does not fill (the actors of kick-off, time
// doubling, drag and clear, the time of a time doubling) stay 0; the servers fill them in the
// pushes.
#pragma once

#include <cstdint>
#include <set>
#include <vector>

#include "packing/pack.h"
#include "transport/link_packets.h"

namespace protocol::session {

// --- The queue state.

// The microphone queue of one sub-channel: its switches, the head's turn, and the users in
// queue order (the first is the head, who holds the microphone). Times are in the server's
// unit; the client only compares and subtracts them.
struct ChannelQueueMar : public sox::Marshallable {
  static constexpr uint32_t kDefaultTurnTime = 300;

  bool muted = false;                    // neither the head nor a chorus member counts as a speaker
  bool disabled = false;                 // joining is switched off
  uint32_t turnTime = kDefaultTurnTime;  // the length of one turn
  uint32_t elapsed = 0;                  // what the head has used of its turn
  uint32_t limit = kDefaultTurnTime;     // the head's current limit (turnTime, or doubled)
  std::vector<uint32_t> queue;

  void marshal(sox::Pack& p) const override;
  void unmarshal(const sox::Unpack& up) override;
};

// --- Membership.

// One user of the queue.
struct QueueUser : public sox::Marshallable {
  uint32_t uid = 0;

  void marshal(sox::Pack& p) const override;
  void unmarshal(const sox::Unpack& up) override;
};

// Asks to join the queue (uid: the local user); pushed when a user joined. A refusal comes
// back with a failure code and no body.
struct PJoinQueue : public QueueUser {
  static constexpr uint32_t uri = uriOf(50, 2);  // 12802
};

// Asks to leave the queue (uid: the local user); pushed when a user left.
struct PLeaveQueue : public QueueUser {
  static constexpr uint32_t uri = uriOf(51, 2);  // 13058
};

// Pushed when a user's turn ran out.
struct PTimeOutQueue : public QueueUser {
  static constexpr uint32_t uri = uriOf(57, 2);  // 14594
};

// Asks to move uid right behind the head.
struct PTopQueue : public QueueUser {
  static constexpr uint32_t uri = uriOf(71, 2);  // 18178
};

// A list of users of the queue, in order.
struct QueueUsers : public sox::Marshallable {
  std::vector<uint32_t> uids;

  void marshal(sox::Pack& p) const override;
  void unmarshal(const sox::Unpack& up) override;
};

// The queue list, appended to what the client holds.
struct PJoinQueueRes : public QueueUsers {
  static constexpr uint32_t uri = uriOf(80, 2);  // 20482
};

// Several users left the queue at once (they left the channel).
struct PLeaveQueueBatch : public QueueUsers {
  static constexpr uint32_t uri = uriOf(158, 2);  // 40450
};

// Asks to kick kickedUid off the queue; pushed, with the actor, when it happened. The kicked
// user comes first on the wire.
struct PKickOffQueue : public sox::Marshallable {
  static constexpr uint32_t uri = uriOf(52, 2);  // 13314

  uint32_t actorUid = 0;
  uint32_t kickedUid = 0;

  void marshal(sox::Pack& p) const override;
  void unmarshal(const sox::Unpack& up) override;
};

// Asks to drag uid onto the queue; pushed, with the actor, when it happened.
struct PTuoRenQueue : public sox::Marshallable {
  static constexpr uint32_t uri = uriOf(60, 2);  // 15362

  uint32_t uid = 0;
  uint32_t actorUid = 0;

  void marshal(sox::Pack& p) const override;
  void unmarshal(const sox::Unpack& up) override;
};

// Asks to empty the queue; pushed, with the actor, when it was emptied.
struct PKickAllQueue : public sox::Marshallable {
  static constexpr uint32_t uri = uriOf(70, 2);  // 17922

  uint32_t actorUid = 0;

  void marshal(sox::Pack& p) const override;
  void unmarshal(const sox::Unpack& up) override;
};

// --- Order within the queue.

// Asks to move uid one place, down (towards the end) or up.
struct PMoveQueue : public sox::Marshallable {
  static constexpr uint32_t uri = uriOf(55, 2);  // 14082

  uint32_t uid = 0;
  bool down = false;

  void marshal(sox::Pack& p) const override;
  void unmarshal(const sox::Unpack& up) override;
};

// Pushed when actorUid moved uid one place.
struct PMoveQueue2 : public sox::Marshallable {
  static constexpr uint32_t uri = uriOf(13001, 2);  // 3328258

  uint32_t actorUid = 0;
  uint32_t uid = 0;
  bool down = false;

  void marshal(sox::Pack& p) const override;
  void unmarshal(const sox::Unpack& up) override;
};

// Pushed when actorUid moved uid right behind the head.
struct PTopQueue2 : public sox::Marshallable {
  static constexpr uint32_t uri = uriOf(13002, 2);  // 3328514

  uint32_t actorUid = 0;
  uint32_t uid = 0;

  void marshal(sox::Pack& p) const override;
  void unmarshal(const sox::Unpack& up) override;
};

// --- Turn time, mute and disable.

// Pushed when uid's turn begins, time long.
struct PTurnQueue : public sox::Marshallable {
  static constexpr uint32_t uri = uriOf(56, 2);  // 14338

  uint32_t uid = 0;
  uint32_t time = 0;

  void marshal(sox::Pack& p) const override;
  void unmarshal(const sox::Unpack& up) override;
};

// Asks to double the head's time; pushed with the new limit in time and the actor. The time
// comes before the actor on the wire.
struct PDoubleTimeQueue : public sox::Marshallable {
  static constexpr uint32_t uri = uriOf(53, 2);  // 13570

  uint32_t headUid = 0;
  uint32_t actorUid = 0;
  uint32_t time = 0;

  void marshal(sox::Pack& p) const override;
  void unmarshal(const sox::Unpack& up) override;
};

// Asks to mute or unmute the queue (uid: the local user, time 0); pushed with the actor in uid
// and the head's new limit in time.
struct PMuteQueue : public sox::Marshallable {
  static constexpr uint32_t uri = uriOf(54, 2);  // 13826

  uint32_t uid = 0;
  uint32_t time = 0;
  bool muted = false;

  void marshal(sox::Pack& p) const override;
  void unmarshal(const sox::Unpack& up) override;
};

// Asks to switch joining off or on (uid: the local user); pushed with the actor in uid.
struct PDisableQueue : public sox::Marshallable {
  static constexpr uint32_t uri = uriOf(58, 2);  // 14850

  uint32_t uid = 0;
  bool disabled = false;

  void marshal(sox::Pack& p) const override;
  void unmarshal(const sox::Unpack& up) override;
};

// --- Whole state.

// Asks for the queue of a sub-channel, once the session has its channel information and the
// member ids.
struct PGetMicrophoneList : public sox::Marshallable {
  static constexpr uint32_t uri = uriOf(819, 2);  // 209666

  uint32_t sid = 0;
  uint32_t subSid = 0;
  uint32_t uid = 0;

  void marshal(sox::Pack& p) const override;
  void unmarshal(const sox::Unpack& up) override;
};

// The server's whole queue state; value is carried and not read.
struct PMaixuJoin : public sox::Marshallable {
  static constexpr uint32_t uri = uriOf(101, 2);  // 25858

  ChannelQueueMar queue;
  uint32_t value = 0;

  void marshal(sox::Pack& p) const override;
  void unmarshal(const sox::Unpack& up) override;
};

// --- Chorus: users who may sing with the head. sid and subSid are carried and not read.

// The head inviterUid invites targetUid.
struct PInviteChorus : public sox::Marshallable {
  static constexpr uint32_t uri = uriOf(13201, 2);  // 3379458

  uint32_t sid = 0;
  uint32_t subSid = 0;
  uint32_t inviterUid = 0;
  uint32_t targetUid = 0;

  void marshal(sox::Pack& p) const override;
  void unmarshal(const sox::Unpack& up) override;
};

// A change of the chorus of headUid: actorUid adds or removes memberUid.
struct ChorusChange : public sox::Marshallable {
  uint32_t sid = 0;
  uint32_t subSid = 0;
  uint32_t actorUid = 0;
  uint32_t headUid = 0;
  uint32_t memberUid = 0;

  void marshal(sox::Pack& p) const override;
  void unmarshal(const sox::Unpack& up) override;
};

struct PAddChorus : public ChorusChange {
  static constexpr uint32_t uri = uriOf(13200, 2);  // 3379202
};

// actorUid 0: the head ended the membership itself.
struct PRemoveChorus : public ChorusChange {
  static constexpr uint32_t uri = uriOf(13203, 2);  // 3379970
};

// memberUid's answer to the invitation of headUid.
struct PInviteChorusRes : public sox::Marshallable {
  static constexpr uint32_t uri = uriOf(13202, 2);  // 3379714
  static constexpr uint32_t kAccepted = 0;
  static constexpr uint32_t kDeclined = 1;  // by the invited user
  static constexpr uint32_t kRefused = 2;   // by the server; only in a push

  uint32_t sid = 0;
  uint32_t subSid = 0;
  uint32_t answer = 0;
  uint32_t headUid = 0;
  uint32_t memberUid = 0;

  void marshal(sox::Pack& p) const override;
  void unmarshal(const sox::Unpack& up) override;
};

// The members of headUid's chorus; the client adds the head to them.
struct PGetChorusListRes : public sox::Marshallable {
  static constexpr uint32_t uri = uriOf(13205, 2);  // 3380482

  uint32_t sid = 0;
  uint32_t subSid = 0;
  uint32_t headUid = 0;
  std::set<uint32_t> chorus;

  void marshal(sox::Pack& p) const override;
  void unmarshal(const sox::Unpack& up) override;
};

}  // namespace protocol::session
