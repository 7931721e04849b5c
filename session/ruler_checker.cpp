/*
 * Answers whether the local user may do a numbered operation on a user or channel. A request
 * passes the range test, then the customized mask, and then the one rule that kRules holds for its
 * number. The rule reads its facts through a Question, built anew for each such request from the
 * session, the member list, the microphone queue and the role source. Most rules end in an
 * authority code, which the checker looks up for the local user's role over another role. Codes
 * and mask are set from outside and kept between requests.
 */
#include "session/ruler_checker.h"

#include <cstddef>
#include <iterator>

#include "session/channel_keys.h"

namespace protocol::session {

namespace {

// Roles are the numbers of the role table: 25 a member without roles, 66, 88 and 100 member
// levels, 150 a sub-channel manager, 175 a channel manager, 200 and above the channel's
// administrators, 400 absolute.
constexpr int32_t kRoleTop400 = 400;
// The microphone-queue modes the rules tell apart.
constexpr int32_t kModeFree = 1;
// Modes other than these two take the last branch of speakRule, and queueMode() is false for them.
constexpr int32_t kModeQueue = 2;
// Operations answered without the mask or a rule.
constexpr int32_t kFirstOp = 1;
// check() answers 3 and 18 before it reads the table; their rows remain so that a row's index
// still follows from its operation.
constexpr int32_t kOpAlways3 = 3;
constexpr int32_t kOpAlways18 = 18;

constexpr uint32_t kUnknown = RulerMemberFacts::kUnknown;

// One question: its ids and what the rules read. me is the local user, tgt the user asked
// about, ch the channel asked about, tsub() tgt's sub-channel, cur the current sub-channel, top
// the top channel.
class Question {
 public:
  // The constructor reads the current and top channel once, so a rule sees the same two ids
  // throughout. The facts and helpers are only referred to, so a Question must not outlive the
  // call that builds it.
  Question(RulerSessionFacts& session, RulerMemberFacts& members, RulerQueueFacts& queue,
           const client_role_source& roles, const sess_auth_checker& auth, uint32_t me,
           const RulerRequest& request)
      : me(me),
        tgt(parseChannelKey(request.uid)),
        ch(parseChannelKey(request.channel)),
        cur(session.getSubSid()),
        top(session.getTopSid()),
        session(session),
        members(members),
        queue(queue),
        roles_(roles),
        auth_(auth) {}

  int32_t role(uint32_t uid, uint32_t channel) const { return roles_.getRole(uid, channel); }
  // My role in channel over nobody's holds code.
  bool auth(uint32_t code, uint32_t channel) const {
    return authBetween(code, client_role_source::kNoUser, channel);
  }
  // My role in channel over uid's role there holds code.
  bool authOn(uint32_t code, uint32_t uid, uint32_t channel) const {
    return authBetween(code, uid, channel);
  }
  uint32_t parent(uint32_t channel) const { return members.getChannelParent(channel); }
  // tgt's sub-channel, asked of the member list only by the rules that read it.
  uint32_t tsub() const { return members.getUserSubChannel(tgt); }
  bool queueMode() const { return session.getMicQueueMode() == kModeQueue; }
  bool top400() const { return role(me, top) == kRoleTop400; }
  // tgt is another user whose role in channel is below `limit` (or exactly `limit`), and my
  // role over its role there holds code.
  bool otherBelow(uint32_t channel, int32_t limit, uint32_t code) const {
    // The tests run left to right, so a question about oneself ends before a role or code is
    // looked up. The limit is exclusive: with 200, a role of 175 passes and 200 does not.
    return tgt != me && role(tgt, channel) < limit && authOn(code, tgt, channel);
  }
  bool otherAt(uint32_t channel, int32_t level, uint32_t code) const {
    return tgt != me && role(tgt, channel) == level && authOn(code, tgt, channel);
  }

  const uint32_t me;
  const uint32_t tgt;
  const uint32_t ch;
  const uint32_t cur;
  const uint32_t top;
  RulerSessionFacts& session;
  RulerMemberFacts& members;
  RulerQueueFacts& queue;

 private:
  bool authBetween(uint32_t code, uint32_t uid, uint32_t channel) const {
    // The order of the roles matters: mine comes first, as the one that acts, and the other user's
    // second. Both are taken in the same channel.
    return auth_.check(static_cast<uint32_t>(role(me, channel)),
                       static_cast<uint32_t>(role(uid, channel)), code);
  }

