// ctest-label: threaded
#include "frame/log.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/clock.h"
#include "platform/os/message_loop.h"
#include "platform/os/text.h"

namespace {

namespace fs = std::filesystem;

// Size in bytes around which both ways of moving a file aside are tested. Reopening moves a file
// that has reached it, the periodic check only one that is larger, so a file of exactly 2048000
// bytes tells the two rules apart.
constexpr uint64_t kRotateSize = 2048000;
constexpr uint32_t kCheckIntervalMs = 1800000;
// Pattern for the time in the layout of the C library's ctime. The day may start with a blank, so
// both " 5" and "15" match. It has no anchors, which lets the tests join it with the text before
// and after.
const char kTime[] =
    R"([A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-3][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4})";

// Reads in binary mode, so an offset found in the text is a byte offset in the file. A file that
// cannot be opened gives an empty string, not a failure.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> readLines(const std::string& path) {
  std::vector<std::string> lines;
  std::istringstream in(readFile(path));
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

int countLinesStartingWith(const std::string& path, const std::string& start) {
  int n = 0;
  // rfind with position 0 tries the start of the line alone, so the same words further along do
  // not count.
  for (const std::string& line : readLines(path))
    n += line.rfind(start, 0) == 0 ? 1 : 0;
  return n;
}

// regex_match must cover the whole line, so text left over at either end makes the match fail.
bool matches(const std::string& line, const std::string& pattern) {
  return std::regex_match(line, std::regex(pattern));
}

// Runs the log in a temporary folder, with the host at "/opt/chat client/".
class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/log_test_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    logtest::setFolders(root_ + "/appdata", "/opt/chat client/");
    logtest::reset();
    // The folder the log is expected to create: the host folder with slashes and the blank turned
    // into underscores. Only the root exists so far, so opening the log must make the rest.
    dir_ = root_ + "/appdata/brellin/ovra4.0/_opt_chat_client_/";
  }

  void TearDown() override {
    // The order matters: the log is reset first, then the folders are cleared, and work still
    // queued on this thread's loop runs before the folder tree is deleted.
    logtest::reset();
    logtest::setFolders("", "");
    os::MessageLoop::current().pumpPending();
    fs::remove_all(root_);
  }

  std::string path(const std::string& name) const { return dir_ + name; }

  // Writes a file of exactly `size` bytes at the given log file name.
  void writeFileOfSize(const std::string& name, uint64_t size) {
    fs::create_directories(dir_);
    std::ofstream out(path(name), std::ios::binary | std::ios::trunc);
    // The filler has no newline, so what the log appends next begins at byte `size`, in the middle
    // of a text line.
    out << std::string(size, 'z');
  }

  // Grows the open log file to exactly `size` bytes, as other lines would.
  void growFileTo(const std::string& name, uint64_t size) {
    const uint64_t now = fs::file_size(path(name));
    // Keeps the unsigned subtraction below from wrapping to a huge number when the file is already
    // larger.
    ASSERT_LE(now, size);
    std::ofstream out(path(name), std::ios::binary | std::ios::app);
    out << std::string(size - now, 'z');
  }

  // Starts the log afresh in a folder of exactly `bytes` bytes (no component above 200).
  void useFolderOfLength(size_t bytes) {
    const std::string tail = "/brellin/ovra4.0/_opt_chat_client_/";
    std::string appData = root_ + "/appdata";
    ASSERT_GE(bytes, appData.size() + tail.size());
    // What the padding has to add. With a root of 20 bytes the path starts at 28 and the tail
    // takes 35, so a folder of 402 bytes needs 339 more, added as components of 200 and 139 bytes,
    // slash included.
    size_t missing = bytes - appData.size() - tail.size();
    while (missing > 0) {
      const size_t part = std::min<size_t>(missing, 200);
      // A single byte left cannot become a component, because a slash alone would name nothing. It
      // lengthens the last name instead, and the loop is done.
      if (part == 1) {
        appData += 'x';
        break;
      }
      appData += "/" + std::string(part - 1, 'p');
      missing -= part;
    }
    logtest::setFolders(appData, "/opt/chat client/");
    logtest::reset();
    dir_ = appData + tail;
    ASSERT_EQ(getLogDir(), dir_);
    ASSERT_EQ(dir_.size(), bytes);
  }

  std::string root_;
  // The expected log folder with its trailing slash. useFolderOfLength replaces it, so path() must
  // be called after that.
  std::string dir_;
};

