// The permission checker over fakes of the session, the member list and the microphone queue:
// every operation as rows of one table, then the denial mask's operation bits and the
// authorisation table on their own.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "session/ruler_checker.h"
#include "tests/support/ruler_fakes.h"

namespace {

using protocol::session::AuthCode;
using protocol::session::CustomizedRolerCheck;
using protocol::session::RulerChecker;
using protocol::session::RulerRequest;
using protocol::session::sess_auth_checker_imp;

// Me and the user asked about.
constexpr uint32_t kMe = 1;
constexpr uint32_t kTgt = 2;
// The id that unreadable key texts and the number 0 turn into. Rows give it roles or put it in an
// ignore set, so that treating it as an ordinary user would change the answer.
constexpr uint32_t kNobody = 0xFFFFFFFFu;
// The tree: the top channel; A and B under it; Deep under A; Deeper under Deep.
constexpr uint32_t kTop = 100;
constexpr uint32_t kA = 101;
constexpr uint32_t kB = 102;
constexpr uint32_t kDeep = 103;
constexpr uint32_t kDeeper = 104;

// Texts of the requests.
constexpr const char16_t* ME = u"1_@U";
// The number before the suffix has to match the constant above, here kTgt, because the rows set up
// the fakes by constant and ask by text.
constexpr const char16_t* TGT = u"2_@U";
constexpr const char16_t* TOP = u"100_@S";
constexpr const char16_t* A = u"101_@S";
constexpr const char16_t* B = u"102_@S";
constexpr const char16_t* DEEP = u"103_@S";

// One channel as the checker sees it: I and the target sit in A, the current sub-channel,
// everybody has role 25, the authorisation table is empty and no operation is denied.
struct World {
  World() {
    // Rules about depth and parents read this map: kA is one step from kTop, kDeep is two.
    members.parents = {{kA, kTop}, {kB, kTop}, {kDeep, kA}, {kDeeper, kDeep}};
    members.subChannels = {{kMe, kA}, {kTgt, kA}};
  }
  // Sets the role for this one pair of user and channel. Rows use that to show which channel a
  // rule reads: the role is raised in one place and stays 25 in the others.
  void role(uint32_t uid, uint32_t channel, int32_t r) { session.roles[{uid, channel}] = r; }
  // roleA is my role, and roleB is the target's, or 0 for a code that has no target. The numbers
  // must match exactly: an entry for 200 does nothing for a 230.
  void grant(uint32_t roleA, uint32_t roleB, uint32_t code) {
    checker.addAuthCode(AuthCode(roleA, roleB, code));
  }
  // Moves a user to another sub-channel without touching any role.
  void sits(uint32_t uid, uint32_t channel) { members.subChannels[uid] = channel; }

