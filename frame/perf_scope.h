// Trace scopes: enter and leave records of the module's main operations in the host's tracing
// library.
#pragma once

#include <cstdint>

#include "tracekit/perf.h"

// The trace string ids of one traced function, registered once on first use. A traced function
// holds one static record:
//
//   static const PerfFuncIds ids("protocol::session::SessionManager::join");
//   PerfScope scope(1, ids);
struct PerfFuncIds {
  uint16_t nameId = 0;
  uint16_t extraId = 0;

  PerfFuncIds() = default;
  // Registers `name` and `extra` at once (see registerNames).
  explicit PerfFuncIds(const char* name, const char* extra = "");

  // Stores the tracing library's ids of the function's qualified name and of its extra text
  // (always the empty text in this module).
  void registerNames(const char* name, const char* extra);
};

// Marks the duration of a traced call: an enter record when it opens and a leave record when it
// closes (also on exit by exception), each only while the tracing level is at least the scope's
// level. Takes no lock; callable from any thread. Inline, because the voice path opens one per
// packet: with tracing off a scope costs two reads of the level.
class PerfScope {
 public:
  PerfScope(uint16_t level, const PerfFuncIds& ids)
      : level_(level), nameId_(ids.nameId), extraId_(ids.extraId) {
    if (Perf::GetPerfLogLevel() >= level_) {
      Perf::Record(Perf::kRecordEnter, level_, nameId_, extraId_);
    }
  }
  ~PerfScope() {
    // The level is asked again: tracing may have been switched while the body ran.
    if (Perf::GetPerfLogLevel() >= level_) {
      Perf::Record(Perf::kRecordLeave, level_, nameId_, extraId_);
    }
  }

  PerfScope(const PerfScope&) = delete;
  PerfScope& operator=(const PerfScope&) = delete;

 private:
  uint16_t level_;
  uint16_t nameId_;
  uint16_t extraId_;
};