TEST_F(LogTest, FirstLineOpensTheLogAndStartsTheSizeCheck) {
  WriteLog(kLogInfo, "Session sid %u has joined!", 42u);
  EXPECT_EQ(logtest::currentFileName(), path("protocol.log"));
  EXPECT_EQ(logtest::oldFileName(), path("protocol.old.log"));
  ASSERT_NE(logtest::limiterTimerId(), 0u);
  const std::vector<std::string> lines = readLines(path("protocol.log"));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(matches(lines[0], std::string("program start: ") + kTime)) << lines[0];
  EXPECT_TRUE(matches(lines[1], std::string("LogLimiter start: ") + kTime +
                                    " Tid:" + std::to_string(logtest::limiterTimerId())))
      << lines[1];
  EXPECT_TRUE(matches(lines[2], std::string(kTime) + ":info  - Session sid 42 has joined!"))
      << lines[2];
}

TEST_F(LogTest, EachLevelHasItsPrefixAndLevelZeroWritesNothing) {
  WriteLog(kLogInfo, "start");
  // Taken after a first line, since opening the log writes lines of its own that would hide
  // whether the debug line was dropped.
  const std::string before = readFile(path("protocol.log"));
  WriteLog(kLogDebug, "hidden %d", 1);
  EXPECT_EQ(readFile(path("protocol.log")), before);

  const struct {
    int level;
    const char* prefix;
  } cases[] = {
      {kLogInfo, "info  - "},
      {kLogWarn, "WARN  - "},
      {kLogError, "ERROR - "},
      {kLogReport, "      - "},
  };
  for (const auto& c : cases) {
    WriteLog(c.level, "level %d", c.level);
    const std::vector<std::string> lines = readLines(path("protocol.log"));
    EXPECT_TRUE(matches(lines.back(),
                        std::string(kTime) + ":" + c.prefix + "level " + std::to_string(c.level)))
        << lines.back();
  }
}

TEST_F(LogTest, LongMessageIsCutTo4095Bytes) {
  std::string message;
  // Byte n of the message is the digit n % 10, so a lost or shifted byte shows in the comparison.
  // The last byte kept, number 4094, is a 4.
  for (int i = 0; message.size() < 5000; ++i)
    message += std::to_string(i % 10);
  message.resize(5000);
  WriteLog(kLogInfo, "%s", message.c_str());
  const std::string line = readLines(path("protocol.log")).back();
  const std::string::size_type start = line.find("info  - ");
  ASSERT_NE(start, std::string::npos);
  // The 8 skips "info  - ". The limit counts the message alone: the time and the prefix come on
  // top of its 4095 bytes.
  EXPECT_EQ(line.substr(start + 8), message.substr(0, 4095));
}

TEST_F(LogTest, JoiningTwiceWithTheSameSuffixReopensOnce) {
  WriteLog(kLogInfo, "before join");
  reopenLog(u"alice");
  WriteLog(kLogInfo, "first join");
  reopenLog(u"alice");
  WriteLog(kLogInfo, "second join");

  EXPECT_EQ(logtest::currentFileName(), path("protocol.alice.log"));
  EXPECT_EQ(logtest::oldFileName(), path("protocol.alice.old.log"));
  const std::string user = path("protocol.alice.log");
  EXPECT_EQ(countLinesStartingWith(user, "log reopened: "), 1);
  const std::vector<std::string> lines = readLines(user);
  // One reopen line and the two messages. The program start line is not repeated here; it went to
  // the start file.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(matches(lines[0], std::string("log reopened: ") + kTime)) << lines[0];
  EXPECT_NE(lines[2].find("second join"), std::string::npos);
  // The start file keeps only what was written before the join.
  EXPECT_EQ(readFile(path("protocol.log")).find("first join"), std::string::npos);
}

TEST_F(LogTest, MissingPerUserFileIsCreatedAndAnExistingOneIsAppendedTo) {
  WriteLog(kLogInfo, "start");
  reopenLog(u"bob");
  EXPECT_EQ(countLinesStartingWith(path("protocol.bob.log"), "Failed to backup"), 0);
  EXPECT_FALSE(fs::exists(path("protocol.bob.old.log")));

  // One byte short of the threshold: the file stays in place and the reopen line is appended at
  // byte 2047999, right after the filler.
  writeFileOfSize("protocol.carol.log", kRotateSize - 1);
  reopenLog(u"carol");
  EXPECT_FALSE(fs::exists(path("protocol.carol.old.log")));
  const std::string text = readFile(path("protocol.carol.log"));
  EXPECT_EQ(text.substr(0, kRotateSize - 1), std::string(kRotateSize - 1, 'z'));
  EXPECT_EQ(text.find("log reopened: "), kRotateSize - 1);
}