  // Counts the reads of all three fakes together. It stands first because they bind to it when
  // they are constructed, and the checker stands last because it takes references to them.
  test::RulerReads reads;
  test::FakeRulerSession session{reads, kTop, kA};
  test::FakeRulerMembers members{reads};
  test::FakeRulerQueue queue{reads};
  RulerChecker checker{session, members, queue, kMe};
};

using Setup = void (*)(World&);

// One question to the checker and its expected answer. A setup is a plain function pointer, so its
// lambda cannot capture and works on the World it receives.
struct Row {
  const char* what;
  int32_t op;
  const char16_t* uid;
  const char16_t* channel;
  // Null when the starting World is already what the row needs.
  Setup setup;
  bool allowed;
};

// Bits of the denial mask (1-based) as setCustomized takes them.
constexpr uint32_t bitValue(uint32_t bit) {
  // Takes 1 to 32, since other values would shift by the full width or more. bitValue(3) is 4, the
  // number the row for op 3 passes directly.
  return uint32_t{1} << (bit - 1);
}

// Many refused rows still add the authorisation entry that fits their roles, so that the refusal
// can come only from the rule's own condition. When changing a role in such a row, change its
// grant with it, or the row passes for the wrong reason.
const Row kRows[] = {
    // Operations without a rule: nothing is read, the mask is not asked.
    {"op 0 with every bit denied", 0, TGT, A, [](World& w) { w.checker.setCustomized(~0u, ~0u); },
     true},
    {"op 65 with every bit denied", 65, TGT, A,
     [](World& w) { w.checker.setCustomized(~0u, ~0u); }, true},
    {"a negative op", -3, TGT, A, nullptr, true},
    {"op 3 with its bit denied", 3, TGT, A, [](World& w) { w.checker.setCustomized(4, 0); }, true},
    {"op 18 with every bit denied", 18, TGT, A, [](World& w) { w.checker.setCustomized(~0u, ~0u); },
     true},

    // 1: a sub-channel at most one level below the top.
    {"1 under the top with code 7", 1, TGT, A, [](World& w) { w.grant(25, 0, 7); }, true},
    {"1 without code 7", 1, TGT, A, nullptr, false},
    {"1 two levels below the top", 1, TGT, DEEP, [](World& w) { w.grant(25, 0, 7); }, false},
    {"1 of a channel the tree does not know", 1, TGT, u"999", [](World& w) { w.grant(25, 0, 7); },
     true},
    // 2: code 7 in the parent.
    {"2 with code 7 in the parent", 2, TGT, DEEP,
     [](World& w) {
       // The 200 is held in kA, the parent of kDeep. My role in kDeep itself is still 25, which
       // has no entry, so the permission must have been looked up in the parent.
       w.role(kMe, kA, 200);
       w.grant(200, 0, 7);
     },
     true},
    {"2 with code 7 only in the channel itself", 2, TGT, DEEP,
     [](World& w) {
       // The mirror image: the 200 is in kDeep and my role in the parent is 25, so the entry does
       // not apply.
       w.role(kMe, kDeep, 200);
       w.grant(200, 0, 7);
     },
     false},
    {"2 of the top channel", 2, TGT, TOP, [](World& w) { w.grant(25, 0, 7); }, false},
    // 4, 5: a target below 200, or at 200, in the top channel.
    {"4 over a 150 in the top", 4, TGT, A,
     [](World& w) {
       // The request names A, but both roles are set in the top channel. In A we are both 25, and
       // no entry covers 25 over 25.
       w.role(kMe, kTop, 255);
       w.role(kTgt, kTop, 150);
       w.grant(255, 150, 9);
     },
     true},
    {"4 over a 200 in the top", 4, TGT, A,
     [](World& w) {
       // Code 9 does cover 255 over 200 here, so what refuses is the limit on the target's role.
       w.role(kMe, kTop, 255);
       w.role(kTgt, kTop, 200);
       w.grant(255, 200, 9);
     },
     false},
    {"4 over myself", 4, ME, A, [](World& w) { w.grant(25, 25, 9); }, false},
    {"5 over a 200 in the top", 5, TGT, A,
     [](World& w) {
       // The same setup that op 4 refuses. The two operations share code 9 and divide the targets
       // at 200.
       w.role(kMe, kTop, 255);
       w.role(kTgt, kTop, 200);
       w.grant(255, 200, 9);
     },
     true},
    {"5 over a 150 in the top", 5, TGT, A,
     [](World& w) {
       w.role(kMe, kTop, 255);
       w.role(kTgt, kTop, 150);
       w.grant(255, 150, 9);
     },
     false},
    // 6: a target below 150 in ch; a 175 of a channel under the top may not.
    {"6 over a 100", 6, TGT, A,
     [](World& w) {
       // The target's 100 lies below the limit of 150, and the entry for 200 over 100 grants code
       // 10.
       w.role(kMe, kA, 200);
       w.role(kTgt, kA, 100);
       w.grant(200, 100, 10);
     },
     true},
    {"6 over a 150", 6, TGT, A,
     [](World& w) {
       // The pair is authorised again; the target's 150 has reached the limit and belongs to op 7.
       w.role(kMe, kA, 200);
       w.role(kTgt, kA, 150);
       w.grant(200, 150, 10);
     },
     false},
    {"6 as a 175 of a channel under the top", 6, TGT, A,
     [](World& w) {
       // The entry for 175 over 100 exists, so the refusal comes from my role together with the
       // place of A directly under the top.
       w.role(kMe, kA, 175);
       w.role(kTgt, kA, 100);
       w.grant(175, 100, 10);
     },
     false},
    {"6 as a 175 of a deeper channel", 6, TGT, DEEP,
     [](World& w) {
       // The same roles and the same entry as in the row before, but the parent of kDeep is A and
       // not the top, so the restriction does not apply.
       w.role(kMe, kDeep, 175);
       w.role(kTgt, kDeep, 100);
       w.grant(175, 100, 10);
     },
     true},
    {"6 in the top channel", 6, TGT, TOP, [](World& w) { w.grant(25, 25, 10); }, false},
    // 7: a target at 150, or at 175 in a channel under the top.
    {"7 over a 150", 7, TGT, DEEP,
     [](World& w) {
       w.role(kMe, kDeep, 200);
       w.role(kTgt, kDeep, 150);
       w.grant(200, 150, 10);
     },
     true},
    {"7 over a 175 under the top", 7, TGT, A,
     [](World& w) {
       // Directly under the top, the role table reads a channel's own 150 as 175, so op 7 has to
       // accept 175 there as well.
       w.role(kMe, kA, 200);
       w.role(kTgt, kA, 175);
       w.grant(200, 175, 10);
     },
     true},
    {"7 over a 175 of a deeper channel", 7, TGT, DEEP,
     [](World& w) {
       // In a deeper channel a 175 stems from a 150 held further up the tree and not from this
       // channel, and op 7 does not accept it.
       w.role(kMe, kDeep, 200);
       w.role(kTgt, kDeep, 175);
       w.grant(200, 175, 10);
     },
     false},
    {"7 over a 100", 7, TGT, DEEP,
     [](World& w) {
       w.role(kMe, kDeep, 200);
       w.role(kTgt, kDeep, 100);
       w.grant(200, 100, 10);
     },
     false},
    {"7 in the top channel", 7, TGT, TOP,
     [](World& w) {
       // Role and entry would both fit, so the refusal comes from the channel being the top one.
       w.role(kTgt, kTop, 150);
       w.grant(25, 150, 10);
     },
     false},
    // 8 to 11, 43 to 46: roles in the target's sub-channel (B), not in ch (A).
    {"8 over an 88 in its sub-channel", 8, TGT, A,
     [](World& w) {
       // The target is moved to B while the request still names A, and the roles are set in B
       // alone. The answer is yes only if the rule follows the target.
       w.sits(kTgt, kB);
       w.role(kMe, kB, 200);
       w.role(kTgt, kB, 88);
       w.grant(200, 88, 8);
     },
     true},
    {"8 over a 100", 8, TGT, A,
     [](World& w) {
       // The entry covers 200 over 100, so op 8 refuses because of the target's role: it accepts
       // 88 and leaves 100 to op 9.
       w.sits(kTgt, kB);
       w.role(kMe, kB, 200);
       w.role(kTgt, kB, 100);
       w.grant(200, 100, 8);
     },
     false},
    {"8 with the roles of ch", 8, TGT, A,
     [](World& w) {
       // Here the roles are set in A, the requested channel. In B, where the target sits, both of
       // us are 25 and no entry fits.
       w.sits(kTgt, kB);
       w.role(kMe, kA, 200);
       w.role(kTgt, kA, 88);
       w.grant(200, 88, 8);
     },
     false},
    {"9 over a 100", 9, TGT, A,
     [](World& w) {
       w.sits(kTgt, kB);
       w.role(kMe, kB, 200);
       w.role(kTgt, kB, 100);
       w.grant(200, 100, 8);
     },
     true},
    {"10 over a 200", 10, TGT, A,
     [](World& w) {
       // Ops 10 and 11 share code 52 in the same way: 200 goes to the first, 230 to the second.
       w.sits(kTgt, kB);
       w.role(kMe, kB, 255);
       w.role(kTgt, kB, 200);
       w.grant(255, 200, 52);
     },
     true},
    {"10 over a 230", 10, TGT, A,
     [](World& w) {
       w.sits(kTgt, kB);
       w.role(kMe, kB, 255);
       w.role(kTgt, kB, 230);
       w.grant(255, 230, 52);
     },
     false},
    {"11 over a 230", 11, TGT, A,
     [](World& w) {
       w.sits(kTgt, kB);
       w.role(kMe, kB, 255);
       w.role(kTgt, kB, 230);
       w.grant(255, 230, 52);
     },
     true},
    {"11 over myself", 11, ME, A,
     [](World& w) {
       // The entry even allows 230 over 230, so the refusal rests on the target being myself.
       w.role(kMe, kA, 230);
       w.grant(230, 230, 52);
     },
     false},
    {"43 over a 66", 43, TGT, A,
     [](World& w) {
       // Ops 43 and 44 share code 11: a target at 66 goes to the first, one at 88 to the second.
       w.sits(kTgt, kB);
       w.role(kMe, kB, 200);
       w.role(kTgt, kB, 66);
       w.grant(200, 66, 11);
     },
     true},
    {"43 over an 88", 43, TGT, A,
     [](World& w) {
       w.sits(kTgt, kB);
       w.role(kMe, kB, 200);
       w.role(kTgt, kB, 88);
       w.grant(200, 88, 11);
     },
     false},
    {"44 over an 88", 44, TGT, A,
     [](World& w) {
       w.sits(kTgt, kB);
       w.role(kMe, kB, 200);
       w.role(kTgt, kB, 88);
       w.grant(200, 88, 11);
     },
     true},
    {"45 over a 50", 45, TGT, A,
     [](World& w) {
       // The target has not been moved, so A is both the requested channel and the target's own.
       // Ops 45 and 46 share code 12 and take the roles 50 and 66.
       w.role(kMe, kA, 200);
       w.role(kTgt, kA, 50);
       w.grant(200, 50, 12);
     },
     true},
    {"45 over a 66", 45, TGT, A,
     [](World& w) {
       w.role(kMe, kA, 200);
       w.role(kTgt, kA, 66);
       w.grant(200, 66, 12);
     },
     false},
    {"46 over a 66", 46, TGT, A,
     [](World& w) {
       w.role(kMe, kA, 200);
       w.role(kTgt, kA, 66);
       w.grant(200, 66, 12);
     },
     true},
    // 12: property 259 of the top channel.
    {"12 without property 259", 12, TGT, A, nullptr, true},
    {"12 with 259 as a 25", 12, TGT, A, [](World& w) { w.session.flag259 = true; }, false},
    {"12 with 259 as a 66", 12, TGT, A,
     [](World& w) {
       // The property holds back a 25 in a sub-channel, as the row before shows; a 66 already
       // passes without any code.
       w.session.flag259 = true;
       w.role(kMe, kA, 66);
     },
     true},
    {"12 with 259 in the top channel", 12, TGT, TOP, [](World& w) { w.session.flag259 = true; },
     true},
    {"12 with 259 as a 400 of the top", 12, TGT, A,
     [](World& w) {
       // The 400 is set in the top channel while my role in A stays 25, so the exemption must be
       // read from the top.
       w.session.flag259 = true;
       w.role(kMe, kTop, 400);
     },
     true},
    // 13: property 274 of ch.
    {"13 without property 274", 13, TGT, A, nullptr, true},
    {"13 with 274", 13, TGT, A, [](World& w) { w.session.flag274 = {kA}; }, false},
    {"13 with 274 and code 30", 13, TGT, A,
     [](World& w) {
       // The property alone refuses a 25, and code 30 lifts that again.
       w.session.flag274 = {kA};
       w.grant(25, 0, 30);
     },
     true},
    {"13 with 274 of another channel", 13, TGT, A, [](World& w) { w.session.flag274 = {kB}; },
     true},
    {"13 with 274 of the top channel", 13, TGT, TOP,
     [](World& w) { w.session.flag274 = {kTop}; }, true},
    {"13 with 274 as a 400 of the top", 13, TGT, A,
     [](World& w) {
       w.session.flag274 = {kA};
       w.role(kMe, kTop, 400);
     },
     true},
    // 14, 19, 36: codes over the target in its sub-channel.
    {"14 in the target's sub-channel", 14, TGT, A,
     [](World& w) {
       // My 200 counts in B, where the target sits with the default 25, which explains the pair
       // 200 and 25 in the entry.
       w.sits(kTgt, kB);
       w.role(kMe, kB, 200);
       w.grant(200, 25, 14);
     },
     true},
    {"14 with my role of ch", 14, TGT, A,
     [](World& w) {
       // With my 200 in A instead, my role next to the target is 25, and the entry for 200 does
       // not match.
       w.sits(kTgt, kB);
       w.role(kMe, kA, 200);
       w.grant(200, 25, 14);
     },
     false},
    {"19 with code 35", 19, TGT, A, [](World& w) { w.grant(25, 25, 35); }, true},
    {"19 without it", 19, TGT, A, nullptr, false},
    {"36 with code 37", 36, TGT, A, [](World& w) { w.grant(25, 25, 37); }, true},
    // 15: speaking, by queue mode.
    {"15 free mode with code 22", 15, TGT, A,
     [](World& w) {
       w.session.mode = 1;
       w.grant(25, 0, 22);
     },
     true},
    {"15 free mode reads my role of the current sub-channel", 15, TGT, B,
     [](World& w) {
       w.session.mode = 1;
       w.role(kMe, kB, 200);
       w.grant(200, 0, 22);
     },
     false},
    {"15 free mode as a speaker without code 22", 15, TGT, A,
     [](World& w) {
       // In mode 1 having voice on does not replace the code, unlike in the modes other than 1 and
       // 2 below.
       w.session.mode = 1;
       w.members.speakers = {kMe};
     },
     false},
    {"15 queue mode with code 25", 15, TGT, A,
     [](World& w) {
       w.session.mode = 2;
       w.grant(25, 0, 25);
     },
     true},
    {"15 queue mode as the queue's speaker", 15, TGT, A,
     [](World& w) {
       // Without a code, mode 2 wants me among the queue's speakers. The next row leaves just the
       // member list's entry and is refused.
       w.session.mode = 2;
       w.members.speakers = {kMe};
       w.queue.speakers = {kMe};
     },
     true},
    {"15 queue mode, voice on but not the queue's speaker", 15, TGT, A,
     [](World& w) {
       w.session.mode = 2;
       w.members.speakers = {kMe};
     },
     false},
    {"15 other mode with code 27", 15, TGT, A,
     [](World& w) {
       w.session.mode = 0;
       w.grant(25, 0, 27);
     },
     true},
    {"15 other mode with voice on in the sub-channel", 15, TGT, A,
     [](World& w) {
       // Modes 0 and 3 share one branch, in which either code 27 or my own voice being on is
       // enough.
       w.session.mode = 3;
       w.members.speakers = {kMe};
     },
     true},
    {"15 other mode with the sub-channel's voice off", 15, TGT, A,
     [](World& w) {
       w.members.speakers = {kMe};
       // The sub-channel's switch outweighs my own voice being on.
       w.members.voiceOff = {kA};
     },
     false},
    {"15 as a 400 of the top", 15, TGT, A,
     [](World& w) {
       w.session.mode = 1;
       w.grant(25, 0, 22);
       // Apart from this role the row equals the first one of op 15, so the 400 itself turns the
       // answer to no. In ops 12 and 13 the same role opens the way.
       w.role(kMe, kTop, 400);
     },
     false},
    // 16: sending text.
    {"16 by the text rules", 16, TGT, B, [](World& w) { w.members.textSenders = {{kMe, kA}}; },
     true},
    {"16 by code 51", 16, TGT, A, [](World& w) { w.grant(25, 0, 51); }, true},
    {"16 by neither", 16, TGT, A, nullptr, false},
    {"16 with my text disabled", 16, TGT, A,
     [](World& w) {
       // Code 51 would allow it, as two rows above, but my disabled text is stronger.
       w.grant(25, 0, 51);
       w.members.textDisabled = {kMe};
     },
     false},
    {"16 as a 400 of the top", 16, TGT, A,
     [](World& w) {
       // The text rules allow me in A, and the 400 of the top still refuses, as it does for
       // speaking.
       w.members.textSenders = {{kMe, kA}};
       w.role(kMe, kTop, 400);
     },
     false},
    // 17: code 38 in the current sub-channel.
    {"17 with code 38", 17, TGT, B, [](World& w) { w.grant(25, 0, 38); }, true},
    // 20 to 23: the target's voice and text.
    {"20 over a speaker", 20, TGT, A,
     [](World& w) {
       // Ops 20 and 21 use the same code 16. The target's voice decides which of them applies: 20
       // while it is on, 21 while it is off.
       w.members.speakers = {kTgt};
       w.grant(25, 25, 16);
     },
     true},
    {"20 over a silent user", 20, TGT, A, [](World& w) { w.grant(25, 25, 16); }, false},
    {"21 over a silent user", 21, TGT, A, [](World& w) { w.grant(25, 25, 16); }, true},
    {"21 over a speaker", 21, TGT, A,
     [](World& w) {
       w.members.speakers = {kTgt};
       w.grant(25, 25, 16);
     },
     false},
    {"22 over a text-disabled user", 22, TGT, A,
     [](World& w) {
       // Ops 22 and 23 are paired in the same way under code 17, divided by whether the target's
       // text is disabled.
       w.members.textDisabled = {kTgt};
       w.grant(25, 25, 17);
     },
     true},
    {"22 over a user with text", 22, TGT, A, [](World& w) { w.grant(25, 25, 17); }, false},
    {"23 over a user with text", 23, TGT, A, [](World& w) { w.grant(25, 25, 17); }, true},
    {"23 over a text-disabled user", 23, TGT, A,
     [](World& w) {
       w.members.textDisabled = {kTgt};
       w.grant(25, 25, 17);
     },
     false},
    // 24, 38, 42, 52, 56, 57: a code of mine in ch.
    {"24 with code 4 in ch", 24, TGT, B,
     [](World& w) {
       w.role(kMe, kB, 200);
       w.grant(200, 0, 4);
     },
     true},
    {"24 with code 4 in another channel", 24, TGT, A,
     [](World& w) {
       w.role(kMe, kB, 200);
       w.grant(200, 0, 4);
     },
     false},
    {"38 with code 6", 38, TGT, A, [](World& w) { w.grant(25, 0, 6); }, true},
    {"42 with code 36", 42, TGT, A, [](World& w) { w.grant(25, 0, 36); }, true},
    {"52 with code 17922", 52, TGT, A, [](World& w) { w.grant(25, 0, 17922); }, true},
    {"56 with code 49", 56, TGT, A, [](World& w) { w.grant(25, 0, 49); }, true},
    {"57 without code 49", 57, TGT, A, nullptr, false},
    // 25 to 35: the microphone queue in mode 2.
    {"25 drags a user of my sub-channel", 25, TGT, B,
     [](World& w) {
       // Needs mode 2, code 40, a target in my own sub-channel and the queue's consent. The
       // request names B, which does not matter here. The three rows after this one each take away
       // one condition.
       w.session.mode = 2;
       w.grant(25, 0, 40);
       w.queue.draggable = {kTgt};
     },
     true},
    {"25 of a user in another sub-channel", 25, TGT, A,
     [](World& w) {
       w.sits(kTgt, kB);
       w.session.mode = 2;
       w.grant(25, 0, 40);
       w.queue.draggable = {kTgt};
     },
     false},
    {"25 in free mode", 25, TGT, A,
     [](World& w) {
       w.session.mode = 1;
       w.grant(25, 0, 40);
       w.queue.draggable = {kTgt};
     },
     false},
    {"25 of a user the queue refuses", 25, TGT, A,
     [](World& w) {
       w.session.mode = 2;
       w.grant(25, 0, 40);
     },
     false},
    {"26 joins", 26, TGT, A,
     [](World& w) {
       // Joining needs no code, just the mode and the queue's own answer.
       w.session.mode = 2;
       w.queue.joinable = true;
     },
     true},
    {"26 in free mode", 26, TGT, A, [](World& w) { w.queue.joinable = true; }, false},
    {"26 as a 400 of the top", 26, TGT, A,
     [](World& w) {
       w.session.mode = 2;
       w.queue.joinable = true;
       // Everything else is as in the joining row above, so the refusal comes from the 400 of the
       // top.
       w.role(kMe, kTop, 400);
     },
     false},
    {"27 leaves, asked about myself", 27, ME, A,
     [](World& w) {
       w.session.mode = 2;
       w.queue.selfInQueue = true;
     },
     true},
    {"27 asked about another user", 27, TGT, A,
     [](World& w) {
       w.session.mode = 2;
       w.queue.selfInQueue = true;
     },
     false},
    {"28 moves up", 28, TGT, A,
     [](World& w) {
       // Moving up and moving down need the same mode and code but ask the queue two separate
       // questions; the row after this one swaps the answers.
       w.session.mode = 2;
       w.grant(25, 0, 40);
       w.queue.movableUp = {kTgt};
     },
     true},
    {"28 of a user that can only move down", 28, TGT, A,
     [](World& w) {
       w.session.mode = 2;
       w.grant(25, 0, 40);
       w.queue.movableDown = {kTgt};
     },
     false},
    {"29 moves down", 29, TGT, A,
     [](World& w) {
       w.session.mode = 2;
       w.grant(25, 0, 40);
       w.queue.movableDown = {kTgt};
     },
     true},
    {"29 of a user that can only move up", 29, TGT, A,
     [](World& w) {
       w.session.mode = 2;
       w.grant(25, 0, 40);
       w.queue.movableUp = {kTgt};
     },
     false},
    {"30 with code 41", 30, TGT, A,
     [](World& w) {
       w.session.mode = 2;
       w.grant(25, 0, 41);
     },
     true},
    {"30 in free mode", 30, TGT, A, [](World& w) { w.grant(25, 0, 41); }, false},
    {"31 mutes a loud queue", 31, TGT, A,
     [](World& w) {
       // Ops 31 and 32 share code 44, and the queue's present state picks the one that would
       // change something: muting while it is loud, unmuting while it is muted.
       w.session.mode = 2;
       w.grant(25, 0, 44);
     },
     true},
    {"31 of a muted queue", 31, TGT, A,
     [](World& w) {
       w.session.mode = 2;
       w.grant(25, 0, 44);
       w.queue.muted = true;
     },
     false},
    {"32 unmutes a muted queue", 32, TGT, A,
     [](World& w) {
       w.session.mode = 2;
       w.grant(25, 0, 44);
       w.queue.muted = true;
     },
     true},
    {"32 of a loud queue", 32, TGT, A,
     [](World& w) {
       w.session.mode = 2;
       w.grant(25, 0, 44);
     },
     false},
    {"33 of the head", 33, TGT, A,
     [](World& w) {
       w.session.mode = 2;
       w.grant(25, 0, 43);
       w.queue.heads = {kTgt};
     },
     true},
    {"33 of another than the head", 33, TGT, A,
     [](World& w) {
       w.session.mode = 2;
       w.grant(25, 0, 43);
       w.queue.heads = {kMe};
     },
     false},
    {"34 disables an open queue", 34, TGT, A,
     [](World& w) {
       // Ops 34 and 35 follow the same pattern under code 39: just the one that changes the
       // queue's state is allowed.
       w.session.mode = 2;
       w.grant(25, 0, 39);
     },
     true},
    {"34 of a disabled queue", 34, TGT, A,
     [](World& w) {
       w.session.mode = 2;
       w.grant(25, 0, 39);
       w.queue.disabled = true;
     },
     false},
    {"35 enables a disabled queue", 35, TGT, A,
     [](World& w) {
       w.session.mode = 2;
       w.grant(25, 0, 39);
       w.queue.disabled = true;
     },
     true},
    {"35 of an open queue", 35, TGT, A,
     [](World& w) {
       w.session.mode = 2;
       w.grant(25, 0, 39);
     },
     false},
    // 37: into another channel than the target's.
    {"37 into another channel", 37, TGT, B, [](World& w) { w.grant(25, 25, 37); }, true},
    {"37 into the target's own", 37, TGT, A, [](World& w) { w.grant(25, 25, 37); }, false},
    // 39: the target's role in the current sub-channel places it.
    {"39 of a 200", 39, TGT, B, [](World& w) { w.role(kTgt, kA, 200); }, true},
    {"39 of a 1000", 39, TGT, B, [](World& w) { w.role(kTgt, kA, 1000); }, true},
    {"39 of a 400", 39, TGT, B, [](World& w) { w.role(kTgt, kA, 400); }, false},
    {"39 of a 175 asked about its own channel", 39, TGT, DEEP,
     [](World& w) {
       // The role is read in A, the current sub-channel, even though the target sits in Deep. Its
       // place matters too: it is the requested channel, which is what a 175 needs here.
       w.role(kTgt, kA, 175);
       w.sits(kTgt, kDeep);
     },
     true},
    {"39 of a 175 in ch's parent", 39, TGT, DEEP, [](World& w) { w.role(kTgt, kA, 175); }, true},
    {"39 of a 175 sitting in the top, ch's parent", 39, TGT, A,
     [](World& w) {
       // The target sits in the parent of the requested channel, as in the row above, but that
       // parent is the top channel, and there the permission ends.
       w.role(kTgt, kA, 175);
       w.sits(kTgt, kTop);
     },
     false},
    {"39 of a 175 elsewhere", 39, TGT, DEEP,
     [](World& w) {
       // Neither the requested channel nor its parent is B, where the target sits, so the same 175
       // is refused.
       w.role(kTgt, kA, 175);
       w.sits(kTgt, kB);
     },
     false},
    {"39 of a 150 asked about its own channel", 39, TGT, A, [](World& w) { w.role(kTgt, kA, 150); },
     true},
    {"39 of a 150 asked about another", 39, TGT, B, [](World& w) { w.role(kTgt, kA, 150); },
     false},
    {"39 of a 100", 39, TGT, A, [](World& w) { w.role(kTgt, kA, 100); }, false},
    // 40, 41: the whole sub-channel's text.
    {"40 switches text off", 40, TGT, A, [](World& w) { w.grant(25, 0, 19); }, true},
    {"40 with text already off", 40, TGT, A,
     [](World& w) {
       // Ops 40 and 41 share code 19, and the sub-channel's text state decides which of them is
       // open.
       w.grant(25, 0, 19);
       w.members.textOff = {kA};
     },
     false},
    {"41 switches text on", 41, TGT, A,
     [](World& w) {
       w.grant(25, 0, 19);
       w.members.textOff = {kA};
     },
     true},
    {"41 with text on", 41, TGT, A, [](World& w) { w.grant(25, 0, 19); }, false},
    // 47 to 50: one rule.
    {"47 with code 13", 47, TGT, A, [](World& w) { w.grant(25, 25, 13); }, true},
    {"48 with code 13", 48, TGT, A, [](World& w) { w.grant(25, 25, 13); }, true},
    {"49 without code 13", 49, TGT, A, nullptr, false},
    {"50 with code 13", 50, TGT, A, [](World& w) { w.grant(25, 25, 13); }, true},
    // 51: topping needs code 40 but no queue mode.
    {"51 in free mode", 51, TGT, A,
     [](World& w) {
       // No setup line chooses mode 2, and the answer is still yes, in contrast to the other queue
       // operations that use code 40.
       w.grant(25, 0, 40);
       w.queue.toppable = {kTgt};
     },
     true},
    {"51 of a user that cannot be topped", 51, TGT, A, [](World& w) { w.grant(25, 0, 40); },
     false},
    // 53, 54: ignoring another user.
    {"53 of another user", 53, TGT, A, nullptr, true},
    {"53 of an ignored user", 53, TGT, A, [](World& w) { w.session.ignoreText = {kTgt}; }, false},
    {"53 of myself", 53, ME, A, nullptr, false},
    {"54 of another user", 54, TGT, A, [](World& w) { w.session.ignoreText = {kTgt}; }, true},
    {"54 of a user whose voice is ignored", 54, TGT, A,
     [](World& w) { w.session.ignoreVoice = {kTgt}; }, false},
    {"54 of myself", 54, ME, A, nullptr, false},
    // 55, 58: in the top channel.
    {"55 with code 46 in the top", 55, TGT, A,
     [](World& w) {
       w.role(kMe, kTop, 200);
       w.grant(200, 0, 46);
     },
     true},
    {"55 with code 46 in ch only", 55, TGT, A,
     [](World& w) {
       // My role in the top channel is still 25, so holding the code in A is not enough.
       w.role(kMe, kA, 200);
       w.grant(200, 0, 46);
     },
     false},
    {"58 over another user in the top", 58, TGT, A,
     [](World& w) {
       // The target keeps the default 25 in the top channel, hence the pair 255 and 25.
       w.role(kMe, kTop, 255);
       w.grant(255, 25, 50);
     },
     true},
    {"58 over myself", 58, ME, A,
     [](World& w) {
       w.role(kMe, kTop, 255);
       // Authorises even my own role, so that the refusal comes from naming myself.
       w.grant(255, 255, 50);
     },
     false},
    // 59, 60: the target's role in the current sub-channel.
    {"59 of a 200", 59, TGT, A, [](World& w) { w.role(kTgt, kA, 200); }, true},
    {"59 of a 400", 59, TGT, A, [](World& w) { w.role(kTgt, kA, 400); }, false},
    {"59 of a 175", 59, TGT, A, [](World& w) { w.role(kTgt, kA, 175); }, false},
    {"59 of a 255 in ch, not the current", 59, TGT, B, [](World& w) { w.role(kTgt, kB, 255); },
     false},
    {"60 of a 230", 60, TGT, A, [](World& w) { w.role(kTgt, kA, 230); }, true},
    {"60 of a 255", 60, TGT, A, [](World& w) { w.role(kTgt, kA, 255); }, true},
    {"60 of a 200", 60, TGT, A, [](World& w) { w.role(kTgt, kA, 200); }, false},
    // 61, 62: the chorus, above 100 in ch.
    {"61 invites as a 150", 61, TGT, A,
     [](World& w) {
       // Four conditions meet: mode 2, a role above 100 in the requested channel, code 40 for that
       // role and the queue's consent.
       w.session.mode = 2;
       w.role(kMe, kA, 150);
       w.grant(150, 0, 40);
       w.queue.invitable = {kTgt};
     },
     true},
    {"61 as a 100", 61, TGT, A,
     [](World& w) {
       w.session.mode = 2;
       // A 100 holds the code as well, which leaves the role limit as the reason for the refusal.
       w.role(kMe, kA, 100);
       w.grant(100, 0, 40);
       w.queue.invitable = {kTgt};
     },
     false},
    {"62 removes", 62, TGT, A,
     [](World& w) {
       w.session.mode = 2;
       w.role(kMe, kA, 150);
       w.grant(150, 0, 40);
       w.queue.removable = {kTgt};
     },
     true},
    {"62 of a user not in the chorus", 62, TGT, A,
     [](World& w) {
       w.session.mode = 2;
       w.role(kMe, kA, 150);
       w.grant(150, 0, 40);
       // The queue would accept an invitation for this user but not a removal; op 62 asks about
       // the removal.
       w.queue.invitable = {kTgt};
     },
     false},
    // 63, 64: properties 320 and 322 of the top channel.
    {"63 with 320 as a 175", 63, TGT, A,
     [](World& w) {
       w.session.flag320 = true;
       w.role(kMe, kA, 175);
     },
     true},
    {"63 with 320 as a 150", 63, TGT, A,
     [](World& w) {
       w.session.flag320 = true;
       // With the property set, 150 is still too low, while the 175 of the row above passes.
       w.role(kMe, kA, 150);
     },
     false},
    {"63 without 320 as a 255", 63, TGT, A, [](World& w) { w.role(kMe, kA, 255); }, false},
    {"64 with 322", 64, TGT, A, [](World& w) { w.session.flag322 = true; }, true},
    {"64 without 322", 64, TGT, A, nullptr, false},

    // Key texts: digits, or digits with one of the four suffixes; anything else is nobody,
    // whose role is 0 whatever the role table says.
    {"a uid with _@U", 59, u"123_@U", A, [](World& w) { w.role(123, kA, 200); }, true},
    {"a uid of digits", 59, u"123", A, [](World& w) { w.role(123, kA, 200); }, true},
    {"a uid with _@X", 59, u"123_@X", A,
     [](World& w) {
       // Both possible misreadings would be allowed: taking the digits and ignoring the suffix
       // gives a 200, and so does looking nobody up in the role table. The expected no excludes
       // both.
       w.role(123, kA, 200);
       w.role(kNobody, kA, 200);
     },
     false},
    {"a uid 12a", 59, u"12a", A,
     [](World& w) {
       // A reader that stops at the first letter would find user 12 with his 200.
       w.role(12, kA, 200);
       w.role(kNobody, kA, 200);
     },
     false},
    {"an empty uid", 59, u"", A, [](World& w) { w.role(kNobody, kA, 200); }, false},
    {"uid 0", 53, u"0", A, [](World& w) { w.session.ignoreText = {kNobody}; }, false},
    {"a channel with _@S", 24, TGT, u"102_@S",
     [](World& w) {
       w.role(kMe, kB, 200);
       w.grant(200, 0, 4);
     },
     true},
    {"a channel with _@X", 24, TGT, u"102_@X",
     [](World& w) {
       // The unknown suffix makes the channel unreadable, so my 200 in B does not help.
       w.role(kMe, kB, 200);
       w.grant(200, 0, 4);
     },
     false},
    {"channel 0", 24, TGT, u"0",
     [](World& w) {
       // The text 0 is looked up as kNobody, and my role there is read from the table like any
       // other. For a user it is different: nobody's role is 0 without a look at the table.
       w.role(kMe, kNobody, 200);
       w.grant(200, 0, 4);
     },
     true},

    // The denial mask: bit 3 governs ops 3, 17 and 38, but 3 skips the mask.
    {"17 with bit 3 denied", 17, TGT, A,
     [](World& w) {
       // Satisfies the rule of op 17, so that the denied bit is what refuses.
       w.grant(25, 0, 38);
       w.checker.setCustomized(bitValue(3), 0);
     },
     false},
    {"38 with bit 3 denied", 38, TGT, A,
     [](World& w) {
       w.grant(25, 0, 6);
       w.checker.setCustomized(bitValue(3), 0);
     },
     false},
    // Of 47 to 50 only 47 (bit 14) and 49 (bit 15) have a bit; of 56 and 57 only 56 (bit 18).
    {"47 with the bits of 47 and 56 denied", 47, TGT, A,
     [](World& w) {
       w.grant(25, 25, 13);
       // Bits 14 and 18 give 8192 + 131072 = 139264. The same mask is used for this row and the
       // next four, so they show which operations of two shared rules it reaches.
       w.checker.setCustomized(bitValue(14) | bitValue(18), 0);
     },
     false},
    {"48 with the bits of 47 and 56 denied", 48, TGT, A,
     [](World& w) {
       // Op 48 follows the same rule as 47 but has no bit of its own, so the mask does not touch
       // it.
       w.grant(25, 25, 13);
       w.checker.setCustomized(bitValue(14) | bitValue(18), 0);
     },
     true},
    {"50 with the bits of 47 and 56 denied", 50, TGT, A,
     [](World& w) {
       w.grant(25, 25, 13);
       w.checker.setCustomized(bitValue(14) | bitValue(18), 0);
     },
     true},
    {"56 with the bits of 47 and 56 denied", 56, TGT, A,
     [](World& w) {
       w.grant(25, 0, 49);
       w.checker.setCustomized(bitValue(14) | bitValue(18), 0);
     },
     false},
    {"57 with the bits of 47 and 56 denied", 57, TGT, A,
     [](World& w) {
       // Op 57 needs code 49 like 56, yet bit 18 stops just the latter.
       w.grant(25, 0, 49);
       w.checker.setCustomized(bitValue(14) | bitValue(18), 0);
     },
     true},
    {"an op without a bit under a full mask", 53, TGT, A,
     [](World& w) { w.checker.setCustomized(~0u, ~0u); }, true},
    {"the high word governs no op of the table", 47, TGT, A,
     [](World& w) {
       w.grant(25, 25, 13);
       // The second argument holds bits 33 to 64, and the bit of op 47 is in the first.
       w.checker.setCustomized(0, ~0u);
     },
     true},
    {"a reset mask denies nothing", 38, TGT, A,
     [](World& w) {
       w.grant(25, 0, 6);
       w.checker.setCustomized(~0u, ~0u);
       // Clears both words, after which the rule alone decides again.
       w.checker.resetCustomized();
     },
     true},
};

TEST(RulerCheckerTest, EveryOperationByItsRule) {
  std::set<int32_t> covered;
  for (const Row& row : kRows) {
    // A fresh World for each row, so grants, roles and masks do not carry over and the order of
    // the rows does not matter.
    World w;
    if (row.setup != nullptr)
      row.setup(w);
    // Set to zero after the setup and right before the check, so that just the reads of the check
    // itself are counted.
    w.reads.count = 0;
    const RulerRequest request{row.op, row.uid, row.channel};
    EXPECT_EQ(w.checker.check(request), row.allowed) << row.what;
    // These operations must be allowed and must also be answered without asking any fake, even if
    // every bit is denied.
    const bool withoutRule = row.op < 1 || row.op > 64 || row.op == 3 || row.op == 18;
    if (withoutRule) {
      EXPECT_EQ(w.reads.count, 0) << row.what << ": answered without looking at anything";
    }
    covered.insert(row.op);
  }
  // Makes the table complete from 0 to 65, the two ends being the first numbers outside the rules.
  // A removed row shows up here even though the remaining ones pass.
  for (int32_t op = 0; op <= 65; ++op)
    EXPECT_EQ(covered.count(op), 1u) << "no row for op " << op;
}

// With every predicate of the channel answering yes, but no authorisation entry, only the rules
// that need none allow: besides those that read no code, speaking (15), text (16) and joining the
// queue (26) go by the member list and the queue alone.
TEST(RulerCheckerTest, AnEmptyAuthorisationTableRefusesEveryRuleThatNeedsIt) {
  World w;
  w.session.mode = 2;
  w.session.flag322 = true;
  w.session.flag320 = true;
  // The roles are picked to satisfy the limits: op 63 needs my 175, where a 150 fails, and op 60
  // needs a target such as 255, where a 200 fails.
  w.role(kMe, kA, 175);
  w.role(kTgt, kA, 255);
  w.members.speakers = {kMe, kTgt};
  w.members.textSenders = {{kMe, kA}};
  w.queue.joinable = true;
  w.queue.selfInQueue = true;
  w.queue.speakers = w.queue.heads = w.queue.toppable = w.queue.movableUp = w.queue.movableDown =
      w.queue.draggable = w.queue.invitable = w.queue.removable = {kMe, kTgt};
  const std::set<int32_t> withoutAuth = {3, 12, 13, 15, 16, 18, 26, 39, 53, 54, 59, 60, 63, 64};
  for (int32_t op = 1; op <= 64; ++op) {
    const RulerRequest request{op, TGT, A};
    // Checks both directions, so a rule that stops asking for its code fails just like one that
    // starts to.
    EXPECT_EQ(w.checker.check(request), withoutAuth.count(op) != 0) << "op " << op;
  }
}

// The 33 operations the denial mask governs, with their bits.
const std::map<int32_t, uint32_t> kOpBits = {
    {1, 1},   {2, 2},   {3, 3},   {4, 4},   {5, 5},   {6, 6},   {7, 7},   {8, 8},   {9, 9},
    {14, 17}, {17, 3},  {25, 19}, {28, 23}, {29, 23}, {30, 20}, {31, 22}, {32, 22}, {33, 21},
    {34, 25}, {35, 25}, {38, 3},  {43, 10}, {44, 11}, {45, 12}, {46, 13}, {47, 14}, {49, 15},
    {51, 24}, {52, 26}, {56, 18}, {58, 16}, {61, 27}, {62, 28},
};

TEST(RulerCheckerTest, EachBitOfTheMaskDeniesExactlyItsOperations) {
  // A map silently drops an entry whose key is repeated, so a duplicate operation in the list
  // would show up as a smaller count.
  ASSERT_EQ(kOpBits.size(), 33u);
  for (uint32_t bit = 1; bit <= 64; ++bit) {
    CustomizedRolerCheck mask;
    // Needs 64 bits, because the loop goes beyond the first word. Bit 33 is split into a low word
    // of 0 and a high word of 1.
    const uint64_t value = uint64_t{1} << (bit - 1);
    mask.setCustomized(static_cast<uint32_t>(value), static_cast<uint32_t>(value >> 32));
    EXPECT_EQ(mask.getMask(), value);
    // Starts below and ends above the operations that have rules; the numbers outside have no bit
    // and must stay allowed.
    for (int32_t op = -1; op <= 66; ++op) {
      auto it = kOpBits.find(op);
      // True for the operations that list exactly this bit, for example 3, 17 and 38 with bit 3.
      // Bits 29 to 64 belong to no operation, so with them everything stays allowed.
      const bool denied = it != kOpBits.end() && it->second == bit;
      EXPECT_EQ(mask.isAllowed(op), !denied) << "op " << op << ", bit " << bit;
    }
  }
  CustomizedRolerCheck mask;
  // Denies everything first, so that the reset has something to clear.
  mask.setCustomized(~0u, ~0u);
  mask.resetCustomized();
  EXPECT_EQ(mask.getMask(), 0u);
  EXPECT_TRUE(mask.isAllowed(1));
}

TEST(RulerCheckerTest, TheAuthorisationTableAnswersOnlyWhatItHolds) {
  sess_auth_checker_imp table;
  EXPECT_FALSE(table.check(25, 0, 7));
  table.add(25, 0, 7);
  // Adding the same triple twice changes nothing for the lookups below.
  table.add(25, 0, 7);
  // Keeps code 8 under another role B than code 7, which lets the checks below show that a lookup
  // needs all three numbers to match and that a stored role B of 0 does not stand for any role.
  table.add(25, 100, 8);
  EXPECT_TRUE(table.check(25, 0, 7));
  EXPECT_FALSE(table.check(25, 0, 8));    // a code of another role B
  EXPECT_FALSE(table.check(25, 200, 7));  // a role B without a set
  EXPECT_FALSE(table.check(100, 0, 7));   // a role A without a map
  EXPECT_TRUE(table.check(25, 100, 8));
}

}  // namespace
