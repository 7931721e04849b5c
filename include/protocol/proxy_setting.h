// The host's proxy-setting provider: the proxy that TCP links are to go through.
#pragma once

#include <cstdint>
#include <string>

namespace protocol {

// What the host fills in for one request. Type 0 means no proxy.
struct ProxySetting {
  uint32_t type = 0;
  std::u16string host;
  uint16_t port = 0;
  std::u16string firstText;
  std::u16string secondText;
};

// Implemented by the host, reached from IProtocolMgr::getProxySettingProvider. The module calls
// only getProxySetting; the slots before it are the host's own.
class __attribute__((visibility("default"))) IProxySettingProvider {
 public:
  virtual void reserved0() {}                               // 0
  virtual void reserved1() {}                               // 1
  virtual void reserved2() {}                               // 2
  virtual void reserved3() {}                               // 3
  virtual void getProxySetting(ProxySetting& setting) = 0;  // 4

 protected:
  ~IProxySettingProvider() = default;
};

}  // namespace protocol
