/*
 * Registers a traced function's two texts with the tracing library and keeps the ids that
 * PerfScope puts into its records.
 */
#include "frame/perf_scope.h"

#include "tracekit/perf.h"

PerfFuncIds::PerfFuncIds(const char* name, const char* extra) {
  registerNames(name, extra);
}

void PerfFuncIds::registerNames(const char* name, const char* extra) {
  nameId = Perf::AddToStrTable(name);
  extraId = Perf::AddToStrTable(extra);
}
