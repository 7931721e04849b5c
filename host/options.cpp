/*
 * Parses the host's command line and its command language into plain structures; nothing is
 * executed here. parseOptions walks the arguments once and fills HostOptions, while parseCommand
 * turns one line of a script or of standard input into a Command. Both report bad input through an
 * error text and set ok only on success, so a caller must look at ok before using the rest.
 * splitWords and restOfLine give two views of one line, words for checking and the tail for free
 * text. Admin, queue and service commands go to parsers of their own.
 */
#include "host/options.h"

#include <arpa/inet.h>

#include <sstream>

#include "host/admin_commands.h"
#include "host/queue_commands.h"
#include "host/service_commands.h"

namespace sessionhost {

namespace {

constexpr uint32_t kMaxPort = 65535;
// The same six characters that stream extraction skips in the classic locale, so restOfLine counts
// words as splitWords does. If the two differed, a command would check one word and take its text
// from another.
constexpr const char* kBlanks = " \t\r\n\v\f";

}  // namespace

// Runs of blanks count as one separator and a blank line gives no words. A carriage return at the
// end of a line is a blank too, so scripts with CRLF line ends parse alike.
std::vector<std::string> splitWords(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string w; in >> w;)
    words.push_back(w);
  return words;
}

// Returns the line from word number index (counted from 0) to its last non-blank character, with
// the blanks inside kept. For "tell 7 a  b " and index 2 that is "a  b", where joining the split
// words would lose a blank. Empty when the line has too few words.
std::string restOfLine(const std::string& line, size_t index) {
  size_t at = 0;
  for (size_t i = 0;; ++i) {
    at = line.find_first_not_of(kBlanks, at);
    if (at == std::string::npos)
      return {};
    if (i == index)
      break;
    at = line.find_first_of(kBlanks, at);
    if (at == std::string::npos)
      return {};
  }
  std::string rest = line.substr(at);
  rest.erase(rest.find_last_not_of(kBlanks) + 1);
  return rest;
}

namespace {

// Unlike parseU32 this sets no upper limit, so a number of 12 digits still counts; find relies on
// that to pass long ids on as text.
bool isDigits(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// Zero is refused as an id. Callers keep the text they checked, not the number, so "007" is passed
// on with its zeros.
bool isSidText(const std::string& text) {
  const std::optional<uint32_t> v = parseU32(text);
  return v.has_value() && *v != 0;
}

// NAME or NAME:CODE, CODE a decimal number that may be negative.
bool isEventPattern(const std::string& text) {
  const size_t colon = text.find(':');
  if (colon == 0)
    return false;
  if (colon == std::string::npos)
    return true;
  std::string code = text.substr(colon + 1);
  // At most one minus is dropped: "onState:-5" passes, while "onState:--5" and "onState:" leave
  // "-5" and an empty text for parseU32, which refuses both.
  if (!code.empty() && code[0] == '-')
    code.erase(0, 1);
  return parseU32(code).has_value();
}

}  // namespace

std::optional<uint32_t> parseU32(const std::string& text) {
  // Ten digits are enough for 4294967295, and the limit keeps v at 9999999999 or less, far inside
  // 64 bits. Leading zeros count too, so eleven characters are refused even if the value is small.
  if (text.empty() || text.size() > 10)
    return std::nullopt;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9')
      return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  // Ten digits can still exceed 32 bits: 4294967296 ends here.
  if (v > UINT32_MAX)
    return std::nullopt;
  return static_cast<uint32_t>(v);
}

std::optional<HostPort> parseHostPort(const std::string& text, std::string& error) {
  // The last colon splits, so "a:b:80" gives the host "a:b", which the address check below
  // refuses.
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) {
    error = "expected HOST:PORT, got \"" + text + "\"";
    return std::nullopt;
  }
  HostPort hp;
  hp.host = text.substr(0, colon);
  const std::string portText = text.substr(colon + 1);
  const std::optional<uint32_t> port = parseU32(portText);
  if (!port || *port == 0 || *port > kMaxPort) {
    error = "bad port \"" + portText + "\" (1 to 65535)";
    return std::nullopt;
  }
  hp.port = static_cast<uint16_t>(*port);
  // localhost is the one name accepted and is mapped by hand, since inet_pton reads numeric
  // addresses only and looks nothing up. hp.host keeps what was typed.
  const std::string dotted = hp.host == "localhost" ? "127.0.0.1" : hp.host;
  in_addr addr{};
  if (inet_pton(AF_INET, dotted.c_str(), &addr) != 1) {
    error = "bad host \"" + hp.host + "\" (an IPv4 address such as 127.0.0.1)";
    return std::nullopt;
  }
  // Stored in network byte order, as inet_pton writes it.
  hp.ipv4 = addr.s_addr;
  return hp;
}

