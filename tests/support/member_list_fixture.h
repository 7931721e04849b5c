// A joined session over the test transport and the manual clock, with its member list watched,
// for the member list's tests: packets are delivered through the channel's intake as if
// received, and a scripted server answers the list's user-information queries.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "lists/member_list.h"
#include "lists/member_list_packets.h"
#include "protocol/service_module_msgs.h"
#include "session/packets/channel_info_packets.h"
#include "session/session_imp.h"
#include "session/single_session_manager.h"
#include "tests/support/fake_session_channel.h"
#include "tests/support/recording_list_watcher.h"
#include "tests/support/recording_session_watcher.h"
#include "tests/support/scripted_signal_proxy.h"
#include "tests/support/session_manager_fixture.h"
#include "transport/sess_data_handler.h"

namespace test {

// A test transport that keeps the state the session gives it.
class StatefulSessionChannel : public FakeSessionChannel {
 public:
  uint32_t getState() override { return state; }
  void setState(uint32_t s) override { state = s; }
  uint32_t state = 0;
};

class RecordingOpWatcher : public protocol::IOperatorWatcher {
 public:
  void onOperatorFailed(int32_t kind, uint32_t resCode) override {
    failures.emplace_back(kind, resCode);
  }
  std::vector<std::pair<int32_t, uint32_t>> failures;
};

class MemberListFixture : public SessionManagerFixture {
 protected:
  using POnMemberAdd = protocol::session::POnMemberAdd;
  using PGetChannelInfoRes = protocol::session::PGetChannelInfoRes;
  using PQuerySpecPartnerInfos = protocol::session::PQuerySpecPartnerInfos;
  using ItemId = protocol::session::ItemId;
  using TreeEntry = protocol::session::TreeEntry;

  static constexpr uint32_t kSid = 42;
  // The transport state in which the member ids start the load.
  static constexpr uint32_t kChannelMediaListed = 1;

  void SetUp() override {
    SessionManagerFixture::SetUp();
    protocol::session::SingleSessionManager::setChannelFactory(
        [](protocol::SessDataHandler*, protocol::WinEventHandler*) {
          return new StatefulSessionChannel();
        });
    session_ = join(u"42");
    session_->setLoginState(protocol::session::SessionImp::kLoginDone);
    channel_ = static_cast<StatefulSessionChannel*>(session_->getChannel());
    channel_->state = kChannelMediaListed;
    list_ = session_->getMemberListImp();
    static_cast<protocol::IListWatchBaseEx*>(list_)->watch(&watcher_);
    static_cast<protocol::session::ISessionWatchBase*>(session_)->watch(&sessionWatcher_);
    static_cast<protocol::IOperatorWatchBase*>(session_)->watch(&opWatcher_);
    host_.clear();
  }
  void TearDown() override {
    if (instance(kSid) != nullptr) {
      static_cast<protocol::IListWatchBaseEx*>(list_)->revoke(&watcher_);
      static_cast<protocol::session::ISessionWatchBase*>(session_)->revoke(&sessionWatcher_);
    }
    SessionManagerFixture::TearDown();
  }

  // The packet as received on link (null: fed, as from no link).
  void deliver(uint32_t uri, const sox::Marshallable& body, uint16_t resCode = 200,
               protocol::channel::IConnectionBase* link = nullptr) {
    const std::string bytes = wirePacket(uri, body, resCode);
    instance(kSid)->getIntake()->onRawData(bytes.data(), static_cast<uint32_t>(bytes.size()), link);
  }
  template <class P>
  void deliver(const P& packet, uint16_t resCode = 200,
               protocol::channel::IConnectionBase* link = nullptr) {
    deliver(P::uri, packet, resCode, link);
  }

  // A channel information of kSid with sub-channels {id, parent (0 under the top), name}.
  struct Sub {
    uint32_t id;
    uint32_t parent;
    std::string name;
  };
  static PGetChannelInfoRes channelInfo(const std::vector<Sub>& subs, uint32_t entry = kSid) {
    PGetChannelInfoRes info;
    info.sid = kSid;
    info.entrySubSid = entry;
    info.properties.props[kSid].props = {{256, "Top"}, {257, "42"}};
    info.subChannelIds.push_back(kSid);
    for (const Sub& s : subs) {
      auto& bag = info.properties.props[s.id].props;
      bag[256] = s.name;
      bag[257] = std::to_string(s.id);
      bag[262] = std::to_string(s.parent);
      info.subChannelIds.push_back(s.id);
    }
    return info;
  }

