// The module's process-wide log file and trace scopes.
#pragma once

#include <cstdint>
#include <string>

// Log levels: 0 debug (never written), 1 info, 2 warning, 3 error, 4 problem report.
enum LogLevel : int {
  kLogDebug = 0,
  kLogInfo = 1,
  kLogWarn = 2,
  kLogError = 3,
  kLogReport = 4,
};

// Writes one line "<time>:<prefix><message>". Callable from any thread. Never pass text from
// the host or the network as the format: write it through "%s".
void WriteLog(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
