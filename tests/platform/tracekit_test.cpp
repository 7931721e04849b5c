// ctest-label: threaded
// Trace string table, level and recorder.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tracekit/perf.h"
#include "tracekit/perf_recorder.h"

namespace {

// Checks the trace library's string table, log level and recorder, which are process-wide state
// behind static Perf calls. Texts are registered first, and the ids that come back name the scopes
// in later records. The fixture resets the recorder before and after each test, which clears
// records, stubs and the level but keeps the string table. Tests therefore compare ids and table
// sizes relatively and assume no particular id.
class TracekitTest : public ::testing::Test {
 protected:
  void SetUp() override { Perf::ResetRecorder(); }
  void TearDown() override { Perf::ResetRecorder(); }
};

TEST_F(TracekitTest, SameTextGivesSameId) {
  const uint16_t join = Perf::AddToStrTable("protocol::session::SessionManager::join");
  const uint16_t empty = Perf::AddToStrTable("");
  std::string sameText = "protocol::session::SessionManager::join";  // another buffer
  EXPECT_NE(join, 0);
  EXPECT_NE(empty, 0) << "the empty extra text needs an id too";
  EXPECT_NE(join, empty);
  EXPECT_EQ(Perf::AddToStrTable(sameText.c_str()), join);
  EXPECT_EQ(Perf::AddToStrTable(""), empty);
  EXPECT_NE(Perf::AddToStrTable("protocol::session::SessionManager::joi"), join);
  EXPECT_EQ(Perf::StrTableText(join), sameText);
  EXPECT_EQ(Perf::StrTableText(empty), "");

  // Reset keeps the table: callers hold their ids for the life of the process.
  Perf::ResetRecorder();
  EXPECT_EQ(Perf::AddToStrTable(sameText.c_str()), join);
}

TEST_F(TracekitTest, NullTextHasNoId) {
  // The table may already hold texts from earlier tests, so only an unchanged size shows that null
  // added nothing.
  const size_t size = Perf::StrTableSize();
  EXPECT_EQ(Perf::AddToStrTable(nullptr), 0);
  EXPECT_EQ(Perf::StrTableSize(), size);
  EXPECT_EQ(Perf::StrTableText(0), "");
  EXPECT_EQ(Perf::StrTableText(0xFFFF), "");
}

TEST_F(TracekitTest, LevelDefaultsToZeroAndIsSettable) {
  EXPECT_EQ(Perf::GetPerfLogLevel(), 0u);
  Perf::SetPerfLogLevel(3);
  EXPECT_EQ(Perf::GetPerfLogLevel(), 3u);
  Perf::ResetRecorder();
  EXPECT_EQ(Perf::GetPerfLogLevel(), 0u);
}

TEST_F(TracekitTest, RecordsAndStubsKeepTheirOrderAndValues) {
  const uint16_t name = Perf::AddToStrTable("scope");
  Perf::Record(Perf::kRecordEnter, 1, name, 2);
  Perf::Record(Perf::kRecordLeave, 1, name, 2);
  std::string text = "joinChannelSound";
  Perf::Stub(2, text.c_str(), 0);
  text.assign("overwritten");  // the recorder keeps its own copy
  Perf::Stub(5, nullptr, -1);

  const auto traces = Perf::RecordedTraces();
  ASSERT_EQ(traces.size(), 2u);
  EXPECT_EQ(traces[0].type, Perf::kRecordEnter);
  EXPECT_EQ(traces[1].type, Perf::kRecordLeave);
  EXPECT_EQ(traces[0].level, 1u);
  EXPECT_EQ(traces[0].nameId, name);
  EXPECT_EQ(traces[0].extraId, 2);
  EXPECT_EQ(traces[0].thread, std::this_thread::get_id());

  const auto stubs = Perf::RecordedStubs();
  ASSERT_EQ(stubs.size(), 2u);
  EXPECT_EQ(stubs[0].kind, 2);
  EXPECT_EQ(stubs[0].text, "joinChannelSound");
  EXPECT_EQ(stubs[0].value, 0);
  // A null text is recorded as an empty one.
  EXPECT_EQ(stubs[1].text, "");
  EXPECT_EQ(stubs[1].value, -1);

  Perf::ResetRecorder();
  EXPECT_TRUE(Perf::RecordedTraces().empty());
  EXPECT_TRUE(Perf::RecordedStubs().empty());
}

// Several threads register the same texts and record scopes at once: every thread
// gets the same ids, nothing is lost, and each thread's marks keep their order.
TEST_F(TracekitTest, ConcurrentThreadsShareIdsAndLoseNoRecord) {
  constexpr int kThreads = 6;
  constexpr int kScopes = 2000;
  constexpr int kNames = 16;
  std::vector<std::vector<uint16_t>> ids(kThreads, std::vector<uint16_t>(kNames));
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      ready.fetch_add(1);
      // Spinning until all threads have started makes them race to register the same new texts.
      while (ready.load() < kThreads) {
      }
      // The temporary string is gone after each call, so the table cannot rely on the caller's
      // buffer.
      for (int n = 0; n < kNames; ++n)
        ids[t][n] = Perf::AddToStrTable(("threaded::scope" + std::to_string(n)).c_str());
      for (int i = 0; i < kScopes; ++i) {
        const uint16_t name = ids[t][i % kNames];
        // The extra id carries the thread index here, not a string id, so the merged trace can be
        // split by thread afterwards.
        Perf::Record(Perf::kRecordEnter, 1, name, static_cast<uint16_t>(t));
        Perf::GetPerfLogLevel();
        Perf::Record(Perf::kRecordLeave, 1, name, static_cast<uint16_t>(t));
      }
      Perf::Stub(t, "done", t);
    });
  }
  for (auto& th : threads)
    th.join();

  for (int t = 1; t < kThreads; ++t)
    EXPECT_EQ(ids[t], ids[0]) << "thread " << t;
  const auto traces = Perf::RecordedTraces();
  // 6 threads times 2000 scopes times 2 marks is 24000 records, which the recorder must hold
  // without dropping one.
  ASSERT_EQ(traces.size(), size_t{kThreads} * kScopes * 2);
  std::map<uint16_t, int> seen;  // per thread (extra id): marks seen so far
  for (const auto& r : traces) {
    int& n = seen[r.extraId];
    // Threads interleave freely, so only the order within one thread is checked. Even marks enter
    // and odd marks leave, and n / 2 is the scope index: mark 35 leaves scope 17, whose name index
    // is 17 % 16 = 1.
    const int expectedType = (n % 2 == 0) ? Perf::kRecordEnter : Perf::kRecordLeave;
    ASSERT_EQ(r.type, expectedType) << "thread " << r.extraId << " mark " << n;
    ASSERT_EQ(r.nameId, ids[0][(n / 2) % kNames]);
    ++n;
  }
  EXPECT_EQ(Perf::RecordedStubs().size(), size_t{kThreads});
  EXPECT_EQ(Perf::DroppedRecords(), 0u);
}

}  // namespace
