/*
 * Exercises the small helpers of the frame code: trace scopes, expansion of zlib strings, text
 * conversions and item keys, and path functions. Most cases compare return values with fixed
 * expected ones. The trace recorder and the log are shared by the whole process, so two fixtures
 * reset them before and after each of their tests. The zip failures return just an empty string,
 * so their cause is read back from the last line of a log kept in a temporary folder.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "frame/log.h"
#include "frame/path_helpers.h"
#include "frame/perf_scope.h"
#include "frame/text_helpers.h"
#include "frame/zip.h"
#include "platform/os/message_loop.h"
#include "tracekit/perf_recorder.h"

namespace {

// ---- trace scopes -------------------------------------------------------------------------

class PerfScopeTest : public ::testing::Test {
 protected:
  // The tests below count records from zero and expect tracing to start switched off, so nothing
  // may carry over from one to the next.
  void SetUp() override { Perf::ResetRecorder(); }
  void TearDown() override { Perf::ResetRecorder(); }
};

TEST_F(PerfScopeTest, RegistersTheNamesOnce) {
  const PerfFuncIds ids("protocol::test::Traced::run");
  EXPECT_EQ(Perf::StrTableText(ids.nameId), "protocol::test::Traced::run");
  EXPECT_EQ(Perf::StrTableText(ids.extraId), "");
  const PerfFuncIds again("protocol::test::Traced::run");
  EXPECT_EQ(again.nameId, ids.nameId);
}

// The scope sits in its own block so that it has already closed when the records are read: neither
// its enter nor its leave may show up.
TEST_F(PerfScopeTest, RecordsNothingWhileTracingIsOff) {
  static const PerfFuncIds ids("protocol::test::Traced::off");
  { PerfScope scope(1, ids); }
  EXPECT_TRUE(Perf::RecordedTraces().empty());
}

TEST_F(PerfScopeTest, RecordsEnterAndLeaveAlsoWhenTheBodyThrows) {
  static const PerfFuncIds ids("protocol::test::Traced::on");
  Perf::SetPerfLogLevel(1);
  // Unwinding destroys the scope before the macro catches the exception, so the leave record is
  // there when the records are read.
  EXPECT_THROW(
      {
        PerfScope scope(1, ids);
        throw std::runtime_error("body failed");
      },
      std::runtime_error);
  const std::vector<Perf::TraceRecord> records = Perf::RecordedTraces();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].type, Perf::kRecordEnter);
  EXPECT_EQ(records[1].type, Perf::kRecordLeave);
  for (const Perf::TraceRecord& r : records) {
    EXPECT_EQ(r.level, 1u);
    EXPECT_EQ(r.nameId, ids.nameId);
    EXPECT_EQ(r.extraId, ids.extraId);
  }
}

TEST_F(PerfScopeTest, AsksTheLevelAgainWhenTheScopeCloses) {
  static const PerfFuncIds ids("protocol::test::Traced::switched");
  {
    // Opened while tracing is off, so no enter is written. At the closing brace level 2 covers
    // this level 1 scope and the leave is written: a leave can stand in the records without its
    // enter.
    PerfScope scope(1, ids);
    Perf::SetPerfLogLevel(2);  // tracing switched on while the body runs
  }
  const std::vector<Perf::TraceRecord> records = Perf::RecordedTraces();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].type, Perf::kRecordLeave);
}

// ---- expansion of compressed strings ------------------------------------------------------

std::string zipped(const std::string& plain) {
  // compressBound gives the worst case. compress2 then lowers size to the bytes really written,
  // and without the resize below the stream would carry trailing zero bytes.
  uLongf size = compressBound(plain.size());
  std::string out(size, '\0');
  EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                      reinterpret_cast<const Bytef*>(plain.data()), plain.size(), 9),
            Z_OK);
  out.resize(size);
  return out;
}

// Runs the log in a temporary folder so that the lines can be read back.
class UnZipStringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // An array, not a pointer to a literal: mkdtemp writes the final name over the X's.
    char pattern[] = "/tmp/helpers_test_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    logtest::setFolders(root_, "/host/");
    logtest::reset();
    WriteLog(kLogInfo, "start");
  }
  void TearDown() override {
    // The log is reset and pointed away from root_, and work still queued on this thread's loop is
    // run, before the folder is deleted.
    logtest::reset();
    logtest::setFolders("", "");
    os::MessageLoop::current().pumpPending();
    std::filesystem::remove_all(root_);
  }

  std::string lastLogLine() {
    std::ifstream in(logtest::currentFileName());
    std::string line;
    std::string last;
    while (std::getline(in, line))
      last = line;
    return last;
  }
  // The part of the last line after the level prefix.
  std::string lastMessage() {
    const std::string line = lastLogLine();
    // The prefix is 8 characters long, counting both spaces before the dash. A line without it
    // comes back whole, so a failed comparison shows what was logged.
    const std::string::size_type at = line.find("info  - ");
    return at == std::string::npos ? line : line.substr(at + 8);
  }

  std::string root_;
};

TEST_F(UnZipStringTest, ExpandsToTheLengthZlibReports) {
  const std::string plain = "channel information: " + std::string(300, 'x') + " end";
  const std::string z = zipped(plain);
  EXPECT_EQ(UnZipString(z, plain.size()), plain);
  EXPECT_EQ(UnZipString(z, plain.size() + 1000), plain);  // a larger claim gives the real bytes
}

TEST_F(UnZipStringTest, FailuresGiveAnEmptyString) {
  const std::string plain(500, 'q');
  const std::string z = zipped(plain);
  const struct {
    const char* what;
    std::string input;
    uint64_t expected;
    const char* line;
  } cases[] = {
      {"empty input", std::string(), 100, "UnZipString:len = 0"},
      {"expected length one byte too small", z, plain.size() - 1, "UnZip error, errorCode -5"},
      {"not zlib data", std::string("this is not deflate"), 100, "UnZip error, errorCode -3"},
      {"truncated stream", z.substr(0, z.size() / 2), plain.size(), "UnZip error, errorCode -3"},
  };
  // The code tells what ran out or broke: 499 bytes of room for 500 gives -5 (Z_BUF_ERROR), while
  // foreign or cut-off input gives -3 (Z_DATA_ERROR).
  for (const auto& c : cases) {
    EXPECT_EQ(UnZipString(c.input, c.expected), "") << c.what;
    EXPECT_EQ(lastMessage(), c.line) << c.what;
  }
}

TEST_F(UnZipStringTest, RoomIsCappedByTheInputSizeAndAbsoluteLimit) {
  // The room is the smallest of the claim, 1032 times the input plus 64, and 64 MiB. Ten input
  // bytes allow 10384, so a claim of 50 stands and a huge one is cut to 10384; empty input leaves
  // 64.
  EXPECT_EQ(unzipCapacity(10, 50), 50u);
  EXPECT_EQ(unzipCapacity(10, 0xFFFFFFFFu), 10 * 1032u + 64);
  EXPECT_EQ(unzipCapacity(1u << 20, 1ull << 40), 64u * 1024 * 1024);
  EXPECT_EQ(unzipCapacity(0, 1000), 64u);
}

// A small input that claims a huge length never gets that room; it still expands when its
// real content fits what deflate can produce from it.
TEST_F(UnZipStringTest, ClaimedLengthOfABombIsNotAllocated) {
  const std::string plain(8u << 20, '\0');
  const std::string z = zipped(plain);
  // Under 16 KiB of input keeps the room below 17 MiB whatever is claimed, yet the 8 MiB of
  // content still fit.
  ASSERT_LT(z.size(), 16u * 1024);
  EXPECT_EQ(UnZipString(z, 0xFFFFFFFFu), plain);
  // The low 32 bits of this claim are zero, so a length narrowed on the way would leave no room.
  EXPECT_EQ(UnZipString(z, 1ull << 50), plain);
}

TEST_F(UnZipStringTest, ExpansionBeyondTheAbsoluteLimitFails) {
  // One byte more than the limit: even a truthful claim fails.
  const std::string plain((64u << 20) + 1, '\0');
  const std::string z = zipped(plain);
  EXPECT_EQ(UnZipString(z, plain.size()), "");
  EXPECT_EQ(lastMessage(), "UnZip error, errorCode -5");
}

// ---- text conversions and key texts --------------------------------------------------------

TEST(TextHelpersTest, ConversionsStopAtTheTerminator) {
  EXPECT_EQ(StringToWString("Gr\xc3\xbc\xc3\x9f", kCodePageUtf8), u"Gr\u00fc\u00df");
  // The explicit length keeps the zero inside the argument; a plain literal would already end
  // there and prove nothing.
  EXPECT_EQ(StringToWString(std::string("ab\0cd", 5), kCodePageAnsi), u"ab");
  EXPECT_EQ(StringToWString("", kCodePageUtf8), u"");
  EXPECT_EQ(WCharToString(u"\u4f60\u597d", kCodePageUtf8), "\xe4\xbd\xa0\xe5\xa5\xbd");
  EXPECT_EQ(WCharToString(nullptr, kCodePageUtf8), "");
  EXPECT_EQ(WStringToString(std::u16string(u"ab\0cd", 5), kCodePageUtf8), "ab");
  const std::u16string longText(300, u'\u00e9');  // beyond any small buffer
  // Two bytes for each of the 300 letters: the ANSI code page also writes UTF-8 here.
  EXPECT_EQ(WStringToString(longText, kCodePageAnsi).size(), 600u);
  EXPECT_EQ(UIntToWString(0), u"0");
  EXPECT_EQ(UIntToWString(4294967295u), u"4294967295");
}

TEST(TextHelpersTest, FormatItemKey) {
  const struct {
    uint32_t id;
    int32_t kind;
    std::u16string key;
  } cases[] = {
      {1234, kItemUser, u"1234_@U"},
      {1234, kItemSubChannel, u"1234_@S"},
      {1234, kItemKindF, u"1234_@F"},
      {1234, kItemKindG, u"1234_@G"},
      {1234, kItemNumber, u"1234"},
      {1234, kItemNone, u""},
      {1234, 6, u""},
      {1234, -1, u""},
      {0, kItemUser, u""},
      {0xFFFFFFFFu, kItemUser, u""},
      {0xFFFFFFFFu, kItemNumber, u""},
      {3000000000u, kItemSubChannel, u"3000000000_@S"},  // unsigned digits
      {0x80000000u, kItemKindF, u"-2147483648_@F"},      // signed
      {3000000000u, kItemNumber, u"-1294967296"},
  };
  // Ids 0 and 0xFFFFFFFF and unknown kinds have no key. Signedness depends on the kind: 3000000000
  // stays as it is for a sub channel, but as a plain number becomes 3000000000 - 4294967296 =
  // -1294967296.
  for (const auto& c : cases) {
    EXPECT_EQ(formatItemKey(c.id, c.kind), c.key) << c.id << " kind " << c.kind;
  }
  struct Item {
    uint32_t id;
    int32_t kind;
  };
  // The overload accepts a type local to this test, so it needs nothing but the members id and
  // kind.
  EXPECT_EQ(formatItemKey(Item{77, kItemUser}), u"77_@U");
}

TEST(TextHelpersTest, FormatUserKey) {
  // Unlike formatItemKey, id 0 just loses its digits and keeps the suffix, and the largest id is
  // an ordinary one.
  EXPECT_EQ(formatUserKey(0), u"_@U");
  EXPECT_EQ(formatUserKey(9), u"9_@U");
  EXPECT_EQ(formatUserKey(4294967295u), u"4294967295_@U");
}

// ---- paths --------------------------------------------------------------------------------

TEST(PathHelpersTest, GetPathDirKeepsTheFinalSeparator) {
  const struct {
    std::u16string path;
    std::u16string dir;
  } cases[] = {
      {u"/opt/chat/client", u"/opt/chat/"},
      {u"/opt/chat/", u"/opt/chat/"},
      {u"/client", u"/"},
      {u"/", u"/"},
      {u"client", u""},
      {u"", u""},
      {u"rel/dir/file.fbg", u"rel/dir/"},
  };
  // The result runs up to and including the last slash, so a file name can be appended directly;
  // without a slash it is empty.
  for (const auto& c : cases) {
    EXPECT_EQ(GetPathDir(c.path), c.dir) << std::string(c.path.begin(), c.path.end());
  }
}

TEST(PathHelpersTest, IsFileExist) {
  char pattern[] = "/tmp/path_test_XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  // The name is created as UTF-8 bytes and looked up as UTF-16, which covers the conversion of the
  // path.
  std::ofstream(dir + "/marker \xc3\xa9.fbg") << "x";
  const std::u16string wideDir(dir.begin(), dir.end());
  EXPECT_TRUE(IsFileExist(wideDir + u"/marker \u00e9.fbg"));
  // A folder counts as existing too.
  EXPECT_TRUE(IsFileExist(wideDir));
  EXPECT_FALSE(IsFileExist(wideDir + u"/missing.fbg"));
  // The marker file would match this pattern, so false shows that the star is taken literally.
  EXPECT_FALSE(IsFileExist(wideDir + u"/*.fbg"));  // no wildcards
  EXPECT_FALSE(IsFileExist(static_cast<const char16_t*>(nullptr)));
  std::filesystem::remove_all(dir);
}

}  // namespace
