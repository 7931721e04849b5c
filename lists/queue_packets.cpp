/*
 * Turns each queue record into its body bytes and back, one marshal and unmarshal pair per layout.
 * The stream order in a pair is the wire format and need not match the order the fields are
 * declared in, so both halves must change together. No uri is written here, and the bodies carry
 * no field tags.
 */
#include "lists/queue_packets.h"

namespace protocol::session {

// The fixed part takes 18 bytes, counting the list's u32 count, so a queue of two users makes 26.
void ChannelQueueMar::marshal(sox::Pack& p) const {
  p << muted << disabled << turnTime << elapsed << limit << queue;
}

void ChannelQueueMar::unmarshal(const sox::Unpack& up) {
  up >> muted >> disabled >> turnTime >> elapsed >> limit >> queue;
}

// Join, leave, time-out and top packets inherit this body, so a field added here changes all four.
void QueueUser::marshal(sox::Pack& p) const {
  p << uid;
}

void QueueUser::unmarshal(const sox::Unpack& up) {
  up >> uid;
}

void QueueUsers::marshal(sox::Pack& p) const {
  p << uids;
}

void QueueUsers::unmarshal(const sox::Unpack& up) {
  up >> uids;
}

// Kicked user 7 and actor 9 go out as 07 00 00 00 09 00 00 00, the reverse of the declaration.
void PKickOffQueue::marshal(sox::Pack& p) const {
  p << kickedUid << actorUid;
}

void PKickOffQueue::unmarshal(const sox::Unpack& up) {
  up >> kickedUid >> actorUid;
}

void PTuoRenQueue::marshal(sox::Pack& p) const {
  p << uid << actorUid;
}

void PTuoRenQueue::unmarshal(const sox::Unpack& up) {
  up >> uid >> actorUid;
}

void PKickAllQueue::marshal(sox::Pack& p) const {
  p << actorUid;
}

void PKickAllQueue::unmarshal(const sox::Unpack& up) {
  up >> actorUid;
}

void PMoveQueue::marshal(sox::Pack& p) const {
  p << uid << down;
}

void PMoveQueue::unmarshal(const sox::Unpack& up) {
  up >> uid >> down;
}

// The actor leads here, unlike in PTuoRenQueue, and makes this body 9 bytes against PMoveQueue's
// 5.
void PMoveQueue2::marshal(sox::Pack& p) const {
  p << actorUid << uid << down;
}

void PMoveQueue2::unmarshal(const sox::Unpack& up) {
  up >> actorUid >> uid >> down;
}

void PTopQueue2::marshal(sox::Pack& p) const {
  p << actorUid << uid;
}

void PTopQueue2::unmarshal(const sox::Unpack& up) {
  up >> actorUid >> uid;
}

void PTurnQueue::marshal(sox::Pack& p) const {
  p << uid << time;
}

void PTurnQueue::unmarshal(const sox::Unpack& up) {
  up >> uid >> time;
}

void PDoubleTimeQueue::marshal(sox::Pack& p) const {
  p << headUid << time << actorUid;
}

void PDoubleTimeQueue::unmarshal(const sox::Unpack& up) {
  up >> headUid >> time >> actorUid;
}

void PMuteQueue::marshal(sox::Pack& p) const {
  p << uid << time << muted;
}

void PMuteQueue::unmarshal(const sox::Unpack& up) {
  up >> uid >> time >> muted;
}

void PDisableQueue::marshal(sox::Pack& p) const {
  p << uid << disabled;
}

void PDisableQueue::unmarshal(const sox::Unpack& up) {
  up >> uid >> disabled;
}

void PGetMicrophoneList::marshal(sox::Pack& p) const {
  p << sid << subSid << uid;
}

void PGetMicrophoneList::unmarshal(const sox::Unpack& up) {
  up >> sid >> subSid >> uid;
}

// value follows a list of variable length, so its offset moves: byte 26 when two users are queued.
void PMaixuJoin::marshal(sox::Pack& p) const {
  p << queue << value;
}

void PMaixuJoin::unmarshal(const sox::Unpack& up) {
  up >> queue >> value;
}

void PInviteChorus::marshal(sox::Pack& p) const {
  p << sid << subSid << inviterUid << targetUid;
}

void PInviteChorus::unmarshal(const sox::Unpack& up) {
  up >> sid >> subSid >> inviterUid >> targetUid;
}

void ChorusChange::marshal(sox::Pack& p) const {
  p << sid << subSid << actorUid << headUid << memberUid;
}

void ChorusChange::unmarshal(const sox::Unpack& up) {
  up >> sid >> subSid >> actorUid >> headUid >> memberUid;
}

// This has the same five-integer shape as ChorusChange, so only the uri tells the bodies apart.
void PInviteChorusRes::marshal(sox::Pack& p) const {
  p << sid << subSid << answer << headUid << memberUid;
}

void PInviteChorusRes::unmarshal(const sox::Unpack& up) {
  up >> sid >> subSid >> answer >> headUid >> memberUid;
}

void PGetChorusListRes::marshal(sox::Pack& p) const {
  p << sid << subSid << headUid << chorus;
}

// The set drops repeats: a count of 3 with 5, 5, 8 leaves two members.
void PGetChorusListRes::unmarshal(const sox::Unpack& up) {
  up >> sid >> subSid >> headUid >> chorus;
}

}  // namespace protocol::session