TEST_F(LogTest, ReopenMovesAFileOfTheThresholdSizeAside) {
  WriteLog(kLogInfo, "start");
  writeFileOfSize("protocol.dave.log", kRotateSize);
  // An older backup is in the way. The size checked below shows that it is replaced: 2048000
  // bytes, neither 10 nor the sum of both.
  writeFileOfSize("protocol.dave.old.log", 10);
  reopenLog(u"dave");
  EXPECT_EQ(fs::file_size(path("protocol.dave.old.log")), kRotateSize);
  const std::vector<std::string> lines = readLines(path("protocol.dave.log"));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(matches(lines[0], std::string("log reopened: ") + kTime)) << lines[0];
}

TEST_F(LogTest, FailedBackupIsReportedInTheFreshFile) {
  WriteLog(kLogInfo, "start");
  writeFileOfSize("protocol.erin.log", kRotateSize);
  // A folder that is not empty at the old name can neither be deleted nor replaced.
  fs::create_directories(path("protocol.erin.old.log/keep"));
  reopenLog(u"erin");
  WriteLog(kLogInfo, "goes on");
  const std::vector<std::string> lines = readLines(path("protocol.erin.log"));
  ASSERT_EQ(lines.size(), 3u);
  // The exact match also shows that the filler is gone: when this move fails, the file is emptied
  // and written on under its own name, with the failure reported ahead of the reopen line.
  EXPECT_EQ(lines[0], "Failed to backup the old log file:" + path("protocol.erin.log"));
  EXPECT_TRUE(matches(lines[1], std::string("log reopened: ") + kTime)) << lines[1];
  EXPECT_NE(lines[2].find("goes on"), std::string::npos);
}

// The periodic check moves the file only when it is strictly above the threshold.
TEST_F(LogTest, SizeCheckRotatesOnlyAboveTheThreshold) {
  // Must exist before the first line is written, because that line starts the timer which this
  // clock drives.
  os::ManualClock clock;
  WriteLog(kLogInfo, "start");
  reopenLog(u"frank");
  const std::string cur = path("protocol.frank.log");
  const std::string old = path("protocol.frank.old.log");

  growFileTo("protocol.frank.log", kRotateSize);
  clock.advance(kCheckIntervalMs - 1);
  EXPECT_EQ(countLinesStartingWith(cur, "Timer!!!!"), 0);
  clock.advance(1);
  const std::string text = readFile(cur);
  const std::string::size_type timer = text.find("Timer!!!!");
  ASSERT_EQ(timer, kRotateSize);  // written after what the file held, nothing moved
  // The line gives the time, the current name, two blanks, the old name and the size. The size is
  // measured before the line is written, so it is 2048000 though the file is longer afterwards.
  EXPECT_TRUE(matches(text.substr(timer), std::string("Timer!!!!") + kTime + cur + "  " + old +
                                              "Size:" + std::to_string(kRotateSize) + "\n"))
      << text.substr(timer);
  EXPECT_FALSE(fs::exists(old));

  // One byte more is moved aside by the next check, with the check's line in the moved file.
  reopenLog(u"gus");
  const std::string gus = path("protocol.gus.log");
  const std::string gusOld = path("protocol.gus.old.log");
  growFileTo("protocol.gus.log", kRotateSize + 1);
  // The timer repeats and is not tied to a file: one interval after the first check it looks at
  // the file of the new user.
  clock.advance(kCheckIntervalMs);
  ASSERT_TRUE(fs::exists(gusOld));
  const std::string moved = readFile(gusOld);
  EXPECT_EQ(moved.find("Timer!!!!"), kRotateSize + 1);
  EXPECT_NE(moved.find("Size:" + std::to_string(kRotateSize + 1)), std::string::npos);
  const std::vector<std::string> lines = readLines(gus);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(matches(lines[0], std::string("log rotated: ") + kTime)) << lines[0];

  WriteLog(kLogInfo, "after rotation");
  EXPECT_NE(readFile(gus).find("after rotation"), std::string::npos);
}

