// The load of the users' information by a scripted server over the test transport and the
// manual clock: the member ids, the batches and their order, the answer time-out, the give-up
// and the end of the load.
#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "protocol/module_msgs.h"
#include "session/service_bridge.h"
#include "tests/support/log_tail.h"
#include "tests/support/member_list_fixture.h"

namespace {

using protocol::session::PPushPartnerIDs;
using protocol::session::PQuerySpecPartnerInfosRes;
using Strings = std::vector<std::string>;
using Uids = std::vector<uint32_t>;

Uids range(uint32_t from, uint32_t to) {
  Uids out(to - from + 1);
  std::iota(out.begin(), out.end(), from);
  return out;
}

Uids concat(Uids a, const Uids& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class MemberLoadTest : public test::MemberListFixture {
 protected:
  void SetUp() override {
    MemberListFixture::SetUp();
    deliver(channelInfo({{43, 0, "Lobby"}}));
    watcher_.clear();
  }
  // The one query sent since the last look.
  PQuerySpecPartnerInfos onlyQuery() {
    std::vector<PQuerySpecPartnerInfos> qs = newQueries();
    EXPECT_EQ(qs.size(), 1u);
    return qs.empty() ? PQuerySpecPartnerInfos() : qs[0];
  }
  size_t syncs() const { return host_.messagesOf<protocol::LoginMsg_SyncMyList>().size(); }
};

TEST_F(MemberLoadTest, BatchesInOrderWithTheOwnUidFirstUntilEveryoneIsIn) {
  know(record(kUid, kSid, "me"));
  for (uint32_t uid : range(1001, 1060))
    know(record(uid, kSid, "a" + std::to_string(uid)));
  for (uint32_t uid : range(2001, 2010))
    know(record(uid, 43, "b" + std::to_string(uid)));
  deliver(partnerIds());
  ASSERT_EQ(watcher_.journal.size(), 1u);
  EXPECT_EQ(watcher_.journal[0].substr(0, 28), "starting | s42:u1001,u1002,u");
  EXPECT_NE(watcher_.journal[0].find(",u1060,u5005 s43:u2001,"), std::string::npos);
  EXPECT_EQ(list_->getMemberCount(kSid), 61u);
  EXPECT_EQ(list_->getMemberCount(43), 10u);

  clock_.advance(99);
  EXPECT_TRUE(newQueries().empty());
  clock_.advance(1);
  // The own information is missing: the own uid heads the batch (and is listed there too).
  PQuerySpecPartnerInfos q = onlyQuery();
  EXPECT_EQ(q.uid, kUid);
  EXPECT_EQ(q.subSid, kSid);
  EXPECT_EQ(q.sid, kSid);
  EXPECT_EQ(q.sequence, 1u);
  EXPECT_EQ(q.kind, 1u);
  EXPECT_TRUE(q.extra.empty());
  EXPECT_EQ(q.uids, concat({kUid}, range(1001, 1049)));
  // The server answers the own record only; the sync of the own summary follows it.
  EXPECT_EQ(syncs(), 0u);
  PQuerySpecPartnerInfos own;
  own.uids = {kUid};
  deliver(answerOf(own));
  EXPECT_EQ(watcher_.withPrefix("entries"), Strings{"entries u5005>s42"});
  EXPECT_EQ(watcher_.withPrefix("own"), Strings{"own"});
  EXPECT_EQ(syncs(), 1u);

  // Then the first 50 of the current sub-channel, the other 10 of it and the 10 others.
  clock_.advance(100);
  q = onlyQuery();
  EXPECT_EQ(q.uids, range(1001, 1050));
  EXPECT_EQ(q.sequence, 2u);
  deliver(answerOf(q));
  clock_.advance(100);
  q = onlyQuery();
  EXPECT_EQ(q.uids, concat(range(1051, 1060), range(2001, 2010)));
  // Unanswered, it goes again after 10 s.
  clock_.advance(9999);
  EXPECT_TRUE(newQueries().empty());
  clock_.advance(1);
  const PQuerySpecPartnerInfos repeated = onlyQuery();
  EXPECT_EQ(repeated.uids, q.uids);
  deliver(answerOf(repeated));
  EXPECT_TRUE(watcher_.withPrefix("finished").empty());
  clock_.advance(100);
  EXPECT_EQ(watcher_.withPrefix("finished"), Strings{"finished"});
  EXPECT_FALSE(list_->isQueryRunning());
  EXPECT_TRUE(newQueries().empty());
  EXPECT_EQ(list_->getTracker().pendingCount(), 0u);
  EXPECT_EQ(list_->getName({2010, 0}), u"b2010");
  EXPECT_EQ(syncs(), 1u);
  expectConsistent();
}

TEST_F(MemberLoadTest, UidsTheServerDoesNotKnowAreGivenUpAtTheQueryAfterTheFourthEmptyAnswer) {
  know(record(kUid, kSid, "me"));
  deliver(partnerIds());
  clock_.advance(100);
  answerQueries();
  // A later member-id push (after the transport listed its media again) with three uids the
  // server never answers.
  PPushPartnerIDs more;
  more.channels[kSid] = {7001, 7002, 7003};
  channel_->state = kChannelMediaListed;
  deliver(more);
  clock_.advance(100);
  PQuerySpecPartnerInfos q = onlyQuery();
  EXPECT_EQ(q.uids, (Uids{7001, 7002, 7003}));
  for (int empty = 1; empty <= 4; ++empty) {
    deliver(PQuerySpecPartnerInfosRes{});
    EXPECT_EQ(list_->getEmptyAnswerCount(), static_cast<uint32_t>(empty));
    clock_.advance(10000);
    q = onlyQuery();
    if (empty < 4) {
      EXPECT_EQ(q.uids, (Uids{7001, 7002, 7003})) << empty;
    }
  }
  // The query after the fourth gave them up, without placeholders.
  EXPECT_TRUE(q.uids.empty());
  EXPECT_EQ(list_->getTracker().pendingCount(), 0u);
  EXPECT_FALSE(hasUser(7001));
  EXPECT_EQ(list_->getMemberCount(kSid), 1u);
  clock_.advance(10000);
  EXPECT_EQ(watcher_.withPrefix("finished").size(), 1u);
  expectConsistent();
}

TEST_F(MemberLoadTest, MoreEmptyAnswersThanBatchesStillGiveUp) {
  know(record(kUid, kSid, "me"));
  deliver(partnerIds());
  clock_.advance(100);
  answerQueries();
  PPushPartnerIDs more;
  more.channels[kSid] = {7001};
  channel_->state = kChannelMediaListed;
  deliver(more);
  clock_.advance(100);
  EXPECT_EQ(onlyQuery().uids, Uids{7001});
  for (int i = 0; i < 5; ++i)
    deliver(PQuerySpecPartnerInfosRes{});
  clock_.advance(10000);
  EXPECT_TRUE(onlyQuery().uids.empty());
  EXPECT_FALSE(list_->getTracker().isPending(7001));
}

TEST_F(MemberLoadTest, QueryFirstUidsLeadAndAnsweredOnesLeaveTheSet) {
  know(record(kUid, kSid, "me"));
  for (uint32_t uid : range(1001, 1070))
    know(record(uid, kSid, "a"));
  know(record(3001, 43, "late"));
  know(record(3002, 43, "answered"));
  deliver(partnerIds());
  list_->addQueryFirst(3002);
  EXPECT_EQ(postedUids(protocol::ServiceMsg_NotifyPushUids::kQueryFirst).size(), 0u);
  list_->addQueryFirstList({3001});
  EXPECT_EQ(postedUids(protocol::ServiceMsg_NotifyPushUids::kQueryFirst),
            (std::vector<std::vector<uint32_t>>{{3001}}));
  // 3002 arrives before the first batch.
  PQuerySpecPartnerInfos early;
  early.uids = {3002};
  deliver(answerOf(early));
  clock_.advance(100);
  PQuerySpecPartnerInfos q = onlyQuery();
  EXPECT_EQ(q.uids, concat({kUid, 3001}, range(1001, 1048)));
}

TEST_F(MemberLoadTest, AnswersDuringAReSyncAreRefused) {
  know(record(kUid, kSid, "me"));
  know(record(1001, kSid, "a"));
  deliver(partnerIds());
  clock_.advance(100);
  const PQuerySpecPartnerInfos q = onlyQuery();
  deliver(channelInfo({{43, 0, "Lobby"}}));  // the same top channel again: a re-sync
  EXPECT_TRUE(list_->isReconnecting());
  test::LogTail log;
  deliver(answerOf(q));
  deliver(PQuerySpecPartnerInfosRes{});
  EXPECT_EQ(log.count("please not to query user info while reconnecting !"), 2u);
  EXPECT_FALSE(hasUser(1001));
  EXPECT_EQ(list_->getEmptyAnswerCount(), 0u);
}

TEST_F(MemberLoadTest, MalformedPacketsAreDroppedWhole) {
  deliver(partnerIds());
  // A member-change push that announces more records than it carries changes nothing.
  protocol::session::PPushSessData push;
  push.records = {record(1001, 43, "a")};
  std::string bytes = test::wirePacket(protocol::session::PPushSessData::uri, push);
  bytes[10] = 2;  // two records announced
  test::LogTail log;
  instance(kSid)->getIntake()->onRawData(bytes.data(), static_cast<uint32_t>(bytes.size()),
                                         nullptr);
  EXPECT_EQ(log.count("Unpack error, uri: 100 - 2"), 1u);
  EXPECT_FALSE(hasUser(1001));
  EXPECT_TRUE(watcher_.withPrefix("entries").empty());
}

}  // namespace