  // A member record with one role in the top channel.
  // The uid lists of the given kind the service bridge posted to the host, in order.
  std::vector<std::vector<uint32_t>> postedUids(uint8_t kind) const {
    std::vector<std::vector<uint32_t>> out;
    for (const protocol::ServiceMsg_NotifyPushUids* m :
         host_.serviceMsgsOf<protocol::ServiceMsg_NotifyPushUids>(kSid)) {
      if (m->kind == kind)
        out.push_back(m->uids);
    }
    return out;
  }

  static POnMemberAdd record(uint32_t uid, uint32_t sub, const std::string& nick,
                             uint16_t role = 25) {
    POnMemberAdd r;
    r.uid = uid;
    r.nick = nick;
    r.sign = "sign of " + nick;
    r.subSid = sub;
    r.extra1 = uid % 7;
    r.extra2 = uid % 11;
    r.byteAttr = static_cast<uint8_t>(uid % 5);
    r.roles.push_back({kSid, role});
    return r;
  }

  // --- The scripted server: what it knows, and the queries it saw.

  void know(const POnMemberAdd& r) { server_[r.uid] = r; }
  // The queries sent since the last call.
  std::vector<PQuerySpecPartnerInfos> newQueries() {
    std::vector<PQuerySpecPartnerInfos> out;
    for (; sentRead_ < channel_->sent.size(); ++sentRead_) {
      const auto& s = channel_->sent[sentRead_];
      if (s.uri != PQuerySpecPartnerInfos::uri)
        continue;
      PQuerySpecPartnerInfos q;
      sox::Unpack up(s.bytes.data() + 10, s.bytes.size() - 10);
      q.unmarshal(up);
      out.push_back(q);
    }
    return out;
  }
  // The answer of a query: the records of the asked uids the server knows, each once, in the
  // order asked.
  protocol::session::PQuerySpecPartnerInfosRes answerOf(const PQuerySpecPartnerInfos& q) const {
    protocol::session::PQuerySpecPartnerInfosRes res;
    std::set<uint32_t> seen;
    for (uint32_t uid : q.uids) {
      auto it = server_.find(uid);
      if (it != server_.end() && seen.insert(uid).second)
        res.records.push_back(it->second);
    }
    return res;
  }
  // Answers every query sent since the last call; returns how many.
  size_t answerQueries() {
    const std::vector<PQuerySpecPartnerInfos> qs = newQueries();
    for (const auto& q : qs)
      deliver(answerOf(q));
    return qs.size();
  }
  // The member ids of the server's members by sub-channel, in uid order.
  protocol::session::PPushPartnerIDs partnerIds() const {
    protocol::session::PPushPartnerIDs ids;
    for (const auto& [uid, r] : server_)
      ids.channels[r.subSid].push_back(uid);
    return ids;
  }

  // The user table as the list keeps it.
  Userstore::admin::UserInfoFields user(uint32_t uid) const {
    Userstore::comptr<Userstore::IUserInfo> info =
        const_cast<protocol::session::SessionMemberListImp*>(list_)->getTracker().findInfo(uid);
    return info ? Userstore::admin::readUserInfo(info.get()) : Userstore::admin::UserInfoFields{};
  }
  bool hasUser(uint32_t uid) const {
    return static_cast<bool>(
        const_cast<protocol::session::SessionMemberListImp*>(list_)->getTracker().findInfo(uid));
  }
  std::vector<std::string> treeText() {
    std::vector<TreeEntry> tree;
    list_->getTreeData(tree);
    std::vector<std::string> out;
    for (const TreeEntry& e : tree)
      out.push_back(entryText(e));
    return out;
  }
  void expectConsistent() {
    std::string why;
    EXPECT_TRUE(list_->checkConsistency(why)) << why;
  }

  protocol::session::SessionImp* session_ = nullptr;
  StatefulSessionChannel* channel_ = nullptr;
  protocol::session::SessionMemberListImp* list_ = nullptr;
  RecordingListWatcher watcher_;
  std::vector<std::string> sessionJournal_;
  RecordingWatcher sessionWatcher_{"w", sessionJournal_};
  RecordingOpWatcher opWatcher_;
  std::map<uint32_t, POnMemberAdd> server_;
  size_t sentRead_ = 0;
};

}  // namespace test
