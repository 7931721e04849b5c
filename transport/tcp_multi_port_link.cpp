/*
 * Opens TCP links and adds up to two option records to their connection attributes, an integer and
 * a proxy setting. createConnAttr() extends the base attributes with raw heap records, and
 * buildProxyOption() fills the proxy one from the host's provider, resolving its host name to an
 * IPv4 address. connect() runs the base connect and then registers the connection for the voice
 * fast path, so the session id must be set beforehand.
 */
#include "transport/tcp_multi_port_link.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "platform/os/text.h"
#include "protocol/proxy_setting.h"
#include "sockhub/sockhub.h"
#include "transport/win_event_handler.h"

namespace protocol::channel {

constexpr uint32_t kProxyAddressUnknown = 0xFFFFFFFF;
constexpr uint32_t kProxyTypeNone = 0;
constexpr uint32_t kProxyTypeFirstClass = 1;

namespace {

// The text ends at an embedded NUL, as a wide C string would.
std::string toUtf8(const std::u16string& text) {
  return os::wideToUtf8(std::u16string_view(text).substr(0, text.find(u'\0')));
}

// At most 255 bytes and a NUL.
void copyText(char (&field)[core::Sockhub::kProxyTextSize], const std::string& text) {
  std::size_t n = std::min<std::size_t>(text.size(), core::Sockhub::kProxyTextSize - 1);
  std::memcpy(field, text.data(), n);
  field[n] = '\0';
}

uint32_t resolveProxyHost(const std::string& host) {
  in_addr addr{};
  if (inet_pton(AF_INET, host.c_str(), &addr) == 1) {
    return addr.s_addr;
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
    return kProxyAddressUnknown;
  }
  uint32_t ip = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
  freeaddrinfo(found);
  return ip;
}

// The bytes are copied raw, so Option must be trivially copyable, and the memory must go back
// through ::operator delete.
template <typename Option>
void* newOptionRecord(const Option& option) {
  void* raw = ::operator new(sizeof(Option));
  std::memcpy(raw, &option, sizeof(Option));
  return raw;
}

}  // namespace

bool buildProxyOption(IProxySettingProvider* provider, core::Sockhub::ProxyOption& option) {
  if (provider == nullptr) {
    return false;
  }
  ProxySetting setting;
  provider->getProxySetting(setting);
  if (setting.type == kProxyTypeNone) {
    return false;
  }
  option = core::Sockhub::ProxyOption{};
  option.kind = core::Sockhub::kOptionProxy;
  // Type 1 gives class 0; type 2 and every other non-zero type give 1.
  option.proxyClass = setting.type == kProxyTypeFirstClass ? 0 : 1;
  option.port = setting.port;
  option.ip = resolveProxyHost(toUtf8(setting.host));
  copyText(option.text1, toUtf8(setting.firstText));
  copyText(option.text2, toUtf8(setting.secondText));
  return true;
}

TcpMultiPortLink::TcpMultiPortLink(uint32_t optionValue, IChannelHandler* sink,
                                   IDataHandler* dataSink, WinEventHandler* eventPump)
    : optionValue_(optionValue) {
  setSink(sink);
  setDataSink(dataSink);
  setEventPump(eventPump);
  connectTimeout_ = kTcpConnectTimeoutMs;
  isUdp_ = false;
}

TcpMultiPortLink::~TcpMultiPortLink() = default;

core::Sockhub::ConnAttr* TcpMultiPortLink::createConnAttr() {
  core::Sockhub::ConnAttr* attr = MultiPortLink::createConnAttr();
  if (optionValue_ != 0) {
    core::Sockhub::IntOption option{core::Sockhub::kOptionInteger, 0, kIntOptionNumber,
                                    optionValue_};
    void* record = newOptionRecord(option);
    // A record that addOption refuses still belongs to this method and is freed at once.
    if (!addOption(attr, record)) {
      ::operator delete(record);
    }
  }
  core::Sockhub::ProxyOption proxy{};
  if (buildProxyOption(proxyProvider_, proxy)) {
    void* record = newOptionRecord(proxy);
    if (!addOption(attr, record)) {
      ::operator delete(record);
    }
  }
  return attr;
}

bool TcpMultiPortLink::connect() {
  if (!MultiPortLink::connect()) {
    return false;
  }
  // The route is keyed by connection id, hence its place after the base connect. A zero sid_ is
  // stored too, but dispatchVoice() treats it as no route.
  if (eventPump() != nullptr) {
    eventPump()->addVoiceRoute(getConnId(), sid_);
  }
  return true;
}

void TcpMultiPortLink::reset() {
  rtts_.clear();
  MultiPortLink::reset();
}

}  // namespace protocol::channel