// Stops at the first bad argument and returns its error; options read before it stay in r, with ok
// not set. A repeated option overwrites the earlier value, except --sim-arg and --isp-test, which
// collect theirs in order.
ParseResult parseOptions(const std::vector<std::string>& args) {
  ParseResult r;
  HostOptions& o = r.options;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-h" || a == "--help") {
      // Parsing goes on after --help, so a bad option later on the line still ends in an error.
      o.help = true;
      continue;
    }
    if (a == "--sim-log") {
      o.simLog = true;
      continue;
    }
    if (a == "--quiet") {
      o.quiet = true;
      continue;
    }
    // Checked before a value is fetched, so a misspelt last option is reported as unknown rather
    // than as lacking a value. An option added to this list needs a branch below as well, because
    // the final else takes whatever is left as --module.
    const bool takesValue = a == "--login" || a == "--uid" || a == "--sid" || a == "--script" ||
                            a == "--events" || a == "--module" || a == "--sim-arg" ||
                            a == "--host-dir" || a == "--isp-test" || a == "--isp-port" ||
                            a == "--clock-rate";
    if (!takesValue) {
      r.error = "unknown option \"" + a + "\"";
      return r;
    }
    if (i + 1 >= args.size() || args[i + 1].empty()) {
      r.error = "option " + a + " needs a value";
      return r;
    }
    // The value is taken even when it starts with dashes; --sim-arg depends on that. The increment
    // keeps the loop from reading it again as an option.
    const std::string& v = args[++i];
    if (a == "--login") {
      std::string why;
      o.login = parseHostPort(v, why);
      if (!o.login) {
        r.error = "--login: " + why;
        return r;
      }
    } else if (a == "--uid" || a == "--sid") {
      const std::optional<uint32_t> n = parseU32(v);
      if (!n || *n == 0) {
        r.error = a + ": expected a number from 1 to 4294967295, got \"" + v + "\"";
        return r;
      }
      if (a == "--uid")
        o.uid = *n;
      else
        o.sid = *n;
    } else if (a == "--script") {
      o.scriptPath = v;
    } else if (a == "--events") {
      o.eventsPath = v;
    } else if (a == "--sim-arg") {
      if (v.rfind("--", 0) != 0) {
        r.error =
            "--sim-arg: expected a simulator option such as --channel=FILE, got \"" + v + "\"";
        return r;
      }
      o.simArgs.push_back(v);
    } else if (a == "--host-dir") {
      o.hostDir = v;
    } else if (a == "--isp-test") {
      const size_t eq = v.find('=');
      // Without '=' substr takes the whole text. The eq test comes first in the condition below,
      // so eq + 1 is used only with a real position.
      const std::optional<uint32_t> id = parseU32(v.substr(0, eq));
      in_addr addr{};
      if (eq == std::string::npos || !id ||
          ::inet_pton(AF_INET, v.substr(eq + 1).c_str(), &addr) != 1) {
        r.error = "--isp-test: expected ID=A.B.C.D, got \"" + v + "\"";
        return r;
      }
      o.ispTests.emplace_back(*id, addr.s_addr);
    } else if (a == "--clock-rate") {
      const std::optional<uint32_t> rate = parseU32(v);
      if (!rate || *rate == 0 || *rate > kMaxClockRate) {
        r.error = "--clock-rate: expected a rate from 1 to " + std::to_string(kMaxClockRate) +
                  ", got \"" + v + "\"";
        return r;
      }
      o.clockRate = *rate;
    } else if (a == "--isp-port") {
      const std::optional<uint32_t> port = parseU32(v);
      if (!port || *port == 0 || *port > 65535) {
        r.error = "--isp-port: expected a port from 1 to 65535, got \"" + v + "\"";
        return r;
      }
      o.ispPort = static_cast<uint16_t>(*port);
    } else {
      o.modulePath = v;
    }
  }
  // Checked after the loop because the two options may come in either order.
  if (o.login && !o.simArgs.empty()) {
    r.error = "--sim-arg is for the built-in simulator, which does not run with --login";
    return r;
  }
  r.ok = true;
  return r;
}

