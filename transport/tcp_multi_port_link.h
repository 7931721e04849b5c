// The TCP link of the signal and media-TCP handlers.
#pragma once

#include <cstdint>
#include <vector>

#include "sockhub/sockhub.h"
#include "transport/multi_port_link.h"
#include "transport/rtt_samples.h"

namespace protocol::channel {

constexpr uint32_t kTcpConnectTimeoutMs = 5000;

// The integer option every TCP link of the handlers carries.
constexpr uint32_t kIntOptionNumber = 4356;

class TcpMultiPortLink : public MultiPortLink {
 public:
  TcpMultiPortLink(uint32_t optionValue = 0, IChannelHandler* sink = nullptr,
                   IDataHandler* dataSink = nullptr, WinEventHandler* eventPump = nullptr);
  ~TcpMultiPortLink() override;

  core::Sockhub::ConnAttr* createConnAttr() override;
  void setConnOption(uint32_t value) override { optionValue_ = value; }
  bool connect() override;
  void reset() override;
  void setProxySetting(IProxySettingProvider* provider) override { proxyProvider_ = provider; }

  void setSid(uint32_t sid) { sid_ = sid; }
  uint32_t getSid() const { return sid_; }
  uint32_t getConnOption() const { return optionValue_; }

  void addRttSample(uint32_t rtt) { rtts_.add(rtt); }
  uint32_t averageRtt() const { return rtts_.average(); }
  uint32_t lastRtt() const { return rtts_.last(); }
  const std::vector<uint32_t>& rttHistory() const { return rtts_.history(); }

 private:
  IProxySettingProvider* proxyProvider_ = nullptr;
  RttSamples rtts_;
  uint32_t optionValue_ = 0;
  uint32_t sid_ = 0;
};

// Fills the proxy option from the host's provider; false when the host uses no proxy.
bool buildProxyOption(IProxySettingProvider* provider, core::Sockhub::ProxyOption& option);

}  // namespace protocol::channel