  const client_role_source& roles_;
  const sess_auth_checker& auth_;
};

using Rule = bool (*)(const Question&);
// The rule is a plain function pointer, so the lambdas in the table must not capture anything;
// whatever they need comes through the Question.
struct RuleRow {
  int32_t op;
  Rule rule;
};

bool always(const Question&) {
  return true;
}

bool speakRule(const Question& q) {
  // Role 400 in the top channel is refused before the mode is looked at, so no speaking code can
  // help it.
  if (q.top400())
    return false;
  const int32_t mode = q.session.getMicQueueMode();
  if (mode == kModeFree)
    return q.auth(22, q.cur);
  // In queue mode code 25 is enough alone; without it the user must both be able to speak and be a
  // speaker of the queue. The other modes below ask for code 27, or for speech together with the
  // channel's voice.
  if (mode == kModeQueue)
    return q.auth(25, q.cur) || (q.members.canSpeak(q.me) && q.queue.isSpeaker(q.me));
  return q.auth(27, q.cur) || (q.members.canSpeak(q.me) && q.members.isChannelVoiceEnabled(q.cur));
}

// Whether tgt, by its role in the current sub-channel, counts as present in ch.
bool presentRule(const Question& q) {
  // Roles not listed, 400 among them, count as not present.
  switch (q.role(q.tgt, q.cur)) {
    case 200:
    case 230:
    case 255:
    case 300:
    case 1000:
      return true;
    case 175: {
      const uint32_t tsub = q.tsub();
      if (q.ch == tsub)
        return true;
      // A channel manager also counts in the direct children of its sub-channel. With tsub 10, a
      // channel whose parent is 10 passes and a grandchild of 10 does not. The top channel is left
      // out, or a manager standing there would count in all channels directly below it.
      if (tsub == q.top)
        return false;
      return tsub == q.parent(q.ch);
    }
    case 150:
      return q.ch == q.tsub();
    default:
      return false;
  }
}

// Operations 47 to 50 share one rule, 56 and 57 another.
bool rule47to50(const Question& q) {
  return q.authOn(13, q.tgt, q.tsub());
}

bool rule56and57(const Question& q) {
  return q.auth(49, q.ch);
}

// One row per operation, in operation order.
constexpr RuleRow kRules[] = {
    {1,
     [](const Question& q) {
       // This limits the depth. A channel directly under the top passes, as its parent is the top
       // and the top's own parent is kUnknown; one level further down, the parent's parent is
       // known and the answer is no.
       const uint32_t p = q.parent(q.ch);
       return (p == kUnknown || q.parent(p) == kUnknown) && q.auth(7, q.ch);
     }},
    {2, [](const Question& q) { return q.ch != q.top && q.auth(7, q.parent(q.ch)); }},
    {3, always},
    {4, [](const Question& q) { return q.otherBelow(q.top, 200, 9); }},
    {5, [](const Question& q) { return q.otherAt(q.top, 200, 9); }},
    {6,
     [](const Question& q) {
       if (q.tgt == q.me || q.role(q.tgt, q.ch) >= 150)
         return false;
       // RolerTable reads 150 in a channel directly under the top as 175, so a 175 there may be
       // that channel's own sub-manager. It is refused here, and operation 7 accepts a target with
       // this 175 just like a 150.
       if (q.role(q.me, q.ch) == 175 && q.parent(q.ch) == q.top)
         return false;
       return q.ch != q.top && q.authOn(10, q.tgt, q.ch);
     }},
    {7,
     [](const Question& q) {
       if (q.tgt == q.me)
         return false;
       const int32_t r = q.role(q.tgt, q.ch);
       if (r != 150 && !(r == 175 && q.parent(q.ch) == q.top))
         return false;
       return q.ch != q.top && q.authOn(10, q.tgt, q.ch);
     }},
    {8, [](const Question& q) { return q.otherBelow(q.tsub(), 100, 8); }},
    {9, [](const Question& q) { return q.otherAt(q.tsub(), 100, 8); }},
    {10, [](const Question& q) { return q.otherBelow(q.tsub(), 230, 52); }},
    {11, [](const Question& q) { return q.otherAt(q.tsub(), 230, 52); }},
    {12,
     [](const Question& q) {
       // The limit exists only while the flag is set. Then a role of 25 is refused in a
       // sub-channel, while 66 passes; the top channel and a 400 in the top channel are exempt.
       if (!q.session.getTopChannelFlag259())
         return true;
       return !(q.role(q.me, q.ch) < 66 && q.ch != q.top && !q.top400());
     }},
    {13,
     [](const Question& q) {
       // Code 30 settles the question before the channel's flag is read. Without it, only a
       // flagged sub-channel refuses, and not for a 400 in the top channel.
       if (q.auth(30, q.ch))
         return true;
       return !(q.ch != q.top && q.session.getChannelFlag274(q.ch) && !q.top400());
     }},
    {14, [](const Question& q) { return q.authOn(14, q.tgt, q.tsub()); }},
    {15, speakRule},
    {16,
     [](const Question& q) {
       // Code 51 replaces only the permission to send text in the channel. The user's own text
       // must still be enabled, and a 400 in the top channel is refused even so.
       if (!q.members.canSendText(q.me, q.cur) && !q.auth(51, q.cur))
         return false;
       return q.members.isTextEnabled(q.me) && !q.top400();
     }},
    {17, [](const Question& q) { return q.auth(38, q.cur); }},
    {18, always},
    {19, [](const Question& q) { return q.authOn(35, q.tgt, q.tsub()); }},
    {20,
     [](const Question& q) { return q.members.canSpeak(q.tgt) && q.authOn(16, q.tgt, q.tsub()); }},
    {21,
     [](const Question& q) { return !q.members.canSpeak(q.tgt) && q.authOn(16, q.tgt, q.tsub()); }},
    {22,
     [](const Question& q) {
       // Operations 22 and 23 ask for the same code but opposite states, so at most one of them is
       // allowed at a time. The pairs 20 and 21, 31 and 32, 34 and 35, and 40 and 41 work alike.
       return !q.members.isTextEnabled(q.tgt) && q.authOn(17, q.tgt, q.tsub());
     }},
    {23,
     [](const Question& q) {
       return q.members.isTextEnabled(q.tgt) && q.authOn(17, q.tgt, q.tsub());
     }},
    {24, [](const Question& q) { return q.auth(4, q.ch); }},
    {25,
     [](const Question& q) {
       const uint32_t tsub = q.tsub();
       // The target must be in the current sub-channel, so code 40 is asked in the channel where
       // both are. The queue is consulted last, once mode and authority have passed.
       return q.cur == tsub && q.queueMode() && q.auth(40, tsub) && q.queue.canTuoRenQueue(q.tgt);
     }},
    {26, [](const Question& q) { return q.queueMode() && q.queue.canJoinQueue() && !q.top400(); }},
    {27,
     [](const Question& q) { return q.me == q.tgt && q.queueMode() && q.queue.isSelfInQueue(); }},
    {28,
     [](const Question& q) {
       // Operations 28 and 29 differ only in the flag handed to canMoveQueue.
       return q.queueMode() && q.auth(40, q.cur) && q.queue.canMoveQueue(q.tgt, false);
     }},
    {29,
     [](const Question& q) {
       return q.queueMode() && q.auth(40, q.cur) && q.queue.canMoveQueue(q.tgt, true);
     }},
    {30, [](const Question& q) { return q.queueMode() && q.auth(41, q.cur); }},
    {31,
     [](const Question& q) {
       return q.queueMode() && !q.queue.isQueueMuted() && q.auth(44, q.cur);
     }},
    {32,
     [](const Question& q) {
       return q.queueMode() && q.queue.isQueueMuted() && q.auth(44, q.cur);
     }},
    {33,
     [](const Question& q) {
       return q.queueMode() && q.queue.isQueueHead(q.tgt) && q.auth(43, q.cur);
     }},
    {34,
     [](const Question& q) {
       return q.queueMode() && !q.queue.isQueueDisabled() && q.auth(39, q.cur);
     }},
    {35,
     [](const Question& q) {
       return q.queueMode() && q.queue.isQueueDisabled() && q.auth(39, q.cur);
     }},
    {36, [](const Question& q) { return q.authOn(37, q.tgt, q.tsub()); }},
    {37, [](const Question& q) { return q.tsub() != q.ch && q.authOn(37, q.tgt, q.ch); }},
    {38, [](const Question& q) { return q.auth(6, q.ch); }},
    {39, presentRule},
    {40,
     [](const Question& q) { return q.members.isChannelTextEnabled(q.ch) && q.auth(19, q.ch); }},
    {41,
     [](const Question& q) { return !q.members.isChannelTextEnabled(q.ch) && q.auth(19, q.ch); }},
    {42, [](const Question& q) { return q.auth(36, q.ch); }},
    {43, [](const Question& q) { return q.otherBelow(q.tsub(), 88, 11); }},
    {44, [](const Question& q) { return q.otherAt(q.tsub(), 88, 11); }},
    {45, [](const Question& q) { return q.otherBelow(q.tsub(), 66, 12); }},
    {46, [](const Question& q) { return q.otherAt(q.tsub(), 66, 12); }},
    {47, rule47to50},
    {48, rule47to50},
    {49, rule47to50},
    {50, rule47to50},
    {51, [](const Question& q) { return q.auth(40, q.cur) && q.queue.canTopQueue(q.tgt); }},
    {52, [](const Question& q) { return q.auth(17922, q.ch); }},
    {53, [](const Question& q) { return q.tgt != q.me && !q.session.isIgnoreText(q.tgt); }},
    {54, [](const Question& q) { return q.tgt != q.me && !q.session.isIgnoreVoice(q.tgt); }},
    {55, [](const Question& q) { return q.auth(46, q.top); }},
    {56, rule56and57},
    {57, rule56and57},
    {58, [](const Question& q) { return q.tgt != q.me && q.authOn(50, q.tgt, q.top); }},
    {59,
     [](const Question& q) {
       const int32_t r = q.role(q.tgt, q.cur);
       // 200, 230, 255, 300 and 1000 pass; 400 is taken out by name, although it lies inside the
       // range.
       return r >= 200 && r != kRoleTop400;
     }},
    {60,
     [](const Question& q) {
       const int32_t r = q.role(q.tgt, q.cur);
       return r == 255 || r == 230;
     }},
    {61,
     [](const Question& q) {
       // The limit is exclusive, so 100 fails and 150 passes. Role and code are taken in the
       // channel asked about, but the queue mode is the session's.
       return q.role(q.me, q.ch) > 100 && q.queueMode() && q.auth(40, q.ch) &&
              q.queue.canInviteChorusUser(q.tgt);
     }},
    {62,
     [](const Question& q) {
       return q.role(q.me, q.ch) > 100 && q.queueMode() && q.auth(40, q.ch) &&
              q.queue.canRemoveChorusUser(q.tgt);
     }},
    {63,
     [](const Question& q) {
       if (!q.session.getOwnChannelFlag320())
         return false;
       const int32_t r = q.role(q.me, q.ch);
       // The accepted roles are listed one by one, so 300, 400 and 1000 are refused although they
       // are higher.
       return r == 175 || r == 200 || r == 230 || r == 255;
     }},
    {64, [](const Question& q) { return q.session.getOwnChannelFlag322(); }},
};

constexpr bool rowsInOpOrder() {
  for (std::size_t i = 0; i < std::size(kRules); ++i) {
    // Row i must hold operation i + 1, because check() finds a rule by index and does not search
    // for the number. The test runs at compile time: a missing, swapped or empty row stops the
    // build.
    if (kRules[i].op != static_cast<int32_t>(i) + kFirstOp || kRules[i].rule == nullptr)
      return false;
  }
  return std::size(kRules) == CustomizedRolerCheck::kLastOp;
}
static_assert(rowsInOpOrder(), "one rule per operation 1 to 64, in order");

}  // namespace

// The three fact sources are kept by reference and must outlive the checker; the role source also
// works on the same session. The helpers made here belong to the checker.
RulerChecker::RulerChecker(RulerSessionFacts& session, RulerMemberFacts& members,
                           RulerQueueFacts& queue, uint32_t uid)
    : session_(session), members_(members), queue_(queue), uid_(uid) {
  roleSource_ = std::make_unique<client_role_source_imp>(session_);
  authChecker_ = std::make_unique<sess_auth_checker_imp>();
  customized_ = std::make_unique<CustomizedRolerCheck>();
}

RulerChecker::~RulerChecker() {
  roleSource_.reset();
  authChecker_.reset();
  customized_.reset();
}

bool RulerChecker::check(const RulerRequest& request) {
  const int32_t op = request.op;
  // The range test has to come before the table is indexed. A number outside 1 to 64 is allowed,
  // not refused, and the mask has no say in it.
  if (op < kFirstOp || op > CustomizedRolerCheck::kLastOp || op == kOpAlways3 || op == kOpAlways18)
    return true;
  // The mask can only take away: an operation it allows must still pass its rule. Asking it first
  // spares a refused request the reading of facts.
  if (!customized_->isAllowed(op))
    return false;
  const Question q(session_, members_, queue_, *roleSource_, *authChecker_, uid_, request);
  // Operation 15, for example, uses row 14, which is speakRule.
  return kRules[op - kFirstOp].rule(q);
}

void RulerChecker::addAuthCode(const AuthCode& code) {
  // The code goes to the checker that later Questions refer to, so nothing has to be rebuilt after
  // adding one.
  authChecker_->add(code.roleA, code.roleB, code.code);
}

void RulerChecker::setCustomized(uint32_t low, uint32_t high) {
  customized_->setCustomized(low, high);
}

void RulerChecker::resetCustomized() {
  customized_->resetCustomized();
}

bool RulerChecker::isAllowed(int32_t op) const {
  // This asks the mask alone: true does not mean that check() will allow the operation, and for 3
  // and 18 check() does not consult it.
  return customized_->isAllowed(op);
}

}  // namespace protocol::session
