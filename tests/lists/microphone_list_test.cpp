// The microphone queue: the requests it sends, the join debounce, the permission predicates,
// and the servers' pushes applied through its form map with every watcher call in order.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "frame/log.h"
#include "lists/microphone_list.h"
#include "media/video_manager.h"
#include "packing/byte_order.h"
#include "packing/out_packet.h"
#include "platform/os/clock.h"
#include "session/session_imp.h"
#include "tests/session/packets_bytes.h"
#include "tests/support/fake_session_channel.h"
#include "tests/support/recording_host.h"
#include "tests/support/recording_list_watcher.h"
#include "tests/support/log_tail.h"
#include "tests/support/recording_queue_watcher.h"
#include "tests/support/recording_session_watcher.h"
#include "userstore/store_admin.h"
#include "wire/win_data_handler.h"
#include "wire/wire_log.h"

namespace {

using namespace protocol::session;
using Lines = std::vector<std::string>;
using Uids = std::vector<uint32_t>;

constexpr uint32_t kSid = 42;
constexpr uint32_t kMe = 5005;
// Stands for no user: getHead returns it for an empty queue, and a kick-off, move, top, drag,
// invitation or chorus change aimed at it sends nothing.
constexpr uint32_t kNobody = 0xFFFFFFFFu;
// These ids fit in one byte, so the narrowing in FakeMembers::getUserByteAttr loses nothing, and
// they ascend, so a set of them is walked in the order A to G.
constexpr uint32_t kA = 7, kB = 8, kC = 9, kD = 10, kE = 11, kF = 12, kG = 13;

// A member list that knows the users it is told of, all in one sub-channel, and notes the users
// it is asked to look up first.
class FakeMembers : public QueueMemberFacts {
 public:
  std::u16string getName(const ItemId& item) override {
    return u"name" + os::utf8ToWide(std::to_string(item.id));
  }
  uint8_t getUserByteAttr(const uint32_t& uid) override { return static_cast<uint8_t>(uid); }
  // Both users must have been put in known; with the set empty, as each test starts, no two users
  // share a sub-channel.
  bool isInSameChannelKnown(uint32_t a, uint32_t b) const override {
    return known.count(a) != 0 && known.count(b) != 0;
  }
  void addQueryFirst(uint32_t uid) override { queryFirst.push_back(uid); }
  // Appends behind earlier lookups, ascending within one call, so queryFirst shows the order of
  // calls and keeps repeats.
  void addQueryFirstList(const std::set<uint32_t>& uids) override {
    queryFirst.insert(queryFirst.end(), uids.begin(), uids.end());
  }

