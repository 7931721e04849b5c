/*
 * Formats each line into a stack buffer, lets the optional observer veto it, then passes it on to
 * WriteLog.
 */
#include "wire/wire_log.h"

#include <cstdarg>
#include <cstdio>

#include "frame/log.h"

namespace protocol {
namespace {

constexpr size_t kLineSize = 4096;

WireLogObserver g_observer = nullptr;

}  // namespace

void setWireLogObserver(WireLogObserver observer) {
  g_observer = observer;
}

void wireLog(int level, const char* format, ...) {
  char line[kLineSize];
  va_list args;
  va_start(args, format);
  // Longer text is cut to 4095 characters plus the terminator.
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (g_observer != nullptr && !g_observer(level, line))
    return;
  WriteLog(level, "%s", line);
}

}  // namespace protocol