TEST_F(LogTest, SuffixCannotLeaveTheLogFolder) {
  WriteLog(kLogInfo, "start");
  // Slash, backslash and NUL become underscores one for one, and dots stay. "../../escape" thus
  // turns into ".._.._escape", which after "protocol." is a plain file name. The NUL case passes
  // its length, 8, because the string would otherwise end at the NUL.
  const struct {
    std::u16string suffix;
    std::string name;
  } cases[] = {
      {u"../../escape", "protocol..._.._escape.log"},
      {u"/etc/x", "protocol._etc_x.log"},
      {u"a\\b", "protocol.a_b.log"},
      {std::u16string(u"nul\0byte", 8), "protocol.nul_byte.log"},
      {u"Zo\u00eb @home:1", "protocol.Zo\xc3\xab @home:1.log"},  // other characters are kept
  };
  for (const auto& c : cases) {
    reopenLog(c.suffix);
    EXPECT_EQ(logtest::currentFileName(), path(c.name));
    EXPECT_TRUE(fs::exists(path(c.name))) << c.name;
  }
  EXPECT_FALSE(fs::exists(root_ + "/appdata/brellin/escape.log"));
  EXPECT_EQ(logFileSuffix(u"a/b\\c"), "a_b_c");
}

// The suffix is cut so that "protocol.<suffix>.old.log" stays within 255 bytes, never inside
// a character, and the lines go on in the per-user file.
TEST_F(LogTest, LongSuffixIsCutAtACharacterSoTheFileNameFits) {
  WriteLog(kLogInfo, "start");
  // "protocol." takes 9 bytes and ".old.log" 8, which leaves 255 - 17 = 238 for the suffix. A
  // character that would end at byte 239 is dropped whole, so 236 letters and a three-byte
  // character keep 236. Each case has its own letter, as a repeated suffix would not reopen the
  // log.
  const struct {
    const char* name;
    std::string suffix;  // UTF-8
    std::string kept;
  } cases[] = {
      {"at the limit", std::string(238, 'a'), std::string(238, 'a')},
      {"one byte over", std::string(239, 'b'), std::string(238, 'b')},
      {"far over", std::string(1000, 'c'), std::string(238, 'c')},
      {"two bytes ending at the limit", std::string(236, 'd') + "\xc3\xa9",
       std::string(236, 'd') + "\xc3\xa9"},
      {"two bytes across the limit", std::string(237, 'e') + "\xc3\xa9", std::string(237, 'e')},
      {"three bytes across the limit", std::string(236, 'f') + "\xe2\x82\xac",
       std::string(236, 'f')},
      {"four bytes across the limit", std::string(235, 'g') + "\xf0\x9f\x98\x80",
       std::string(235, 'g')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reopenLog(os::utf8ToWide(c.suffix));
    WriteLog(kLogInfo, "after %s", c.name);
    const std::string cur = path("protocol." + c.kept + ".log");
    EXPECT_EQ(logtest::currentFileName(), cur);
    EXPECT_EQ(logtest::oldFileName(), path("protocol." + c.kept + ".old.log"));
    EXPECT_LE(fs::path(logtest::oldFileName()).filename().string().size(), 255u);
    EXPECT_NE(readFile(cur).find(std::string("after ") + c.name), std::string::npos);
  }
}

// With a long folder the name buffer (519 bytes) leaves the suffix less room: both names stay
// whole.
TEST_F(LogTest, LongFolderLeavesTheSuffixWhatFitsInTheNameBuffer) {
  // The room is 519 minus the folder and the 17 bytes of fixed text. A folder of 402 leaves 100,
  // so 99 letters and a two-byte character keep 99. A folder of 502 leaves 0: the suffix vanishes
  // and the file is "protocol..log".
  const struct {
    size_t folder;
    std::string suffix;
    std::string kept;
  } cases[] = {
      {402, std::string(100, 'a'), std::string(100, 'a')},
      {402, std::string(150, 'b'), std::string(100, 'b')},
      {402, std::string(99, 'c') + "\xc3\xa9", std::string(99, 'c')},
      {502, "alice", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.suffix);
    useFolderOfLength(c.folder);
    WriteLog(kLogInfo, "start");
    reopenLog(os::utf8ToWide(c.suffix));
    WriteLog(kLogInfo, "goes on");
    EXPECT_EQ(logtest::currentFileName(), path("protocol." + c.kept + ".log"));
    EXPECT_EQ(logtest::oldFileName(), path("protocol." + c.kept + ".old.log"));
    EXPECT_LE(logtest::oldFileName().size(), 519u);
    EXPECT_NE(readFile(path("protocol." + c.kept + ".log")).find("goes on"), std::string::npos);
  }
}

// A folder so long that the current and the old name are cut to the same text: neither the
// reopen nor the size check deletes or moves the file; it is kept and written on.
TEST_F(LogTest, NamesCutToOneTextNeverMoveTheFileOntoItself) {
  os::ManualClock clock;
  useFolderOfLength(509);  // 509 + "protocol.." = 519 bytes for both per-user names
  WriteLog(kLogInfo, "start");
  const std::string name = path("protocol..");
  writeFileOfSize("protocol..", kRotateSize);
  reopenLog(u"alice");
  ASSERT_EQ(logtest::currentFileName(), name);
  ASSERT_EQ(logtest::oldFileName(), name);
  const std::string failed = "Failed to backup the old log file:" + name + "\n";
  std::string text = readFile(name);
  EXPECT_EQ(text.substr(0, kRotateSize), std::string(kRotateSize, 'z'));
  // The failure line follows the filler, so here the file was appended to. In the test where a
  // folder blocks the old name, the file was emptied instead.
  EXPECT_EQ(text.find(failed), kRotateSize);
  EXPECT_NE(text.find("log reopened: "), std::string::npos);

  // The appended lines have taken the file above the threshold, so the check tries to move it as
  // well.
  clock.advance(kCheckIntervalMs);
  WriteLog(kLogInfo, "after the check");
  text = readFile(name);
  EXPECT_EQ(text.substr(0, kRotateSize), std::string(kRotateSize, 'z'));
  const std::string::size_type timer = text.find("Timer!!!!");
  ASSERT_NE(timer, std::string::npos);
  // Searching from the check's line on leaves out the failure the reopen reported, so this is a
  // second one.
  EXPECT_NE(text.find(failed, timer), std::string::npos);
  EXPECT_NE(text.find("after the check", timer), std::string::npos);
}

TEST_F(LogTest, FolderIsBuiltFromTheFlattenedHostFolder) {
  EXPECT_EQ(flattenPath("/opt/chat client/"), "_opt_chat_client_");
  EXPECT_EQ(flattenPath("C:\\Apps\\Chat Client\\"), "C__Apps_Chat_Client_");
  EXPECT_EQ(getLogDir(), dir_);
}

TEST_F(LogTest, LinesAreLostSilentlyWhenTheFolderCannotBeCreated) {
  // The unnamed stream closes at the end of the statement, so a regular file stands there before
  // the log tries to create a folder below it.
  std::ofstream(root_ + "/blocker") << "a file where the folder should be";
  logtest::setFolders(root_ + "/blocker", "/opt/");
  WriteLog(kLogInfo, "lost");
  reopenLog(u"gina");
  WriteLog(kLogInfo, "lost too");
  EXPECT_FALSE(logtest::isOpen());
}

TEST_F(LogTest, ConcurrentLinesStayWhole) {
  // Opens the file from one thread, so the threads below compete over lines and not over the
  // opening.
  WriteLog(kLogInfo, "start");
  constexpr int kThreads = 4;
  constexpr int kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i)
        WriteLog(kLogWarn, "thread %d line %d end", t, i);
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  int whole = 0;
  for (const std::string& line : readLines(path("protocol.log"))) {
    // Skips the opening lines. A line that holds the marker but is mixed with another fails the
    // pattern, and one whose marker was torn is missing from the total of 800.
    if (line.find("WARN  - thread") == std::string::npos)
      continue;
    EXPECT_TRUE(matches(line, std::string(kTime) + ":WARN  - thread [0-3] line [0-9]+ end"))
        << line;
    ++whole;
  }
  EXPECT_EQ(whole, kThreads * kLines);
}

// At process exit the size check's end line comes first, then the program's.
TEST_F(LogTest, ExitWritesTheEndLines) {
  GTEST_FLAG_SET(death_test_style, "fast");  // the child shares this fixture's folder
  // The block runs in a child process, since exit would end the test program. The end lines are
  // written during the cleanup that exit performs.
  EXPECT_EXIT(
      {
        WriteLog(kLogInfo, "last line");
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  const std::vector<std::string> lines = readLines(path("protocol.log"));
  ASSERT_GE(lines.size(), 3u);
  // The timer lived in the child and its id is unknown here, so any number not starting with 0 is
  // accepted.
  EXPECT_TRUE(
      matches(lines[lines.size() - 2], std::string("LogLimiter end:") + kTime + " Tid:[1-9][0-9]*"))
      << lines[lines.size() - 2];
  EXPECT_TRUE(matches(lines.back(), std::string("program end:") + kTime)) << lines.back();
}

}  // namespace
