// The simulator's ISP test addresses as its options name them: an ISP id and the delay its
// answers pretend.
//
// Text form (proxysim --isp, one responder per use): ID[,delay=MS]. The k-th responder (from 0)
// listens for probes on 127.0.0.(20+k), UDP; all of them share one port, picked free for them
// together, because the module sends every probe to one port.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace proxysim {

struct IspResponderDesc {
  uint32_t id = 1;
  // Answers echo the probe's send time minus this, so the client measures this much more than
  // the real round trip.
  uint32_t delayMs = 0;
  bool silent = false;  // reads probes and never answers
};

// At most this many responders: 127.0.0.20 to 127.0.0.29.
inline constexpr size_t kMaxIspResponders = 10;
inline constexpr uint32_t kFirstIspAddress = 20;
// A probe: the 10-byte header and the send time. The answer adds the ISP id.
inline constexpr size_t kIspProbeBytes = 14;
inline constexpr size_t kIspAnswerBytes = 18;

// ISP 1 at 40 ms and ISP 2 at 20 ms: a delay of 0 would measure 0 on loopback, which the module
// takes for no answer.
std::vector<IspResponderDesc> defaultIspResponders();

// Parses ID[,delay=MS]; false, with the reason, when it is not understood.
bool parseIspDesc(const std::string& text, IspResponderDesc& desc, std::string& error);

// 127.0.0.(20+k) in network byte order, and its dotted text.
uint32_t ispResponderIp(size_t k);
std::string ispResponderAddress(size_t k);

}  // namespace proxysim
