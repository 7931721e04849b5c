// The figures of the peer round-trip probes as `status` shows them (ISession slots 19 to 21 and
// 23 to 26).
#pragma once

#include <string>

#include "host/event_log.h"

namespace protocol::session {
class ISession;
}

namespace sessionhost {

struct ProbeStatus {
  std::string text;   // "peer rtt 35, path sums 30..50, average 40, 2 paths, rows [...], ..."
  JsonObject fields;  // the same figures, one field each
};

ProbeStatus readProbeStatus(protocol::session::ISession& session);

}  // namespace sessionhost
