// The commands of the service side and the guild on the channel joined first: what the host's
// service module would tell the session (`service ...`), a service invitation, the own icon
// values, settling in the guild and the role synchronisation.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/event_log.h"
#include "host/options.h"

namespace protocol {
class ModuleExchangeMsg;
}
namespace protocol::session {
class ISession;
}

namespace sessionhost {

// Whether verb names one of these commands.
bool isServiceVerb(const std::string& verb);
// The words of the line, verb first, into c (kService; the verb in `field`, the words after it
// in `text`). False, with the usage in error, when they do not fit.
bool parseServiceCommand(const std::vector<std::string>& words, const std::string& line, Command& c,
                         std::string& error);

// Hands a host message to the module, recording it by name with its fields.
using HostMsgSender = std::function<void(protocol::ModuleExchangeMsg&, const char*, JsonObject)>;

// Runs a parsed command on the session of sid.
bool runServiceCommand(protocol::session::ISession& session, uint32_t sid,
                       const std::string& sidText, const Command& c, EventLog& log,
                       const HostMsgSender& send, std::string& error);

// The usage lines of these commands, for the usage text.
const char* serviceUsageText();

}  // namespace sessionhost