std::string usageText() {
  return "usage: sessionhost [options]\n"
         "  --login HOST:PORT  login server to use (default: start the built-in simulator)\n"
         "  --uid N            the local user's uid (default 1000)\n"
         "  --sid N            join this channel at start\n"
         "  --script FILE      read commands from FILE instead of standard input\n"
         "  --events FILE      write every call between host and module as a JSON line\n"
         "  --module PATH      the session module to load (default: the built one)\n"
         "  --host-dir DIR     the host folder the module looks for its marker files in\n"
         "  --sim-log          print what the built-in simulator receives and answers\n"
         "  --sim-arg ARG      pass one option to the built-in simulator, as --name[=value]\n"
         "                     (repeatable; see proxysim --help), e.g. --sim-arg --channel=FILE\n"
         "  --isp-test ID=A.B.C.D  an ISP test address of the user (repeatable; default: the\n"
         "                     built-in simulator's ISP responders)\n"
         "  --isp-port N       the port of the ISP probes (default: the built-in simulator's)\n"
         "  --quiet            print only errors and the last status\n"
         "  --clock-rate N     load runs only: the module's clock runs N times as fast\n"
         "  -h, --help         show this text\n"
         "commands:\n"
         "  join SID [SUBSID]        join a channel, optionally straight into a sub-channel\n"
         "  leave                    leave every channel\n"
         "  wait MS                  let the module run for MS milliseconds\n"
         "  wait-for EVENT TIMEOUT   wait until EVENT (e.g. onLoggedIn, onState:5) is seen\n"
         "  find ID | find NAME      search the channel directory by id or by name\n"
         "  find ID1 ID2 ID3         search for three channel ids\n"
         "  find ID NAME             search for an id with a name\n"
         "  find-cancel              forget the searches still waiting for an answer\n"
         "  status                   show the module, the login connection and the channels\n"
         "  probes-refresh           refresh the relay-path stores of the peer round-trip probes\n"
         "  info [CHANNEL]           show a channel's information and managers (default: the\n"
         "                           current sub-channel)\n"
         "  set-info CHANNEL name|bulletin|mic-mode VALUE\n"
         "                           change a channel's information and send the change\n"
         "  app ID TEXT              send TEXT to the servers of app ID\n"
         "  sim COMMAND              a runtime command of the built-in simulator: media NAME "
         "kill,\n"
         "                           media NAME delay=MS, media NAME loss=P,\n"
         "                           style double|single|free,\n"
         "                           isp ID delay=MS|silent, double refuse|grant\n"
         "                           video-config APPID KEY=VALUE...\n"
         "  talk MS [CODEC]          talk for MS milliseconds, a frame every 20 ms (codec 2)\n"
         "  audio on|off             attach or detach the audio sink (attached at join)\n"
         "  voice                    what each channel's sink heard, per speaker\n"
         "  tree                     show the channel tree: sub-channels, their member counts\n"
         "                           and up to 20 members each\n"
         "  unfold CHANNEL           show the members of a big sub-channel that are folded away\n"
         "on the joined channel (LIST: numbers separated by commas):\n"
         "  say TEXT                 chat to the current sub-channel\n"
         "  tell UID TEXT            chat to one user\n"
         "  broadcast CHANNEL VALUE TEXT\n"
         "                           a text broadcast to a channel, VALUE its permission flags\n"
         "  custom UID TEXT          a custom message to a user (0: everybody)\n"
         "  image URL                show an image url to the current sub-channel\n"
         "  cmd-invite VALUE LIST    invite users to a command communication\n"
         "  cmd-leave LIST           tell users the command communication ended\n"
         "  cmd-echo UID             tell a user of a command communication elsewhere\n"
         "  bvoice-start LIST        start broadcasting voice to the channels\n"
         "  bvoice-stop              stop broadcasting voice\n"
         "  password TEXT            check the channel password\n"
         "  guild-apply              apply to join the channel's guild\n"
         "  video start APPID [RATE] start the local video process of an app id (90052, 90058)\n"
         "  video recv|send APPID on|off\n"
         "                           the process receives or sends video, or stops\n"
         "  video stream APPID ID    the process names its own stream (ID as HIGH-LOW)\n"
         "  video jitter APPID N     the process asks for the audio jitter of N\n"
         "  video stats|refetch APPID\n"
         "                           the process sends its statistics, or asks for its proxies\n" +
         std::string(queueUsageText()) + adminUsageText() + serviceUsageText() +
         "  quit                     leave and exit\n";
}

