// The member list's loading of the users' information: the member ids, the timed batches of
// queries and their answers, and the end of the load.
#include "frame/log.h"
#include "frame/perf_scope.h"
#include "lists/member_list.h"
#include "platform/os/clock.h"
#include "session/service_bridge.h"
#include "session/session_imp.h"
#include "tracekit/perf.h"

namespace protocol::session {

namespace {

// At most this many uids per query.
constexpr size_t kBatchSize = 50;
// The next batch follows an answer with records after this long, and an unanswered batch
// after this.
constexpr uint32_t kNextBatchMs = 100;
constexpr uint32_t kAnswerTimeoutMs = 10000;
// Answers in a row without records after which the uids of the last batch are given up.
constexpr uint32_t kEmptyAnswersGiveUp = 4;
// In big-channel mode a sub-channel listing more than this many uids shows only part of them.
constexpr size_t kBigSubChannel = 1000;
// Service types: 2 the users' values, 6 the member lists, 7 the corps.
constexpr uint32_t kServiceUserValues = 2;
constexpr uint16_t kServiceMembers = 6;
constexpr uint32_t kServiceCorps = 7;

constexpr const char* kPushIdsMark = "[m]joinChannel.onPushPartnerIDs";

}  // namespace

void SessionMemberListImp::onPushPartnerIDs(PPushPartnerIDs* packet) {
  static const PerfFuncIds ids("protocol::session::SessionMemberListImp::onPushPartnerIDs");
  Perf::Stub(Perf::kRecordEnter, kPushIdsMark, 0);
  {
    PerfScope scope(1, ids);
    foldedOf_.clear();
    foldedSets_.clear();
    displayCounters_.clear();
    queryFirst_.clear();
    recordedConnId_ = -1;
    emptyAnswers_ = 0;
    tracker_->clear();
    if (packet != nullptr) {
      const bool bigMode = session_->getOwnChannelFlag312();
      for (const auto& [sub, uids] : packet->channels) {
        if (bigMode && uids.size() > kBigSubChannel)
          displayCounters_[sub] = 0;
        tracker_->addPending(sub, uids, receivedUids_, previousUids_);
      }
    }
    removeNultilyPeople();
  }
  Perf::Stub(Perf::kRecordLeave, kPushIdsMark, 0);
  session_->handleAfterRecvUserList();
}

void SessionMemberListImp::removeNultilyPeople() {
  static const PerfFuncIds ids("protocol::session::SessionMemberListImp::do_removeNultilyPeople");
  PerfScope scope(1, ids);
  // The set is taken first: a watcher told of a removal may call the list back.
  std::set<uint32_t> gone;
  gone.swap(previousUids_);
  for (uint32_t uid : gone) {
    Userstore::comptr<Userstore::IUserInfo> info = tracker_->findInfo(uid);
    if (!info)
      continue;
    notifyItemRemoved({uid, kItemUser}, {info->subChannel(), kItemSubChannel});
    tracker_->removeInfo(uid);
  }
  bridge_->removeUids(gone);
}

void SessionMemberListImp::startQueryUInfo() {
  static const PerfFuncIds ids("protocol::session::SessionMemberListImp::startQueryUInfo");
  PerfScope scope(1, ids);
  {
    // The host reads both during the call only.
    ResyncMemberCounts counts;
    counts.swap(resyncCounts_);
    forEach(&IListWatcherEx::onLoadStarting, counts,
            static_cast<const IMemberUInfoTracker&>(*tracker_));
  }
  resyncCounts_.clear();
  receivedUids_.clear();
  tracker_->clearChildren();
  queryTimer_.start(kNextBatchMs);
  loadStart_ = os::timeGetTime();
  if (session_->isServiceTypeSupported(kServiceMembers))
    bridge_->sendNotifyLoadedAll(false);
}

void SessionMemberListImp::stopQueryUInfo() {
  loadTimeMs_ = os::timeGetTime() - loadStart_;
  queryFirst_.clear();
  vipPending_.clear();
  queryTimer_.stop();
}

void SessionMemberListImp::addQueryFirstList(const std::set<uint32_t>& uids) {
  queryFirst_.insert(uids.begin(), uids.end());
  bridge_->pushPriorityUids(uids);
}

void SessionMemberListImp::onQueryTimer() {
  if (tracker_->pendingCount() != 0) {
    queryUserInfo();
    return;
  }
  stopQueryUInfo();
  forEach(&IListWatcherEx::onLoadFinished);
  if (session_->isServiceEnabled(kServiceUserValues))
    bridge_->sendNotifyLoadedAll(true);
  if (session_->isServiceTypeSupported(kServiceMembers))
    bridge_->sendNotifyQueryFinished(static_cast<int32_t>(loadTimeMs_));
  if (session_->isServiceEnabled(kServiceCorps))
    bridge_->sendNotifyGetCorpsInfo();
}

void SessionMemberListImp::queryUserInfo() {
  static const PerfFuncIds ids("protocol::session::SessionMemberListImp::queryUserInfo");
  PerfScope scope(1, ids);
  // Four answers without records in a row: the servers do not know the uids of the last batch.
  // (At least four: answers may come faster than the batches.)
  if (emptyAnswers_ >= kEmptyAnswersGiveUp) {
    for (uint32_t uid : lastBatch_) {
      uint32_t sub = 0;
      if (tracker_->isPending(uid) && tracker_->lookup(uid, sub))
        dropFolded(uid);
      if (tracker_->dropPending(uid)) {
        queryFirst_.erase(uid);
        vipPending_.erase(uid);
      }
    }
    emptyAnswers_ = 0;
  }
  std::vector<uint32_t>& batch = lastBatch_;
  batch.clear();
  batch.reserve(kBatchSize);
  const uint32_t own = session_->getUid();
  Userstore::comptr<Userstore::IUserInfo> mine = tracker_->findInfo(own);
  if (!mine || !mine->complete())
    batch.push_back(own);
  for (std::set<uint32_t>* first : {&queryFirst_, &vipPending_}) {
    for (auto it = first->begin(); it != first->end() && batch.size() < kBatchSize;) {
      if (tracker_->isPending(*it)) {
        batch.push_back(*it);
        ++it;
      } else {
        it = first->erase(it);
      }
    }
  }
  if (batch.size() < kBatchSize)
    tracker_->takeBatch(session_->getSubSid(), kBatchSize - batch.size(), batch);

  PQuerySpecPartnerInfos query;
  query.uid = own;
  query.subSid = session_->getSubSid();
  query.sid = session_->getSid();
  query.sequence = ++querySeq_;
  query.uids = batch;
  session_->send(PQuerySpecPartnerInfos::uri, query);
  queryTimer_.start(kAnswerTimeoutMs);
  if (session_->isServiceTypeSupported(kServiceMembers))
    bridge_->pushQueriedUids(batch);
}

void SessionMemberListImp::onQuerySpecPartnerInfosRes(PQuerySpecPartnerInfosRes* packet) {
  static const PerfFuncIds ids(
      "protocol::session::SessionMemberListImp::onQuerySpecPartnerInfosRes");
  PerfScope scope(1, ids);
  if (packet == nullptr)
    return;
  if (reconnecting_) {
    WriteLog(kLogReport, "please not to query user info while reconnecting !");
    return;
  }
  if (packet->records.empty()) {
    ++emptyAnswers_;
    return;
  }
  emptyAnswers_ = 0;
  const bool bigMode = session_->getOwnChannelFlag312();
  std::vector<TreeEntry> entries;
  for (const POnMemberAdd& record : packet->records) {
    const FoldState fold = foldStateOf(record.subSid, bigMode);
    if (tracker_->dropPending(record.uid)) {
      queryFirst_.erase(record.uid);
      vipPending_.erase(record.uid);
    }
    bridge_->addSessionUserInfo(record.uid, record.nick, record.sign, record.byteAttr);
    onMemberAdd(record, entries, fold);
    foldOrCount(record.uid, record.subSid, fold);
  }
  if (!entries.empty()) {
    notifyEntriesAdded(entries);
    if (myInfoPending_)
      announceMyInfo();
  }
  setUsersAttr(packet->flagSet, true);
  queryTimer_.start(kNextBatchMs);
}

}  // namespace protocol::session
