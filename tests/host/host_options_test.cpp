// The command line of sessionhost and its commands.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/options.h"

namespace {

using sessionhost::Command;
using sessionhost::parseCommand;
using sessionhost::parseOptions;

// Gives argument lists to parseOptions and single lines to parseCommand, and compares the filled
// structs or the error texts. Both return ok, an error and the parsed value, and the value is
// looked at only where ok is expected. Most cases sit in tables, where a row is one input and its
// outcome; the tests after the tables check which field each argument lands in. Numbers are tried
// at their limits and beside them.
TEST(HostOptions, EveryOptionIsRead) {
  const auto r = parseOptions({"--login", "127.0.0.1:4000", "--uid", "42", "--sid", "12345",
                               "--script", "s.txt", "--events", "e.jsonl", "--module", "m.so",
                               "--sim-log", "--host-dir", "/tmp/h"});
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_TRUE(r.options.login.has_value());
  EXPECT_EQ(r.options.login->host, "127.0.0.1");
  EXPECT_EQ(r.options.login->port, 4000);
  EXPECT_EQ(r.options.login->ipv4, 0x0100007Fu);  // network byte order
  EXPECT_EQ(r.options.uid, 42u);
  EXPECT_EQ(r.options.sid, 12345u);
  EXPECT_EQ(r.options.scriptPath, "s.txt");
  EXPECT_EQ(r.options.eventsPath, "e.jsonl");
  EXPECT_EQ(r.options.modulePath, "m.so");
  EXPECT_TRUE(r.options.simLog);

  // The word after --sim-arg is its value even though it starts with dashes itself. The option may
  // be repeated, and the order is kept. There is no --login here, as the two together are refused.
  const auto sim = parseOptions({"--sim-arg", "--channel=room.txt", "--sim-arg", "--zip"});
  ASSERT_TRUE(sim.ok) << sim.error;
  EXPECT_EQ(sim.options.simArgs, (std::vector<std::string>{"--channel=room.txt", "--zip"}));
  EXPECT_EQ(r.options.hostDir, "/tmp/h");

  const auto isp = parseOptions(
      {"--isp-test", "1=127.0.0.20", "--isp-test", "7=127.0.0.21", "--isp-port", "5300"});
  ASSERT_TRUE(isp.ok) << isp.error;
  EXPECT_EQ(isp.options.ispTests,
            (std::vector<std::pair<uint32_t, uint32_t>>{{1, 0x1400007Fu}, {7, 0x1500007Fu}}));
  EXPECT_EQ(isp.options.ispPort, 5300);
}

TEST(HostOptions, DefaultsStartTheSimulatorWithoutAJoin) {
  const auto r = parseOptions({});
  ASSERT_TRUE(r.ok);
  // With no --login there is no server address, and with no --sid there is no channel to join;
  // both stay empty instead of holding a zero.
  EXPECT_FALSE(r.options.login.has_value());
  EXPECT_FALSE(r.options.sid.has_value());
  EXPECT_EQ(r.options.uid, sessionhost::kDefaultUid);
  EXPECT_FALSE(r.options.simLog);
  // localhost is accepted as a name, while example.org is refused in the table below.
  EXPECT_TRUE(parseOptions({"--login", "localhost:1"}).ok);
}

TEST(HostOptions, BadOptionsSayWhatIsWrong) {
  struct Case {
    std::vector<std::string> args;
    const char* inError;
  };
  // The edges in this table: an empty value counts as a missing one, 0 is no valid uid or port,
  // 4294967296 is one above the 32-bit maximum and 65536 one above the highest port. Numbers must
  // fill the whole word, so " 42" and "8x" fail. An ISP test needs a dotted address; even
  // localhost is refused there. --sim-arg must look like an option, and it conflicts with --login.
  const std::vector<Case> cases = {
      {{"--bogus"}, "unknown option \"--bogus\""},
      {{"join"}, "unknown option \"join\""},
      {{"--uid"}, "--uid needs a value"},
      {{"--login", ""}, "--login needs a value"},
      {{"--uid", "abc"}, "--uid: expected a number"},
      {{"--uid", "0"}, "--uid: expected a number"},
      {{"--uid", "-5"}, "--uid: expected a number"},
      {{"--sid", "4294967296"}, "--sid: expected a number"},
      {{"--sid", " 42"}, "--sid: expected a number"},
      {{"--login", "127.0.0.1"}, "expected HOST:PORT"},
      {{"--login", ":80"}, "expected HOST:PORT"},
      {{"--login", "127.0.0.1:"}, "expected HOST:PORT"},
      {{"--login", "127.0.0.1:0"}, "bad port"},
      {{"--login", "127.0.0.1:65536"}, "bad port"},
      {{"--login", "127.0.0.1:8x"}, "bad port"},
      {{"--login", "example.org:80"}, "bad host \"example.org\""},
      {{"--login", "::1:80"}, "bad host"},
      {{"--sim-arg", "channel.txt"}, "--sim-arg: expected a simulator option"},
      {{"--sim-arg"}, "--sim-arg needs a value"},
      {{"--login", "127.0.0.1:80", "--sim-arg", "--zip"}, "--sim-arg is for the built-in"},
      {{"--isp-test", "127.0.0.20"}, "--isp-test: expected ID=A.B.C.D"},
      {{"--isp-test", "x=127.0.0.20"}, "--isp-test: expected ID=A.B.C.D"},
      {{"--isp-test", "1=localhost"}, "--isp-test: expected ID=A.B.C.D"},
      {{"--isp-port", "0"}, "--isp-port: expected a port"},
      {{"--isp-port", "65536"}, "--isp-port: expected a port"},
  };
  for (const Case& c : cases) {
    const auto r = parseOptions(c.args);
    // The first argument names the case in a failure message, so each row needs at least one.
    EXPECT_FALSE(r.ok) << c.args[0];
    // Only a fragment is compared, so the text around it may change without touching the table.
    EXPECT_NE(r.error.find(c.inError), std::string::npos) << r.error;
  }
}

TEST(HostCommands, CommandsAndTheirErrors) {
  // kind counts only when ok is true; the kNone in failing rows just fills the field. In passing
  // rows kNone is a real result: an empty line or a comment parses and does nothing.
  struct Case {
    const char* line;
    bool ok;
    Command::Kind kind;
  };
  // Most commands have a passing row and rows with a word too few, a word too many or a word of
  // the wrong type. Several words share one kind: the queue and chorus commands all give kQueue.
  // Words joined by a hyphen are commands of their own, so "find-cancel" is not a find with a
  // text. Limits appear here too: "talk 0" is refused and so is codec 65536, one above the 16-bit
  // maximum. Number lists allow no empty entry, so "1,,3" and "1," fail.
  const std::vector<Case> cases = {
      {"", true, Command::Kind::kNone},
      {"   # a comment", true, Command::Kind::kNone},
      {"join 12345", true, Command::Kind::kJoin},
      {"  join 12345 77  ", true, Command::Kind::kJoin},
      {"join", false, Command::Kind::kNone},
      {"join 0", false, Command::Kind::kNone},
      {"join abc", false, Command::Kind::kNone},
      {"join 1 2 3", false, Command::Kind::kNone},
      {"join 1 x", false, Command::Kind::kNone},
      {"leave", true, Command::Kind::kLeave},
      {"leave now", false, Command::Kind::kNone},
      {"wait 250", true, Command::Kind::kWait},
      {"wait", false, Command::Kind::kNone},
      {"wait -1", false, Command::Kind::kNone},
      {"wait-for onLoggedIn 5000", true, Command::Kind::kWaitFor},
      {"wait-for onState:5 100", true, Command::Kind::kWaitFor},
      {"wait-for onError:-1 100", true, Command::Kind::kWaitFor},
      {"wait-for onState:x 100", false, Command::Kind::kNone},
      {"wait-for :5 100", false, Command::Kind::kNone},
      {"wait-for onLoggedIn", false, Command::Kind::kNone},
      {"find 501", true, Command::Kind::kFind},
      {"find", false, Command::Kind::kNone},
      {"find-cancel", true, Command::Kind::kFindCancel},
      {"find-cancel 1", false, Command::Kind::kNone},
      {"status", true, Command::Kind::kStatus},
      {"probes-refresh", true, Command::Kind::kProbesRefresh},
      {"probes-refresh now", false, Command::Kind::kNone},
      {"info", true, Command::Kind::kInfo},
      {"info 12346", true, Command::Kind::kInfo},
      {"info x", false, Command::Kind::kNone},
      {"info 1 2", false, Command::Kind::kNone},
      {"set-info 12346 bulletin Hello", true, Command::Kind::kSetInfo},
      {"set-info 12346 mic-mode 2", true, Command::Kind::kSetInfo},
      {"set-info 12346 mic-mode two", false, Command::Kind::kNone},
      {"set-info 12346 colour red", false, Command::Kind::kNone},
      {"set-info 12346 name", false, Command::Kind::kNone},
      {"set-info x name y", false, Command::Kind::kNone},
      {"queue", true, Command::Kind::kQueue},
      {"queue 1", false, Command::Kind::kNone},
      {"queue-join", true, Command::Kind::kQueue},
      {"queue-kick 7", true, Command::Kind::kQueue},
      {"queue-kick", false, Command::Kind::kNone},
      {"queue-kick seven", false, Command::Kind::kNone},
      {"queue-mute on", true, Command::Kind::kQueue},
      {"queue-mute maybe", false, Command::Kind::kNone},
      {"queue-move 7 up", true, Command::Kind::kQueue},
      {"queue-move 7", false, Command::Kind::kNone},
      {"chorus-answer 7 yes", true, Command::Kind::kQueue},
      {"chorus-answer 7 on", false, Command::Kind::kNone},
      {"chorus-set 7 off", true, Command::Kind::kQueue},
      {"tree", true, Command::Kind::kTree},
      {"tree 12346", false, Command::Kind::kNone},
      {"unfold 12346", true, Command::Kind::kUnfold},
      {"unfold", false, Command::Kind::kNone},
      {"unfold big", false, Command::Kind::kNone},
      {"quit", true, Command::Kind::kQuit},
      {"quit 1", false, Command::Kind::kNone},
      {"app 7001 hello there", true, Command::Kind::kApp},
      {"app 7001", false, Command::Kind::kNone},
      {"app x hello", false, Command::Kind::kNone},
      {"sim media A kill", true, Command::Kind::kSim},
      {"sim", false, Command::Kind::kNone},
      {"video start 90052", true, Command::Kind::kVideo},
      {"video start 90052 300", true, Command::Kind::kVideo},
      {"video start 90052 fast", false, Command::Kind::kNone},
      {"video recv 90052 on", true, Command::Kind::kVideo},
      {"video send 90052 maybe", false, Command::Kind::kNone},
      {"video stream 90052 7-1", true, Command::Kind::kVideo},
      {"video stream 90052 7-x", false, Command::Kind::kNone},
      {"video jitter 90052 7", true, Command::Kind::kVideo},
      {"video stats 90052", true, Command::Kind::kVideo},
      {"video refetch 90052 1", false, Command::Kind::kNone},
      {"video start", false, Command::Kind::kNone},
      {"video fly 90052", false, Command::Kind::kNone},
      {"dance", false, Command::Kind::kNone},
      {"talk 1000", true, Command::Kind::kTalk},
      {"talk 1000 5", true, Command::Kind::kTalk},
      {"talk", false, Command::Kind::kNone},
      {"talk 0", false, Command::Kind::kNone},
      {"talk 1000 65536", false, Command::Kind::kNone},
      {"talk 1000 2 3", false, Command::Kind::kNone},
      {"audio on", true, Command::Kind::kAudio},
      {"audio off", true, Command::Kind::kAudio},
      {"audio", false, Command::Kind::kNone},
      {"audio maybe", false, Command::Kind::kNone},
      {"voice", true, Command::Kind::kVoice},
      {"voice all", false, Command::Kind::kNone},
      {"say hello", true, Command::Kind::kSay},
      {"say", false, Command::Kind::kNone},
      {"tell 2001 psst", true, Command::Kind::kTell},
      {"tell x psst", false, Command::Kind::kNone},
      {"tell 2001", false, Command::Kind::kNone},
      {"broadcast 12346 1 hear", true, Command::Kind::kBroadcast},
      {"broadcast 12346 x hear", false, Command::Kind::kNone},
      {"broadcast x 1 hear", false, Command::Kind::kNone},
      {"custom 0 hi", true, Command::Kind::kCustom},
      {"custom abc hi", true, Command::Kind::kCustom},  // the module says whether it is a uid
      {"custom 0", false, Command::Kind::kNone},
      {"image http://127.0.0.1/a.png", true, Command::Kind::kImage},
      {"image a b", false, Command::Kind::kNone},
      {"cmd-invite 5 1,2,3", true, Command::Kind::kCmdInvite},
      {"cmd-invite 5 1,,3", false, Command::Kind::kNone},
      {"cmd-invite 1,2", false, Command::Kind::kNone},
      {"cmd-leave 1,2", true, Command::Kind::kCmdLeave},
      {"cmd-leave 1,", false, Command::Kind::kNone},
      {"cmd-echo 7", true, Command::Kind::kCmdEcho},
      {"cmd-echo 7,8", false, Command::Kind::kNone},
      {"bvoice-start 12346,12347", true, Command::Kind::kBroadcastVoiceStart},
      {"bvoice-start", false, Command::Kind::kNone},
      {"bvoice-stop", true, Command::Kind::kBroadcastVoiceStop},
      {"bvoice-stop now", false, Command::Kind::kNone},
      {"password open sesame", true, Command::Kind::kPassword},
      {"password", false, Command::Kind::kNone},
      {"guild-apply", true, Command::Kind::kGuildApply},
      {"guild-apply now", false, Command::Kind::kNone},
  };
  for (const Case& c : cases) {
    const auto r = parseCommand(c.line);
    EXPECT_EQ(r.ok, c.ok) << c.line;
    // A failing line must explain itself, but the wording is left open here.
    if (c.ok) {
      EXPECT_EQ(r.command.kind, c.kind) << c.line;
    } else {
      EXPECT_FALSE(r.error.empty()) << c.line;
    }
  }
}

TEST(HostCommands, CommandArguments) {
  // Channel numbers stay text in the command, although the parser has already refused words that
  // are no numbers.
  auto join = parseCommand("join 12345 77").command;
  EXPECT_EQ(join.sid, "12345");
  EXPECT_EQ(join.subSid, "77");
  auto waitFor = parseCommand("wait-for onState:5 3000").command;
  EXPECT_EQ(waitFor.event, "onState:5");
  EXPECT_EQ(waitFor.ms, 3000u);
  // A free text runs from its first character to the end of the line: spaces and the carriage
  // return at the end go, the double space inside stays.
  auto find = parseCommand("find  my  channel \r").command;
  EXPECT_EQ(find.text, "my  channel");
  auto info = parseCommand("info 77").command;
  EXPECT_EQ(info.channel, "77");
  // An omitted channel is an empty text, which tells it apart from a given one.
  EXPECT_EQ(parseCommand("info").command.channel, "");
  // The text begins with the field's own name on purpose: only the first "bulletin" is the field,
  // the second belongs to the text.
  auto set = parseCommand("set-info 77 bulletin  bulletin  of the day \r").command;
  EXPECT_EQ(set.channel, "77");
  EXPECT_EQ(set.field, "bulletin");
  EXPECT_EQ(set.text, "bulletin  of the day");
  auto sim = parseCommand("  sim  style   double \r").command;
  EXPECT_EQ(sim.text, "style   double");
  // Without a second word the codec is 2.
  auto talk = parseCommand("talk 1500").command;
  EXPECT_EQ(talk.ms, 1500u);
  EXPECT_EQ(talk.codec, 2);
  EXPECT_EQ(parseCommand("talk 100 22").command.codec, 22);
  EXPECT_FALSE(parseCommand("audio off").command.on);
  EXPECT_TRUE(parseCommand("audio on").command.on);
  auto tell = parseCommand("tell 2001  two  words").command;
  EXPECT_EQ(tell.ids[0], 2001u);
  EXPECT_EQ(tell.text, "two  words");
  // The channel is kept as text, and the number goes into the second id slot, not the first.
  auto broadcast = parseCommand("broadcast 77 18 all of you").command;
  EXPECT_EQ(broadcast.channel, "77");
  EXPECT_EQ(broadcast.ids[1], 18u);
  EXPECT_EQ(broadcast.text, "all of you");
  // The first word is kept as text, because it does not have to be a number.
  auto custom = parseCommand("custom 5 a b").command;
  EXPECT_EQ(custom.field, "5");
  EXPECT_EQ(custom.text, "a b");
  // The channel goes into the second id slot and the comma list into uids: 9 in ids[1], 4 and 5 in
  // uids.
  auto invite = parseCommand("cmd-invite 9 4,5").command;
  EXPECT_EQ(invite.ids[1], 9u);
  EXPECT_EQ(invite.uids, (std::vector<uint32_t>{4, 5}));
  // The largest 32-bit number is still a valid uid. The command word itself is kept in field,
  // since the queue commands share one kind.
  auto move = parseCommand("queue-move 4294967295 down").command;
  EXPECT_EQ(move.field, "queue-move");
  EXPECT_EQ(move.ids[0], 4294967295u);
  EXPECT_EQ(move.text, "down");
  // A wrong word count is answered with the usage of that command.
  EXPECT_EQ(parseCommand("queue-move 7").error, "usage: queue-move UID up|down");
  auto stream = parseCommand("video stream 90052 7-1").command;
  EXPECT_EQ(stream.field, "stream");
  EXPECT_EQ(stream.ids[0], 90052u);
  // The two halves of 7-1 share one 64-bit value, the first in the upper 32 bits: 7 * 4294967296 +
  // 1 = 30064771073.
  EXPECT_EQ(stream.value, (uint64_t{7} << 32) | 1);
  auto start = parseCommand("video start 90058").command;
  // hasValue tells an omitted number from a given 0, which value alone could not.
  EXPECT_FALSE(start.hasValue);
  // off is stored as the value 0.
  EXPECT_EQ(parseCommand("video recv 90052 off").command.value, 0u);
}

// Which search a find line makes, and its fields.
TEST(HostCommands, FindKindsAndTheirFields) {
  using Kind = Command::FindKind;
  // Slots the search does not use must be 0, and text must be empty when three ids are given.
  struct Case {
    const char* line;
    Kind kind;
    std::string text;
    uint32_t id1, id2, id3;
  };
  // The number of words and their type decide the kind. A single word of digits is an id, kept as
  // text without a range check. Exactly three numbers are three ids. Otherwise a first word that
  // fits 32 bits is an id and the rest is a name: "1 2 3 4" gives id 1 and the name "2 3 4".
  // 99999999999 does not fit, so with a word after it the whole line is a name.
  const Case cases[] = {
      {"find 501", Kind::kById, "501", 0, 0, 0},
      {"find 0", Kind::kById, "0", 0, 0, 0},
      {"find 99999999999", Kind::kById, "99999999999", 0, 0, 0},  // the module refuses it
      {"find lounge", Kind::kByName, "lounge", 0, 0, 0},
      {"find ind", Kind::kByName, "ind", 0, 0, 0},
      {"find 501x", Kind::kByName, "501x", 0, 0, 0},
      {"find 1 2 3", Kind::kByIds, "", 1, 2, 3},
      {"find 1 2 3 4", Kind::kByIdAndName, "2 3 4", 1, 0, 0},
      {"find 1 2 x", Kind::kByIdAndName, "2 x", 1, 0, 0},
      {"find 7  Jazz  corner ", Kind::kByIdAndName, "Jazz  corner", 7, 0, 0},
      {"find 99999999999 x", Kind::kByName, "99999999999 x", 0, 0, 0},
  };
  for (const Case& c : cases) {
    const auto r = parseCommand(c.line);
    // ASSERT stops at the first line that does not parse, as its fields would mean nothing.
    ASSERT_TRUE(r.ok) << c.line << ": " << r.error;
    EXPECT_EQ(r.command.kind, Command::Kind::kFind) << c.line;
    EXPECT_EQ(r.command.findKind, c.kind) << c.line;
    EXPECT_EQ(r.command.text, c.text) << c.line;
    EXPECT_EQ(r.command.ids[0], c.id1) << c.line;
    EXPECT_EQ(r.command.ids[1], c.id2) << c.line;
    EXPECT_EQ(r.command.ids[2], c.id3) << c.line;
  }
}

}  // namespace

