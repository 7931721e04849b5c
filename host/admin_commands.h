// The commands that administer the channel joined first (kicks, drags, moves, text and voice
// switches, text rules, roles, ignore lists, the user's own nick) and `may`, which asks the
// channel's permission checker.
#pragma once

#include <string>
#include <vector>

#include "host/event_log.h"
#include "host/options.h"

namespace protocol::session {
class ISession;
}

namespace sessionhost {

// Whether verb names one of the administration commands.
bool isAdminVerb(const std::string& verb);
// The words of `line`, verb first, into c (kAdmin; the verb in `field`, the numbers in `ids`,
// a switch word, a key text or a text in `text`, a second key text in `channel`). False, with
// the usage in error, when they do not fit.
bool parseAdminCommand(const std::string& line, const std::vector<std::string>& words, Command& c,
                       std::string& error);
// Runs a parsed administration command on the session. Requests are handed to the member list
// (or the session, for `nick`) and their outcome shows in the events that follow; `may` shows
// the checker's answer as an event.
bool runAdminCommand(protocol::session::ISession& session, const std::string& sidText,
                     const Command& c, EventLog& log, std::string& error);
// The usage lines of the administration commands, for the usage text.
const char* adminUsageText();

}  // namespace sessionhost
