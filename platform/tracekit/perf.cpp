// Trace recorder: the string table and the list of marks, each behind its own lock.
#include <atomic>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "tracekit/perf.h"
#include "tracekit/perf_recorder.h"

namespace Perf {
namespace {

// Ids are 16-bit and 0 is "no id".
constexpr size_t kMaxStrTableTexts = 0xFFFF;

struct StrTable {
  std::mutex lock;
  std::unordered_map<std::string, uint16_t> ids;  // guarded by lock
  std::vector<std::string> texts;                 // guarded by lock; texts[id - 1]
};

// Read on every trace scope, so neither under a lock nor behind a first-use guard: constant
// initialised, it is valid before any constructor runs and after every destructor.
constinit std::atomic<unsigned> g_level{0};

struct Recorder {
  std::mutex lock;
  std::deque<TraceRecord> traces;  // guarded by lock
  std::deque<StubRecord> stubs;    // guarded by lock
  size_t dropped = 0;              // guarded by lock
};

// Never destroyed: traced code may still run from atexit handlers and other threads
// while the process ends.
StrTable& strTable() {
  static StrTable* table = new StrTable;
  return *table;
}

Recorder& recorder() {
  static Recorder* r = new Recorder;
  return *r;
}

template <class T>
void keepBounded(std::deque<T>& q, size_t& dropped) {
  while (q.size() > kMaxKeptRecords) {
    q.pop_front();
    ++dropped;
  }
}

}  // namespace

uint16_t AddToStrTable(const char* text) {
  if (text == nullptr)
    return 0;
  StrTable& t = strTable();
  std::lock_guard<std::mutex> g(t.lock);
  auto it = t.ids.find(text);
  if (it != t.ids.end())
    return it->second;
  if (t.texts.size() >= kMaxStrTableTexts)
    return 0;
  t.texts.emplace_back(text);
  const auto id = static_cast<uint16_t>(t.texts.size());
  t.ids.emplace(t.texts.back(), id);
  return id;
}

unsigned GetPerfLogLevel() {
  return g_level.load(std::memory_order_relaxed);
}

void Record(int type, unsigned level, uint16_t nameId, uint16_t extraId) {
  Recorder& r = recorder();
  TraceRecord rec{type, level, nameId, extraId, std::this_thread::get_id()};
  std::lock_guard<std::mutex> g(r.lock);
  r.traces.push_back(rec);
  keepBounded(r.traces, r.dropped);
}

void Stub(int kind, const char* text, int value) {
  Recorder& r = recorder();
  StubRecord rec{kind, text ? std::string(text) : std::string(), value, std::this_thread::get_id()};
  std::lock_guard<std::mutex> g(r.lock);
  r.stubs.push_back(std::move(rec));
  keepBounded(r.stubs, r.dropped);
}

void SetPerfLogLevel(unsigned level) {
  g_level.store(level, std::memory_order_relaxed);
}

std::string StrTableText(uint16_t id) {
  StrTable& t = strTable();
  std::lock_guard<std::mutex> g(t.lock);
  if (id == 0 || id > t.texts.size())
    return {};
  return t.texts[id - 1];
}

size_t StrTableSize() {
  StrTable& t = strTable();
  std::lock_guard<std::mutex> g(t.lock);
  return t.texts.size();
}

std::vector<TraceRecord> RecordedTraces() {
  Recorder& r = recorder();
  std::lock_guard<std::mutex> g(r.lock);
  return {r.traces.begin(), r.traces.end()};
}

std::vector<StubRecord> RecordedStubs() {
  Recorder& r = recorder();
  std::lock_guard<std::mutex> g(r.lock);
  return {r.stubs.begin(), r.stubs.end()};
}

size_t DroppedRecords() {
  Recorder& r = recorder();
  std::lock_guard<std::mutex> g(r.lock);
  return r.dropped;
}

void ResetRecorder() {
  Recorder& r = recorder();
  std::lock_guard<std::mutex> g(r.lock);
  g_level.store(0, std::memory_order_relaxed);
  r.traces.clear();
  r.stubs.clear();
  r.dropped = 0;
}

}  // namespace Perf
