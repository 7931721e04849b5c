#include <gtest/gtest.h>
#include <zlib.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "frame/perf_scope.h"
#include "frame/zip.h"
#include "tracekit/perf_recorder.h"

namespace {

// ---- trace scopes -------------------------------------------------------------------------

class PerfScopeTest : public ::testing::Test {
 protected:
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

TEST_F(PerfScopeTest, RecordsNothingWhileTracingIsOff) {
  static const PerfFuncIds ids("protocol::test::Traced::off");
  { PerfScope scope(1, ids); }
  EXPECT_TRUE(Perf::RecordedTraces().empty());
}

TEST_F(PerfScopeTest, RecordsEnterAndLeaveAlsoWhenTheBodyThrows) {
  static const PerfFuncIds ids("protocol::test::Traced::on");
  Perf::SetPerfLogLevel(1);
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
    PerfScope scope(1, ids);
    Perf::SetPerfLogLevel(2);  // tracing switched on while the body runs
  }
  const std::vector<Perf::TraceRecord> records = Perf::RecordedTraces();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].type, Perf::kRecordLeave);
}

// ---- expansion of compressed strings ------------------------------------------------------

std::string zipped(const std::string& plain) {
  uLongf size = compressBound(plain.size());
  std::string out(size, '\0');
  EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                      reinterpret_cast<const Bytef*>(plain.data()), plain.size(), 9),
            Z_OK);
  out.resize(size);
  return out;
}

TEST(UnZipStringTest, ExpandsToTheLengthZlibReports) {
  const std::string plain = "channel information: " + std::string(300, 'x') + " end";
  const std::string z = zipped(plain);
  EXPECT_EQ(UnZipString(z, plain.size()), plain);
  EXPECT_EQ(UnZipString(z, plain.size() + 1000), plain);  // a larger claim gives the real bytes
}

TEST(UnZipStringTest, FailuresGiveAnEmptyString) {
  const std::string plain(500, 'q');
  const std::string z = zipped(plain);
  const struct {
    const char* what;
    std::string input;
    uint64_t expected;
  } cases[] = {
      {"empty input", std::string(), 100},
      {"expected length one byte too small", z, plain.size() - 1},
      {"expected length 0", z, 0},
      {"not zlib data", std::string("this is not deflate"), 100},
      {"truncated stream", z.substr(0, z.size() / 2), plain.size()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(UnZipString(c.input, c.expected), "") << c.what;
  }
}

TEST(UnZipStringTest, RoomIsCappedByTheInputSizeAndAbsoluteLimit) {
  EXPECT_EQ(unzipCapacity(10, 50), 50u);
  EXPECT_EQ(unzipCapacity(10, 0xFFFFFFFFu), 10 * 1032u + 64);
  EXPECT_EQ(unzipCapacity(1u << 20, 1ull << 40), 64u * 1024 * 1024);
  EXPECT_EQ(unzipCapacity(0, 1000), 64u);
}

// A small input that claims a huge length never gets that room; it still expands when its
// real content fits what deflate can produce from it.
TEST(UnZipStringTest, ClaimedLengthOfABombIsNotAllocated) {
  const std::string plain(8u << 20, '\0');
  const std::string z = zipped(plain);
  ASSERT_LT(z.size(), 16u * 1024);
  EXPECT_EQ(UnZipString(z, 0xFFFFFFFFu), plain);
  EXPECT_EQ(UnZipString(z, 1ull << 50), plain);
}

TEST(UnZipStringTest, ExpansionBeyondTheAbsoluteLimitFails) {
  const std::string plain((64u << 20) + 1, '\0');
  const std::string z = zipped(plain);
  EXPECT_EQ(UnZipString(z, plain.size()), "");
}

}  // namespace
