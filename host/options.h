// The command line of sessionhost and the commands it takes from a script or standard input.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sessionhost {

inline constexpr uint32_t kDefaultUid = 1000;

// A login server address: an IPv4 address in dotted form (or "localhost") and a port.
struct HostPort {
  std::string host;
  uint32_t ipv4 = 0;  // network byte order
  uint16_t port = 0;
};

struct HostOptions {
  std::optional<HostPort> login;  // none: start the built-in simulator
  uint32_t uid = kDefaultUid;
  std::optional<uint32_t> sid;  // joined at start when given
  std::string scriptPath;       // empty: commands come from standard input
  std::string eventsPath;       // empty: no event file
  std::string modulePath;       // empty: the default module path
  std::string hostDir;          // empty: the executable's folder is the host folder
  bool simLog = false;          // print what the built-in simulator does
  // Options for the built-in simulator, each "--name" or "--name=value" as proxysim takes them.
  std::vector<std::string> simArgs;
  // The user's ISP test addresses, (ISP id, IPv4 address in network byte order), set before any
  // join; none given: the built-in simulator's responders.
  std::vector<std::pair<uint32_t, uint32_t>> ispTests;
  // The port the module sends its ISP probes to; none: the built-in simulator's, else the
  // module's own.
  std::optional<uint16_t> ispPort;
  bool quiet = false;  // print only errors and the last status
  // Load runs only: the clock of the module, its timers and the loop run this many times as fast.
  uint32_t clockRate = 1;
  bool help = false;
};

// The fastest clock --clock-rate takes.
inline constexpr uint32_t kMaxClockRate = 1000;

struct ParseResult {
  bool ok = false;
  std::string error;  // why parsing failed, for "sessionhost: <error>"
  HostOptions options;
};

// Parses the arguments after the program name.
ParseResult parseOptions(const std::vector<std::string>& args);

// "HOST:PORT" with a dotted IPv4 address or "localhost" and a port from 1 to 65535.
std::optional<HostPort> parseHostPort(const std::string& text, std::string& error);

// A whole unsigned decimal number that fits 32 bits (no sign, no blanks).
std::optional<uint32_t> parseU32(const std::string& text);

// The line from its word `index` on (words cut at blanks), without trailing blanks.
std::string restOfLine(const std::string& line, size_t index);
// The blank-separated words of a line.
std::vector<std::string> splitWords(const std::string& line);

// The usage text printed for --help and after an option error.
std::string usageText();

// One command of a script or of standard input.
struct Command {
  enum class Kind {
    kNone,
    kJoin,
    kLeave,
    kWait,
    kWaitFor,
    kStatus,
    kFind,
    kFindCancel,
    kProbesRefresh,
    kInfo,
    kSetInfo,
    kSim,
    kQueue,
    kAdmin,
    kTalk,
    kAudio,
    kVoice,
    kTree,
    kUnfold,
    // Text and messages on the joined channel.
    kSay,
    kTell,
    kBroadcast,
    kCustom,
    kImage,
    kCmdInvite,
    kCmdLeave,
    kCmdEcho,
    kBroadcastVoiceStart,
    kBroadcastVoiceStop,
    kPassword,
    kGuildApply,
    kQuit,
    kApp,
    kVideo,
    // The service side and the guild (service, invite, icons, settle, sync-role).
    kService
  };
  // The directory searches of `find`.
  enum class FindKind { kById, kByName, kByIds, kByIdAndName };
  Kind kind = Kind::kNone;  // kNone: an empty line or a comment
  std::string sid;          // join: the sid text; leave: empty for every channel
  std::string subSid;       // join: empty for none
  uint32_t ms = 0;          // wait, wait-for: milliseconds
  std::string event;        // wait-for: event name, optionally ":code"
  FindKind findKind = FindKind::kById;
  // find: the id text (by id) or the name; set-info: the value; sim: the command; app: the data
  std::string text;
  std::string channel;          // info, set-info: the channel id (info: empty for the current one)
  std::string field;            // set-info: name, bulletin or mic-mode; queue: the verb
  uint32_t ids[3] = {0, 0, 0};  // find: the three ids, or the id searched with a name; app: the id
  int32_t codec = 2;            // talk: the codec of the frames
  bool on = true;               // audio: attach (true) or detach the audio sink
  // say, tell, broadcast, custom, password: the text; image: the url. tell, cmd-echo: the uid
  // in ids[0]; broadcast, cmd-invite: the value in ids[1]; broadcast: the channel text in
  // `channel`; custom: the uid text in `field`.
  std::vector<uint32_t> uids;  // cmd-invite, cmd-leave: the users; bvoice-start: the channels
  // video: field is start, recv, send, stream, jitter, stats or refetch; ids[0] the app id;
  // value the rate (start, when hasValue), 1/0 (recv, send), the stream id or the jitter value.
  uint64_t value = 0;
  bool hasValue = false;
  // Administration (kAdmin): the verb in `field`; uid, channel and the third number (minutes,
  // type, role, the target) in ids; may: the op in ids[0] and the uid and channel texts in
  // `text` and `channel`; kick, direct-kick: the reason in `text`; nick: the nick in `text`
  // and the sign in `sign`; switches: on.
  std::string sign;
};

struct CommandResult {
  bool ok = false;
  std::string error;
  Command command;
};

// Parses one line. Blank lines and lines starting with '#' are kNone.
CommandResult parseCommand(const std::string& line);

}  // namespace sessionhost
