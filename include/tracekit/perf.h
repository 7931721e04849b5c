// The host's tracing library: a table of trace texts by 16-bit id and a recorder of
// enter and leave marks. Every function may be called from any thread.
#pragma once

#include <cstdint>

#define TRACEKIT_API __attribute__((visibility("default")))

namespace Perf {

inline constexpr int kRecordEnter = 1;
inline constexpr int kRecordLeave = 2;

// The id of text, the same for the same text for the life of the process. Ids start at
// 1; 0 means no id (a null text, or a table that holds 65535 texts already).
TRACEKIT_API uint16_t AddToStrTable(const char* text);

// The current trace level; 0 (nothing traced) until the host sets another.
TRACEKIT_API unsigned GetPerfLogLevel();

// Records one mark: type kRecordEnter or kRecordLeave, the level of the scope and the
// ids of its name and extra text.
TRACEKIT_API void Record(int type, unsigned level, uint16_t nameId, uint16_t extraId);

// Records a one-off marker (a kind, a text, a value).
TRACEKIT_API void Stub(int kind, const char* text, int value);

}  // namespace Perf
