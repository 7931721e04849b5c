// Interim log sink: writes to standard error until the rotating log file lands.
#include "frame/log.h"

#include <cstdarg>
#include <cstdio>

void WriteLog(int level, const char* format, ...) {
  if (level <= kLogDebug) return;
  char buffer[4096];
  va_list args;
  va_start(args, format);
  vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  std::fprintf(stderr, "%s\n", buffer);
}
