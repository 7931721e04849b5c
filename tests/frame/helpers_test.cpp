#include <gtest/gtest.h>
#include <zlib.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "frame/perf_scope.h"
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

}  // namespace
