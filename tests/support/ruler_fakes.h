// Fakes of what the permission checker reads: a session, a member list and a microphone queue,
// each answering from plain containers that a test fills. Every answer counts one read, so a
// test can show that a question was answered without looking at anything.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "session/roler_table.h"
#include "session/ruler_facts.h"

namespace test {

// Reads of all three fakes of one channel.
struct RulerReads {
  int count = 0;
};

// Counts each answer of a fake as one read.
class CountsReads {
 protected:
  explicit CountsReads(RulerReads& reads) : reads_(reads) {}
  template <class T>
  T seen(T value) const {
    ++reads_.count;
    return value;
  }

 private:
  RulerReads& reads_;
};

class FakeRulerSession : public protocol::session::RulerSessionFacts, private CountsReads {
 public:
  FakeRulerSession(RulerReads& reads, uint32_t top, uint32_t cur)
      : CountsReads(reads), top(top), cur(cur) {}

  uint32_t getTopSid() const override { return seen(top); }
  uint32_t getSubSid() const override { return seen(cur); }
  // The role set for (uid, channel), else 25.
  int32_t getUserRole(uint32_t uid, uint32_t channel) const override {
    auto it = roles.find({uid, channel});
    return seen(it == roles.end() ? protocol::session::RolerTable::kRoleMember : it->second);
  }
  int32_t getMicQueueMode() override { return seen(mode); }
  bool getTopChannelFlag259() override { return seen(flag259); }
  bool getChannelFlag274(uint32_t channel) override { return seen(flag274.count(channel) != 0); }
  bool getOwnChannelFlag320() override { return seen(flag320); }
  bool getOwnChannelFlag322() override { return seen(flag322); }
  bool isIgnoreText(uint32_t uid) override { return seen(ignoreText.count(uid) != 0); }
  bool isIgnoreVoice(uint32_t uid) override { return seen(ignoreVoice.count(uid) != 0); }

  uint32_t top;
  uint32_t cur;
  std::map<std::pair<uint32_t, uint32_t>, int32_t> roles;  // (uid, channel) -> role
  int32_t mode = 0;
  bool flag259 = false;
  std::set<uint32_t> flag274;  // channels whose property 274 is set
  bool flag320 = false;
  bool flag322 = false;
  std::set<uint32_t> ignoreText;
  std::set<uint32_t> ignoreVoice;
};

class FakeRulerMembers : public protocol::session::RulerMemberFacts, private CountsReads {
 public:
  explicit FakeRulerMembers(RulerReads& reads) : CountsReads(reads) {}

  uint32_t getChannelParent(uint32_t channel) const override {
    return seen(lookup(parents, channel));
  }
  uint32_t getUserSubChannel(uint32_t uid) const override { return seen(lookup(subChannels, uid)); }
  bool canSpeak(const uint32_t& uid) override { return seen(speakers.count(uid) != 0); }
  bool isTextEnabled(const uint32_t& uid) override { return seen(textDisabled.count(uid) == 0); }
  bool canSendText(const uint32_t& uid, const uint32_t& channel) override {
    return seen(textSenders.count({uid, channel}) != 0);
  }
  bool isChannelTextEnabled(uint32_t channel) const override {
    return seen(textOff.count(channel) == 0);
  }
  bool isChannelVoiceEnabled(uint32_t channel) const override {
    return seen(voiceOff.count(channel) == 0);
  }

  std::unordered_map<uint32_t, uint32_t> parents;       // channel -> parent
  std::unordered_map<uint32_t, uint32_t> subChannels;   // uid -> its sub-channel
  std::unordered_set<uint32_t> speakers;                // canSpeak
  std::unordered_set<uint32_t> textDisabled;            // not isTextEnabled
  std::set<std::pair<uint32_t, uint32_t>> textSenders;  // canSendText (uid, channel)
  std::set<uint32_t> textOff;                           // channels with text off
  std::set<uint32_t> voiceOff;                          // channels with voice off

 private:
  static uint32_t lookup(const std::unordered_map<uint32_t, uint32_t>& m, uint32_t key) {
    auto it = m.find(key);
    return it == m.end() ? kUnknown : it->second;
  }
};

// Each predicate answers from its own set, so a test states exactly what the queue says.
class FakeRulerQueue : public protocol::session::RulerQueueFacts, private CountsReads {
 public:
  explicit FakeRulerQueue(RulerReads& reads) : CountsReads(reads) {}

  bool canJoinQueue() const override { return seen(joinable); }
  bool isSelfInQueue() const override { return seen(selfInQueue); }
  bool isSpeaker(uint32_t uid) const override { return has(speakers, uid); }
  bool isQueueHead(uint32_t uid) const override { return has(heads, uid); }
  bool canTopQueue(uint32_t uid) const override { return has(toppable, uid); }
  bool canMoveQueue(uint32_t uid, bool down) const override {
    return has(down ? movableDown : movableUp, uid);
  }
  bool canTuoRenQueue(uint32_t uid) const override { return has(draggable, uid); }
  bool canInviteChorusUser(uint32_t uid) const override { return has(invitable, uid); }
  bool canRemoveChorusUser(uint32_t uid) const override { return has(removable, uid); }
  bool isQueueMuted() override { return seen(muted); }
  bool isQueueDisabled() override { return seen(disabled); }

  bool joinable = false;
  bool selfInQueue = false;
  bool muted = false;
  bool disabled = false;
  std::set<uint32_t> speakers, heads, toppable, movableUp, movableDown, draggable, invitable,
      removable;

 private:
  bool has(const std::set<uint32_t>& s, uint32_t uid) const { return seen(s.count(uid) != 0); }
};

}  // namespace test
