// The process-wide log file: one line per WriteLog call, a per-user file after each join, and a
// size check every 30 minutes that moves a grown file to its ".old" name.
#include "frame/log.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>

#include "platform/os/files.h"
#include "platform/os/lock.h"
#include "platform/os/text.h"
#include "platform/os/timers.h"

namespace {

constexpr std::size_t kLineBufferSize = 4096;  // a message is cut to 4095 bytes
constexpr std::size_t kNameBufferSize = 520;   // a file name is at most 519 bytes
// The longest file name (one path component) the file systems take.
constexpr std::size_t kMaxFileNameBytes = 255;
// A file of this size or more is moved aside when it is reopened; the periodic check moves a
// file only when it is strictly larger.
constexpr uint64_t kRotateSize = 2048000;
constexpr uint32_t kLogLimiterIntervalMs = 1800000;
constexpr const char kBaseName[] = "protocol";
// What the per-user names put around the suffix: "protocol." before it, ".log" or ".old.log"
// after it (the longer one counts).
constexpr std::size_t kPerUserNameExtra =
    (sizeof kBaseName - 1) + (sizeof "." - 1) + (sizeof ".old.log" - 1);
constexpr const char kAppFolder[] = "/brellin/ovra4.0/";

const char* const kLevelPrefix[] = {
    "debug - ", "info  - ", "WARN  - ", "ERROR - ", "      - ",
};

struct LogState {
  // The spin lock: changed only by interlocked increment and decrement. It guards the stream
  // and the names below; it is not re-entrant.
  std::atomic<int32_t> lock{0};
  std::ofstream stream;
  std::string dir;
  std::string curName;
  std::string oldName;

  // Start-up and the test hooks are serialised by startMutex.
  std::mutex startMutex;
  std::atomic<bool> started{false};
  bool exitHooksRegistered = false;
  std::atomic<os::TimerId> limiterId{0};
  std::string appDataOverride;
  std::string hostDirOverride;
};

// Set by disableLogFile: this copy of the log writes nothing.
std::atomic<bool> g_fileDisabled{false};

// Never destroyed: lines may still be written while the process exits.
LogState& state() {
  static LogState* s = new LogState;
  return *s;
}

class LogLock {
 public:
  explicit LogLock(LogState& s) : s_(s) {
    while (os::interlockedIncrement(s_.lock) != 1) {
      os::interlockedDecrement(s_.lock);
    }
  }
  ~LogLock() { os::interlockedDecrement(s_.lock); }
  LogLock(const LogLock&) = delete;
  LogLock& operator=(const LogLock&) = delete;

 private:
  LogState& s_;
};

std::string formatName(const char* format, const std::string& dir, const std::string* suffix) {
  char name[kNameBufferSize];
  if (suffix == nullptr) {
    std::snprintf(name, sizeof name, format, dir.c_str(), kBaseName);
  } else {
    std::snprintf(name, sizeof name, format, dir.c_str(), kBaseName, suffix->c_str());
  }
  return name;
}

// The suffix cut at a character boundary so that each per-user file name stays within
// kMaxFileNameBytes and both whole names, with the folder, within the name buffer.
std::string cutLogSuffix(std::string suffix, std::size_t dirBytes) {
  const std::size_t inName = kMaxFileNameBytes - kPerUserNameExtra;
  const std::size_t inBuffer = kNameBufferSize - 1 - kPerUserNameExtra;
  const std::size_t room = std::min(inName, dirBytes < inBuffer ? inBuffer - dirBytes : 0);
  if (suffix.size() <= room)
    return suffix;
  std::size_t cut = room;
  while (cut > 0 && (static_cast<unsigned char>(suffix[cut]) & 0xC0) == 0x80)
    --cut;  // a continuation byte: the character starts further left
  suffix.resize(cut);
  return suffix;
}

// Caller holds the log lock.
void writeRaw(LogState& s, const std::string& text) {
  if (!s.stream.is_open())
    return;
  s.stream << text;
  s.stream.flush();
}

// Caller holds the log lock.
void openStream(LogState& s, std::ios::openmode mode) {
  s.stream.close();
  s.stream.clear();
  s.stream.open(s.curName, std::ios::out | mode);
}

// Moves the current file to the old name and starts it afresh. Caller holds the log lock.
void rotate(LogState& s, const char* doneLine) {
  if (s.curName == s.oldName) {
    // Both names were cut to the same text by a folder too long for them: removing the old
    // file would delete the current one. The file is kept and written on.
    if (!s.stream.is_open())
      openStream(s, std::ios::app);
    writeRaw(s, "Failed to backup the old log file:" + s.curName + "\n");
    return;
  }
  s.stream.close();
  os::removeFile(s.oldName);
  const bool moved = os::renameFile(s.curName, s.oldName);
  openStream(s, std::ios::trunc);
  if (!moved) {
    writeRaw(s, "Failed to backup the old log file:" + s.curName + "\n");
  } else if (doneLine != nullptr) {
    writeRaw(s, doneLine + logTimeText() + "\n");
  }
}

void openLog(LogState& s) {
  s.dir = getLogDir();
  s.curName = formatName("%s%s.log", s.dir, nullptr);
  s.oldName = formatName("%s%s.old.log", s.dir, nullptr);
  if (!os::createDirectories(s.dir))
    return;
  LogLock lock(s);
  openStream(s, std::ios::trunc);
  writeRaw(s, "program start: " + logTimeText() + "\n");
}

// Runs on the thread that wrote the first line, every 30 minutes.
void logTimerProc() {
  LogState& s = state();
  LogLock lock(s);
  const uint64_t size = os::fileSize(s.curName);
  writeRaw(s, "Timer!!!!" + logTimeText() + s.curName + "  " + s.oldName +
                  "Size:" + std::to_string(size) + "\n");
  if (size > kRotateSize)
    rotate(s, "log rotated: ");
}

void closeLogLine() {
  LogState& s = state();
  if (!s.started.load())
    return;
  LogLock lock(s);
  writeRaw(s, "program end:" + logTimeText() + "\n");
}

void endLogLimiter() {
  LogState& s = state();
  if (!s.started.load())
    return;
  const os::TimerId id = s.limiterId.exchange(0);
  if (id != 0)
    os::killThreadTimer(id);
  LogLock lock(s);
  writeRaw(s, "LogLimiter end:" + logTimeText() + " Tid:" + std::to_string(id) + "\n");
}

// Thread timers choose their own ids; the size check's id is the one the loop returned.
void startLogLimiter(LogState& s) {
  const os::TimerId id = os::setThreadTimer(kLogLimiterIntervalMs, logTimerProc);
  s.limiterId.store(id);
  LogLock lock(s);
  writeRaw(s, "LogLimiter start: " + logTimeText() + " Tid:" + std::to_string(id) + "\n");
}

// Opens the log and starts the size check once. The first line of the process is written on
// the host's thread before any other module thread exists; the mutex covers the rest.
void ensureStarted() {
  LogState& s = state();
  if (s.started.load(std::memory_order_acquire))
    return;
  std::lock_guard<std::mutex> guard(s.startMutex);
  if (s.started.load())
    return;
  openLog(s);
  if (!s.exitHooksRegistered)
    std::atexit(closeLogLine);
  startLogLimiter(s);
  // Registered second so that it runs first: the file ends with the limiter's end line and
  // then the program's.
  if (!s.exitHooksRegistered)
    std::atexit(endLogLimiter);
  s.exitHooksRegistered = true;
  s.started.store(true, std::memory_order_release);
}

}  // namespace

