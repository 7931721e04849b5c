// The media proxies' relay of the peer round-trip probes (159|2 and 161|2): each probe goes to
// every media client of its sender's sub-channel, the sender included, with the relay's hops
// added.
#pragma once

#include <cstdint>
#include <string>

#include "packing/pack.h"

namespace proxysim {

struct ProbeRelayOptions {
  static constexpr uint32_t kMaxHops = 16;
  static constexpr uint32_t kMaxHopMs = 60000;
  uint32_t hops = 1;   // --relay-hops: hops each copy gains
  uint32_t hopMs = 5;  // --relay-ms: the round-trip value of each of them
};

// The copy a receiver gets of a probe (the body after the header), framed: a 159|2 gains
// `hops` values of `hopMs`; a 161|2 gains as many hops keyed by the proxy's address, then a last
// hop keyed by the receiver's address with the value 0, for the receiver to fill. Throws
// sox::UnpackError for a body that cannot be read; an empty text for another URI.
std::string relayedProbe(uint32_t uri, const sox::Unpack& body, const ProbeRelayOptions& options,
                         uint32_t proxyIp, uint32_t receiverIp);

// Parses a number for --relay-hops (0 to 16) or --relay-ms (0 to 60000).
bool parseRelayHops(const std::string& text, uint32_t& hops, std::string& error);
bool parseRelayMs(const std::string& text, uint32_t& ms, std::string& error);

}  // namespace proxysim
