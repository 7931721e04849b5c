// Control and inspection of the trace recorder, for the host application and for
// tests. The module uses only perf.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "tracekit/perf.h"

namespace Perf {

struct TraceRecord {
  int type = 0;
  unsigned level = 0;
  uint16_t nameId = 0;
  uint16_t extraId = 0;
  std::thread::id thread;
};

struct StubRecord {
  int kind = 0;
  std::string text;  // empty for a null text
  int value = 0;
  std::thread::id thread;
};

// Marks kept at most; beyond that the oldest are dropped (and counted).
inline constexpr size_t kMaxKeptRecords = 1u << 20;

TRACEKIT_API void SetPerfLogLevel(unsigned level);

// The text registered under id, empty for an unknown id.
TRACEKIT_API std::string StrTableText(uint16_t id);
TRACEKIT_API size_t StrTableSize();

// Copies of what was recorded, oldest first.
TRACEKIT_API std::vector<TraceRecord> RecordedTraces();
TRACEKIT_API std::vector<StubRecord> RecordedStubs();
TRACEKIT_API size_t DroppedRecords();

// Forgets the records and stubs and sets the level back to 0. The string table is
// kept: callers cache their ids for the life of the process.
TRACEKIT_API void ResetRecorder();

}  // namespace Perf
