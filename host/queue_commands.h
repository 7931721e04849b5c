// The commands of the microphone queue and its chorus: parsed from a command line, run on the
// queue of the channel joined first.
#pragma once

#include <string>
#include <vector>

#include "host/event_log.h"
#include "host/options.h"

namespace protocol::session {
class ISession;
}

namespace sessionhost {

// Whether verb names one of the queue's commands.
bool isQueueVerb(const std::string& verb);
// The words of the line, verb first, into c (kQueue; the verb in `field`, a uid in ids[0], a
// switch word in `text`). False, with the usage in error, when they do not fit.
bool parseQueueCommand(const std::vector<std::string>& words, Command& c, std::string& error);
// Runs a parsed queue command on the session's queue. `queue` shows the queue as an event.
bool runQueueCommand(protocol::session::ISession& session, const std::string& sidText,
                     const Command& c, EventLog& log, std::string& error);
// The usage lines of the queue's commands, for the usage text.
const char* queueUsageText();

}  // namespace sessionhost
