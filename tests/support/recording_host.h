// A host for unit tests: records what the module asks of it and owns every module message it
// receives.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "protocol/host_msgs.h"
#include "protocol/iprotocol_mgr.h"
#include "protocol/isession_event.h"
#include "protocol/module_exchange_msg.h"
#include "protocol/proxy_setting.h"
#include "protocol/service_answers.h"
#include "protocol/service_common_msg.h"

namespace test {

// A proxy-setting provider that hands out one fixed setting and counts the requests.
class FakeProxyProvider : public protocol::IProxySettingProvider {
 public:
  void getProxySetting(protocol::ProxySetting& setting) override {
    ++requests;
    setting = value;
  }

  protocol::ProxySetting value;
  int requests = 0;
};

class RecordingHost : public protocol::IProtocolMgr {
 public:
  // The host slots, in the order the module called them.
  enum class Call { kOnModuleMsg, kGetVersionKey, kGetVersionExtra, kGetProxySettingProvider };

  struct Received {
    uint32_t moduleId;
    int32_t channel;
    std::unique_ptr<protocol::ModuleExchangeMsg> msg;
  };

  RecordingHost() = default;
  virtual ~RecordingHost() = default;
  RecordingHost(const RecordingHost&) = delete;
  RecordingHost& operator=(const RecordingHost&) = delete;

  void onModuleMsg(uint32_t moduleId, int32_t channel, protocol::ModuleExchangeMsg* msg) override;
  uint32_t getVersionKey() override;
  uint32_t getVersionExtra() override;
  protocol::IProxySettingProvider* getProxySettingProvider() override;

  // What slots 3, 4 and 6 answer. The provider may be null.
  void setVersionKey(uint32_t key) { versionKey_ = key; }
  void setVersionExtra(uint32_t extra) { versionExtra_ = extra; }
  void setProxyProvider(protocol::IProxySettingProvider* provider) { provider_ = provider; }

  const std::vector<Received>& received() const { return received_; }
  const std::vector<Call>& calls() const { return calls_; }
  // The types of the received messages, in order of arrival.
  std::vector<int32_t> receivedTypes() const;
  // Every received message of type M (by its kType), in order of arrival.
  template <class M>
  std::vector<const M*> messagesOf() const {
    std::vector<const M*> found;
    for (const Received& r : received_) {
      if (r.msg->type == M::kType)
        found.push_back(static_cast<const M*>(r.msg.get()));
    }
    return found;
  }
  // The inner messages of type M of the service messages (4000, on the service channel) the
  // session of sid posted, in order of arrival.
  template <class M>
  std::vector<const M*> serviceMsgsOf(uint32_t sid) const {
    std::vector<const M*> found;
    for (const Received& r : received_) {
      if (r.msg->type != protocol::ServiceMsg_CommonMsg::kType ||
          r.channel != protocol::ServiceMsg_CommonMsg::kChannel)
        continue;
      const auto& common = static_cast<const protocol::ServiceMsg_CommonMsg&>(*r.msg);
      if (common.sid == static_cast<int32_t>(sid) && common.inner && common.inner->type == M::kType)
        found.push_back(static_cast<const M*>(common.inner.get()));
    }
    return found;
  }
  // The packets of the received LoginMsg_RequestToSend messages, as the host sends them on its
  // login connection: header filled in, then the body.
  struct SentPacket {
    uint32_t uri;
    std::string body;
  };
  std::vector<SentPacket> sentPackets() const;
  // Deletes every received message and forgets the calls.
  void clear();

 private:
  std::vector<Received> received_;
  std::vector<Call> calls_;
  uint32_t versionKey_ = 0;
  uint32_t versionExtra_ = 0;
  protocol::IProxySettingProvider* provider_ = nullptr;
};

// An event sink that records every call, in order, as one text each: "onState 0",
// "onError 3 <value>", "onNameRefused <asid> <sid> <text as UTF-8>", "onGaveUp 1", ... The
// session pointer of the last call is kept. A test may give it an action to run inside a call.
class RecordingSink : public protocol::session::ISessionEvent {
 public:
  void onLoggedIn(protocol::session::ISession* session) override;
  void onNotify(protocol::session::ISession* session) override;
  void onState(int32_t code, protocol::session::ISession* session) override;
  void onError(int32_t kind, protocol::session::ISession* session, uint32_t value) override;
  void onNameRefused(protocol::session::ISession* session, uint32_t asid, uint32_t sid,
                     const std::u16string& text) override;
  void onGaveUp(bool flag, protocol::session::ISession* session) override;
  void onProxyAddrReceived(protocol::session::ISession* session) override;

  std::vector<std::string> events;
  protocol::session::ISession* lastSession = nullptr;
  // Runs inside every call, after it was recorded.
  std::function<void()> onEvent;

 private:
  void record(std::string text, protocol::session::ISession* session);
};

// Answer objects of host message 4.
protocol::session::PSessionLbsRes4 lbsAnswer(uint32_t status, uint32_t sid, uint32_t asid,
                                             std::map<std::string, std::string> props = {},
                                             uint32_t appsValue = 0);
// Host message 4 carrying `answer` (which must outlive the message).
template <class A>
protocol::HostMsg_ServiceAnswer serviceAnswerMsg(int32_t uri, int32_t resCode, const A& answer) {
  protocol::HostMsg_ServiceAnswer msg;
  msg.uri = uri;
  msg.resCode = resCode;
  msg.answer = &answer;
  return msg;
}
// A whole packet (10-byte header, then the body bytes) as the servers send it.
std::string framedPacket(uint32_t uri, const std::string& body, uint16_t resCode = 200);

// Host message builders.
protocol::HostMsg_LocalUser localUserMsg(uint32_t uid, bool attached);
protocol::HostMsg_LoginInfo loginInfoMsg(uint32_t uid, int32_t loginInt1, int32_t loginInt2,
                                         std::initializer_list<std::string> strings);
protocol::HostMsg_UserInfo userInfoMsg(std::initializer_list<std::string> strings, int32_t infoInt,
                                       int32_t infoInt2);
// A message of type M that carries only a sid (and a flag where M has one).
template <class M>
M sidMsg(uint32_t sid) {
  M msg;
  msg.sid = sid;
  return msg;
}

}  // namespace test