void disableLogFile() {
  g_fileDisabled.store(true, std::memory_order_release);
}

void WriteLog(int level, const char* format, ...) {
  if (g_fileDisabled.load(std::memory_order_acquire))
    return;
  ensureStarted();
  if (level <= kLogDebug)
    return;
  char message[kLineBufferSize];
  va_list args;
  va_start(args, format);
  std::vsnprintf(message, sizeof message, format, args);
  va_end(args);
  const char* prefix = kLevelPrefix[level > kLogReport ? kLogReport : level];

  LogState& s = state();
  LogLock lock(s);
  if (!s.stream.is_open())
    return;
  s.stream << logTimeText() << ':' << prefix << message << '\n';
  s.stream.flush();
}

void reopenLog(const std::u16string& suffix) {
  if (g_fileDisabled.load(std::memory_order_acquire))
    return;
  ensureStarted();
  LogState& s = state();
  LogLock lock(s);
  const std::string fileSuffix = cutLogSuffix(logFileSuffix(suffix), s.dir.size());
  const std::string cur = formatName("%s%s.%s.log", s.dir, &fileSuffix);
  s.oldName = formatName("%s%s.%s.old.log", s.dir, &fileSuffix);
  if (cur == s.curName)
    return;
  s.curName = cur;
  s.stream.close();
  if (os::fileSize(s.curName) >= kRotateSize) {
    rotate(s, nullptr);
  } else {
    openStream(s, std::ios::app);
  }
  writeRaw(s, "log reopened: " + logTimeText() + "\n");
}

std::string logTimeText() {
  std::string text = os::currentCtimeText();
  if (text.empty())
    return os::kEmptyTimeText;
  return text;
}

std::string getLogDir() {
  LogState& s = state();
  const std::string appData = s.appDataOverride.empty() ? os::appDataDir() : s.appDataOverride;
  return appData + kAppFolder + flattenPath(getModuleDir()) + "/";
}

std::string getModuleDir() {
  LogState& s = state();
  return s.hostDirOverride.empty() ? os::executableDir() : s.hostDirOverride;
}

std::string flattenPath(const std::string& path) {
  std::string flat = path;
  for (char& c : flat) {
    if (c == ' ' || c == '/' || c == ':' || c == '\\')
      c = '_';
  }
  return flat;
}

std::string logFileSuffix(const std::u16string& suffix) {
  std::string text = os::wideToAnsi(suffix);
  for (char& c : text) {
    if (c == '/' || c == '\\' || c == '\0')
      c = '_';
  }
  return text;
}

namespace logtest {

void setFolders(const std::string& appDataDir, const std::string& hostDir) {
  LogState& s = state();
  std::lock_guard<std::mutex> guard(s.startMutex);
  s.appDataOverride = appDataDir;
  s.hostDirOverride = hostDir;
}

void reset() {
  LogState& s = state();
  std::lock_guard<std::mutex> guard(s.startMutex);
  const os::TimerId id = s.limiterId.exchange(0);
  if (id != 0)
    os::killThreadTimer(id);
  {
    LogLock lock(s);
    s.stream.close();
    s.stream.clear();
    s.dir.clear();
    s.curName.clear();
    s.oldName.clear();
  }
  s.started.store(false);
}

std::string currentFileName() {
  LogState& s = state();
  LogLock lock(s);
  return s.curName;
}

std::string oldFileName() {
  LogState& s = state();
  LogLock lock(s);
  return s.oldName;
}

bool isOpen() {
  LogState& s = state();
  LogLock lock(s);
  return s.stream.is_open();
}

uint32_t limiterTimerId() {
  return state().limiterId.load();
}

}  // namespace logtest