namespace {

// Numbers separated by commas, at least one, none empty.
bool parseU32List(const std::string& text, std::vector<uint32_t>& out) {
  // out is emptied first; after a failure it holds the numbers read before the bad one.
  out.clear();
  size_t start = 0;
  while (true) {
    const size_t comma = text.find(',', start);
    // With no comma left the count is a huge number that substr cuts to the rest of the text. For
    // "7,9" the pieces are "7" and "9"; "7," and "7,,9" each give an empty piece, which parseU32
    // refuses.
    const std::optional<uint32_t> n = parseU32(text.substr(start, comma - start));
    if (!n)
      return false;
    out.push_back(*n);
    if (comma == std::string::npos)
      return true;
    start = comma + 1;
  }
}

}  // namespace

// One chain of verbs: the branches written out here check the word count before they touch a word,
// fill c and fall through to the end, where ok is set; a wrong line leaves through fail. Some
// checks come after c is partly filled, so its contents mean nothing without ok.
CommandResult parseCommand(const std::string& line) {
  CommandResult r;
  Command& c = r.command;
  const std::vector<std::string> w = splitWords(line);
  // Blank and comment lines succeed with c untouched, and readScript drops them by the kind kNone.
  // Only a '#' that starts the first word makes a comment, so "say #1" keeps its text.
  if (w.empty() || w[0][0] == '#') {
    r.ok = true;
    return r;
  }
  const std::string& verb = w[0];
  // Returns a copy of r with the error filled in and ok left alone, so a branch can leave in one
  // statement.
  auto fail = [&r](std::string why) {
    r.error = std::move(why);
    return r;
  };
  if (verb == "join") {
    if (w.size() < 2 || w.size() > 3)
      return fail("usage: join SID [SUBSID]");
    if (!isSidText(w[1]))
      return fail("join: bad sid \"" + w[1] + "\"");
    if (w.size() == 3 && !isSidText(w[2]))
      return fail("join: bad sub-channel \"" + w[2] + "\"");
    c.kind = Command::Kind::kJoin;
    // Ids stay text in Command; isSidText has shown that they are non-zero 32-bit numbers.
    c.sid = w[1];
    c.subSid = w.size() == 3 ? w[2] : std::string();
  } else if (verb == "leave") {
    if (w.size() != 1)
      return fail("usage: leave");
    c.kind = Command::Kind::kLeave;
  } else if (verb == "wait") {
    std::optional<uint32_t> ms;
    // The number is read inside the condition: || stops at a wrong word count, so w[1] is only
    // touched when it exists. Several branches below use the same pattern.
    if (w.size() != 2 || !(ms = parseU32(w[1])))
      return fail("usage: wait MS");
    c.kind = Command::Kind::kWait;
    c.ms = *ms;
  } else if (verb == "wait-for") {
    std::optional<uint32_t> ms;
    if (w.size() != 3 || !(ms = parseU32(w[2])))
      return fail("usage: wait-for EVENT TIMEOUT");
    if (!isEventPattern(w[1]))
      return fail("wait-for: bad event \"" + w[1] + "\" (NAME or NAME:CODE)");
    c.kind = Command::Kind::kWaitFor;
    c.event = w[1];
    c.ms = *ms;
  } else if (verb == "find") {
    if (w.size() < 2)
      return fail("usage: find ID | find NAME | find ID1 ID2 ID3 | find ID NAME");
    c.kind = Command::Kind::kFind;
    std::optional<uint32_t> ids[3];
    for (size_t i = 0; i < 3 && i + 1 < w.size(); ++i)
      ids[i] = parseU32(w[i + 1]);
    // The order of these cases decides: "find 1 2 3" searches three ids, "find 1 2" and "find 1 2
    // 3 4" an id with the names "2" and "2 3 4", "find 12" one id, and "find abc 5" the name "abc
    // 5".
    if (w.size() == 4 && ids[0] && ids[1] && ids[2]) {
      c.findKind = Command::FindKind::kByIds;
      for (size_t i = 0; i < 3; ++i)
        c.ids[i] = *ids[i];
    } else if (w.size() > 2 && ids[0]) {
      c.findKind = Command::FindKind::kByIdAndName;
      c.ids[0] = *ids[0];
      c.text = restOfLine(line, 2);
    } else if (w.size() == 2 && isDigits(w[1])) {
      c.findKind = Command::FindKind::kById;  // the module reads the text
      c.text = w[1];
    } else {
      // A first word of more than ten digits with others after it also ends up here, since
      // parseU32 refused it.
      c.findKind = Command::FindKind::kByName;
      c.text = restOfLine(line, 1);
    }
  } else if (verb == "find-cancel") {
    if (w.size() != 1)
      return fail("usage: find-cancel");
    c.kind = Command::Kind::kFindCancel;
  } else if (verb == "probes-refresh") {
    if (w.size() != 1)
      return fail("usage: probes-refresh");
    c.kind = Command::Kind::kProbesRefresh;
  } else if (verb == "info") {
    if (w.size() > 2 || (w.size() == 2 && !isSidText(w[1])))
      return fail("usage: info [CHANNEL]");
    c.kind = Command::Kind::kInfo;
    c.channel = w.size() == 2 ? w[1] : std::string();
  } else if (verb == "set-info") {
    if (w.size() < 4 || !isSidText(w[1]))
      return fail("usage: set-info CHANNEL name|bulletin|mic-mode VALUE");
    if (w[2] != "name" && w[2] != "bulletin" && w[2] != "mic-mode")
      return fail("set-info: unknown field \"" + w[2] + "\" (name, bulletin or mic-mode)");
    c.kind = Command::Kind::kSetInfo;
    c.channel = w[1];
    c.field = w[2];
    // The value is the rest of the line after the field, as typed.
    c.text = restOfLine(line, 3);
    // The other fields take free text, so only mic-mode is held to a single numeric word.
    if (c.field == "mic-mode" && (w.size() != 4 || !parseU32(w[3])))
      return fail("set-info: mic-mode needs a number");
  } else if (verb == "app") {
    std::optional<uint32_t> id;
    if (w.size() < 3 || !(id = parseU32(w[1])))
      return fail("usage: app ID TEXT");
    c.kind = Command::Kind::kApp;
    c.ids[0] = *id;
    c.text = restOfLine(line, 2);
  } else if (verb == "sim") {
    if (w.size() < 2)
      return fail("usage: sim COMMAND");
    c.kind = Command::Kind::kSim;
    c.text = restOfLine(line, 1);
  } else if (verb == "talk") {
    std::optional<uint32_t> ms;
    // Starts at the default so that the condition can test *codec in both cases: with two words it
    // is 2, with three the parse before it has succeeded.
    std::optional<uint32_t> codec = 2;
    if (w.size() < 2 || w.size() > 3 || !(ms = parseU32(w[1])) || *ms == 0 ||
        (w.size() == 3 && !(codec = parseU32(w[2]))) || *codec > 0xFFFF)
      return fail("usage: talk MS [CODEC] (MS from 1, CODEC from 0 to 65535)");
    c.kind = Command::Kind::kTalk;
    c.ms = *ms;
    c.codec = static_cast<int32_t>(*codec);
  } else if (verb == "audio") {
    if (w.size() != 2 || (w[1] != "on" && w[1] != "off"))
      return fail("usage: audio on|off");
    c.kind = Command::Kind::kAudio;
    c.on = w[1] == "on";
  } else if (verb == "voice") {
    if (w.size() != 1)
      return fail("usage: voice");
    c.kind = Command::Kind::kVoice;
  } else if (verb == "tree") {
    if (w.size() != 1)
      return fail("usage: tree");
    c.kind = Command::Kind::kTree;
  } else if (verb == "unfold") {
    if (w.size() != 2 || !isSidText(w[1]))
      return fail("usage: unfold CHANNEL");
    c.kind = Command::Kind::kUnfold;
    c.channel = w[1];
  } else if (verb == "say" || verb == "password") {
    if (w.size() < 2)
      return fail("usage: " + verb + " TEXT");
    c.kind = verb == "say" ? Command::Kind::kSay : Command::Kind::kPassword;
    c.text = restOfLine(line, 1);
  } else if (verb == "tell") {
    std::optional<uint32_t> uid;
    if (w.size() < 3 || !(uid = parseU32(w[1])))
      return fail("usage: tell UID TEXT");
    c.kind = Command::Kind::kTell;
    c.ids[0] = *uid;
    c.text = restOfLine(line, 2);
  } else if (verb == "broadcast") {
    std::optional<uint32_t> value;
    if (w.size() < 4 || !isSidText(w[1]) || !(value = parseU32(w[2])))
      return fail("usage: broadcast CHANNEL VALUE TEXT");
    c.kind = Command::Kind::kBroadcast;
    c.channel = w[1];
    // The value goes into ids[1], as for cmd-invite; ids[0] is not set.
    c.ids[1] = *value;
    c.text = restOfLine(line, 3);
  } else if (verb == "custom") {
    if (w.size() < 3)
      return fail("usage: custom UID TEXT (UID 0 for everybody)");
    c.kind = Command::Kind::kCustom;
    // The user is passed on as typed and is not checked as a number here.
    c.field = w[1];
    c.text = restOfLine(line, 2);
  } else if (verb == "image") {
    if (w.size() != 2)
      return fail("usage: image URL");
    c.kind = Command::Kind::kImage;
    c.text = w[1];
  } else if (verb == "cmd-invite" || verb == "cmd-leave" || verb == "bvoice-start") {
    const bool invite = verb == "cmd-invite";
    std::optional<uint32_t> value;
    // The list is the last word in all three forms, and cmd-invite has one word more for VALUE.
    // "cmd-invite 3 7,9" gives ids[1] = 3 and uids 7 and 9; a blank after the comma makes an extra
    // word and fails the count.
    if (w.size() != (invite ? 3u : 2u) || (invite && !(value = parseU32(w[1]))) ||
        !parseU32List(w.back(), c.uids))
      return fail(invite ? "usage: cmd-invite VALUE UID,UID..."
                         : "usage: " + verb +
                               (verb == "cmd-leave" ? " UID,UID..." : " CHANNEL,CHANNEL..."));
    c.kind = invite                ? Command::Kind::kCmdInvite
             : verb == "cmd-leave" ? Command::Kind::kCmdLeave
                                   : Command::Kind::kBroadcastVoiceStart;
    c.ids[1] = value.value_or(0);
  } else if (verb == "cmd-echo") {
    std::optional<uint32_t> uid;
    if (w.size() != 2 || !(uid = parseU32(w[1])))
      return fail("usage: cmd-echo UID");
    c.kind = Command::Kind::kCmdEcho;
    c.ids[0] = *uid;
  } else if (verb == "bvoice-stop" || verb == "guild-apply") {
    if (w.size() != 1)
      return fail("usage: " + verb);
    c.kind =
        verb == "bvoice-stop" ? Command::Kind::kBroadcastVoiceStop : Command::Kind::kGuildApply;
  } else if (isAdminVerb(verb)) {
    // The next three families have parsers that fill c directly. They are asked after the verbs
    // above, so a verb spelled the same there would never reach them.
    std::string why;
    if (!parseAdminCommand(line, w, c, why))
      return fail(why);
  } else if (isQueueVerb(verb)) {
    std::string why;
    if (!parseQueueCommand(w, c, why))
      return fail(why);
  } else if (isServiceVerb(verb)) {
    std::string why;
    if (!parseServiceCommand(w, line, c, why))
      return fail(why);
  } else if (verb == "video") {
    const char* usage =
        "usage: video start APPID [RATE] | video recv|send APPID on|off | video stream APPID ID "
        "| video jitter APPID N | video stats|refetch APPID";
    if (w.size() < 3)
      return fail(usage);
    const std::string& what = w[1];
    const std::optional<uint32_t> appId = parseU32(w[2]);
    if (!appId)
      return fail("video: bad app id \"" + w[2] + "\"");
    c.kind = Command::Kind::kVideo;
    c.field = what;
    c.ids[0] = *appId;
    if (what == "start" && (w.size() == 3 || w.size() == 4)) {
      if (w.size() == 4) {
        const std::optional<uint32_t> rate = parseU32(w[3]);
        if (!rate)
          return fail("video start: bad rate \"" + w[3] + "\"");
        c.value = *rate;
        // Tells an explicit rate, even 0, from one left out.
        c.hasValue = true;
      }
    } else if ((what == "recv" || what == "send") && w.size() == 4 &&
               (w[3] == "on" || w[3] == "off")) {
      c.value = w[3] == "on" ? 1 : 0;
      c.hasValue = true;
    } else if (what == "stream" && w.size() == 4) {
      // HIGH-LOW as the status line shows it, or one decimal number.
      const size_t dash = w[3].find('-');
      const std::optional<uint32_t> high = parseU32(w[3].substr(0, dash));
      // low is 0 without a dash only so that the check below passes; the value then comes from
      // high alone.
      const std::optional<uint32_t> low =
          dash == std::string::npos ? std::optional<uint32_t>(0) : parseU32(w[3].substr(dash + 1));
      if (!high || !low)
        return fail("video stream: bad stream id \"" + w[3] + "\" (HIGH-LOW)");
      // Widened to 64 bits before the shift, since shifting a 32-bit number by 32 is undefined.
      // "1-2" gives 4294967298, while a plain "5" stays 5 and does not become the high half.
      c.value = dash == std::string::npos ? *high : (uint64_t{*high} << 32) | *low;
      c.hasValue = true;
    } else if (what == "jitter" && w.size() == 4) {
      const std::optional<uint32_t> n = parseU32(w[3]);
      if (!n)
        return fail("video jitter: bad value \"" + w[3] + "\"");
      c.value = *n;
      c.hasValue = true;
    } else if (!((what == "stats" || what == "refetch") && w.size() == 3)) {
      // Reached by an unknown word and by a known one with the wrong words after it; stats and
      // refetch with just an app id pass without a value.
      return fail(usage);
    }
  } else if (verb == "status" || verb == "quit") {
    if (w.size() != 1)
      return fail("usage: " + verb);
    c.kind = verb == "status" ? Command::Kind::kStatus : Command::Kind::kQuit;
  } else {
    return fail("unknown command \"" + verb + "\"");
  }
  r.ok = true;
  return r;
}

}  // namespace sessionhost