// The administration commands as one table: the fields each fills, or its usage when the words
// do not fit.
TEST(HostCommands, AdministrationCommands) {
  // The ids in a row stand in slot order, and an empty pair of braces makes all three 0. on is
  // true in rows without an on or off word, because that is the command's default.
  struct Case {
    const char* line;
    const char* error;  // empty: parsed
    uint32_t ids[3];
    const char* text;
    const char* channel;
    bool on;
  };
  // Slots keep their role across commands: the user comes first, a channel second, and minutes, a
  // role or a target third. So direct-kick, which has no channel, leaves the second slot 0 and
  // puts its minutes in the third, as kick does, and move fills only the second. may is different:
  // its number takes the first slot, and its two other words are kept as text without a check. The
  // reason of a kick may be missing; its minutes may not.
  const std::vector<Case> cases = {
      {"may 16 2001 12346", "", {16, 0, 0}, "2001", "12346", true},
      {"may 59 2001_@U x", "", {59, 0, 0}, "2001_@U", "x", true},
      {"may 16 2001", "usage: may OP UIDTEXT CHANNELTEXT", {}, "", "", true},
      {"may x 1 2", "usage: may OP UIDTEXT CHANNELTEXT", {}, "", "", true},
      {"kick 7 12346 5  too  loud ", "", {7, 12346, 5}, "too  loud", "", true},
      {"kick 7 12346 5", "", {7, 12346, 5}, "", "", true},
      {"kick 7 12346", "usage: kick UID CHANNEL MINUTES REASON", {}, "", "", true},
      {"direct-kick 7 4294967295 bye", "", {7, 0, 4294967295u}, "bye", "", true},
      {"direct-kick 7 -1 bye", "usage: direct-kick UID MINUTES REASON", {}, "", "", true},
      {"drag 7 12346 12347", "", {7, 12346, 12347}, "", "", true},
      {"drag 7 12346", "usage: drag UID FROM TO", {}, "", "", true},
      {"move 12347", "", {0, 12347, 0}, "", "", true},
      {"move", "usage: move TO", {}, "", "", true},
      {"mute-text 7 off", "", {7, 0, 0}, "", "", false},
      {"mute-voice 7 on", "", {7, 0, 0}, "", "", true},
      {"mute-voice 7 yes", "usage: mute-voice UID on|off", {}, "", "", true},
      {"all-text 12346 off", "", {0, 12346, 0}, "", "", false},
      {"channel-text 12346 3", "", {0, 12346, 3}, "", "", true},
      {"role 7 12345 200", "", {7, 12345, 200}, "", "", true},
      {"role 7 12345", "usage: role UID CHANNEL ROLE", {}, "", "", true},
      {"ignore-text 7 on", "", {7, 0, 0}, "", "", true},
      {"ignore-voice 7 off extra", "usage: ignore-voice UID on|off", {}, "", "", true},
      {"nick", "usage: nick NICK SIGN", {}, "", "", true},
  };
  for (const Case& c : cases) {
    const auto r = parseCommand(c.line);
    // The whole text is compared, so a changed usage line has to be changed here too. For rows
    // that parse, the error must be empty.
    EXPECT_EQ(r.error, c.error) << c.line;
    // The other columns of a usage row are only fillers and are not compared.
    if (c.error[0] != '\0')
      continue;
    EXPECT_EQ(r.command.kind, Command::Kind::kAdmin) << c.line;
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(r.command.ids[i], c.ids[i]) << c.line << " id " << i;
    EXPECT_EQ(r.command.text, c.text) << c.line;
    EXPECT_EQ(r.command.channel, c.channel) << c.line;
    // Also compared for commands without a switch, so the default true is checked as well.
    EXPECT_EQ(r.command.on, c.on) << c.line;
  }
  // The first word is the nick and the rest is the sign. The later "bee" and the inner double
  // space belong to the sign; the space at the end does not.
  const auto nick = parseCommand("nick bee  a busy  bee ").command;
  EXPECT_EQ(nick.text, "bee");
  EXPECT_EQ(nick.sign, "a busy  bee");
  // The sign may be left out, unlike the nick, whose absence gives the usage in the table above.
  EXPECT_EQ(parseCommand("nick bee").command.sign, "");
}
