/*
 * Turns typed commands about the microphone queue into calls on a session's IMicrophoneList. One
 * table of verbs tells which words are commands, what follows each and how its usage reads.
 * parseQueueCommand checks a line against that table and fills a Command, which runQueueCommand
 * later carries out on the queue the session has at that moment. The verb "queue" makes no
 * request: it reads the queue and records it as an event.
 */
#include "host/queue_commands.h"

#include <map>

#include "platform/os/text.h"
#include "protocol/imicrophone_list.h"
#include "protocol/isession.h"

namespace sessionhost {

namespace {

using protocol::session::IMicrophoneList;

// What a verb takes after it: nothing, a uid, a switch, or a uid and a switch.
enum class Args { kNone, kUid, kSwitch, kUidSwitch };

// The switch words are matched exactly as they stand here and are also printed in the usage; they
// are empty for verbs without a switch.
struct Verb {
  Args args;
  const char* on;  // the switch words, when the verb takes one
  const char* off;
};

// Built on the first call and shared by the lookup, the parser and the usage text. A verb added
// here also needs its branch in runQueueCommand, which otherwise makes no call for it.
const std::map<std::string, Verb>& verbs() {
  static const std::map<std::string, Verb> v{
      {"queue", {Args::kNone, "", ""}},
      {"queue-join", {Args::kNone, "", ""}},
      {"queue-leave", {Args::kNone, "", ""}},
      {"queue-kick", {Args::kUid, "", ""}},
      {"queue-kick-all", {Args::kNone, "", ""}},
      {"queue-mute", {Args::kSwitch, "on", "off"}},
      {"queue-disable", {Args::kNone, "", ""}},
      {"queue-enable", {Args::kNone, "", ""}},
      {"queue-double", {Args::kNone, "", ""}},
      {"queue-move", {Args::kUidSwitch, "up", "down"}},
      {"queue-top", {Args::kUid, "", ""}},
      {"queue-drag", {Args::kUid, "", ""}},
      {"chorus-invite", {Args::kUid, "", ""}},
      {"chorus-remove", {Args::kUid, "", ""}},
      {"chorus-answer", {Args::kUidSwitch, "yes", "no"}},
      {"chorus-set", {Args::kUidSwitch, "on", "off"}},
  };
  return v;
}

// Puts the arguments in the order the parser reads them, uid before switch: queue-move gives
// "queue-move UID up|down".
std::string usageOf(const std::string& verb, const Verb& v) {
  std::string u = verb;
  if (v.args == Args::kUid || v.args == Args::kUidSwitch)
    u += " UID";
  if (v.args == Args::kSwitch || v.args == Args::kUidSwitch)
    u += std::string(" ") + v.on + "|" + v.off;
  return u;
}

// Builds the lists in one pass over the entries, in the order getTreeData gives them. With users 7
// (named Ann) and 9 (no name) the text shows "7 Ann, 9" and the field "users" holds "7 9". Left
// time, mute and disable are asked for once, after the pass.
void showQueue(IMicrophoneList& queue, const std::string& sidText, EventLog& log) {
  std::vector<protocol::session::TreeEntry> entries;
  queue.getTreeData(entries);
  std::string users, line, chorus;
  for (const auto& e : entries) {
    const uint32_t uid = e.id;
    const std::string nick = os::wideToUtf8(queue.getName({uid, 0}));
    users += (users.empty() ? "" : " ") + std::to_string(uid);
    line += (line.empty() ? "" : ", ") + std::to_string(uid) + (nick.empty() ? "" : " " + nick);
    if (queue.isInChorus(uid))
      chorus += (chorus.empty() ? "" : " ") + std::to_string(uid);
  }
  const uint32_t left = queue.getLeftTime();
  const bool muted = queue.isQueueMuted();
  const bool disabled = queue.isQueueDisabled();
  log.record("queue", std::nullopt,
             "channel " + sidText + ": queue [" + line + "], left " + std::to_string(left) +
                 (muted ? ", muted" : "") + (disabled ? ", disabled" : "") +
                 (chorus.empty() ? "" : ", chorus " + chorus),
             JsonObject()
                 .add("channel", sidText)
                 .add("users", users)
                 .add("leftTime", left)
                 .add("muted", muted)
                 .add("disabled", disabled)
                 .add("chorus", chorus));
}

}  // namespace

bool isQueueVerb(const std::string& verb) {
  return verbs().count(verb) != 0;
}

const char* queueUsageText() {
  return "  queue                    show the microphone queue, head first\n"
         "  queue-join | queue-leave | queue-kick UID | queue-kick-all | queue-mute on|off\n"
         "  queue-disable | queue-enable | queue-double | queue-move UID up|down\n"
         "  queue-top UID | queue-drag UID\n"
         "                           requests about the microphone queue\n"
         "  chorus-invite UID | chorus-remove UID | chorus-answer UID yes|no | chorus-set UID "
         "on|off\n"
         "                           requests about the head's chorus\n";
}

// Needs at least one word. An unknown verb returns false and leaves error as it was; words that do
// not fit return false with the verb's usage. The command is filled in only after every check has
// passed, so a failed parse leaves it unchanged.
bool parseQueueCommand(const std::vector<std::string>& w, Command& c, std::string& error) {
  const auto it = verbs().find(w[0]);
  if (it == verbs().end())
    return false;
  const Verb& v = it->second;
  // The count includes the verb: 1 for none, 2 for a uid or a switch, 3 for both.
  const size_t want = v.args == Args::kNone ? 1 : v.args == Args::kUidSwitch ? 3 : 2;
  size_t at = 1;
  std::optional<uint32_t> uid;
  bool ok = w.size() == want;
  // The exact word count was checked first, which keeps the indexing in range. Reading the uid
  // moves `at` on, so the switch is word 2 of "queue-move 7 up" but word 1 of "queue-mute on".
  if (ok && (v.args == Args::kUid || v.args == Args::kUidSwitch))
    ok = (uid = parseU32(w[at++])).has_value();
  if (ok && (v.args == Args::kSwitch || v.args == Args::kUidSwitch))
    ok = w[at] == v.on || w[at] == v.off;
  if (!ok) {
    error = "usage: " + usageOf(w[0], v);
    return false;
  }
  c.kind = Command::Kind::kQueue;
  c.field = w[0];
  // Verbs without a uid carry 0 here.
  c.ids[0] = uid.value_or(0);
  c.text = v.args == Args::kSwitch || v.args == Args::kUidSwitch ? w[at] : std::string();
  return true;
}

bool runQueueCommand(protocol::session::ISession& session, const std::string& sidText,
                     const Command& c, EventLog& log, std::string& error) {
  IMicrophoneList* queue = session.getMicrophoneList();
  if (queue == nullptr) {
    error = c.field + ": the channel has no microphone queue";
    return false;
  }
  const std::string& v = c.field;
  const uint32_t uid = c.ids[0];
  // Covers the on|off and yes|no verbs. It is false for both "up" and "down", so queue-move tests
  // its own word below.
  const bool on = c.text == "on" || c.text == "yes";
  // Returns before the general record below, because showQueue records an event of its own.
  if (v == "queue") {
    showQueue(*queue, sidText, log);
    return true;
  }
  // Recorded ahead of the call, so that whatever the call itself causes to be recorded comes after
  // the request.
  log.record(v, std::nullopt, "", JsonObject().add("uid", uid).add("switch", c.text));
  if (v == "queue-join")
    queue->joinQueue();
  else if (v == "queue-leave")
    queue->leaveQueue();
  else if (v == "queue-kick")
    queue->kickOffQueue(uid);
  else if (v == "queue-kick-all")
    queue->kickAllQueue();
  else if (v == "queue-mute")
    queue->muteQueue(on);
  else if (v == "queue-disable")
    queue->disableQueue();
  else if (v == "queue-enable")
    queue->enableQueue();
  else if (v == "queue-double")
    queue->doubleTimeQueue();
  else if (v == "queue-move")
    queue->moveQueue(uid, c.text == "down");
  else if (v == "queue-top")
    queue->topQueue(uid);
  else if (v == "queue-drag")
    queue->tuoRenQueue(uid);
  else if (v == "chorus-invite")
    queue->inviteChorus(uid, true);
  else if (v == "chorus-remove")
    queue->inviteChorus(uid, false);
  else if (v == "chorus-answer")
    queue->answerChorus(uid, on);
  else if (v == "chorus-set")
    queue->setChorus(uid, on);
  // True means that the request was passed to the queue, not that it was granted.
  return true;
}

}  // namespace sessionhost
