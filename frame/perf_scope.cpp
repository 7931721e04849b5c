#include "frame/perf_scope.h"

#include "tracekit/perf.h"

PerfFuncIds::PerfFuncIds(const char* name, const char* extra) {
  registerNames(name, extra);
}

void PerfFuncIds::registerNames(const char* name, const char* extra) {
  nameId = Perf::AddToStrTable(name);
  extraId = Perf::AddToStrTable(extra);
}

PerfScope::PerfScope(uint16_t level, const PerfFuncIds& ids)
    : level_(level), nameId_(ids.nameId), extraId_(ids.extraId) {
  if (Perf::GetPerfLogLevel() >= level_) {
    Perf::Record(Perf::kRecordEnter, level_, nameId_, extraId_);
  }
}

PerfScope::~PerfScope() {
  // The level is asked again: tracing may have been switched while the body ran.
  if (Perf::GetPerfLogLevel() >= level_) {
    Perf::Record(Perf::kRecordLeave, level_, nameId_, extraId_);
  }
}
