// The module's process-wide log file: levels, the per-user file and rotation by size.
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

// Switches to the per-user file "protocol.<suffix>.log" (rotated first when it has grown too
// big). Nothing happens when that file is the one already open. "/", "\" and NUL in the suffix
// become "_", so the name stays in the log folder. A long suffix is cut at a character boundary
// so that "protocol.<suffix>.old.log" stays within 255 bytes and, with the folder, within the
// 519 bytes of a whole name. A file is never moved aside onto its own name. Any thread.
void reopenLog(const std::u16string& suffix);

// For a program that links the module's code only to reuse its packets (the proxy simulator,
// which may share a process with a loaded module): its copy of the log writes nothing, so it
// never opens, truncates or interleaves with the module's own file. Call it before any line.
void disableLogFile();

// The current local time as ctime writes it, without the line feed, or "empty time".
std::string logTimeText();

// The log folder: <application data>/brellin/ovra4.0/<flattened host folder>/.
std::string getLogDir();
// The host executable's folder, ending in "/".
std::string getModuleDir();
// Replaces every " ", "/", ":" and "\" by "_".
std::string flattenPath(const std::string& path);
// The per-user suffix as it goes into a file name (UTF-8; "/", "\" and NUL become "_").
std::string logFileSuffix(const std::u16string& suffix);

// Hooks for tests: run the log against a temporary folder and start it afresh.
namespace logtest {
// Overrides the application-data folder and the host folder the log folder is built from;
// empty texts restore the system's folders. Takes effect when the log is next opened.
void setFolders(const std::string& appDataDir, const std::string& hostDir);
// Closes the file without the end lines, stops the size check and forgets every name, so that
// the next line opens the log again as at process start. Call it on the thread that pumps the
// loop the next line will start the size check on.
void reset();
std::string currentFileName();
std::string oldFileName();
bool isOpen();
// The id of the running size check's timer, 0 when none runs.
uint32_t limiterTimerId();
}  // namespace logtest
