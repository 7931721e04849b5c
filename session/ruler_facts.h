// What the permission checker reads of its channel, through one narrow face per source: the
// session, the member list and the microphone queue. Each is implemented by that object; the
// checker's tests and benchmark use fakes.
#pragma once

#include <cstdint>

namespace protocol::session {

// The session: its ids, the role table, the current sub-channel's queue mode, the channel
// properties the rules read, and the ignore sets.
class RulerSessionFacts {
 public:
  virtual uint32_t getTopSid() const = 0;
  // The current sub-channel.
  virtual uint32_t getSubSid() const = 0;
  // The role table's role of uid in channel; 25 for a user without roles.
  virtual int32_t getUserRole(uint32_t uid, uint32_t channel) const = 0;
  // The microphone-queue mode (property 275) of the current sub-channel.
  virtual int32_t getMicQueueMode() = 0;
  // Property 259 of the top channel, 274 of any channel, 320 and 322 of the top channel.
  virtual bool getTopChannelFlag259() = 0;
  virtual bool getChannelFlag274(uint32_t channel) = 0;
  virtual bool getOwnChannelFlag320() = 0;
  virtual bool getOwnChannelFlag322() = 0;
  // Whether the local user ignores the user's text, or its voice.
  virtual bool isIgnoreText(uint32_t uid) = 0;
  virtual bool isIgnoreVoice(uint32_t uid) = 0;

 protected:
  ~RulerSessionFacts() = default;
};

// The member list: the channel tree, where users sit, and the text and voice rules.
class RulerMemberFacts {
 public:
  // The answer for a channel or user the list does not know.
  static constexpr uint32_t kUnknown = 0xFFFFFFFFu;

  virtual uint32_t getChannelParent(uint32_t channel) const = 0;
  virtual uint32_t getUserSubChannel(uint32_t uid) const = 0;
  // The user's voice is enabled and allowed by its role (ISessionMemberList slot 21).
  virtual bool canSpeak(const uint32_t& uid) = 0;
  // The user's text is not disabled in its sub-channel (slot 20).
  virtual bool isTextEnabled(const uint32_t& uid) = 0;
  // The sub-channel's text rules let the user send text (slot 43).
  virtual bool canSendText(const uint32_t& uid, const uint32_t& channel) = 0;
  // Text, and voice, are not switched off for the whole sub-channel.
  virtual bool isChannelTextEnabled(uint32_t channel) const = 0;
  virtual bool isChannelVoiceEnabled(uint32_t channel) const = 0;

 protected:
  ~RulerMemberFacts() = default;
};

// The microphone queue of the current sub-channel, asked about the local user ("me") and
// others.
class RulerQueueFacts {
 public:
  // The queue is not disabled and me is not in it.
  virtual bool canJoinQueue() const = 0;
  virtual bool isSelfInQueue() const = 0;
  // The queue is not muted, not empty, and uid is its head or in the chorus.
  virtual bool isSpeaker(uint32_t uid) const = 0;
  // The queue is not muted, not empty, and uid is its head.
  virtual bool isQueueHead(uint32_t uid) const = 0;
  // The queue holds at least three users and uid is neither of the first two.
  virtual bool canTopQueue(uint32_t uid) const = 0;
  // uid stands behind the head and can move one place up (down false) or down.
  virtual bool canMoveQueue(uint32_t uid, bool down) const = 0;
  // uid may be dragged onto the queue: queue mode 2, not queued, in my sub-channel.
  virtual bool canTuoRenQueue(uint32_t uid) const = 0;
  // uid may be invited into, or removed from, the head's chorus.
  virtual bool canInviteChorusUser(uint32_t uid) const = 0;
  virtual bool canRemoveChorusUser(uint32_t uid) const = 0;
  // IMicrophoneList slots 18 and 19.
  virtual bool isQueueMuted() = 0;
  virtual bool isQueueDisabled() = 0;

 protected:
  ~RulerQueueFacts() = default;
};

}  // namespace protocol::session
