/*
 * Rebuilds a round-trip probe as one receiver should see it: the body is decoded by its URI, the
 * configured hops are appended behind those it already has, and the result is framed again. The
 * two option parsers share one bounded number check.
 */
#include "sim/probe_relay.h"

#include "sim/channel_config.h"
#include "sim/sim_packets.h"
#include "transport/p2p_packets.h"

namespace proxysim {

using protocol::session::MeasureValueType;
using protocol::session::PP2pPing2;
using protocol::session::PP2pPing3;

namespace {

bool parseBounded(const std::string& text, uint32_t most, const char* name, uint32_t& out,
                  std::string& error) {
  uint32_t value = 0;
  // The limit itself is allowed. On failure `out` stays untouched, so the option keeps its earlier
  // value.
  if (!parseU32(text, value) || value > most) {
    error = std::string(name) + " needs a number from 0 to " + std::to_string(most);
    return false;
  }
  out = value;
  return true;
}

}  // namespace

std::string relayedProbe(uint32_t uri, const sox::Unpack& body, const ProbeRelayOptions& options,
                         uint32_t proxyIp, uint32_t receiverIp) {
  if (uri == PP2pPing2::uri) {
    PP2pPing2 probe;
    probe.unmarshal(body);
    probe.hops.insert(probe.hops.end(), options.hops, options.hopMs);
    return framePacket(PP2pPing2::uri, probe);
  }
  if (uri == PP2pPing3::uri) {
    PP2pPing3 probe;
    probe.unmarshal(body);
    MeasureValueType hop;
    // The address fills the upper half of the key and the lower half stays zero: 0x0A00007F
    // becomes 0x0A00007F00000000.
    hop.key = uint64_t{proxyIp} << 32;
    hop.value = options.hopMs;
    probe.hops.insert(probe.hops.end(), options.hops, hop);
    MeasureValueType last;
    last.key = uint64_t{receiverIp} << 32;
    probe.hops.push_back(last);
    return framePacket(PP2pPing3::uri, probe);
  }
  return {};
}

bool parseRelayHops(const std::string& text, uint32_t& hops, std::string& error) {
  return parseBounded(text, ProbeRelayOptions::kMaxHops, "--relay-hops", hops, error);
}

bool parseRelayMs(const std::string& text, uint32_t& ms, std::string& error) {
  return parseBounded(text, ProbeRelayOptions::kMaxHopMs, "--relay-ms", ms, error);
}

}  // namespace proxysim
