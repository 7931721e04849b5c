/*
 * Parses typed administration lines into a Command and carries them out on a session. One table
 * gives each verb its argument kinds, the id slots its numbers go to and its usage line; the
 * parser checks the words against it. The runner then picks the session call by the verb kept in
 * c.field and reads the numbers from those slots. A new verb needs a table entry, a branch in the
 * runner and a line in the usage text.
 */
#include "host/admin_commands.h"

#include <cstdint>
#include <map>
#include <optional>

#include "platform/os/text.h"
#include "protocol/iruler_checker.h"
#include "protocol/isession.h"
#include "protocol/isession_member_list.h"

namespace sessionhost {

namespace {

using protocol::session::ISessionMemberList;

// What a verb takes after it, in order.
enum class Arg {
  kNumber,  // a whole number, into the next of ids
  kWord,    // a text up to the next blank (may: the key texts)
  kSwitch,  // on|off
  kRest,    // the rest of the line, possibly empty
};

// The parser steps through slots once per kNumber, so slots must hold one index for each kNumber
// in args.
struct Verb {
  std::vector<Arg> args;
  // The ids each number goes to, in order.
  std::vector<int> slots;
  const char* usage;
};

const std::map<std::string, Verb>& verbs() {
  using A = Arg;
  // Slot 0 takes the user (for may, the operation), slot 1 a channel, slot 2 the remaining value.
  // So direct-kick fills 0 and 2 and skips 1, and move fills only 1.
  static const std::map<std::string, Verb> v{
      {"may", {{A::kNumber, A::kWord, A::kWord}, {0}, "may OP UIDTEXT CHANNELTEXT"}},
      {"kick",
       {{A::kNumber, A::kNumber, A::kNumber, A::kRest},
        {0, 1, 2},
        "kick UID CHANNEL MINUTES REASON"}},
      {"direct-kick",
       {{A::kNumber, A::kNumber, A::kRest}, {0, 2}, "direct-kick UID MINUTES REASON"}},
      {"drag", {{A::kNumber, A::kNumber, A::kNumber}, {0, 1, 2}, "drag UID FROM TO"}},
      {"move", {{A::kNumber}, {1}, "move TO"}},
      {"mute-text", {{A::kNumber, A::kSwitch}, {0}, "mute-text UID on|off"}},
      {"mute-voice", {{A::kNumber, A::kSwitch}, {0}, "mute-voice UID on|off"}},
      {"all-text", {{A::kNumber, A::kSwitch}, {1}, "all-text CHANNEL on|off"}},
      {"channel-text", {{A::kNumber, A::kNumber}, {1, 2}, "channel-text CHANNEL TYPE"}},
      {"role", {{A::kNumber, A::kNumber, A::kNumber}, {0, 1, 2}, "role UID CHANNEL ROLE"}},
      {"ignore-text", {{A::kNumber, A::kSwitch}, {0}, "ignore-text UID on|off"}},
      {"ignore-voice", {{A::kNumber, A::kSwitch}, {0}, "ignore-voice UID on|off"}},
      {"nick", {{A::kWord, A::kRest}, {}, "nick NICK SIGN"}},
  };
  return v;
}

}  // namespace

bool isAdminVerb(const std::string& verb) {
  return verbs().count(verb) != 0;
}

// Kept separately from the usage strings in the table, so a changed syntax has to be edited in
// both places.
const char* adminUsageText() {
  return "  may OP UIDTEXT CHANNELTEXT\n"
         "                           whether the permission checker allows operation OP on a\n"
         "                           user in a channel (key texts, e.g. 2001 12346)\n"
         "  kick UID CHANNEL MINUTES REASON | direct-kick UID MINUTES REASON\n"
         "                           kick a user out of a sub-channel or the whole channel\n"
         "  drag UID FROM TO | move TO\n"
         "                           move a user, or yourself, into another sub-channel\n"
         "  mute-text UID on|off | mute-voice UID on|off\n"
         "                           switch a user's text or voice off (on) or back on (off)\n"
         "  all-text CHANNEL on|off | channel-text CHANNEL TYPE\n"
         "                           a sub-channel's text for its members, its text mode (1-3)\n"
         "  role UID CHANNEL ROLE    give a user a role in a channel (25: a plain member)\n"
         "  ignore-text UID on|off | ignore-voice UID on|off\n"
         "                           ignore a user's text or voice, or stop ignoring it\n"
         "  nick NICK SIGN           change your nick and signature\n";
}

// w must hold at least the verb. An unknown verb returns false with error untouched; arguments
// that do not fit set it to the verb's usage. On failure c may already hold some of the numbers or
// the switch, so it is usable only after true.
bool parseAdminCommand(const std::string& line, const std::vector<std::string>& w, Command& c,
                       std::string& error) {
  const auto it = verbs().find(w[0]);
  if (it == verbs().end())
    return false;
  const Verb& v = it->second;
  const bool rest = !v.args.empty() && v.args.back() == Arg::kRest;
  const size_t fixed = v.args.size() - (rest ? 1 : 0);
  // A trailing rest may be empty: kick needs at least 4 words, the verb and three numbers, while
  // drag needs exactly 4.
  bool ok = rest ? w.size() >= fixed + 1 : w.size() == fixed + 1;
  size_t number = 0;
  std::vector<std::string> texts;
  for (size_t i = 0; ok && i < fixed; ++i) {
    const std::string& word = w[i + 1];
    switch (v.args[i]) {
      case Arg::kNumber: {
        const std::optional<uint32_t> n = parseU32(word);
        ok = n.has_value();
        // "kick 7 3 10 spam" puts 7, 3 and 10 into ids 0, 1 and 2; "all-text 3 on" puts its 3 into
        // ids 1.
        if (ok)
          c.ids[v.slots[number++]] = *n;
        break;
      }
      case Arg::kWord:
        texts.push_back(word);
        break;
      case Arg::kSwitch:
        ok = word == "on" || word == "off";
        c.on = word == "on";
        break;
      case Arg::kRest:
        break;
    }
  }
  if (!ok) {
    error = std::string("usage: ") + v.usage;
    return false;
  }
  c.kind = Command::Kind::kAdmin;
  c.field = w[0];
  if (w[0] == "may") {
    c.text = texts[0];
    c.channel = texts[1];
  } else if (w[0] == "nick") {
    c.text = texts[0];
    c.sign = restOfLine(line, 2);
  } else if (rest) {
    // The text comes from the raw line, and fixed + 1 counts the words ahead of it: 4 for kick, 3
    // for direct-kick.
    c.text = restOfLine(line, fixed + 1);
  }
  return true;
}

bool runAdminCommand(protocol::session::ISession& session, const std::string& sidText,
                     const Command& c, EventLog& log, std::string& error) {
  const std::string& v = c.field;
  // Slots the verb does not use keep whatever the Command held before parsing.
  const uint32_t uid = c.ids[0];
  const uint32_t channel = c.ids[1];
  const uint32_t third = c.ids[2];
  if (v == "may") {
    protocol::session::IRulerChecker* checker = session.getRulerChecker();
    if (checker == nullptr) {
      error = "may: the channel has no permission checker";
      return false;
    }
    // The ids are unsigned but the operation is signed, so a number above 2147483647 turns
    // negative: 4294967295 becomes -1.
    const int32_t op = static_cast<int32_t>(c.ids[0]);
    const bool allowed = checker->check({op, os::utf8ToWide(c.text), os::utf8ToWide(c.channel)});
    log.record("may", std::nullopt,
               "channel " + sidText + ": may " + std::to_string(op) + " " + c.text + " " +
                   c.channel + ": " + (allowed ? "yes" : "no"),
               JsonObject()
                   .add("channel", sidText)
                   .add("op", op)
                   .add("uid", c.text)
                   .add("in", c.channel)
                   .add("allowed", allowed));
    return true;
  }
  // Recorded before the request is made, so the event appears even when the member list turns out
  // to be absent.
  log.record(v, std::nullopt, "",
             JsonObject()
                 .add("uid", uid)
                 .add("in", channel)
                 .add("value", third)
                 .add("on", c.on)
                 .add("text", c.text));
  // Goes to the session itself, so it has to come before the member list check, which would
  // otherwise refuse it.
  if (v == "nick") {
    session.changePersonalInfo(c.text, 0, c.sign);
    return true;
  }
  ISessionMemberList* list = session.getMemberList();
  if (list == nullptr) {
    error = v + ": the channel has no member list";
    return false;
  }
  const std::u16string text = os::utf8ToWide(c.text);
  // The third number is minutes for the kicks, the target channel for drag, the type for
  // channel-text and the role for role. Argument order differs between the calls: kickOff takes
  // the channel before the user, tuoRen the user first.
  if (v == "kick")
    list->kickOff(channel, uid, text, third);
  else if (v == "direct-kick")
    list->directKickOff(0, uid, text, third);
  else if (v == "drag")
    list->tuoRen(uid, channel, third);
  else if (v == "move")
    list->changeCurrentFolder(channel, std::u16string());
  else if (v == "mute-text")
    list->disableText(uid, !c.on);
  else if (v == "mute-voice")
    list->disableVoice(uid, !c.on);
  else if (v == "all-text")
    list->enableAllText(channel, c.on);
  else if (v == "channel-text")
    list->setChannelText(channel, third);
  else if (v == "role")
    list->setMemberRole(uid, static_cast<int32_t>(third), channel);
  else if (v == "ignore-text")
    list->setIgnoreText(uid, c.on);
  else if (v == "ignore-voice")
    list->setIgnoreVoice(uid, c.on);
  return true;
}

}  // namespace sessionhost