  std::set<uint32_t> known;
  Uids queryFirst;
};

// One push: URI, result code and body.
struct Push {
  uint32_t uri;
  std::string body;
  // With 200 the handlers decode and apply the body; refused() passes 403 to reach their other
  // branch.
  uint16_t res = 200;
};

template <class P>
Push push(const P& packet, uint16_t res = 200) {
  return Push{P::uri, packets_test::bodyOf(packet), res};
}

// The body is empty, so whatever a handler does with a refusal must come from the URI and the
// result code alone.
Push refused(uint32_t uri, uint16_t res = 403) {
  return Push{uri, std::string(), res};
}

// The push has the same packet type and URI as the client's own join request; only the direction
// differs.
Push join(uint32_t uid) {
  PJoinQueue p;
  p.uid = uid;
  return push(p);
}
Push leave(uint32_t uid) {
  PLeaveQueue p;
  p.uid = uid;
  return push(p);
}
Push batch(const Uids& uids) {
  PLeaveQueueBatch p;
  p.uids = uids;
  return push(p);
}
Push joinList(const Uids& uids) {
  PJoinQueueRes p;
  p.uids = uids;
  return push(p);
}
Push kick(uint32_t uid, uint32_t actor) {
  PKickOffQueue p;
  p.kickedUid = uid;
  p.actorUid = actor;
  return push(p);
}
Push timeout(uint32_t uid) {
  PTimeOutQueue p;
  p.uid = uid;
  return push(p);
}
Push kickAll(uint32_t actor) {
  PKickAllQueue p;
  p.actorUid = actor;
  return push(p);
}
Push drag(uint32_t uid, uint32_t actor) {
  PTuoRenQueue p;
  p.uid = uid;
  p.actorUid = actor;
  return push(p);
}
// Uses PTopQueue2, which carries the actor before the user, whereas the request topQueue sends is
// a PTopQueue with the user alone.
Push top(uint32_t actor, uint32_t uid) {
  PTopQueue2 p;
  p.actorUid = actor;
  p.uid = uid;
  return push(p);
}
Push move(uint32_t actor, uint32_t uid, bool down) {
  PMoveQueue2 p;
  p.actorUid = actor;
  p.uid = uid;
  p.down = down;
  return push(p);
}
Push turn(uint32_t uid, uint32_t time) {
  PTurnQueue p;
  p.uid = uid;
  p.time = time;
  return push(p);
}
Push doubled(uint32_t head, uint32_t time, uint32_t actor) {
  PDoubleTimeQueue p;
  p.headUid = head;
  p.time = time;
  p.actorUid = actor;
  return push(p);
}
// The actor travels in the packet's uid field, and time is the time left that the queue takes
// over: a mute with 45 makes getLeftTime return 45.
Push mute(uint32_t actor, uint32_t time, bool muted) {
  PMuteQueue p;
  p.uid = actor;
  p.time = time;
  p.muted = muted;
  return push(p);
}
Push disable(uint32_t actor, bool disabled) {
  PDisableQueue p;
  p.uid = actor;
  p.disabled = disabled;
  return push(p);
}
// With the defaults 30 - 10 = 20 is left, which is the leftTime expected by the rows that don't
// touch the time. Both switches keep the packet's default, off.
Push state(const Uids& uids, uint32_t elapsed = 10, uint32_t limit = 30) {
  PMaixuJoin p;
  p.queue.turnTime = 30;
  p.queue.elapsed = elapsed;
  p.queue.limit = limit;
  p.queue.queue = uids;
  return push(p);
}
Push chorusList(uint32_t head, std::set<uint32_t> members) {
  PGetChorusListRes p;
  p.headUid = head;
  p.chorus = std::move(members);
  return push(p);
}
Push invite(uint32_t inviter, uint32_t target) {
  PInviteChorus p;
  p.inviterUid = inviter;
  p.targetUid = target;
  return push(p);
}
// In the answer field 0 is accepted, 1 declined and 2 refused; the table of pushes also sends 3 to
// show that an unknown value is ignored.
Push answer(uint32_t answer, uint32_t head, uint32_t member) {
  PInviteChorusRes p;
  p.answer = answer;
  p.headUid = head;
  p.memberUid = member;
  return push(p);
}
template <class P>
Push chorusChange(uint32_t actor, uint32_t head, uint32_t member) {
  // Works for PAddChorus and PRemoveChorus because they name these three fields alike. The channel
  // ids are left at their defaults, and the queue applies the push all the same.
  P p;
  p.actorUid = actor;
  p.headUid = head;
  p.memberUid = member;
  return push(p);
}
Push addChorus(uint32_t actor, uint32_t head, uint32_t member) {
  return chorusChange<PAddChorus>(actor, head, member);
}
Push removeChorus(uint32_t actor, uint32_t head, uint32_t member) {
  return chorusChange<PRemoveChorus>(actor, head, member);
}

// Little-endian words, then a byte per flag, as request bodies are written.
std::string words(std::initializer_list<uint32_t> values) {
  std::string out;
  for (uint32_t v : values) {
    char b[4];
    // The byte order is written out explicitly, so the expected bodies don't depend on the machine
    // running the test.
    sox::storeLe32(b, v);
    out.append(b, 4);
  }
  return out;
}
std::string flag(bool on) {
  return std::string(1, on ? '\1' : '\0');
}

// "7_@U" reads "7" in the expected journals.
Lines compact(const Lines& lines) {
  Lines out;
  // Taken by value because the loop below erases from it. A line may hold several keys, so the
  // search repeats until none is left: "b:16 7_@U 0" becomes "b:16 7 0".
  for (std::string line : lines) {
    for (size_t at; (at = line.find("_@U")) != std::string::npos;)
      line.erase(at, 3);
    out.push_back(line);
  }
  return out;
}

bool quiet(int, const char*) {
  return false;
}

// Runs a real session and its queue between fakes. A push goes through feed into intake_, which
// finds the handler in the queue's form map; the handler changes the queue and calls the list,
// queue and session watchers, whose calls end up in journal_ as "l:", "q:" and "s:" lines. In the
// other direction, requests land in channel_.sent. Time moves only when a test advances clock_.
class MicrophoneListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    logtest::setFolders("", ::testing::TempDir());  // the process's own data folder
    protocol::setWireLogObserver(&quiet);
    userData_ = Userstore::admin::addUser(kMe);
    userData_->createChannelData(channelData_.out(), kSid);
    session_ = std::make_unique<SessionImp>(kSid, kMe, &sink_, channelData_);
    session_->setChannel(&channel_);
    // No login exchange runs here; the session is put straight into its logged-in state.
    session_->setLoginState(SessionImp::kLoginDone);
    queue().setMemberFacts(&members_);
    // Without these entries intake_ would not know the queue's URIs, and nothing passed to feed
    // would reach it.
    intake_.addFormEntries(queue().getFormMap(), &queue());
    queue().watch(&listWatcher_);
    // This watcher keeps a journal of its own, so its newest line is copied into the shared one at
    // the moment of the call. That keeps list calls in their true place among the queue and
    // session calls. It relies on the watcher writing its line before it calls inside.
    listWatcher_.inside = [this] { journal_.push_back("l:" + listWatcher_.journal.back()); };
    queue().addQueueWatcher(&queueWatcher_);
    session_->watch(&sessionWatcher_);
  }
  void TearDown() override {
    protocol::setWireLogObserver(nullptr);
    // The session goes first because it was built on the channel data, which in turn came from the
    // user data; the store's users are removed once these references are gone.
    session_.reset();
    channelData_.reset();
    userData_.reset();
    Userstore::admin::removeAllUsers();
  }

  MicrophoneListImp& queue() { return *session_->getMicrophoneListImp(); }
  // Builds a whole frame as it would arrive: total length at offset 0, URI at 4, 16-bit result
  // code at 8, the rest of the header zero, then the body. The length counts the header too, so a
  // join with its 4-byte body gives kHeaderSize + 4.
  void feed(const Push& p) {
    std::string bytes(core::kHeaderSize, '\0');
    sox::storeLe32(bytes.data(), static_cast<uint32_t>(core::kHeaderSize + p.body.size()));
    sox::storeLe32(bytes.data() + 4, p.uri);
    sox::storeLe16(bytes.data() + 8, p.res);
    bytes += p.body;
    intake_.onRawData(bytes.data(), static_cast<uint32_t>(bytes.size()), nullptr);
  }
  void feed(const std::vector<Push>& pushes) {
    for (const Push& p : pushes)
      feed(p);
  }
  // Forget what the set-up pushes caused.
  void clearRecords() {
    journal_.clear();
    listWatcher_.clear();
    channel_.sent.clear();
    // syncCount counts log lines from this mark on, so a sync caused by the set-up pushes is not
    // counted.
    log_.mark();
    members_.queryFirst.clear();
  }
  // How often the video manager was told of the queue's head since the last clearRecords.
  size_t syncCount() const { return log_.count("sync mc top queue info to local"); }
  // Cuts the header off each sent packet, leaving URI and body to compare. A packet shorter than a
  // header would make substr throw.
  std::vector<std::pair<uint32_t, std::string>> sentBodies() const {
    std::vector<std::pair<uint32_t, std::string>> out;
    for (const auto& s : channel_.sent)
      out.emplace_back(s.uri, s.bytes.substr(core::kHeaderSize));
    return out;
  }
  void setChorusAllowed() {
    Userstore::comptr<Userstore::IPropertyStore> store;
    channelData_->getSessionStore(store.out());
    // Property 313 is stored under the channel id, unlike the queue mode 275, which the drag
    // checks store under the sub-channel id. Until it is set, canInviteChorus refuses everybody.
    Userstore::admin::putProperty(store.get(), kSid, 313, u"1");
  }

  // Declared ahead of the session, so it exists before the session is built and is destroyed after
  // it.
  os::ManualClock clock_;
  test::RecordingSink sink_;
  test::FakeSessionChannel channel_;  // outlives the session, which unregisters from it
  Userstore::comptr<Userstore::IUserData> userData_;
  Userstore::comptr<Userstore::IChannelData> channelData_;
  std::unique_ptr<SessionImp> session_;
  protocol::WinDataHandler intake_;
  FakeMembers members_;
  // Must stay above the two watchers below, which are constructed with a reference to it: members
  // are built in declaration order and destroyed in reverse.
  Lines journal_;
  test::RecordingListWatcher listWatcher_;
  test::RecordingQueueWatcher queueWatcher_{"q", journal_};
  test::RecordingWatcher sessionWatcher_{"s", journal_};
  test::LogTail log_;
};

