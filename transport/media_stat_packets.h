// Records the transport builds about its media links: the ISP probe and its round-trip
// statistics, the media proxies a selection chose, and the request for double media.
#pragma once

#include <cstdint>
#include <vector>

#include "packing/pack.h"
#include "transport/link_packets.h"

namespace protocol::channel {
class IDataHandler;
}

namespace protocol::session {

// The probe sent to each ISP test address; with its 10-byte header 14 bytes in all.
struct PIspTest : public sox::Marshallable {
  static constexpr uint32_t uri = uriOf(12090, 2);  // 3095042

  uint32_t sendTime = 0;  // timeGetTime when sent; the reply echoes it

  void marshal(sox::Pack& p) const override { p.push_uint32(sendTime); }
  void unmarshal(const sox::Unpack& up) override { sendTime = up.pop_uint32(); }
};

// Round-trip samples towards one address. Kind 10: an ISP test address; 0 and 1: the main and
// the check media link (4 and 5 once reported with the chosen media proxies).
struct PRTTInfo : public sox::Marshallable {
  static constexpr uint8_t kKindIspTest = 10;

  uint32_t ip = 0;  // network byte order
  uint8_t kind = kKindIspTest;
  std::vector<uint16_t> rtts;
  uint32_t lastEcho = 0;  // the echoed time of the last accepted reply; not sent

  void marshal(sox::Pack& p) const override;
  void unmarshal(const sox::Unpack& up) override;
};

// Sent as 6|13 after each ISP probe round.
struct PRTTStat : public sox::Marshallable {
  static constexpr uint32_t uri = uriOf(6, 13);  // 1549

  uint32_t uid = 0;
  uint32_t sid = 0;
  uint32_t value = 0;  // the value of the last accepted probe reply
  std::vector<PRTTInfo> records;

  void marshal(sox::Pack& p) const override;
  void unmarshal(const sox::Unpack& up) override;
};

// Handed to the channel's own intake (no link) when a report is ready.
struct PRTTNotify : public sox::Marshallable {
  static constexpr uint32_t uri = uriOf(7, 13);  // 1805
  static constexpr uint32_t kIspProbesReady = 0;
  static constexpr uint32_t kMediaChosen = 1;

  uint32_t kind = kIspProbesReady;

  void marshal(sox::Pack& p) const override { p.push_uint32(kind); }
  void unmarshal(const sox::Unpack& up) override { kind = up.pop_uint32(); }
};

// Hands PRTTNotify {kind}, header included, to the channel's intake as received data with no
// link, so the session's form map handles it like a packet from a proxy. Nothing when handler
// is null.
void injectRttNotify(channel::IDataHandler* handler, uint32_t kind);

// Sent as 9|13: what each media proxy selection saw and decided.
struct PMediaChosenStat : public sox::Marshallable {
  static constexpr uint32_t uri = uriOf(9, 13);  // 2317

  std::vector<uint32_t> values;     // per decision: M, S, B1, B2 and the code; then counts
  std::vector<uint32_t> addresses;  // main, check, then each proxy the decision brings in
  PRTTStat rttStat;                 // uid, sid, value of the probes; the media links' entries

  void marshal(sox::Pack& p) const override;
  void unmarshal(const sox::Unpack& up) override;
};

// Asks the servers for double media, on the check proxy's link.
struct PApplyMediaDouble : public sox::Marshallable {
  static constexpr uint32_t uri = uriOf(251, 2);  // 64258

  uint32_t sid = 0;
  uint32_t uid = 0;
  uint32_t rate = 0;  // the main link's fast loss rate times 10000, fraction cut off

  void marshal(sox::Pack& p) const override;
  void unmarshal(const sox::Unpack& up) override;
};

}  // namespace protocol::session
