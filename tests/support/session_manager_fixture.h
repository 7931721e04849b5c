// A module with a recording host, a manual clock and a registered local user, for the session
// manager's tests.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>

#include "frame/local_uinfo.h"
#include "frame/log.h"
#include "frame/module_imp.h"
#include "platform/os/clock.h"
#include "protocol/host_msgs.h"
#include "protocol/module_msgs.h"
#include "protocol/service_answers.h"
#include "session/packets/login_packets.h"
#include "session/session_imp.h"
#include "session/session_manager.h"
#include "session/single_session_manager.h"
#include "tests/support/fake_session_channel.h"
#include "tests/support/recording_host.h"
#include "userstore/store_admin.h"

namespace test {

class SessionManagerFixture : public ::testing::Test {
 protected:
  static constexpr uint32_t kUid = 5005;
  static constexpr int32_t kLoginInt1 = 7;
  static constexpr uint32_t kTickMs = 500;

  void SetUp() override {
    logtest::setFolders("", ::testing::TempDir());  // the process's own data folder
    protocol::session::SingleSessionManager::setStepObserver(
        [this](const std::string& step) { journal_.push_back(step); });
    protocol::session::SingleSessionManager::setChannelFactory(
        [](protocol::SessDataHandler*, protocol::WinEventHandler*) {
          return new FakeSessionChannel();
        });
    Userstore::admin::addUser(kUid);
    host_.setVersionKey(11);
    module_ = std::make_unique<protocol::SessionModuleImp>();
    module_->setProtocolMgr(&host_);
    module_->init();
    send(loginInfoMsg(kUid, kLoginInt1, 16, {"one", "two", "alice"}));
    send(localUserMsg(kUid, true));
    host_.clear();
  }

  void TearDown() override {
    module_.reset();
    Userstore::admin::removeAllUsers();
    EXPECT_EQ(protocol::session::SingleSessionManager::liveCount(), 0);
    protocol::session::SingleSessionManager::setStepObserver(nullptr);
    protocol::session::SingleSessionManager::setChannelFactory(nullptr);
  }

  protocol::session::SessionManager& manager() { return *module_->getManager(); }
  void send(protocol::ModuleExchangeMsg&& msg) { module_->onModuleMsg(&msg); }
  void send(protocol::ModuleExchangeMsg& msg) { module_->onModuleMsg(&msg); }

  protocol::session::SessionImp* join(const std::u16string& sid, const std::u16string& sub = u"") {
    return static_cast<protocol::session::SessionImp*>(manager().join(sid, &sink_, sub));
  }
  // Host message 4 with an lbs answer.
  void answerLbs(const protocol::session::PSessionLbsRes4& answer, int32_t resCode = 200) {
    send(serviceAnswerMsg(protocol::session::kUriSessionLbsRes, resCode, answer));
  }
  void tick(uint32_t count = 1) { clock_.advance(kTickMs * count); }
  // Answers the lbs request of sid with a usable proxy answer: the instance stops waiting and
  // its timers, so that a long run of ticks does not give the session up.
  void acceptLbs(uint32_t sid) {
    answerLbs(lbsAnswer(200, sid, sid, {{"session", proxyAnswer()}}));
  }
  protocol::session::SingleSessionManager* instance(uint32_t sid) {
    return manager().findInstance(sid, sid);
  }
  // The reports of a live instance of sid (ServiceMsg_InstanceManage with alive 1), which the
  // session sends once it has read a service-proxy list, or failed to.
  size_t aliveReports(uint32_t sid) const {
    size_t n = 0;
    for (const auto* m : host_.messagesOf<protocol::ServiceMsg_InstanceManage>())
      n += m->alive == 1 && m->sid == static_cast<int32_t>(sid) ? 1 : 0;
    return n;
  }
  // The steps of every instance, in order ("stopTimers 42", ...).
  std::vector<std::string>& journal() { return journal_; }
  // Sets the supported and the active service types of a session the way a service-proxy list
  // does: every supported type's range holds the sid, and the active ones are offered. The
  // first list clears the active set through a type nothing else uses.
  static void setServiceTypes(protocol::session::SessionImp* session,
                              const std::set<uint16_t>& supported,
                              const std::set<uint16_t>& active) {
    constexpr uint16_t kClearingType = 0xFFFF;
    const std::pair<uint32_t, uint32_t> holdsSid(session->getSid() - 1, session->getSid() + 1);
    session->updateServiceTypes({{kClearingType, holdsSid}}, {});
    std::map<uint16_t, std::pair<uint32_t, uint32_t>> ranges;
    for (uint16_t type : supported)
      ranges[type] = holdsSid;
    session->updateServiceTypes(ranges, active);
  }
  // The test transport of a session.
  static FakeSessionChannel* channelOf(protocol::session::SessionImp* session) {
    return static_cast<FakeSessionChannel*>(session->getChannel());
  }
  // A proxy answer packet as the "session" value carries it: one signal proxy, and the given
  // protocol version (only 3 is accepted); the proxy is also the one login candidate.
  static std::string proxyAnswer(uint8_t version = protocol::session::PSessionRes::kVersion) {
    protocol::session::PSessionRes answer;
    answer.version = version;
    protocol::session::proxyInfo proxy;
    proxy.ip = 0x0100007F;
    proxy.tcpPorts = {4000};
    answer.signalProxies.push_back(proxy);
    protocol::session::proxyInfo3 candidate;
    candidate.ip = proxy.ip;
    candidate.key = 100;
    candidate.tcpPorts = proxy.tcpPorts;
    answer.proxies3.push_back(candidate);
    core::OutPacket out(protocol::session::PSessionRes::uri, answer);
    out.packHeader();
    return std::string(out.data(), out.packetSize());
  }

  os::ManualClock clock_;  // before the module, so that its tick runs on this clock
  RecordingHost host_;
  RecordingSink sink_;
  std::unique_ptr<protocol::SessionModuleImp> module_;
  std::vector<std::string> journal_;
};

}  // namespace test
