// What the host shows of a channel's media links: how voice travels (over TCP, over one UDP
// link or over two), the main and the check proxy with the readiness of their UDP links and
// their loss, and the media round trip. Read from ISession slots 18 (getMediaRtt), 36
// (isDoubleMedia: voice travels over UDP) and 49 (getProxyStatistics).
#pragma once

#include <cstdint>
#include <string>

#include "host/event_log.h"

namespace protocol::session {
class ISession;
}

namespace sessionhost {

struct MediaStatus {
  // The code of the mediaChanged event.
  enum Code : int32_t { kTcp = 0, kUdpSingle = 1, kUdpDouble = 2 };

  int32_t code = kTcp;
  std::string main = "Unknown";  // dotted address, or "Unknown"
  std::string check = "Unknown";
  bool mainUdpReady = false;
  bool checkUdpReady = false;
  uint32_t mainLoss = 0;  // percent
  uint32_t checkLoss = 0;
  uint32_t rtt = 0;

  // Equal in what mediaChanged reports: the code, both addresses, both readinesses, the rtt.
  bool sameReport(const MediaStatus& other) const;
  // "media: udp single; main 127.0.0.10 (udp ready, loss 0%), check 127.0.0.11 (...), rtt 5"
  std::string text() const;
  // The event's fields.
  JsonObject fields() const;
};

// From the statistics text of slot 49, the UDP flag of slot 36 and the rtt of slot 18. Pieces
// the text lacks keep their defaults.
MediaStatus parseMediaStatus(const std::u16string& statistics, bool udpMedia, uint32_t rtt);
MediaStatus readMediaStatus(protocol::session::ISession& session);

}  // namespace sessionhost
