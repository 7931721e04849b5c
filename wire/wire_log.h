// Log lines of the framing and dispatch code. Every line goes to WriteLog; a test may also
// watch the lines as they are written.
#pragma once

namespace protocol {

// Called with the level and the formatted text of every line the framing code writes; returns
// whether the line still goes to the log (a fuzzer keeps the log file small by answering no).
using WireLogObserver = bool (*)(int level, const char* text);

// Installs an observer (null removes it). For tests; not thread-safe.
void setWireLogObserver(WireLogObserver observer);

// Formats one line and hands it to WriteLog (and the observer). `format` is always one of the
// fixed texts of this layer, never outside text.
void wireLog(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace protocol
