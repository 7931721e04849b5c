// Readable lines and event fields for the module's messages to the host.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "host/event_log.h"
#include "protocol/module_exchange_msg.h"

namespace sessionhost {

struct MsgDescription {
  std::string name;             // the message's name, e.g. "CommonMsg_DelayDeleteModule"
  std::optional<int64_t> code;  // the URI of a login request
  std::string line;             // what standard output shows
  JsonObject fields;            // the payload for the event file
};

// "number|service (uri)" as the log lines of the module show a URI.
std::string uriText(uint32_t uri);

MsgDescription describeModuleMsg(uint32_t moduleId, int32_t channel,
                                 const protocol::ModuleExchangeMsg& msg);

}  // namespace sessionhost
