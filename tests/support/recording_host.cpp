#include "tests/support/recording_host.h"

#include <iterator>

namespace test {

void RecordingHost::onModuleMsg(uint32_t moduleId, int32_t channel,
                                protocol::ModuleExchangeMsg* msg) {
  calls_.push_back(Call::kOnModuleMsg);
  received_.push_back({moduleId, channel, std::unique_ptr<protocol::ModuleExchangeMsg>(msg)});
}

uint32_t RecordingHost::getVersionKey() {
  calls_.push_back(Call::kGetVersionKey);
  return versionKey_;
}

uint32_t RecordingHost::getVersionExtra() {
  calls_.push_back(Call::kGetVersionExtra);
  return versionExtra_;
}

protocol::IProxySettingProvider* RecordingHost::getProxySettingProvider() {
  calls_.push_back(Call::kGetProxySettingProvider);
  return provider_;
}

std::vector<int32_t> RecordingHost::receivedTypes() const {
  std::vector<int32_t> types;
  for (const Received& r : received_)
    types.push_back(r.msg ? r.msg->type : -1);
  return types;
}

void RecordingHost::clear() {
  received_.clear();
  calls_.clear();
}

protocol::HostMsg_LocalUser localUserMsg(uint32_t uid, bool attached) {
  protocol::HostMsg_LocalUser msg;
  msg.uid = uid;
  msg.attached = attached ? 1 : 0;
  return msg;
}

protocol::HostMsg_LoginInfo loginInfoMsg(uint32_t uid, int32_t loginInt1, int32_t loginInt2,
                                         std::initializer_list<std::string> strings) {
  protocol::HostMsg_LoginInfo msg;
  msg.uid = uid;
  msg.loginInt1 = loginInt1;
  msg.loginInt2 = loginInt2;
  std::string* fields[] = {&msg.loginStr1, &msg.loginStr2, &msg.loginStr3, &msg.loginStr4,
                           &msg.loginStr5};
  size_t i = 0;
  for (const std::string& s : strings) {
    if (i == std::size(fields))
      break;
    *fields[i++] = s;
  }
  return msg;
}

protocol::HostMsg_UserInfo userInfoMsg(std::initializer_list<std::string> strings, int32_t infoInt,
                                       int32_t infoInt2) {
  protocol::HostMsg_UserInfo msg;
  std::string* fields[] = {&msg.infoStr1, &msg.infoStr2, &msg.infoStr3, &msg.infoStr4};
  size_t i = 0;
  for (const std::string& s : strings) {
    if (i == std::size(fields))
      break;
    *fields[i++] = s;
  }
  msg.infoInt = infoInt;
  msg.infoInt2 = infoInt2;
  return msg;
}

}  // namespace test
