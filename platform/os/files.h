// Folders, files and the time text of the log. Paths are UTF-8 with "/" as separator.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include "platform/os/api.h"

namespace os {

// The user's application-data folder without a trailing "/": the override if set, else
// $XDG_DATA_HOME when it is an absolute path, else $HOME/.local/share (the password database's
// home when HOME is unset).
OS_API std::string appDataDir();
// Tests: an empty text removes the override. Any thread.
OS_API void setAppDataDirOverride(const std::string& dir);

// The running executable's full path (from /proc/self/exe); with a folder override, the override
// folder joined with the executable's file name.
OS_API std::string executablePath();
// The executable's folder, ending in "/".
OS_API std::string executableDir();
// Tests: an empty text removes the override. Any thread.
OS_API void setExecutableDirOverride(const std::string& dir);

// Creates every missing level of the folder. True when it exists afterwards.
OS_API bool createDirectories(const std::string& path);
// Size in bytes; 0 when the file is missing or cannot be read.
OS_API uint64_t fileSize(const std::string& path);
OS_API bool removeFile(const std::string& path);
// Replaces an existing target.
OS_API bool renameFile(const std::string& from, const std::string& to);
// A file or a folder exists at the path.
OS_API bool fileExists(const std::string& path);

inline constexpr const char kEmptyTimeText[] = "empty time";
// The local time as ctime writes it, without the line feed ("Thu Dec 17 12:19:52 2026"); English
// names whatever the locale. "empty time" when the time cannot be converted. Any thread.
OS_API std::string ctimeText(std::time_t t);
OS_API std::string currentCtimeText();

}  // namespace os