// Each row puts a queue in place by a state push, makes one call and compares everything sent with
// a single expected packet, so a surplus packet fails as well as a wrong one.
TEST_F(MicrophoneListTest, RequestsCarryTheirFieldsAndNothingGoesWithoutATarget) {
  const uint32_t sub = session_->getSubSid();
  // Fields the client leaves to the servers are expected as zero: kicking off 7 sends the words 7,
  // 0, with no actor. Uninviting and unsetting a chorus member share the PRemoveChorus URI and
  // differ in the actor: inviteChorus(7, false) sends actor 0 with me as head, while setChorus(9,
  // false) on a queue headed by 7 sends actor 5005 and head 7.
  const struct {
    const char* name;
    Uids queued;
    std::function<void(MicrophoneListImp&)> call;
    uint32_t uri;  // 0: nothing is sent
    std::string body;
  } cases[] = {
      {"join", {}, [](auto& q) { q.joinQueue(); }, PJoinQueue::uri, words({kMe})},
      {"leave", {kMe}, [](auto& q) { q.leaveQueue(); }, PLeaveQueue::uri, words({kMe})},
      {"mute", {}, [](auto& q) { q.muteQueue(true); }, PMuteQueue::uri, words({kMe, 0}) + flag(1)},
      {"unmute",
       {},
       [](auto& q) { q.muteQueue(false); },
       PMuteQueue::uri,
       words({kMe, 0}) + flag(0)},
      {"kick off", {kA}, [](auto& q) { q.kickOffQueue(kA); }, PKickOffQueue::uri, words({kA, 0})},
      {"kick off nobody", {kA}, [](auto& q) { q.kickOffQueue(kNobody); }, 0, ""},
      {"double time",
       {kA, kB},
       [](auto& q) { q.doubleTimeQueue(); },
       PDoubleTimeQueue::uri,
       words({kA, 0, 0})},
      {"double time, empty queue", {}, [](auto& q) { q.doubleTimeQueue(); }, 0, ""},
      {"move down",
       {kA, kB},
       [](auto& q) { q.moveQueue(kB, true); },
       PMoveQueue::uri,
       words({kB}) + flag(1)},
      {"move nobody", {kA}, [](auto& q) { q.moveQueue(kNobody, false); }, 0, ""},
      {"disable",
       {},
       [](auto& q) { q.disableQueue(); },
       PDisableQueue::uri,
       words({kMe}) + flag(1)},
      {"enable", {}, [](auto& q) { q.enableQueue(); }, PDisableQueue::uri, words({kMe}) + flag(0)},
      {"kick all", {kA}, [](auto& q) { q.kickAllQueue(); }, PKickAllQueue::uri, words({0})},
      {"top", {kA, kB, kC}, [](auto& q) { q.topQueue(kC); }, PTopQueue::uri, words({kC})},
      {"top nobody", {kA}, [](auto& q) { q.topQueue(kNobody); }, 0, ""},
      {"drag", {}, [](auto& q) { q.tuoRenQueue(kA); }, PTuoRenQueue::uri, words({kA, 0})},
      {"drag nobody", {}, [](auto& q) { q.tuoRenQueue(kNobody); }, 0, ""},
      {"invite",
       {kMe},
       [](auto& q) { q.inviteChorus(kA, true); },
       PInviteChorus::uri,
       words({kSid, sub, kMe, kA})},
      {"uninvite",
       {kMe},
       [](auto& q) { q.inviteChorus(kA, false); },
       PRemoveChorus::uri,
       words({kSid, sub, 0, kMe, kA})},
      {"invite nobody", {kMe}, [](auto& q) { q.inviteChorus(kNobody, true); }, 0, ""},
      {"accept",
       {kA},
       [](auto& q) { q.answerChorus(kA, true); },
       PInviteChorusRes::uri,
       words({kSid, sub, 0, kA, kMe})},
      {"decline",
       {kA},
       [](auto& q) { q.answerChorus(kA, false); },
       PInviteChorusRes::uri,
       words({kSid, sub, 1, kA, kMe})},
      {"answer to one not the head", {kA, kB}, [](auto& q) { q.answerChorus(kB, true); }, 0, ""},
      {"answer, empty queue", {}, [](auto& q) { q.answerChorus(kA, true); }, 0, ""},
      {"set chorus",
       {kA},
       [](auto& q) { q.setChorus(kC, true); },
       PAddChorus::uri,
       words({kSid, sub, kMe, kA, kC})},
      {"unset chorus",
       {kA},
       [](auto& q) { q.setChorus(kC, false); },
       PRemoveChorus::uri,
       words({kSid, sub, kMe, kA, kC})},
      {"set chorus, empty queue", {}, [](auto& q) { q.setChorus(kC, true); }, 0, ""},
      {"set chorus of nobody", {kA}, [](auto& q) { q.setChorus(kNobody, true); }, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A state push replaces the whole queue, so a row does not inherit the users of the row before
    // it.
    feed(state(c.queued));
    clearRecords();
    c.call(queue());
    if (c.uri == 0) {
      EXPECT_TRUE(channel_.sent.empty());
    } else {
      using Sent = std::vector<std::pair<uint32_t, std::string>>;
      EXPECT_EQ(sentBodies(), (Sent{{c.uri, c.body}}));
    }
    // No request changes the local copy.
    EXPECT_EQ(queue().getState().queue, c.queued);
    // The join row leaves its debounce running; this lets it end before the next row.
    clock_.advance(MicrophoneListImp::kJoinDebounceMs);
  }
}

// Follows the clock: a join at 0 ms is sent, those at 999 ms are swallowed, and at 1000 ms the
// wait is over. Swallowed joins are dropped, not postponed, or the count after the fourth call
// would exceed two.
TEST_F(MicrophoneListTest, JoinsWithinASecondSendOneRequest) {
  queue().joinQueue();
  clock_.advance(999);
  queue().joinQueue();
  feed(join(kMe));  // an answer does not end the wait
  queue().joinQueue();
  EXPECT_EQ(channel_.sent.size(), 1u);
  EXPECT_TRUE(queue().isJoinPending());
  clock_.advance(1);
  EXPECT_FALSE(queue().isJoinPending());
  queue().joinQueue();
  // An assertion that stops the test, since the next line reads the second element.
  ASSERT_EQ(channel_.sent.size(), 2u);
  EXPECT_EQ(channel_.sent[1].uri, PJoinQueue::uri);
  // The timer fires once per request: long after, a join sends at once again.
  clock_.advance(5000);
  queue().joinQueue();
  EXPECT_EQ(channel_.sent.size(), 3u);
}

TEST_F(MicrophoneListTest, PredicatesOnAThreeUserQueue) {
  feed(state({kA, kB, kC}));
  auto& q = queue();
  // The calls run while the array is being built, so every row sees the same queue of 7, 8, 9.
  // Nobody may take or give up the head's place: moving up and topping start at the third user,
  // and moving down is open to anyone but the head and the last.
  const struct {
    const char* name;
    bool got;
    bool want;
  } cases[] = {
      {"top c", q.canTopQueue(kC), true},
      {"top b", q.canTopQueue(kB), false},
      {"top a", q.canTopQueue(kA), false},
      {"move b up", q.canMoveQueue(kB, false), false},
      {"move b down", q.canMoveQueue(kB, true), true},
      {"move c down", q.canMoveQueue(kC, true), false},
      {"move c up", q.canMoveQueue(kC, false), true},
      {"move a up", q.canMoveQueue(kA, false), false},
      {"move a down", q.canMoveQueue(kA, true), false},
      {"move one not queued", q.canMoveQueue(kD, true), false},
      {"a is the head", q.isQueueHead(kA), true},
      {"b is not", q.isQueueHead(kB), false},
      {"a speaks", q.isSpeaker(kA), true},
      {"b does not", q.isSpeaker(kB), false},
      {"I may join", q.canJoinQueue(), true},
      {"I am not queued", q.isSelfInQueue(), false},
      {"b is queued", q.isInQueue(kB), true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.got, c.want) << c.name;
  EXPECT_EQ(q.getHead(), kA);
  EXPECT_EQ(q.getFirstKey(), u"7_@U");
  // The state push has 10 used of 30.
  EXPECT_EQ(q.getLeftTime(), 20u);
  // The byte and the name come from FakeMembers; the queue passes these questions on to its member
  // facts.
  EXPECT_EQ(q.getUserByteAttr(kB), kB);
  EXPECT_EQ(q.getName({kB, 0}), u"name8");
  EXPECT_EQ(q.getItemKey({kB, 0}), u"8_@U");
  // Starts with a stale entry to show that getTreeData replaces what the vector holds: only the
  // three queued users are in the text.
  std::vector<TreeEntry> tree{{1, 1, 1, 1}};
  q.getTreeData(tree);
  EXPECT_EQ(test::entriesText(tree), "u7>n-1 u8>n-1 u9>n-1");

  // Muted, nobody speaks; disabled or queued, I may not join.
  feed(mute(kA, 30, true));
  EXPECT_FALSE(q.isSpeaker(kA));
  // The mute leaves 7 first in the queue, but isQueueHead answers no as long as it lasts.
  EXPECT_FALSE(q.isQueueHead(kA));
  feed(disable(kA, true));
  EXPECT_FALSE(q.canJoinQueue());
  // This state carries both switches off, so the refusal that follows is about my being queued,
  // not about the queue being disabled.
  feed(state({kA, kMe}));
  EXPECT_FALSE(q.canJoinQueue());
  EXPECT_TRUE(q.isSelfInQueue());

  // An empty queue: no head, no time, no key.
  feed(state({}));
  EXPECT_EQ(q.getHead(), kNobody);
  // The push still says 10 used of 30, which would leave 20; with nobody queued the answer is 0
  // regardless.
  EXPECT_EQ(q.getLeftTime(), 0u);
  EXPECT_EQ(q.getFirstKey(), u"");
  // getHead has just returned this very id, so comparing the two without a check for an empty
  // queue would wrongly say yes.
  EXPECT_FALSE(q.isQueueHead(kNobody));
  EXPECT_FALSE(q.isSpeaker(kNobody));
}

// Works through the chorus rules with me at the head, then the drag rules. The steps build on each
// other: the set made by one push is the starting point of the next check.
TEST_F(MicrophoneListTest, ChorusLimitsAndDrags) {
  auto& q = queue();
  feed(state({kMe, kA}));
  // Without property 313 nobody is invited.
  EXPECT_FALSE(q.canInviteChorus(kA));
  setChorusAllowed();
  const struct {
    const char* name;
    uint32_t uid;
    bool invite;  // canInviteChorus
    bool remove;  // canRemoveChorus
  } alone[] = {
      {"a queued user", kA, true, false},
      {"myself, the head", kMe, false, false},
  };
  for (const auto& c : alone) {
    EXPECT_EQ(q.canInviteChorus(c.uid), c.invite) << c.name;
    EXPECT_EQ(q.canRemoveChorus(c.uid), c.remove) << c.name;
  }
  // The head enters with the first member; a one-entry set is no chorus.
  feed(addChorus(kMe, kMe, kA));
  EXPECT_EQ(q.getChorus(), (std::set<uint32_t>{kMe, kA}));
  EXPECT_TRUE(q.isInChorus(kA));
  EXPECT_TRUE(q.isSpeaker(kA));
  // Once in the set, 7 can only be removed, the reverse of its row in the table above.
  EXPECT_FALSE(q.canInviteChorus(kA));
  EXPECT_TRUE(q.canRemoveChorus(kA));
  feed(removeChorus(kMe, kMe, kA));
  EXPECT_EQ(q.getChorus(), (std::set<uint32_t>{kMe}));
  EXPECT_FALSE(q.isInChorus(kMe));

  // The set already holds me, and a repeated add of the head has no effect, so these three make
  // {7, 8, 9, 5005}. Users 8 and 9 are not in the queue; a chorus member need not be.
  for (uint32_t uid : {kA, kB, kC})
    feed(addChorus(kMe, kMe, uid));
  EXPECT_TRUE(q.canInviteChorus(kD));  // four in the set
  feed(addChorus(kMe, kMe, kD));
  EXPECT_FALSE(q.canInviteChorus(kE));  // five
  clearRecords();
  feed(addChorus(kMe, kMe, kE));  // a sixth is still announced but not taken
  EXPECT_EQ(q.getChorus().size(), MicrophoneListImp::kChorusCapacity);
  EXPECT_EQ(q.getChorus().count(kE), 0u);
  // The watchers hear of 11 joining even though the full set did not take it, so they can't treat
  // the event as proof of membership.
  EXPECT_EQ(compact(journal_), (Lines{"q:16 11 1", "s:42 5005 5005 11 1"}));
  // Only the head invites.
  feed(state({kA, kMe}));
  EXPECT_FALSE(q.canInviteChorus(kB));

  // Drags need queue mode 2 and both users known in one sub-channel.
  Userstore::comptr<Userstore::IPropertyStore> store;
  channelData_->getSessionStore(store.out());
  // The value is stored as text under the sub-channel id; the store object is kept so the mode can
  // be switched to 1 further down.
  Userstore::admin::putProperty(store.get(), session_->getSubSid(), 275, u"2");
  members_.known = {kMe, kF};
  EXPECT_TRUE(q.canTuoRenQueue(kF));
  EXPECT_FALSE(q.canTuoRenQueue(kA));  // queued
  EXPECT_FALSE(q.canTuoRenQueue(kG));  // unknown
  Userstore::admin::putProperty(store.get(), session_->getSubSid(), 275, u"1");
  EXPECT_FALSE(q.canTuoRenQueue(kF));
}

// Runs each row from an emptied queue: the before pushes set the scene, the records are cleared,
// and then the pushes under test are judged by the queue, the chorus, the time left, the number of
// syncs and the exact sequence of watcher calls.
TEST_F(MicrophoneListTest, PushesChangeTheQueueAndTellEveryWatcherInOrder) {
  setChorusAllowed();
  const struct {
    const char* name;
    // May be empty, as in the rows about a whole state, because the loop clears the queue first.
    std::vector<Push> before;  // not recorded
    // Pushes naming another head are ignored, which several rows slip in at the end: with 7 at the
    // head, an accepted answer for head 8 adds nobody and tells nobody. An actor of 0 in a removal
    // is replaced by the head, so removeChorus(0, 7, 8) is reported as "s:42 7 7 8 0".
    std::vector<Push> pushes;
    // Order and repeats count. A join is appended even if the user is already there, giving {7,
    // 7}, while a leave takes out every occurrence: 7 leaving {7, 8, 7} gives {8}.
    Uids queue;
    // When the head goes, the set ends up empty; when another member leaves, the head stays behind
    // as a one-entry set, {7}, which isInChorus does not count as a chorus.
    std::set<uint32_t> chorus;
    // Time used is subtracted without wrapping: 12 of 30 leaves 18, but 40 of 30 leaves 0. A new
    // turn of 60 leaves the full 60, so the 10 already used no longer count.
    uint32_t leftTime;
    // Only the number of entries and the last one are checked, the latter against the head after
    // all pushes. Joins, leaves, kick-offs, time-outs and a successful top sync; moves, mutes,
    // switches and chorus changes don't. A drag syncs twice.
    Uids syncs;  // the head at each sync
    // Chorus calls come before the list removal that causes them. If 7, heading a chorus with 8,
    // leaves, the order is q:18 for the head, q:16 for 7 and for 8, then "l:removed" and q:7. A
    // batch finishes the chorus calls for all its users first, and even 9, who was in no chorus,
    // gets a q:16.
    Lines calls;
  } cases[] = {
      {"a join", {state({kA})}, {join(kB)}, {kA, kB}, {}, 20, {kA}, {"l:added u8 n-1"}},
      {"a refused join keeps the queue and still syncs",
       {state({kA})},
       {refused(PJoinQueue::uri)},
       {kA},
       {},
       20,
       {kA},
       {"q:13"}},
      {"joins append without a duplicate check",
       {state({kA})},
       {join(kA)},
       {kA, kA},
       {},
       20,
       {kA},
       {"l:added u7 n-1"}},
      {"the queue list is appended",
       {state({kA})},
       {joinList({kB, kC})},
       {kA, kB, kC},
       {},
       20,
       {kA},
       {"l:entries u8>n-1 u9>n-1"}},
      {"a refused queue list changes nothing",
       {state({kA})},
       {refused(PJoinQueueRes::uri)},
       {kA},
       {},
       20,
       {},
       {}},
      {"I am dragged onto the queue",
       {state({kA})},
       {drag(kMe, kB)},
       {kA, kMe},
       {},
       20,
       {kA, kA},
       {"l:added u5005 n-1", "q:8 8 5005", "s:17 8 5005"}},
      {"someone else is dragged",
       {state({kA})},
       {drag(kC, kB)},
       {kA, kC},
       {},
       20,
       {kA, kA},
       {"l:added u9 n-1", "s:17 8 9"}},
      {"a chorus member leaves",
       {state({kA, kB, kC}), addChorus(kA, kA, kB)},
       {leave(kB)},
       {kA, kC},
       {kA},
       20,
       {kA},
       {"q:16 8 0", "s:42 8 7 8 0", "l:removed u8 n-1", "q:7 8"}},
      {"the head of a chorus leaves",
       {state({kA, kB}), addChorus(kA, kA, kB)},
       {leave(kA)},
       {kB},
       {},
       20,
       {kB},
       {"q:18 7", "q:16 7 0", "q:16 8 0", "l:removed u7 n-1", "q:7 7"}},
      {"every occurrence leaves",
       {state({kA, kB, kA})},
       {leave(kA)},
       {kB},
       {},
       20,
       {kB},
       {"l:removed u7 n-1", "q:7 7"}},
      {"several leave the channel, the head of a chorus among them",
       {state({kA, kB, kC}), addChorus(kA, kA, kB)},
       {batch({kA, kC})},
       {kB},
       {},
       20,
       {kB},
       {"q:18 7", "q:16 7 0", "q:16 8 0", "q:16 7 0", "s:42 7 7 7 0", "q:16 9 0", "s:42 9 7 9 0",
        "l:removed u7 n-1", "q:7 7", "l:removed u9 n-1", "q:7 9"}},
      {"a kick-off",
       {state({kA, kB})},
       {kick(kB, kMe)},
       {kA},
       {},
       20,
       {kA},
       {"l:removed u8 n-1", "q:3 5005 8", "s:18 5005 8"}},
      {"kicking the only user leaves no time",
       {state({kA})},
       {kick(kA, kMe)},
       {},
       {},
       0,
       {kNobody},
       {"l:removed u7 n-1", "q:3 5005 7", "s:18 5005 7"}},
      {"the head times out with a chorus",
       {state({kA, kB}), addChorus(kA, kA, kB)},
       {timeout(kA)},
       {kB},
       {},
       20,
       {kB},
       {"q:18 7", "q:16 7 0", "q:16 8 0", "l:removed u7 n-1", "q:6 7"}},
      {"another user's time-out still ends the chorus",
       {state({kA, kB, kC}), addChorus(kA, kA, kB)},
       {timeout(kC)},
       {kA, kB},
       {},
       20,
       {kA},
       {"q:16 7 0", "q:16 8 0", "l:removed u9 n-1", "q:6 9"}},
      {"the queue is cleared",
       {state({kA, kB}), addChorus(kA, kA, kB)},
       {kickAll(kMe)},
       {},
       {},
       0,
       {kNobody},
       {"q:16 7 0", "q:16 8 0", "l:reload", "q:10 5005", "s:19 5005"}},
      {"the third moves to the top",
       {state({kA, kB, kC})},
       {top(kMe, kC)},
       {kA, kC, kB},
       {},
       20,
       {kA},
       {"l:moved u-1 u9 u7", "s:40 5005 9"}},
      {"a top of two users, of the head, of the second or of a stranger changes nothing",
       {state({kA, kB})},
       {top(kMe, kB), state({kA, kB, kC}), top(kMe, kA), top(kMe, kB), top(kMe, kD)},
       {kA, kB, kC},
       {},
       20,
       {kA},
       {"l:reload", "q:0"}},
      {"a move up and a move down",
       {state({kA, kB, kC, kD})},
       {move(kMe, kC, false), move(kMe, kC, true)},
       {kA, kB, kC, kD},
       {},
       20,
       {},
       {"l:moved u-1 u9 u7", "s:39 5005 9 0", "l:moved u-1 u9 u8", "s:39 5005 9 1"}},
      {"moves of the head, of a stranger, up of the second, down of the last do nothing",
       {state({kA, kB, kC})},
       {move(kMe, kA, true), move(kMe, kD, false), move(kMe, kB, false), move(kMe, kC, true)},
       {kA, kB, kC},
       {},
       20,
       {},
       {}},
      {"a new turn", {state({kA, kB})}, {turn(kB, 60)}, {kA, kB}, {}, 60, {kA}, {"q:5 8 60"}},
      {"time doubled, muted and disabled tell without a sync",
       {state({kA})},
       {doubled(kA, 60, kMe), mute(kMe, 45, true), disable(kMe, true), disable(kMe, false)},
       {kA},
       {},
       45,
       {},
       {"q:4 5005 7 60", "q:9 5005 1", "q:2 5005", "q:1 5005"}},
      {"the whole state with me at the head",
       {},
       {state({kMe, kA}, 12, 30)},
       {kMe, kA},
       {},
       18,
       {kMe},
       {"l:reload", "q:0", "q:5 5005 18"}},
      {"the whole state with more time used than the limit",
       {},
       {state({kMe}, 40, 30)},
       {kMe},
       {},
       0,
       {kMe},
       {"l:reload", "q:0", "q:5 5005 0"}},
      {"a chorus list of the head",
       {state({kA, kB, kC})},
       {chorusList(kA, {kB, kC})},
       {kA, kB, kC},
       {kA, kB, kC},
       20,
       {},
       {}},
      {"an empty chorus list or one of another head changes nothing",
       {state({kA, kB})},
       {chorusList(kA, {}), chorusList(kB, {kA})},
       {kA, kB},
       {},
       20,
       {},
       {}},
      {"an invitation of the head, and one of another",
       {state({kA, kB})},
       {invite(kA, kMe), invite(kB, kMe)},
       {kA, kB},
       {},
       20,
       {},
       {"q:14 7"}},
      {"answers: accepted, declined, refused, unknown, another head's",
       {state({kA, kB})},
       {answer(0, kA, kB), answer(1, kA, kC), answer(2, kA, kC), answer(3, kA, kC),
        answer(0, kB, kC)},
       {kA, kB},
       {kA, kB},
       20,
       {},
       {"q:16 8 1", "q:15 8 1", "s:42 8 7 8 1", "q:15 9 0", "q:17 7"}},
      {"a removal by the head itself names the head as actor",
       {state({kA, kB}), addChorus(kA, kA, kB)},
       {removeChorus(0, kA, kB), removeChorus(kMe, kB, kA)},
       {kA, kB},
       {kA},
       20,
       {},
       {"q:16 8 0", "s:42 7 7 8 0"}},
      {"a chorus addition on an empty queue is ignored",
       {state({})},
       {addChorus(kA, kA, kB)},
       {},
       {},
       0,
       {},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Empties queue, chorus and switches without calling a watcher, so a mute or a chorus from one
    // row can't leak into the next.
    queue().clearQueue();
    feed(c.before);
    clearRecords();
    feed(c.pushes);
    EXPECT_EQ(queue().getState().queue, c.queue);
    EXPECT_EQ(queue().getChorus(), c.chorus);
    EXPECT_EQ(queue().getLeftTime(), c.leftTime);
    EXPECT_EQ(syncCount(), c.syncs.size());
    if (!c.syncs.empty()) {
      // An emptied queue is covered too: the rows that remove the last user expect kNobody here.
      EXPECT_EQ(queue().getHead(), c.syncs.back());
    }
    EXPECT_EQ(compact(journal_), c.calls);
  }
}

// Covers the three ways users enter by push (whole state, single join, list), each of which must
// ask for a member lookup, and then the difference between clearing and resetting.
TEST_F(MicrophoneListTest, MembersAreLookedUpFirstAndToldOfChangesOnlyWhenQueued) {
  feed(state({kA, kB}));
  feed(join(kC));
  feed(joinList({kD}));
  EXPECT_EQ(members_.queryFirst, (Uids{kA, kB, kC, kD}));
  clearRecords();
  queue().notifyUserChanged(kB);
  // 11 is not queued, so this call must leave no line.
  queue().notifyUserChanged(kE);
  EXPECT_EQ(journal_, (Lines{"l:changed u8 n-1"}));
  // A sub-channel change empties everything without a word; a reset tells the lists.
  feed(mute(kA, 30, true));
  queue().clearQueue();
  EXPECT_TRUE(queue().getState().queue.empty());
  EXPECT_FALSE(queue().isQueueMuted());
  EXPECT_FALSE(queue().isInQueue(kB));
  // The last argument becomes both the turn time and the limit.
  queue().resetQueue(kSid, 2, 90);
  EXPECT_EQ(queue().getState().turnTime, 90u);
  EXPECT_EQ(queue().getState().limit, 90u);
  // The journal was last cleared before the two notifications, so these lines cover everything
  // since; clearQueue, which ran between the mute and the reload, added none.
  EXPECT_EQ(compact(journal_), (Lines{"l:changed u8 n-1", "q:9 7 1", "l:reload"}));
}

TEST_F(MicrophoneListTest, ShortBodiesAreDroppedAndChangeNothing) {
  feed(state({kA, kB}));
  clearRecords();
  for (uint32_t uri : {PJoinQueue::uri, PLeaveQueue::uri, PKickOffQueue::uri, PMaixuJoin::uri,
                       PTopQueue2::uri, PAddChorus::uri, PLeaveQueueBatch::uri}) {
    // One byte is too short for every packet listed: most start with a 4-byte number, and
    // PMaixuJoin gets past its first switch only to fail at the second. The result code stays 200,
    // so it is the decoding that stops them, not a refusal.
    Push p{uri, std::string(1, '\1')};
    feed(p);
  }
  EXPECT_EQ(queue().getState().queue, (Uids{kA, kB}));
  EXPECT_TRUE(journal_.empty());
  EXPECT_EQ(syncCount(), 0u);
}

// Watcher callbacks may call back into the queue. The first half changes the watcher list while it
// is being walked; the second empties the queue while a handler is still working on it.
TEST_F(MicrophoneListTest, WatchersMayRemoveThemselvesOrResetTheQueueInsideAnEvent) {
  Lines journal;
  test::RecordingQueueWatcher first("a", journal), second("b", journal), third("c", journal);
  queue().removeQueueWatcher(&queueWatcher_);
  // The first watcher is added twice, yet a single "a:0" is expected.
  for (auto* w : {&first, &second, &third, &first})
    queue().addQueueWatcher(w);
  // The first removes itself and the third inside its first event.
  first.inside = [&] {
    queue().removeQueueWatcher(&first);
    // The third has not had its turn yet when it is taken off, so the walk must skip it: no "c:0"
    // appears.
    queue().removeQueueWatcher(&third);
  };
  feed(state({kA}));
  EXPECT_EQ(journal, (Lines{"a:0", "b:0"}));

  // A watcher that resets the queue while the chorus ends: the members not yet told are
  // dropped with the set, and nothing else is touched.
  setChorusAllowed();
  // Together with the two additions below this gives a chorus of 7, 8 and 9 headed by 7, so two
  // members are still waiting to be told when the reset strikes.
  feed(state({kA, kB, kC}));
  feed(addChorus(kA, kA, kB));
  feed(addChorus(kA, kA, kC));
  journal.clear();
  second.inside = [&] {
    // Tests for a prefix: rfind from position 0 can match only at the start. The b:18 that comes
    // first is let through, and the reset happens at the first b:16.
    if (journal.back().rfind("b:16", 0) != 0)
      return;
    second.inside = nullptr;
    queue().resetQueue(0, 0, 30);
  };
  feed(timeout(kA));
  // The handler goes on after the reset: 8 and 9 get no b:16, but the time-out itself is still
  // reported with the user named in the push. The keys are not shortened here because the journal
  // is compared without compact.
  EXPECT_EQ(journal, (Lines{"b:18 7_@U", "b:16 7_@U 0", "b:6 7_@U"}));
  EXPECT_TRUE(queue().getChorus().empty());
  EXPECT_TRUE(queue().getState().queue.empty());
}

}  // namespace
