// The simulator's media proxies as its options name them: a name, the ISP the full proxy list
// gives it, and a delay its check and ping answers pretend.
//
// Text form (proxysim --media, one proxy per use): NAME[,isp=N][,delay=MS][,loss=P]. The k-th proxy
// (from 0) listens on 127.0.0.(10+k), TCP and UDP, on ports the system picks: the module's proxy
// selection tells proxies apart by address alone.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace proxysim {

struct MediaProxyDesc {
  std::string name;
  uint32_t isp = 1;
  // Check and ping answers echo the request's send time minus this, so the client measures a
  // round trip this much longer than the real one.
  uint32_t delayMs = 0;
  // The talker's packet i is not sent when (i * lossPercent) mod 100 < lossPercent.
  uint32_t lossPercent = 0;
};

// At most this many media proxies: 127.0.0.10 to 127.0.0.19.
inline constexpr size_t kMaxMediaProxies = 10;
inline constexpr uint32_t kFirstMediaAddress = 10;
inline constexpr size_t kMaxMediaNameBytes = 16;
// A delay above this is refused (answers would look older than a minute).
inline constexpr uint32_t kMaxMediaDelayMs = 60000;

// A isp 1, B isp 2, C isp 1, none delayed.
std::vector<MediaProxyDesc> defaultMediaProxies();

// Parses NAME[,isp=N][,delay=MS][,loss=P]; false, with the reason, when it is not understood. A
// name is 1 to 16 letters, digits, '-' or '_'.
bool parseMediaDesc(const std::string& text, MediaProxyDesc& desc, std::string& error);
// "delay=MS" alone, as the runtime command takes it.
bool parseMediaDelay(const std::string& text, uint32_t& delayMs, std::string& error);
// "loss=P" alone, P from 0 to 100.
bool parseMediaLoss(const std::string& text, uint32_t& lossPercent, std::string& error);
// Whether the talker's packet `index` is dropped at that loss.
bool dropsPacket(uint32_t index, uint32_t lossPercent);

// 127.0.0.(10+k) in network byte order.
uint32_t mediaProxyIp(size_t k);
// Its dotted text.
std::string mediaProxyAddress(size_t k);

}  // namespace proxysim
