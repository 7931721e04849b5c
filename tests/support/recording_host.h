// A host for unit tests: records what the module asks of it and owns every module message it
// receives.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "protocol/host_msgs.h"
#include "protocol/iprotocol_mgr.h"
#include "protocol/module_exchange_msg.h"
#include "protocol/proxy_setting.h"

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
  // Deletes every received message and forgets the calls.
  void clear();

 private:
  std::vector<Received> received_;
  std::vector<Call> calls_;
  uint32_t versionKey_ = 0;
  uint32_t versionExtra_ = 0;
  protocol::IProxySettingProvider* provider_ = nullptr;
};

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
