/*
 * Finds the process's data and executable directories, wraps a few POSIX file calls and formats
 * times as text. Two directory overrides, shared by the whole process behind one mutex, win over
 * the environment and the real executable's directory while they are not empty. Failed system
 * calls show only in the return values, such as 0, false or kEmptyTimeText.
 */
#include "platform/os/files.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace os {
namespace {

constexpr const char kAppDataSuffix[] = "/.local/share";

struct Overrides {
  std::mutex mutex;
  std::string appData;  // guarded by mutex
  std::string exeDir;   // guarded by mutex
};

Overrides& overrides() {
  static auto* o = new Overrides;  // never destroyed: usable from exit handlers
  return *o;
}

// An unset or empty HOME falls back to the password entry of the real user id. With neither, the
// result is empty and appDataDir returns just the suffix.
std::string homeDir() {
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
    return home;
  }
  std::vector<char> buffer(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &pw, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr) {
    // pw_dir points into buffer, so it is copied out before buffer is freed.
    return found->pw_dir;
  }
  return "";
}

std::string realExecutablePath() {
  std::vector<char> buffer(4096);
  for (;;) {
    const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) {
      return "";
    }
    // readlink cuts a long path silently and adds no terminator. A result that fills the buffer
    // may be cut, so 4096 bytes in 4096 means another try with 8192.
    if (static_cast<size_t>(n) < buffer.size()) {
      return std::string(buffer.data(), static_cast<size_t>(n));
    }
    buffer.resize(buffer.size() * 2);
  }
}

std::string withSlash(std::string dir) {
  if (dir.empty() || dir.back() != '/') {
    dir.push_back('/');
  }
  return dir;
}

}  // namespace

std::string appDataDir() {
  {
    Overrides& o = overrides();
    std::lock_guard<std::mutex> lock(o.mutex);
    if (!o.appData.empty()) {
      return o.appData;
    }
  }
  // Relative values of XDG_DATA_HOME are invalid and ignored.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') {
    std::string dir = xdg;
    // Stopping at one character keeps the root "/", while "/data//" becomes "/data".
    while (dir.size() > 1 && dir.back() == '/') {
      dir.pop_back();
    }
    return dir;
  }
  return homeDir() + kAppDataSuffix;
}

// An empty dir removes the override.
void setAppDataDirOverride(const std::string& dir) {
  Overrides& o = overrides();
  std::lock_guard<std::mutex> lock(o.mutex);
  o.appData = dir;
  while (o.appData.size() > 1 && o.appData.back() == '/') {
    o.appData.pop_back();
  }
}

// The override replaces only the directory: "/opt/t" with a real path "/usr/bin/app" gives
// "/opt/t/app".
std::string executablePath() {
  const std::string path = realExecutablePath();
  Overrides& o = overrides();
  std::lock_guard<std::mutex> lock(o.mutex);
  if (o.exeDir.empty()) {
    return path;
  }
  const size_t slash = path.rfind('/');
  return withSlash(o.exeDir) + (slash == std::string::npos ? path : path.substr(slash + 1));
}

std::string executableDir() {
  const std::string path = executablePath();
  const size_t slash = path.rfind('/');
  // The slash is kept, so callers can append a file name directly.
  return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

void setExecutableDirOverride(const std::string& dir) {
  Overrides& o = overrides();
  std::lock_guard<std::mutex> lock(o.mutex);
  o.exeDir = dir;
}

bool createDirectories(const std::string& path) {
  if (path.empty()) {
    return false;
  }
  struct stat st {};
  // Searching from index 1 skips a leading slash: "/a/b" makes "/a", then "/a/b" when no further
  // slash is found.
  for (size_t pos = path.find('/', 1);; pos = path.find('/', pos + 1)) {
    const std::string part = path.substr(0, pos);
    // Parts ending in a slash come from doubled slashes and are skipped. EEXIST also covers a
    // plain file of that name, which is why the final stat checks for a directory.
    if (!part.empty() && part.back() != '/' && mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
      return false;
    }
    if (pos == std::string::npos) {
      break;
    }
  }
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// 0 stands for a missing file, a non-regular one and an empty one alike.
uint64_t fileSize(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return 0;
  }
  return static_cast<uint64_t>(st.st_size);
}

bool removeFile(const std::string& path) {
  return unlink(path.c_str()) == 0;
}

bool renameFile(const std::string& from, const std::string& to) {
  return std::rename(from.c_str(), to.c_str()) == 0;
}

// Directories count too; stat follows symbolic links, so a dangling link does not.
bool fileExists(const std::string& path) {
  struct stat st {};
  return !path.empty() && stat(path.c_str(), &st) == 0;
}

std::string ctimeText(std::time_t t) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm tm{};
  // The range checks protect the table lookups below.
  if (localtime_r(&t, &tm) == nullptr || tm.tm_wday < 0 || tm.tm_wday > 6 || tm.tm_mon < 0 ||
      tm.tm_mon > 11) {
    return kEmptyTimeText;
  }
  // "%a %b %e %H:%M:%S %Y" with fixed English names.
  char buffer[64];
  const int n = std::snprintf(buffer, sizeof buffer, "%s %s %2d %02d:%02d:%02d %d",
                              kDays[tm.tm_wday], kMonths[tm.tm_mon], tm.tm_mday, tm.tm_hour,
                              tm.tm_min, tm.tm_sec, tm.tm_year + 1900);
  // snprintf returns the length the full text needs, so a value of 64 or more means it was cut.
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buffer) {
    return kEmptyTimeText;
  }
  return std::string(buffer, static_cast<size_t>(n));
}

std::string currentCtimeText() {
  return ctimeText(std::time(nullptr));
}

}  // namespace os
